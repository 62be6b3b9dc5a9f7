#include "server/service/m2m/m2m.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "server/service/m2m/m2m_test_util.h"

namespace service::m2m {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogFile;
using ::testing::Not;
using testing::StandIn;
using testing::StandInPath;

// The publish callback keeps a pointer to the fixture, so a Binding made from Options() must be
// gone before the fixture is; the tests hold it as a local of the test body.
class BindingTest : public ::testing::Test {
 protected:
  // The options of a binding over the stand-in; events land in events_.
  BindingOptions Options(std::string host = "wake.example") {
    BindingOptions o;
    o.library_path = StandInPath();
    // The host is captured by value because the callback outlives this call.
    o.wakeup = [host] { return WakeupInfo{host, "5301", "sn-1"}; };
    o.standby.publish = [this](StandbyState s) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(s);
    };
    return o;
  }

  std::vector<StandbyState> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::mutex mutex_;
  std::vector<StandbyState> events_;  // guarded by mutex_
};

TEST_F(BindingTest, FirstSessionLoadsInitsAndStarts) {
  StandIn lib;
  LogFile log;
  // Declared last and so destroyed first, while the settings variable, the private folder and the
  // log file still exist.
  Binding b(Options());
  b.Running("S1", "d1");
  EXPECT_TRUE(b.Loaded());
  const auto calls = lib.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["export"], "load");
  EXPECT_EQ(calls[1]["export"], "Version");
  EXPECT_EQ(calls[2]["export"], "SetHostNamePortSN");
  EXPECT_EQ(calls[2]["args"], nlohmann::json({"wake.example", "5301", "sn-1"}));
  EXPECT_EQ(calls[3]["export"], "Start");
  EXPECT_EQ(calls[3]["args"], nlohmann::json({"S1", "d1"}));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Lib m2m version: v1.0.0-standin"));
  EXPECT_THAT(text, HasSubstr("Init wakeup info host: wake.example, port: 5301, sn: sn-1"));
  EXPECT_THAT(text, HasSubstr("Init wakeup info success"));
  EXPECT_THAT(text, HasSubstr("M2M service running ..."));
  EXPECT_THAT(text, Not(HasSubstr("S1")));  // the session id stays out of the log
}

TEST_F(BindingTest, SameSessionDoesNothingAndANewOneReloads) {
  StandIn lib;
  Binding b(Options());
  b.Running("S1", "d1");
  lib.ClearCalls();
  b.Running("S1", "d1");
  EXPECT_TRUE(lib.Calls().empty());
  b.Running("S2", "d1");
  // A new session replaces the library as a whole: the old one is stopped and unloaded first, then
  // the full start sequence runs again.
  EXPECT_THAT(lib.Names(),
              ElementsAre("Stop", "unload", "load", "Version", "SetHostNamePortSN", "Start"));
  EXPECT_EQ(lib.Calls().back()["args"], nlohmann::json({"S2", "d1"}));
}

TEST_F(BindingTest, FailedStartIsRetriedByTheSameSession) {
  StandIn lib({"Start"});
  LogFile log;
  Binding b(Options());
  b.Running("S1", "d1");
  // A failed Start leaves the library loaded, which is why the retry below repeats Start without a
  // second load.
  EXPECT_TRUE(b.Loaded());
  EXPECT_THAT(log.Text(), HasSubstr("Start m2m service error: Start service error: "
                                    "Input/output error (errno 5)"));
  // Logged although Start failed, so this line is no proof that the service runs.
  EXPECT_THAT(log.Text(), HasSubstr("M2M service running ..."));
  ASSERT_EQ(lib.Control("fail Start off"), "ok");
  lib.ClearCalls();
  b.Running("S1", "d1");
  EXPECT_THAT(lib.Names(), ElementsAre("Start"));
  lib.ClearCalls();
  b.Running("S1", "d1");  // running now: nothing
  EXPECT_TRUE(lib.Calls().empty());
}

TEST_F(BindingTest, WhatStopsBeforeOrAroundTheLoad) {
  StandIn lib;
  {
    LogFile log;
    Binding b(Options());
    b.Running("S1", "");
    b.Running("", "d1");
    EXPECT_FALSE(b.Loaded());
    EXPECT_THAT(log.Text(), HasSubstr("M2M sid or domain info is empty"));
    EXPECT_TRUE(lib.Calls().empty());
  }
  {
    LogFile log;
    Binding b(Options(""));  // no wake-up host
    b.Running("S1", "d1");
    // An empty host skips SetHostNamePortSN but not Start. The block above made no calls, so these
    // three belong to this Binding.
    EXPECT_THAT(lib.Names(), ElementsAre("load", "Version", "Start"));
  }
  {
    LogFile log;
    BindingOptions o = Options();
    o.library_path = lib.dir() + "/libs/m2m.so";
    Binding b(o);
    b.Running("S1", "d1");
    EXPECT_FALSE(b.Loaded());
    EXPECT_THAT(log.Text(), HasSubstr("Load m2m dll error:"));
  }
}

TEST_F(BindingTest, LibraryWithoutTheExportsIsLoggedNotFatal) {
  StandIn lib;
  LogFile log;
  BindingOptions o = Options();
  // This library opens but lacks the exports, so the failure shows when a name is looked up, not
  // at the load.
  o.library_path = M2M_MARKER_LIB;
  Binding b(o);
  b.Running("S1", "d1");
  EXPECT_THAT(log.Text(), HasSubstr("GetProcAddress error:"));
  EXPECT_THAT(log.Text(), HasSubstr("M2M service running ..."));
}

// A library planted in the working directory must never run inside the server.
TEST_F(BindingTest, LibraryInTheWorkingDirectoryIsNeverLoaded) {
  StandIn lib;
  LogFile log;
  fs::create_directories(lib.dir() + "/libs");
  // Puts the library exactly where the relative path libs/m2m.so leads once the working directory
  // changes below.
  fs::copy_file(M2M_MARKER_LIB, lib.dir() + "/libs/m2m.so");
  const std::string marker = lib.dir() + "/marker";
  setenv("M2M_MARKER_FILE", marker.c_str(), 1);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(lib.dir());
  {
    BindingOptions o = Options();
    o.library_path.clear();  // the program's own folder, which has no libs/m2m.so
    Binding b(o);
    b.Running("S1", "d1");
    EXPECT_FALSE(b.Loaded());
    // Asks for the relative path directly; OpenModule refuses it for its missing leading slash,
    // before dlopen sees it.
    std::unique_ptr<Module> m;
    EXPECT_FALSE(OpenModule("libs/m2m.so", &m).ok());
  }
  // The working directory and the variable belong to the whole process, so they are put back for
  // later tests. The checks above are EXPECT, which lets the test reach this point after a failed
  // check.
  fs::current_path(old_cwd);
  unsetenv("M2M_MARKER_FILE");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_THAT(log.Text(), HasSubstr("Load m2m dll error:"));
}

TEST_F(BindingTest, ClientsReportedByTheLibraryDriveStandby) {
  StandIn lib;
  LogFile log;
  Binding b(Options());
  b.Running("S1", "d1");
  // Of these reports just the first changes the client list. The repeat is a duplicate, the next
  // two have no text or an unknown kind, started and reconnected are merely logged, and the last
  // id has 10240 bytes where 256 is the limit.
  EXPECT_EQ(lib.Control("connect A"), "ok");
  EXPECT_EQ(lib.Control("connect A"), "ok");
  EXPECT_EQ(lib.Control("null 0"), "ok");
  EXPECT_EQ(lib.Control("kind 7 B"), "ok");
  EXPECT_EQ(lib.Control("started"), "ok");
  EXPECT_EQ(lib.Control("reconnected"), "ok");
  EXPECT_EQ(lib.Control("connect " + std::string(10 * 1024, 'x')), "ok");
  EXPECT_THAT(b.standby().Clients(), ElementsAre("A"));
  // A duplicate connect returns before the repeat window is looked at, so the single event does
  // not depend on how fast the test runs.
  EXPECT_THAT(Events(), ElementsAre(StandbyState::kWakeup));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Start m2m service success !"));
  EXPECT_THAT(text, HasSubstr("Reconnecting m2m service ok !"));
  b.Destroy();
  EXPECT_FALSE(b.Loaded());
}

// Activation and many token checks call Running at once with two sessions.
TEST_F(BindingTest, ParallelCallersNeverOverlapInTheLibrary) {
  StandIn lib;
  Binding b(Options());
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    // i is captured by value because the loop goes on changing it. Ten callers use S1 (odd i) and
    // ten use S2.
    callers.emplace_back([&b, i] { b.Running(i % 2 ? "S1" : "S2", "d1"); });
  }
  for (auto& t : callers) t.join();
  // Destroy comes before the count so that the last unload is in the log.
  b.Destroy();
  // Replays the log as a balance: 2 would mean a second load before the first was undone, -1 an
  // unload without a load, and 0 at the end means nothing stayed loaded.
  int loaded = 0;
  for (const auto& c : lib.Calls()) {
    EXPECT_FALSE(c["overlap"].get<bool>()) << c.dump();
    if (c["export"] == "load") ++loaded;
    if (c["export"] == "unload") --loaded;
    EXPECT_GE(loaded, 0);
    EXPECT_LE(loaded, 1);
  }
  EXPECT_EQ(loaded, 0);
}

// Each export with its fail switch on: the error text names the call and carries errno.
TEST(M2MServiceTest, FailuresCarryTheErrnoCode) {
  StandIn lib({"Version", "SetHostNamePortSN", "Start", "Stop", "RequestSystemRequired"});
  LogFile log;
  std::unique_ptr<Module> module;
  ASSERT_TRUE(OpenModule(StandInPath(), &module).ok());
  M2MService s({"S1", "d1"}, std::move(module), &connCallback);
  std::string v;
  // Elements in braces are evaluated from left to right, so the five calls run in the order
  // written, with Stop after the failed Start.
  const std::pair<model::Error, const char*> cases[] = {
      {s.Version(&v), "Get version error: "},
      {s.InitWakeupInfo("h", "5301", "sn"), "Init wakeup info error: "},
      {s.Start(), "Start service error: "},
      {s.Stop(), "Stop service error: "},
      {s.KeepActive(), "Keep active error: "},
  };
  for (const auto& [err, prefix] : cases) {
    EXPECT_EQ(err.msg(), std::string(prefix) + "Input/output error (errno 5)");
  }
  EXPECT_FALSE(s.IsRunning());
  const std::string text = log.Text();
  for (const char* line :
       {"Get m2m version error:", "Init wakeup info error:", "Syscall return:",
        "Start m2m service error:", "Stop m2m service error:", "Keep system active error:"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
}

TEST(M2MServiceTest, VersionFillingTheBufferIsReadAsSixtyFourBytes) {
  StandIn lib;
  std::unique_ptr<Module> module;
  ASSERT_TRUE(OpenModule(StandInPath(), &module).ok());
  M2MService s({"S1", "d1"}, std::move(module), &connCallback);
  const std::string full(64, '7');
  // The library now offers 64 sevens plus "tail", 68 characters; the version read back must end
  // after the sevens.
  ASSERT_EQ(lib.Control("version " + full + "tail"), "ok");
  std::string v;
  ASSERT_TRUE(s.Version(&v).ok());
  EXPECT_EQ(v, full);
  ASSERT_TRUE(s.KeepActive().ok());
  ASSERT_TRUE(s.Start().ok());
  EXPECT_TRUE(s.IsRunning());
  ASSERT_TRUE(s.Stop().ok());
  EXPECT_FALSE(s.IsRunning());
  EXPECT_EQ(s.String(), R"({"domain":"d1","sid":"S1"})");
}

}  // namespace
}  // namespace service::m2m

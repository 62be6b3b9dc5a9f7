/*
 * Exercises the service host at two depths. ServiceRunTest calls Run inside the test process,
 * where Recorder notes the order of the hooks and a signal, a failed start or a fatal report ends
 * the run. HostedServiceTest installs a separate helper program and drives it through the control
 * calls, then reads back the manager's pid, the state file and the marks the helper appends. Both
 * fixtures keep their files in a temporary directory, so one test's service cannot show up in
 * another. Smaller tests cover the stop time-out, log text and name rules.
 */
#include "server/servicehost/servicehost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "platform/servicemgr/servicemgr_testing.h"

namespace servicehost {
namespace {

namespace fs = std::filesystem;
namespace sm = platform::servicemgr;
using namespace std::chrono_literals;
using ::testing::MatchesRegex;

Config Named(const std::string& name, const std::string& display = "") {
  Config config;
  config.Name = name;
  config.DisplayName = display;
  return config;
}

using platform::servicemgr::testing::WaitFor;

// A missing file reads as an empty string rather than an error, so a polling test can compare the
// text before the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using common::testing::TempDir;

// ---- the stop time-out ----

TEST(StopWaitTest, ReadsTheRegistryValuePlusAHundredMilliseconds) {
  // The expected wait is the stored number plus 100, so "500" gives 600. A missing, empty or not
  // wholly numeric value, such as "12x", falls back to 20000 and gives 20100.
  struct Case {
    const char* value;  // nullptr: no value
    long long expected_ms;
  };
  for (const Case& c : {Case{"5000", 5100}, Case{"500", 600}, Case{nullptr, 20100},
                        Case{"abc", 20100}, Case{"", 20100}, Case{"12x", 20100}}) {
    // A new folder for each case keeps an earlier value from leaking into the nullptr case.
    TempDir dir;
    platform::registry::Registry registry(dir.path());
    if (c.value) {
      ASSERT_TRUE(registry
                      .Write(platform::registry::Hive::kLocalMachine,
                             "SYSTEM\\CurrentControlSet\\Control",
                             {{"WaitToKillServiceTimeout", c.value}})
                      .ok());
    }
    EXPECT_EQ(StopWait(registry).count(), c.expected_ms) << (c.value ? c.value : "(missing)");
  }
}

// ---- the loggers ----

TEST(ServiceLoggerTest, SprintPutsBlanksOnlyBetweenNonTexts) {
  // A blank goes between two neighbours when neither is text: 1 and 2 are split, as are true and
  // 4, while 2 and "a" or "c" and true are joined.
  const logger::Arg args[] = {1, 2, "a", 3, "b", "c", true, 4};
  EXPECT_EQ(Logger::Sprint(args, 8), "1 2a3bctrue 4");
}

TEST(ServiceLoggerTest, ConsoleLinesCarryTimeAndLevel) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ConsoleLogger console(f);
  EXPECT_TRUE(console.Error("disk:", 7, 42).ok());
  EXPECT_TRUE(console.Warningf("%d%% full", 90).ok());
  EXPECT_TRUE(console.Info("ok").ok());
  // C streams need a reposition between writing and reading; this one also flushes what the logger
  // wrote.
  std::rewind(f);
  char line[128];
  std::vector<std::string> lines;
  while (std::fgets(line, sizeof line, f)) lines.emplace_back(line);
  // Closed ahead of the fatal size check, which would otherwise return with the stream still open.
  std::fclose(f);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9] E: disk:7 42\n"));
  EXPECT_THAT(lines[1], MatchesRegex("[0-9:]{8} W: 90% full\n"));
  EXPECT_THAT(lines[2], MatchesRegex("[0-9:]{8} I: ok\n"));
}

// ---- Run in this process ----

// Records the hooks; Start can fail, report a fatal error or raise a stop signal.
class Recorder : public Interface {
 public:
  std::function<model::Error(Service&)> on_start = [](Service&) { return model::Error(); };
  model::Error stop_result;
  std::vector<std::string> calls;

  model::Error Start(Service& s) override {
    calls.push_back("start");
    return on_start(s);
  }
  model::Error Stop(Service&) override {
    calls.push_back("stop");
    return stop_result;
  }
};

// The signal is sent while Start is still running, so Run has to take over the signal before it
// calls the hook; the default action would end the whole test process.
std::function<model::Error(Service&)> RaiseOnStart(int sig) {
  return [sig](Service&) {
    kill(getpid(), sig);
    return model::Error();
  };
}

class ServiceRunTest : public ::testing::Test {
 protected:
  // Runs a service with the recorder; `as_service` records states in a service folder.
  model::Error RunOnce(bool as_service) {
    HostOptions options;
    options.service_root = dir_.path() + "/services";
    options.settings_path = "/nonexistent";
    if (as_service) {
      // Setting service_dir is what makes the run non-interactive, as the check on Interactive()
      // below confirms; without it the same code runs as a console program.
      options.service_dir = dir_.path() + "/svc";
      fs::create_directories(options.service_dir);
    }
    std::unique_ptr<Service> service;
    EXPECT_TRUE(New(&program_, Named("Brevane"), &service, options).ok());
    EXPECT_EQ(service->Interactive(), !as_service);
    return service->Run();
  }

  std::string State() { return ReadFile(dir_.path() + "/svc/state"); }

  TempDir dir_;
  Recorder program_;
};

TEST_F(ServiceRunTest, ConsoleRunStopsOnSigintOrSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    program_.calls.clear();
    program_.on_start = RaiseOnStart(sig);
    EXPECT_TRUE(RunOnce(false).ok()) << sig;
    EXPECT_EQ(program_.calls, (std::vector<std::string>{"start", "stop"})) << sig;
  }
  // The handlers are gone again: the default action would end the test, so only check them.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(ServiceRunTest, ServiceRunRecordsHowItEnded) {
  struct Case {
    const char* name;
    std::function<model::Error(Service&)> start;
    model::Error stop_result;
    const char* error;  // "" for success
    // The number after "stopped" tells how the run ended: 0 for a clean stop, 1 for a failed or
    // fatal start, 2 for a failed Stop.
    const char* state;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"stopped", RaiseOnStart(SIGTERM), {}, "", "stopped 0\n", {"start", "stop"}},
      {"start fails",
       [](Service&) { return model::Error::Plain("no start"); },
       {},
       "no start",
       "stopped 1\n",
       {"start"}},
      {"stop fails",
       RaiseOnStart(SIGTERM),
       model::Error::Plain("no stop"),
       "no stop",
       "stopped 2\n",
       {"start", "stop"}},
      {"fatal start-up",
       [](Service& s) {
         // Joining inside the hook makes the report arrive from another thread before Start
         // returns success, so Run must remember it and still return that error.
         std::thread([&s] { s.ReportFatal(model::Error::Plain("Init bios error: x")); }).join();
         return model::Error();
       },
       {},
       "Init bios error: x",
       "stopped 1\n",
       {"start"}},
  };
  for (const Case& c : cases) {
    program_.calls.clear();
    program_.on_start = c.start;
    program_.stop_result = c.stop_result;
    // The cases share one state file, but each expects a different text from the case before it
    // (0, 1, 2, 1), so a run that failed to write its state would be noticed.
    model::Error err = RunOnce(true);
    EXPECT_EQ(err.msg(), c.error) << c.name;
    EXPECT_EQ(State(), c.state) << c.name;
    EXPECT_EQ(program_.calls, c.calls) << c.name;
  }
}

TEST_F(ServiceRunTest, AFatalReportEndsAConsoleRunWithoutStop) {
  program_.on_start = [](Service& s) {
    s.ReportFatal(model::Error::Plain("Init crypto error: x"));
    s.ReportFatal(model::Error::Plain("second"));  // only the first counts
    return model::Error();
  };
  EXPECT_EQ(RunOnce(false).msg(), "Init crypto error: x");
  // Stop is not called after a fatal report, even though Start itself returned success.
  EXPECT_EQ(program_.calls, std::vector<std::string>{"start"});
}

TEST(NewServiceTest, NeedsAName) {
  Recorder program;
  std::unique_ptr<Service> service;
  EXPECT_EQ(New(&program, {}, &service).msg(), "Config.Name field is required.");
  HostOptions options;
  options.service_root = "/tmp/x";
  options.settings_path = "/x";
  ASSERT_TRUE(New(&program, Named("Brevane"), &service, options).ok());
  // String() gives the display name when there is one and falls back to Name, as here.
  EXPECT_EQ(service->String(), "Brevane");
  ASSERT_TRUE(New(&program, Named("Brevane", "Shown"), &service, options).ok());
  EXPECT_EQ(service->String(), "Shown");
}

// ---- the service through the manager stand-in ----

class HostedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path() + "/services"; }

  // The hosted service is a process of its own and would outlive a test that failed halfway. This
  // runs before dir_ is destroyed, so the manager can still find the service; a pid of 0 means
  // nothing is left to end.
  void TearDown() override {
    sm::Manager mgr(root_, SUPERVISOR);
    sm::ServiceStatus st;
    if (mgr.Query("HostTest", &st).ok() && st.pid != 0) {
      (void)mgr.Stop("HostTest");
      (void)mgr.Kill("HostTest", 5s);
    }
  }

  std::unique_ptr<Service> Make(const std::string& mode) {
    HostOptions options;
    options.service_root = root_;
    options.supervisor = SUPERVISOR;
    options.settings_path = dir_.path() + "/settings.json";
    options.registry_root = dir_.path() + "/registry";
    Config config;
    config.Name = "HostTest";
    config.Executable = TEST_SERVICE;
    // The order must match what the helper reads: mode, service root, then marks file. It also
    // runs under the fixed name "HostTest", so that name and the root have to agree on both sides
    // for its state to land where the manager looks.
    config.Arguments = {"service", mode, root_, marks()};
    std::unique_ptr<Service> service;
    EXPECT_TRUE(New(&program_, config, &service, options).ok());
    return service;
  }

  // Writes below the same registry folder that Make passes to the service, so the value affects
  // this test alone.
  void SetStopTimeout(const char* ms) {
    platform::registry::Registry registry(dir_.path() + "/registry");
    ASSERT_TRUE(registry
                    .Write(platform::registry::Hive::kLocalMachine,
                           "SYSTEM\\CurrentControlSet\\Control", {{"WaitToKillServiceTimeout", ms}})
                    .ok());
  }

  // Asks the manager directly, which gives the pid and exact state that Service::Status does not
  // return.
  sm::ServiceStatus Raw() {
    sm::ServiceStatus st;
    EXPECT_TRUE(sm::Manager(root_, SUPERVISOR).Query("HostTest", &st).ok());
    return st;
  }

  Status Query(Service& s) {
    Status status;
    model::Error err = s.Status(&status);
    EXPECT_TRUE(err.ok()) << err.msg();
    return status;
  }

  std::vector<std::string> Marks() {
    std::vector<std::string> out;
    std::ifstream in(marks());
    // Lines look like "start 1234". The pid is read to step over it and then dropped, as it
    // differs from run to run.
    std::string what, pid;
    while (in >> what >> pid) out.push_back(what);
    return out;
  }

  std::string marks() const { return dir_.path() + "/marks"; }

  TempDir dir_;
  std::string root_;
  // Needed to create a service, but its hooks are not the ones under test here: the helper process
  // runs its own.
  Recorder program_;
};

TEST_F(HostedServiceTest, InstallStartStopUninstall) {
  auto service = Make("serve");
  Status status;
  model::Error err = service->Status(&status);
  EXPECT_EQ(err.msg(), "the service is not installed");
  EXPECT_EQ(status, Status::kUnknown);
  EXPECT_EQ(service->Uninstall().msg(), "service HostTest is not installed");

  ASSERT_TRUE(service->Install().ok());
  EXPECT_EQ(service->Install().msg(), "service HostTest already exists");
  EXPECT_EQ(Query(*service), Status::kStopped);
  sm::ServiceConfig stored;
  ASSERT_TRUE(sm::Manager(root_, SUPERVISOR).ReadConfig("HostTest", &stored).ok());
  EXPECT_EQ(stored.executable, TEST_SERVICE);
  EXPECT_EQ(stored.arguments[0], "service");
  EXPECT_EQ(stored.settings_path, dir_.path() + "/settings.json");
  EXPECT_EQ(stored.recovery_seconds, (std::vector<double>{1, 2, 5}));
  EXPECT_EQ(stored.reset_period_seconds, 0);

  ASSERT_TRUE(service->Start().ok());
  EXPECT_EQ(Query(*service), Status::kRunning);
  ASSERT_TRUE(WaitFor([&] { return Raw().state == sm::State::kRunning; }));
  // Kept now because the manager reports pid 0 after the stop, and the old number is needed to
  // look for the process.
  const int pid = Raw().pid;

  ASSERT_TRUE(service->Stop().ok());
  EXPECT_EQ(Raw().pid, 0);
  // The exe link stops resolving once a process has exited, even if it has not been reaped yet, so
  // this tests for a live program rather than a leftover entry.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/exe"));
  EXPECT_EQ(Query(*service), Status::kStopped);
  EXPECT_EQ(Marks(), (std::vector<std::string>{"start", "stop"}));

  ASSERT_TRUE(service->Uninstall().ok());
  EXPECT_FALSE(fs::exists(root_ + "/HostTest"));
}

// A service that does not stop is killed once the time-out has passed, and Stop reports success
// only when its process is gone.
TEST_F(HostedServiceTest, StopKillsAServiceThatDoesNotStopInTime) {
  SetStopTimeout("500");
  auto service = Make("hang-stop");
  ASSERT_TRUE(service->Install().ok());
  ASSERT_TRUE(service->Start().ok());
  ASSERT_TRUE(WaitFor([&] { return Raw().state == sm::State::kRunning; }));
  const int pid = Raw().pid;

  auto begin = std::chrono::steady_clock::now();
  model::Error err = service->Stop();
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(err.ok()) << err.msg();
  // 500 from the registry plus 100 makes 600. Only the lower bound is checked, since a busy
  // machine may take longer.
  EXPECT_GE(took, 600ms);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/exe"));
  EXPECT_EQ(Query(*service), Status::kStopped);
  // The helper writes its "stop" mark before it hangs, so the mark proves the stop request was
  // delivered before the kill.
  EXPECT_EQ(Marks(), (std::vector<std::string>{"start", "stop"}));
}

// A start that fails, at once or later in its start task, ends the service with "stopped 1"
// and no restart.
TEST_F(HostedServiceTest, AFailedStartEndsTheServiceForGood) {
  // "fail-start" returns an error from Start, while "fatal" returns success and reports its
  // failure about 50 ms later from another thread.
  for (const char* mode : {"fail-start", "fatal"}) {
    auto service = Make(mode);
    ASSERT_TRUE(service->Install().ok());
    ASSERT_TRUE(service->Start().ok());
    ASSERT_TRUE(WaitFor([&] {
      // Both conditions are awaited together, because the recorded state and the cleared pid need
      // not appear at the same moment.
      return ReadFile(root_ + "/HostTest/state") == "stopped 1\n" && Raw().pid == 0;
    })) << mode;
    EXPECT_EQ(Query(*service), Status::kStopped) << mode;
    // The supervisor must be gone too: no second start follows.
    ASSERT_TRUE(WaitFor([&] { return service->Uninstall().ok(); })) << mode;
    EXPECT_EQ(Marks(), std::vector<std::string>{"start"}) << mode;
    // The helper appends to this file, so without the removal the second mode would also see the
    // first one's "start".
    fs::remove(marks());
  }
}

TEST_F(HostedServiceTest, StopOfAStoppedServiceFails) {
  auto service = Make("serve");
  ASSERT_TRUE(service->Install().ok());
  // Installed but never started, so there is no process to end and Stop reports an error instead
  // of quietly succeeding.
  EXPECT_EQ(service->Stop().msg(), "The service has not been started.");
}

}  // namespace
}  // namespace servicehost

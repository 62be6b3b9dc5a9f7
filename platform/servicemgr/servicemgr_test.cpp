/*
 * Drives a Manager against real processes: the tests install a service named "svc" in a temporary
 * root, start it under a supervisor, and check the return codes, recorded states and process ids.
 * The mode word in the configuration picks how the test program behaves, and each start of it
 * appends a line to a starts file, from which restarts are counted and timed. State is changed by
 * other processes, so the tests poll with WaitFor before they assert. Teardown ends the service
 * first and then waits for its supervisor, since the two do not end at the same moment.
 */
#include "platform/servicemgr/servicemgr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "platform/servicemgr/service_dir.h"
#include "platform/servicemgr/servicemgr_testing.h"

namespace platform::servicemgr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::WaitFor;

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: a regular file's
// 0100600 becomes 0600. When stat fails the zeroed struct gives 0, which matches none of the modes
// expected below.
mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    tmp_ = temp_.path();
    // The root is a subfolder of the temporary folder, so a name like "../escape" that got out of
    // it would land in tmp_, where a test can look for it.
    mgr_ = std::make_unique<Manager>(tmp_ + "/services", SUPERVISOR);
  }

  void TearDown() override {
    // Leave no service behind, whatever the test did.
    for (const char* name : {"svc", "other"}) {
      ServiceStatus st;
      // A failed query, as for a name that was never installed or is already deleted, leaves
      // nothing to stop here.
      if (mgr_->Query(name, &st).ok() && st.pid != 0) {
        (void)mgr_->Stop(name);
        (void)mgr_->Kill(name, 5s);
      }
      // The supervisor may outlive the service process and could still act on the folder while the
      // fixture goes away. A timeout is ignored, so teardown continues after ten seconds at the
      // latest for each name.
      WaitFor([&] { return detail::LiveSupervisor(mgr_->ServiceDir(name)) == 0; });
    }
  }

  // Only builds the configuration, so a test can spoil a field before it calls Create itself.
  ServiceConfig Config(const std::string& mode, std::vector<double> recovery = {0.05}) {
    ServiceConfig c;
    c.name = "svc";
    c.display_name = "Test service";
    c.executable = TEST_SERVICE;
    // The program sees these as argv[1] to argv[3]: the mode is arguments[1] here and argv[2]
    // there.
    c.arguments = {"service", mode, starts_file()};
    c.settings_path = tmp_ + "/settings.json";
    c.recovery_seconds = std::move(recovery);
    return c;
  }

  // A failed ASSERT in a helper leaves only the helper; the calling test is marked failed but runs
  // on.
  void Install(const std::string& mode, std::vector<double> recovery = {0.05}) {
    ASSERT_TRUE(mgr_->Create(Config(mode, std::move(recovery))).ok());
  }

  std::string starts_file() const { return tmp_ + "/starts"; }

  // (pid, monotonic ns) of each start of the test service.
  std::vector<std::pair<int, long long>> Starts() const {
    std::vector<std::pair<int, long long>> out;
    // Before the first start there is no file; the stream then fails at once and the result is
    // empty.
    std::ifstream in(starts_file());
    int pid;
    long long ns;
    while (in >> pid >> ns) out.emplace_back(pid, ns);
    return out;
  }

  // A failed query is recorded as a test failure even inside a WaitFor predicate, where polling
  // goes on with the default status.
  ServiceStatus Query() {
    ServiceStatus st;
    Status s = mgr_->Query("svc", &st);
    EXPECT_TRUE(s.ok()) << s.message;
    return st;
  }

  bool SupervisorGone() { return detail::LiveSupervisor(mgr_->ServiceDir("svc")) == 0; }

  common::testing::TempDir temp_{"servicemgr_test"};
  std::string tmp_;
  std::unique_ptr<Manager> mgr_;
};

TEST_F(ServiceManagerTest, CreateQueryDelete) {
  ServiceStatus st;
  Status s = mgr_->Query("svc", &st);
  EXPECT_EQ(s.code, Code::kNotInstalled);
  EXPECT_EQ(s.message, "The specified service does not exist as an installed service.");

  Install("serve");
  const std::string dir = mgr_->ServiceDir("svc");
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(dir + "/config.json"), 0600u);
  EXPECT_EQ(Mode(dir + "/state"), 0600u);
  st = Query();
  EXPECT_EQ(st.state, State::kStopped);
  EXPECT_EQ(st.pid, 0);

  // Has another mode than the installed service, so an overwrite by the refused Create would show
  // in the stored arguments.
  ServiceConfig again = Config("crash");
  EXPECT_EQ(mgr_->Create(again).code, Code::kExists);
  ServiceConfig stored;
  ASSERT_TRUE(mgr_->ReadConfig("svc", &stored).ok());
  EXPECT_EQ(stored.arguments[1], "serve");  // the failed create changed nothing
  EXPECT_EQ(stored.settings_path, tmp_ + "/settings.json");

  EXPECT_TRUE(mgr_->Delete("svc").ok());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(mgr_->Delete("svc").code, Code::kNotInstalled);
}

TEST_F(ServiceManagerTest, NamesThatLeaveTheRootAreRefused) {
  for (const char* name : {"", ".", "..", "../escape", "a/b", ".hidden"}) {
    ServiceConfig c = Config("serve");
    c.name = name;
    EXPECT_EQ(mgr_->Create(c).code, Code::kInvalidArgument) << name;
    ServiceStatus st;
    EXPECT_EQ(mgr_->Query(name, &st).code, Code::kInvalidArgument) << name;
  }
  // The executable must be an absolute path; the name is valid here, so only the path can cause
  // the refusal.
  ServiceConfig relative = Config("serve");
  relative.executable = "test_service";
  EXPECT_EQ(mgr_->Create(relative).code, Code::kInvalidArgument);
  EXPECT_FALSE(fs::exists(tmp_ + "/escape"));
}

TEST_F(ServiceManagerTest, DamagedFilesGiveAStatusError) {
  struct Case {
    const char* file;
    const char* content;
  };
  // The cases run from broken syntax through valid JSON of the wrong shape to a relative
  // executable, an unknown state word, a bad number after the state, and a pid with trailing
  // letters or a minus sign.
  for (const Case& c :
       {Case{"config.json", "{not json"}, Case{"config.json", "[1,2]"},
        Case{"config.json", R"({"name":"svc","executable":"rel"})"}, Case{"state", "flying"},
        Case{"state", "stopped x"}, Case{"pid", "12ab"}, Case{"pid", "-4"}}) {
    // Each round needs a fresh service, which works only because the previous round ended with a
    // successful Delete.
    Install("serve");
    std::ofstream(mgr_->ServiceDir("svc") + "/" + c.file, std::ios::trunc) << c.content;
    ServiceStatus st;
    Status s = mgr_->Query("svc", &st);
    EXPECT_EQ(s.code, Code::kCorrupt) << c.file << ": " << c.content;
    EXPECT_FALSE(mgr_->Start("svc").ok()) << c.file;
    // A damaged service can still be removed.
    EXPECT_TRUE(mgr_->Delete("svc").ok()) << c.file;
  }
}

TEST_F(ServiceManagerTest, StartRunsTheProgramAsAServiceAndStopEndsIt) {
  Install("serve");
  ASSERT_TRUE(mgr_->Start("svc").ok());
  // The program itself records the running state, so it is polled for after Start.
  ASSERT_TRUE(WaitFor([&] { return Query().state == State::kRunning; }));
  const int pid = Query().pid;
  ASSERT_GT(pid, 0);

  // The service finds its folder and the settings path in its environment.
  std::ifstream env_file("/proc/" + std::to_string(pid) + "/environ");
  std::stringstream env;
  env << env_file.rdbuf();
  // Entries in environ end with a NUL byte. Searching for it too makes the whole value match, so a
  // longer path with the same beginning would not pass.
  EXPECT_NE(env.str().find(std::string("BREVANE_SERVICE_DIR=") + mgr_->ServiceDir("svc") + '\0'),
            std::string::npos);
  EXPECT_NE(env.str().find("BREVANE_SETTINGS=" + tmp_ + "/settings.json" + '\0'),
            std::string::npos);

  EXPECT_EQ(mgr_->Start("svc").code, Code::kAlreadyRunning);
  EXPECT_EQ(mgr_->Delete("svc").code, Code::kRunning);

  ASSERT_TRUE(mgr_->Stop("svc").ok());
  ASSERT_TRUE(WaitFor([&] { return Query().pid == 0 && SupervisorGone(); }));
  ServiceStatus st = Query();
  EXPECT_EQ(st.state, State::kStopped);
  EXPECT_EQ(st.exit_code, 0);
  // The configuration has a recovery delay of 0.05 s, so a single start shows that a requested
  // stop is not treated as a crash.
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(mgr_->Stop("svc").code, Code::kNotActive);
}

// Stop must not report success while the process still runs: Kill ends it for good.
TEST_F(ServiceManagerTest, KillEndsAServiceThatIgnoresStop) {
  Install("ignore-term");
  ASSERT_TRUE(mgr_->Start("svc").ok());
  ASSERT_TRUE(WaitFor([&] { return Query().state == State::kRunning; }));
  const int pid = Query().pid;

  // Success here means that the stop was requested, not that the process ended: this mode ignores
  // SIGTERM.
  ASSERT_TRUE(mgr_->Stop("svc").ok());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Query().state, State::kStopPending);
  EXPECT_EQ(Query().pid, pid);

  Status s = mgr_->Kill("svc", 5s);
  ASSERT_TRUE(s.ok()) << s.message;
  // Checked without polling, because a successful Kill must mean that the process is already gone.
  EXPECT_FALSE(detail::ProcessAlive(pid, TEST_SERVICE));
  ServiceStatus st = Query();
  EXPECT_EQ(st.state, State::kStopped);
  EXPECT_EQ(st.pid, 0);
  ASSERT_TRUE(WaitFor([&] { return SupervisorGone(); }));
  EXPECT_EQ(Starts().size(), 1u);  // nothing restarted it
}

TEST_F(ServiceManagerTest, AStartThatRecordsStoppedIsNotRestarted) {
  Install("exit1");
  ASSERT_TRUE(mgr_->Start("svc").ok());
  // Once the supervisor is gone nothing can add a start, so the count below is final. A restart
  // after the 0.05 s delay would have made it 2.
  ASSERT_TRUE(WaitFor([&] { return SupervisorGone(); }));
  ServiceStatus st = Query();
  EXPECT_EQ(st.state, State::kStopped);
  EXPECT_EQ(st.exit_code, 1);
  EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(ServiceManagerTest, ACrashedServiceRestartsAfterEachRecoveryDelay) {
  Install("crash", {0.1, 0.2, 0.4});
  ASSERT_TRUE(mgr_->Start("svc").ok());
  // The first start plus one restart per delay makes four entries.
  ASSERT_TRUE(WaitFor([&] { return Starts().size() >= 4; }));
  auto starts = Starts();
  const double kDelays[] = {0.1, 0.2, 0.4};
  for (size_t i = 1; i < 4; ++i) {
    // The times come from the system-wide monotonic clock, so different processes can be compared:
    // 250000000 ns apart is a gap of 0.25 s. Only the lower bound is tested, as a busy machine can
    // stretch a gap.
    double gap = (starts[i].second - starts[i - 1].second) / 1e9;
    EXPECT_GE(gap, kDelays[i - 1]) << "restart " << i;
    EXPECT_NE(starts[i].first, starts[i - 1].first);
  }
  // A stop during a recovery pause ends the supervision: once the supervisor is gone nothing
  // can start the service again.
  ASSERT_TRUE(mgr_->Stop("svc").ok());
  ASSERT_TRUE(WaitFor([&] { return SupervisorGone(); }));
  EXPECT_EQ(Query().state, State::kStopped);
  EXPECT_EQ(Query().pid, 0);
}

TEST_F(ServiceManagerTest, AKilledServiceProcessIsReplaced) {
  Install("serve", {0.1});
  ASSERT_TRUE(mgr_->Start("svc").ok());
  ASSERT_TRUE(WaitFor([&] { return Query().state == State::kRunning; }));
  const int first = Query().pid;
  // SIGKILL cannot be caught, so the program has no chance to record "stopped" and its end counts
  // as a crash.
  kill(first, SIGKILL);
  // Just after the kill the recorded state may still be the first process's "running", so a
  // different pid is required as well.
  ASSERT_TRUE(WaitFor([&] {
    ServiceStatus st = Query();
    return st.state == State::kRunning && st.pid != 0 && st.pid != first;
  }));
  EXPECT_EQ(Starts().size(), 2u);
}

TEST_F(ServiceManagerTest, StartFailsWithoutItsPrograms) {
  ServiceConfig c = Config("serve");
  // Create accepts an absolute path to a file that does not exist; the failure appears at Start.
  c.executable = tmp_ + "/missing";
  ASSERT_TRUE(mgr_->Create(c).ok());
  EXPECT_EQ(mgr_->Start("svc").code, Code::kIoError);
  EXPECT_EQ(Query().state, State::kStopped);
  ASSERT_TRUE(mgr_->Delete("svc").ok());

  Install("serve");
  // Shares the root with mgr_, so both work on the same installed service; only the supervisor's
  // path differs.
  Manager no_supervisor(mgr_->root(), tmp_ + "/no-supervisor");
  EXPECT_EQ(no_supervisor.Start("svc").code, Code::kIoError);
  EXPECT_EQ(Query().pid, 0);
}

// Another user may read nothing of a root-owned service: every call fails cleanly.
TEST_F(ServiceManagerTest, AnotherUserCannotStopARootService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Install("serve");
  ASSERT_TRUE(mgr_->Start("svc").ok());
  ASSERT_TRUE(WaitFor([&] { return Query().state == State::kRunning; }));
  // Lets the other user pass through the temporary folder, so the refusal comes from what the
  // manager created below it.
  chmod(tmp_.c_str(), 0755);

  pid_t child = fork();
  if (child == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    Status s = mgr_->Stop("svc");
    // _exit keeps the forked copy from running the fixture's teardown and the test framework's
    // exit code. The result travels as the exit status: 0 for the expected refusal, 1 for another
    // result, 3 when the user could not be changed.
    _exit(s.code == Code::kIoError ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Query().state, State::kRunning);
}

}  // namespace
}  // namespace platform::servicemgr

#include "platform/proctable/proctable.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/testing/testing.h"

namespace platform::proctable {
namespace {

namespace fs = std::filesystem;

// Two copies of sleep under different folders, both named "Tessaly".
class ProcTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    for (const char* sub : {"/install", "/other"}) {
      fs::create_directories(dir_ + sub);
      fs::copy_file("/bin/sleep", dir_ + sub + "/Tessaly");
    }
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      // Only children not reaped yet: a reaped pid may belong to someone else by now.
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  pid_t Start(const std::string& exe) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(exe.c_str(), "Tessaly", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    started_.push_back(pid);
    // The child runs the new program once its exe link names it; an earlier copy of the same
    // file must not count.
    auto runs = [&] {
      const std::vector<pid_t> found = FindByExe(exe);
      return std::find(found.begin(), found.end(), pid) != found.end();
    };
    for (int i = 0; i < 1000 && !runs(); ++i) usleep(10000);
    return pid;
  }

  common::testing::TempDir temp_{"proctable_test"};
  std::string dir_;
  std::vector<pid_t> started_;
};

TEST_F(ProcTableTest, FindsAndEndsOnlyTheGivenProgramFile) {
  const std::string mine = dir_ + "/install/Tessaly";
  const pid_t a = Start(mine);
  const pid_t b = Start(mine);
  const pid_t other = Start(dir_ + "/other/Tessaly");

  std::vector<pid_t> found = FindByExe(mine);
  std::sort(found.begin(), found.end());
  std::vector<pid_t> want{a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
  EXPECT_TRUE(FindByExe("Tessaly").empty());  // relative names never match

  Terminate(found, mine);
  int status = 0;
  ASSERT_EQ(waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  ASSERT_EQ(waitpid(b, &status, 0), b);
  EXPECT_TRUE(FindByExe(mine).empty());
  EXPECT_EQ(FindByExe(dir_ + "/other/Tessaly"), std::vector<pid_t>{other});
  EXPECT_EQ(kill(other, 0), 0);

  // A pid that no longer runs the file is spared.
  Kill({other}, mine);
  EXPECT_EQ(kill(other, 0), 0);
  Kill({other}, dir_ + "/other/Tessaly");
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace platform::proctable

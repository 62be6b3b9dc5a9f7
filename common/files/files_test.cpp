/*
 * Runs the file helpers against the real kernel, with pipes, device files, a FIFO, links and
 * folders as the awkward cases. The transfer tests put a second thread at one end of a pipe, and
 * the interruption test watches that thread through /proc to time its signal. The folder tests set
 * the process umask, make the folders, restore the umask and then compare modes. Expected errno
 * values are checked right after the call, with errno cleared beforehand where a stale value could
 * pass.
 */
#include "common/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/testing/testing.h"

namespace common::files {
namespace {

using common::testing::TempDir;

// Gives the permission bits of the name itself, without following a link; 0 also stands for a
// failed lstat, so a missing folder fails a comparison with a real mode.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WriteAllTest, PassesEveryByteThroughShortWrites) {
  // A pipe holds 64 KiB: 4 MiB through it takes many partial writes against a slow reader.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data = common::testing::PatternBytes(4 << 20);
  std::string got;
  // The reader has to run before the write starts: with nobody emptying the pipe, WriteAll would
  // block once it is full.
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteAll(fds[1], data.data(), data.size()));
  ::close(fds[1]);
  // The reader's loop ends at end of file, which comes only after the write end is closed, so the
  // close stands before this join.
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(got == data);
}

TEST(WriteAllTest, ReportsTheErrnoOfTheFailedWrite) {
  // Linux's /dev/full opens normally but fails each write with ENOSPC, which gives a full disk on
  // demand.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_FALSE(WriteAll(full, "x", 1));
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
  errno = 0;
  EXPECT_FALSE(WriteAll(-1, "x", 1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(-1, "", 0));  // nothing to write is no failure
}

// Raised by the signal handler in the reader thread and polled by the test thread, hence atomic.
std::atomic<int> g_signals{0};

// True once cond holds, false after 10 s.
bool WaitUntil(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The thread sleeps inside read(2).
bool WaitsInRead(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread's name stands in parentheses and may itself hold spaces or a ')', so the search is
  // for the last one; the state letter follows it, as in "12 (a) b) S 1".
  const size_t close = line.rfind(')');
  if (close == std::string::npos || line.compare(close, 3, ") S") != 0) return false;
  // State S covers sleep in other calls as well, so the number of the system call, the first field
  // of this file, has to match too.
  long call = -1;
  std::ifstream(task + "/syscall") >> call;
  return call == SYS_read;
}

TEST(ReadAllTest, ReadsOnWhenASignalInterruptsTheWait) {
  // Without SA_RESTART a signal caught during a blocking read makes it fail with EINTR.
  struct sigaction on {};
  struct sigaction old {};
  on.sa_handler = [](int) { g_signals.fetch_add(1); };
  sigemptyset(&on.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &on, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // These bytes are read before the thread blocks, so the final text also shows that an
  // interruption loses nothing already gathered.
  ASSERT_TRUE(WriteAll(fds[1], "first ", 6));
  std::atomic<pid_t> tid{0};
  std::string got;
  int err = -1;
  std::thread reader([&] {
    // /proc lists threads by kernel id, which native_handle() does not give; 0 means the thread
    // has not stored it yet.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    err = ReadAll(fds[0], &got);
  });
  // A signal sent before the thread sleeps in read would interrupt nothing, and the test would
  // pass without reaching the EINTR branch.
  EXPECT_TRUE(WaitUntil([&] { return tid != 0 && WaitsInRead(tid); }));
  ::pthread_kill(reader.native_handle(), SIGUSR1);
  // The handler must have run before more data arrives, or the read could end with "second"
  // instead of the interruption.
  EXPECT_TRUE(WaitUntil([] { return g_signals.load() == 1; }));
  EXPECT_TRUE(WriteAll(fds[1], "second", 6));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, "first second");
}

TEST(ReadAllTest, ReportsTheErrnoOfTheFailedRead) {
  std::string got = "kept";
  errno = 0;
  EXPECT_EQ(ReadAll(-1, &got), EBADF);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(got, "kept");
}

TEST(OpenRegularReadTest, OpensOnlyARegularFileAtTheNameItself) {
  TempDir dir;
  ASSERT_TRUE(common::testing::WriteFile(dir / "file", "abc"));
  // The link leads to a good regular file, so its ELOOP below comes from the link alone and not
  // from what it points to.
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  // A FIFO nobody writes to: a blocking open would wait here for good.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "device").c_str()), 0);

  struct stat st {};
  const int fd = OpenRegularRead(dir / "file", &st);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads must block as usual";
  std::string got;
  EXPECT_EQ(ReadAll(fd, &got), 0);
  EXPECT_EQ(got, "abc");
  ::close(fd);

  const struct {
    const char* name;
    int err;
  } refused[] = {{"link", ELOOP},
                 {"folder", EISDIR},
                 {"fifo", EINVAL},
                 {"device", ELOOP},
                 {"missing", ENOENT}};
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_EQ(OpenRegularRead(dir / c.name), -1) << c.name;
    EXPECT_EQ(errno, c.err) << c.name;
  }
  errno = 0;
  // This opens the device by its own name, so the refusal comes from the file type check after the
  // open.
  EXPECT_EQ(OpenRegularRead("/dev/null"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(MakeDirsTest, MakesMissingParentsWithTheirOwnMode) {
  TempDir dir;
  // A umask of 022 takes no bits from 0700 or 0750, so the modes below are exactly those passed
  // in.
  const mode_t old = ::umask(022);
  EXPECT_EQ(MakeDirs(dir / "a/b/c", {.mode = 0700, .parent_mode = 0750}), 0);
  ::umask(old);
  EXPECT_EQ(Mode(dir / "a"), 0750u);
  EXPECT_EQ(Mode(dir / "a/b"), 0750u);
  EXPECT_EQ(Mode(dir / "a/b/c"), 0700u);
  // An existing folder keeps its mode.
  EXPECT_EQ(MakeDirs(dir / "a/b/", {.mode = 0777}), 0);
  EXPECT_EQ(Mode(dir / "a/b"), 0750u);
}

TEST(MakeDirsTest, IgnoresTheUmaskOnlyWhenAsked) {
  TempDir dir;
  // A umask of 077 cuts the default 0750 down to 0700, which tells the two calls apart.
  const mode_t old = ::umask(077);
  EXPECT_EQ(MakeDirs(dir / "kept/x"), 0);
  EXPECT_EQ(MakeDirs(dir / "exact/x", {.ignore_umask = true}), 0);
  ::umask(old);
  EXPECT_EQ(Mode(dir / "kept/x"), 0700u);
  EXPECT_EQ(Mode(dir / "exact"), 0750u);
  EXPECT_EQ(Mode(dir / "exact/x"), 0750u);
}

TEST(MakeDirsTest, NamesTheStepThatFailed) {
  TempDir dir;
  ASSERT_TRUE(common::testing::WriteFile(dir / "file", ""));
  std::filesystem::create_directory_symlink(dir.path(), dir / "link");
  struct Case {
    std::string path;
    int err;
    std::string failed;
  };
  // With "file/sub/x" the mkdir of "file" gives EEXIST and is passed over; the next step,
  // "file/sub", is the first to fail with ENOTDIR and so the one named. The empty path is refused
  // before the first step, which leaves `failed` untouched.
  const Case cases[] = {
      {dir / "file", kNotAFolder, dir / "file"},        // a file where the folder should be
      {dir / "file/sub/x", ENOTDIR, dir / "file/sub"},  // a file on the way
      {dir / "link", 0, ""},                            // a link to a folder is one
      {dir / "link/new", 0, ""},                        // and is gone through
      {"", ENOENT, ""},
  };
  for (const Case& c : cases) {
    std::string failed;
    EXPECT_EQ(MakeDirs(c.path, {}, &failed), c.err) << c.path;
    EXPECT_EQ(failed, c.failed) << c.path;
  }
}

}  // namespace
}  // namespace common::files

/*
 * Runs one list of opens over a small tree of folders and links, first in the test process, then
 * in forked children where a seccomp filter makes openat2 fail, and compares every run with one
 * table of errno values. A filter cannot be taken off a process again, so it is installed in a
 * child, which sends its results back through a pipe. The runs share the tree, so each brings its
 * own tag for the names it creates. A result is tied to the table by its position alone: the list
 * and the table must change together.
 */
#include "server/api/file/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/testing.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;

// root/a/b, root/a/file, root/a/lb -> b, root/link -> a, root/outside.
void Lay(const std::string& root) {
  fs::create_directories(root + "/a/b");
  fs::create_directories(root + "/outside");
  common::testing::WriteFile(root + "/a/file", "x");
  fs::create_symlink("b", root + "/a/lb");
  fs::create_symlink(root + "/a", root + "/link");
}

// What each open gives: 0 for a descriptor, else the errno. `tag` keeps the names one run makes
// apart from another's.
std::vector<int> Outcomes(const std::string& root, const std::string& tag) {
  const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  constexpr int kFolder = O_RDONLY | O_DIRECTORY;
  const auto result = [](int fd) {
    // errno is taken here, before ::close or the next open can overwrite it.
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  // A braced list is evaluated from left to right, so the results keep this order and later opens
  // see what earlier ones created.
  std::vector<int> out = {
      result(OpenNoLinks(AT_FDCWD, root + "/a/b", kFolder)),
      result(OpenNoLinks(AT_FDCWD, root + "/link/b", kFolder)),
      result(OpenNoLinks(AT_FDCWD, root + "/a/lb", kFolder)),
      result(OpenNoLinks(AT_FDCWD, root + "/a/lb", O_PATH)),
      result(OpenNoLinks(AT_FDCWD, root + "/a/file/x", kFolder)),
      result(OpenNoLinks(dir, "a/./b", O_PATH | O_DIRECTORY)),
      result(OpenNoLinks(dir, "", O_PATH | O_DIRECTORY)),
      result(OpenNoLinks(dir, "a/../outside", O_PATH | O_DIRECTORY)),
      result(OpenNoLinks(dir, "/etc", O_PATH | O_DIRECTORY)),
      result(OpenNoLinks(dir, "link/b", O_PATH | O_DIRECTORY)),
      result(OpenNoLinks(dir, "a/new" + tag, O_WRONLY | O_CREAT | O_EXCL, 0600)),
      result(OpenNoLinks(dir, "a/lb/new" + tag, O_WRONLY | O_CREAT, 0600)),
      result(OpenNoLinks(dir, "a/missing/x", O_RDONLY)),
      result(OpenMakingFolders(dir, "m" + tag + "/n/o", O_PATH)),
      result(OpenMakingFolders(dir, "link/n" + tag, O_PATH)),
      result(OpenMakingFolders(dir, "a/file/n" + tag, O_PATH)),
  };
  HeldFolder held;
  out.push_back(HeldFolder::Open(root + "/link", &held));
  out.push_back(HeldFolder::Open(root + "/made" + tag + "/x", &held, true));
  // Checks the folder made just above; -1 is no errno, so a failure here cannot pass for one.
  out.push_back(held.InPlace() ? 0 : -1);
  ::close(dir);
  return out;
}

// From now on this process's openat2 fails with `err`, as on an old kernel (ENOSYS), under a
// filter (EPERM) or with flags the kernel does not know (EINVAL).
bool RefuseOpenat2(int err) {
  // Loads the call number; on openat2 the jump goes on to the errno return, on anything else it
  // skips that one instruction and reaches the allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs an unprivileged process may not install a filter, so this comes first.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The one-element-at-a-time way a kernel without openat2 takes gives what openat2 gives, link for
// link: nothing followed, nothing left below the folder, the same errors.
TEST(OpenNoLinksTest, TheFallbackAnswersAsOpenat2Does) {
  const common::testing::TempDir tmp;
  const std::string root = tmp.path();
  Lay(root);
  const std::vector<int> want = {0,     ELOOP,   ELOOP,   ELOOP, ENOTDIR, 0,      0,
                                 EXDEV, EXDEV,   ELOOP,   0,     ELOOP,   ENOENT, 0,
                                 ELOOP, ENOTDIR, ENOTDIR, 0,     0};
  EXPECT_EQ(Outcomes(root, "-2"), want);
  for (const int err : {ENOSYS, EPERM, EINVAL}) {
    SCOPED_TRACE(err);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const std::string tag = "-" + std::to_string(err);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      // Sent as it is when the filter cannot be installed, so the comparison fails instead of
      // passing with openat2 still at work.
      std::vector<int> got = {-2};
      if (RefuseOpenat2(err)) got = Outcomes(root, tag);
      const bool sent = ::write(pipe_fds[1], got.data(), got.size() * sizeof(int)) > 0;
      ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    // One slot more than expected, so that an answer that is too long shows as well.
    std::vector<int> got(want.size() + 1);
    const ssize_t n = ::read(pipe_fds[0], got.data(), got.size() * sizeof(int));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed read or an early end of the pipe leaves an empty vector, which differs from the
    // table.
    got.resize(n > 0 ? static_cast<size_t>(n) / sizeof(int) : 0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(fs::is_directory(root + "/m" + tag + "/n/o"));
    EXPECT_TRUE(fs::is_regular_file(root + "/a/new" + tag));
  }
  // Nothing was made behind a link.
  std::vector<std::string> in_b;
  for (const auto& e : fs::directory_iterator(root + "/a/b")) in_b.push_back(e.path().filename());
  EXPECT_EQ(in_b, std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(root + "/outside"));
  // The tag of the first run and the negated Linux numbers of ENOSYS, EPERM and EINVAL; following
  // root/link would have put these names in root/a.
  for (const char* tag : {"-2", "-38", "-1", "-22"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/a/n" + tag))) << tag;
}

}  // namespace
}  // namespace api::file

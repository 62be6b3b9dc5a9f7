/*
 * Wraps raw POSIX calls in loops and checks, so that a caller gets a finished transfer, an open
 * regular file or a whole chain of folders, or else an error. The transfer loops retry after EINTR
 * and go on from partial counts. The opener examines the descriptor it already holds, and the
 * folder maker walks its path from the left. No state is kept between calls.
 */
#include "common/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace common::files {

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;  // a write that takes nothing would otherwise loop for ever
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int ReadAll(int fd, std::string* out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out->append(buf, static_cast<size_t>(n));
  }
}

int OpenRegularRead(const std::string& path, struct stat* st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat own {};
  if (st == nullptr) st = &own;
  int err = 0;
  if (::fstat(fd, st) != 0)
    err = errno;
  else if (!S_ISREG(st->st_mode))
    err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int MakeDirs(const std::string& path, const MakeDirsOptions& options, std::string* failed) {
  if (path.empty()) return ENOENT;
  std::string step;
  // Each prefix ending before a slash, then the whole path.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    // Trailing slashes belong to the last step, so that it gets `mode` and not `parent_mode`: for
    // "a/b/" the steps are "a", then at i = 3 only a slash is left, i jumps to 4 and the step is
    // "a/b/".
    if (path.find_first_not_of('/', i) == std::string::npos) i = path.size();
    step = path.substr(0, i);
    const mode_t mode = i == path.size() ? options.mode : options.parent_mode;
    if (::mkdir(step.c_str(), mode) == 0) {
      if (options.ignore_umask) ::chmod(step.c_str(), mode);
    } else if (errno != EEXIST) {
      if (failed != nullptr) *failed = step;
      return errno;
    }
  }
  struct stat st {};
  // mkdir gives EEXIST for a plain file too, so only this look tells a folder from something else.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (failed != nullptr) *failed = path;
  return kNotAFolder;
}

}  // namespace common::files

#include "server/api/file/upload/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "server/utils/utils.h"

namespace api::file::beneath {

bool ValidName(std::string_view name, size_t max_bytes) {
  if (name.empty() || name == "." || name == ".." || name.size() > max_bytes) return false;
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\') return false;
  }
  return utils::ValidUtf8(name);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Fd Open(int dir_fd, const std::string& rel, uint64_t flags, uint64_t mode) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  // EAGAIN: a concurrent rename somewhere on the system made the kernel ask for a retry.
  do {
    fd = ::syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof(how));
  } while (fd < 0 && errno == EAGAIN);
  return Fd(static_cast<int>(fd));
}

Fd MakeFolders(int dir_fd, const std::vector<std::string>& parts) {
  Fd cur(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  for (const std::string& part : parts) {
    if (!cur.ok()) break;
    Fd next = Open(cur.get(), part, O_PATH | O_DIRECTORY);
    if (!next.ok() && errno == ENOENT) {
      if (::mkdirat(cur.get(), part.c_str(), 0750) != 0 && errno != EEXIST) return Fd();
      next = Open(cur.get(), part, O_PATH | O_DIRECTORY);
    }
    cur = std::move(next);
  }
  return cur;
}

std::string SysText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace api::file::beneath

#include "server/api/file/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace api::file {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the kernel says it has no openat2.
std::atomic<bool> g_openat2{true};

// One element at a time from "/", none of them a link; with `make`, a missing one is made.
int OpenByElements(const std::string& real, bool make = false) {
  int dir = ::open("/", kFolderFlags);
  for (size_t start = 1; dir >= 0 && start < real.size();) {
    size_t end = real.find('/', start);
    if (end == std::string::npos) end = real.size();
    const std::string element = real.substr(start, end - start);
    int next = element.empty() ? ::dup(dir) : ::openat(dir, element.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && make &&
        (::mkdirat(dir, element.c_str(), 0750) == 0 || errno == EEXIST)) {
      next = ::openat(dir, element.c_str(), kFolderFlags);
    }
    const int err = errno;
    ::close(dir);
    errno = err;
    dir = next;
    start = end + 1;
  }
  return dir;
}

int OpenNoLinks(const std::string& real) {
  if (g_openat2.load()) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    g_openat2 = false;  // an old kernel, or a filter that refuses the call
  }
  return OpenByElements(real);
}

// A plain absolute path: no "." or ".." element that could climb where the text does not say.
bool Plain(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}

int HeldFolder::Open(const std::string& real, HeldFolder* out, bool make) {
  if (!Plain(real)) return EINVAL;
  int fd = OpenNoLinks(real);
  if (fd < 0 && errno == ENOENT && make) fd = OpenByElements(real, true);
  if (fd < 0) return errno;
  HeldFolder held;
  held.fd_ = fd;
  held.path_ = real;
  while (held.path_.size() > 1 && held.path_.back() == '/') held.path_.pop_back();
  *out = std::move(held);
  return 0;
}

std::string HeldFolder::PathOf(const std::string& name) const {
  return path_ == "/" ? "/" + name : path_ + "/" + name;
}

std::string HeldFolder::Through(const std::string& name) const {
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

int HeldFolder::Child(const std::string& name, HeldFolder* out) const {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return EINVAL;
  const int fd = ::openat(fd_, name.c_str(), kFolderFlags);
  if (fd < 0) return errno;
  HeldFolder held;
  held.fd_ = fd;
  held.path_ = PathOf(name);
  *out = std::move(held);
  return 0;
}

int HeldFolder::MakeChild(const std::string& name, HeldFolder* out) const {
  if (::mkdirat(fd_, name.c_str(), 0750) != 0) return errno;
  struct stat made {};
  if (::fstatat(fd_, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  HeldFolder held;
  if (const int err = Child(name, &held); err != 0) return err;
  struct stat opened {};
  // Another folder put under the name between the two steps is not the one made.
  if (::fstat(held.fd_, &opened) != 0 || !SameItem(made, opened) || opened.st_uid != ::geteuid())
    return EEXIST;
  *out = std::move(held);
  return 0;
}

bool HeldFolder::InPlace() const {
  const int fd = OpenNoLinks(path_);
  if (fd < 0) return false;
  struct stat now {};
  struct stat held {};
  const bool same = ::fstat(fd, &now) == 0 && ::fstat(fd_, &held) == 0 && SameItem(now, held);
  ::close(fd);
  return same;
}

int HeldFolder::Stat(const std::string& name, struct stat* st) const {
  return ::fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int HeldFolder::OpenRead(const std::string& name, struct stat* st) const {
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads block as usual once it is known to be a regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int HeldFolder::List(std::vector<std::string>* names) const {
  names->clear();
  const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
  if (dir == nullptr) {
    const int err = errno;
    if (copy >= 0) ::close(copy);
    return err;
  }
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  return err;
}

int HeldFolder::RemoveTree(const std::string& name, const struct stat* expect) const {
  struct stat st {};
  if (Stat(name, &st) != 0) return errno == ENOENT && expect == nullptr ? 0 : errno;
  if (expect != nullptr && !SameItem(st, *expect)) return EEXIST;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
  HeldFolder sub;
  if (const int err = Child(name, &sub); err != 0) return err;
  struct stat opened {};
  if (::fstat(sub.fd_, &opened) != 0 || !SameItem(opened, st)) return EEXIST;
  std::vector<std::string> names;
  (void)sub.List(&names);
  for (const std::string& n : names) (void)sub.RemoveTree(n);
  return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace api::file

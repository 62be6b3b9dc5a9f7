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
#include <vector>

namespace api::file {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the kernel says it has no openat2.
std::atomic<bool> g_openat2{true};

// The names a path walks through; false on a ".." (never climbed).
bool Elements(const std::string& path, std::vector<std::string>* out) {
  out->clear();
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(start, end - start);
    if (element == "..") return false;
    if (!element.empty() && element != ".") out->push_back(std::move(element));
    start = end + 1;
  }
  return true;
}

void CloseKeepingErrno(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
}

// An O_PATH open with O_NOFOLLOW gives the link itself: refused as openat2 refuses it.
int RefuseLink(int fd, bool folder) {
  if (fd < 0) return fd;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISLNK(st.st_mode)) {
    err = ELOOP;
  } else if (folder && !S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
  }
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

// One element at a time from `dir` (AT_FDCWD: the working folder, any other negative: "/"), none
// of them a link; with `make`, a missing folder is made.
int OpenByElements(int dir, const std::vector<std::string>& elements, int flags, mode_t mode,
                   bool make) {
  int cur = dir == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
            : dir < 0       ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (elements.empty() && cur >= 0) {
    const int fd = ::openat(cur, ".", flags | O_CLOEXEC, mode);
    CloseKeepingErrno(cur);
    return fd;
  }
  for (size_t i = 0; cur >= 0 && i < elements.size(); ++i) {
    const char* name = elements[i].c_str();
    const bool last = i + 1 == elements.size();
    const auto open = [&] {
      return last ? ::openat(cur, name, flags | O_NOFOLLOW | O_CLOEXEC, mode)
                  : RefuseLink(::openat(cur, name, O_PATH | O_NOFOLLOW | O_CLOEXEC), true);
    };
    int next = open();
    if (next < 0 && errno == ENOENT && make &&
        (::mkdirat(cur, name, 0750) == 0 || errno == EEXIST)) {
      next = open();
    }
    if (last && (flags & O_PATH) != 0) next = RefuseLink(next, (flags & O_DIRECTORY) != 0);
    // With O_DIRECTORY a link at the end not followed is ENOTDIR; openat2 refusing to follow it
    // (the caller's flags without O_NOFOLLOW) says ELOOP, and so does this.
    struct stat st {};
    if (last && next < 0 && errno == ENOTDIR && (flags & O_NOFOLLOW) == 0 &&
        ::fstatat(cur, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
    }
    CloseKeepingErrno(cur);
    cur = next;
  }
  return cur;
}

long OpenAt2(int dir, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  const bool absolute = path.starts_with('/');
  how.resolve = RESOLVE_NO_SYMLINKS | (absolute ? 0 : RESOLVE_BENEATH);
  long fd = -1;
  // EAGAIN: a rename elsewhere on the system made the kernel ask for another try.
  for (int tries = 0; tries < 8; ++tries) {
    fd = ::syscall(SYS_openat2, absolute ? AT_FDCWD : dir, path.empty() ? "." : path.c_str(), &how,
                   sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return fd;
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

int OpenNoLinks(int dir, const std::string& path, int flags, mode_t mode) {
  std::vector<std::string> elements;
  // Below an open folder, nothing leads out of it: an absolute path no more than a "..".
  if (!Elements(path, &elements) || (path.starts_with('/') && dir != AT_FDCWD)) {
    errno = EXDEV;
    return -1;
  }
  if (g_openat2.load()) {
    const long fd = OpenAt2(dir, path, flags, mode);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM) {
      g_openat2 = false;  // an old kernel, or a filter that refuses the call
    } else if (errno != EINVAL && errno != EAGAIN) {
      return -1;
    }
  }
  return OpenByElements(path.starts_with('/') ? -1 : dir, elements, flags, mode, false);
}

int OpenMakingFolders(int dir, const std::string& path, int flags) {
  const int fd = OpenNoLinks(dir, path, flags | O_DIRECTORY);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::vector<std::string> elements;
  (void)Elements(path, &elements);  // checked by the open above
  return OpenByElements(path.starts_with('/') ? -1 : dir, elements, flags | O_DIRECTORY, 0, true);
}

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
  const int fd = make ? OpenMakingFolders(AT_FDCWD, real, kFolderFlags)
                      : OpenNoLinks(AT_FDCWD, real, kFolderFlags);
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
  const int fd = OpenNoLinks(AT_FDCWD, path_, kFolderFlags);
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

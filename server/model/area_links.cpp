// The walk that keeps an area path from crossing a symlink below the backup root.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "server/model/file_area.h"
#include "server/utils/utils.h"

namespace model {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

enum class Walk { kClear, kLink, kUnsupported };

// Opens rel beneath the root (O_PATH) refusing every symlink on the way, its last element's
// included; *out stays closed when an element is missing or not reachable.
Walk ResolveBeneath(int root, const std::string& rel, Fd* out) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (int tries = 0; tries < 8; ++tries) {
    const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof(how));
    if (fd >= 0) {
      out->reset(static_cast<int>(fd));
      return Walk::kClear;
    }
    if (errno == EAGAIN) continue;  // a rename elsewhere raced the lookup
    if (errno == ELOOP || errno == EXDEV) return Walk::kLink;
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) return Walk::kUnsupported;
    return Walk::kClear;  // a missing element or no access: the method itself answers that
  }
  return Walk::kLink;
}

// The same one element at a time, for kernels without openat2.
Walk StepBeneath(int root, const std::string& rel, Fd* out) {
  out->reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  size_t start = 0;
  while (out->get() >= 0 && start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return Walk::kLink;
    struct stat st;
    if (::fstatat(out->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out->reset(-1);
      return Walk::kClear;
    }
    if (S_ISLNK(st.st_mode)) return Walk::kLink;
    out->reset(::openat(out->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  return Walk::kClear;
}

}  // namespace

bool CrossesNoLink(std::string_view backup_root, std::string_view abs_path) {
  std::string root, disk;
  if (utils::to_disk(backup_root, &root) || utils::to_disk(abs_path, &disk)) return false;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
  if (root.empty() || disk.compare(0, root.size(), root) != 0) return false;
  std::string rel = disk.substr(root.size());
  if (!rel.empty() && rel[0] != '/' && root != "/") return false;  // "/srv/b2" beside "/srv/b"
  while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  if (rel.empty()) return true;
  // The root itself is the owner's choice and may be reached through a link.
  Fd top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return errno == ENOENT;  // nothing below a missing root can be a link
  const size_t slash = rel.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
  const std::string last = slash == std::string::npos ? rel : rel.substr(slash + 1);
  Fd dir(-1);
  if (parent.empty()) {
    dir.reset(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
  } else {
    Walk walk = ResolveBeneath(top.get(), parent, &dir);
    if (walk == Walk::kUnsupported) walk = StepBeneath(top.get(), parent, &dir);
    if (walk == Walk::kLink) return false;
  }
  struct stat st;
  if (dir.get() < 0 || ::fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode))
    return true;
  // A link as the last element is each method's own case (a download answers "not found", a
  // delete takes the link itself), unless it leads to a folder a method would enter.
  return !(::fstatat(dir.get(), last.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace model

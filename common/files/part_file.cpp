#include "common/files/part_file.h"

#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files.h"

namespace common::files {

namespace {

constexpr std::string_view kRandomMark = "XXXXXX";
// As mkstemp: a name taken this many times running is someone's doing, not chance.
constexpr int kNameTries = 100;

// Returns the errno, which stays set for callers that read it.
int Failed(int err) {
  errno = err;
  return err;
}

// Fills name[at, at + 6) with letters and digits from the kernel's random source.
void FillRandom(std::string* name, size_t at) {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[kRandomMark.size()];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < sizeof bytes; ++i) (*name)[at + i] = kChars[bytes[i] % 62];
}

}  // namespace

int Rename(const std::string& from, const std::string& to, Replace how, int dir) {
  if (how == Replace::kYes) {
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : Failed(errno);
  }
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return Failed(errno);
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return Failed(errno);
  // Neither: only a name seen free is taken, which another writer may still race.
  struct stat st;
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Failed(EEXIST);
  if (errno != ENOENT) return Failed(errno);
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : Failed(errno);
}

PartFile::PartFile(std::string name, const PartFileOptions& options)
    : name_(std::move(name)), options_(options) {}

PartFile::~PartFile() { Abandon(); }

int PartFile::Create() {
  if (fd_ >= 0 || owned_ || committed_) return Failed(EEXIST);
  const bool random = name_.ends_with(kRandomMark);
  // O_EXCL with O_CREAT never opens what stands there, a link included.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int tries = 0; fd_ < 0; ++tries) {
    if (random) FillRandom(&name_, name_.size() - kRandomMark.size());
    fd_ = ::openat(options_.dir, name_.c_str(), flags, options_.mode);
    if (fd_ < 0 && (errno != EEXIST || !random || tries + 1 == kNameTries)) return Failed(errno);
  }
  owned_ = true;
  if (options_.ignore_umask && ::fchmod(fd_, options_.mode) != 0) {
    const int err = errno;
    Abandon();
    return Failed(err);
  }
  return 0;
}

bool PartFile::Write(const void* data, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return WriteAll(fd_, data, n);
}

int PartFile::Sync() {
  if (fd_ >= 0) return ::fsync(fd_) == 0 ? 0 : Failed(errno);
  const int fd = ::openat(options_.dir, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failed(errno);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err == 0 ? 0 : Failed(err);
}

int PartFile::Close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone even when close fails (EINTR included), so it is never retried.
  return ::close(fd) == 0 ? 0 : Failed(errno);
}

int PartFile::Commit(const std::string& target, Replace how) {
  if (const int err = Close(); err != 0) return err;
  if (const int err = Rename(name_, target, how, options_.dir); err != 0) return err;
  committed_ = true;
  owned_ = false;
  return 0;
}

void PartFile::Abandon() {
  const int saved = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (owned_ && !committed_) ::unlinkat(options_.dir, name_.c_str(), 0);
  owned_ = false;
  errno = saved;  // callers often read errno after an early return that destroys the object
}

}  // namespace common::files

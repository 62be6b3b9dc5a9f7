/*
 * Maps each file operation to a system call or a helper and returns failures as negative errno
 * values, so callers such as the copy loop need not read errno. Read, Write and CopyRange repeat a
 * call that a signal interrupted, and may handle fewer bytes than asked, which leaves the looping
 * to the caller.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace service::system {

namespace {
// Has to wrap the call directly, because another call in between could change errno. A -1 with
// ENOENT becomes -ENOENT; a descriptor or 0 passes through.
int Result(int rc) { return rc < 0 ? -errno : rc; }
}  // namespace

// A FIFO put where a file was seen would hold the task in a blocking open.
int PosixFileSystem::OpenRead(const std::string& path) {
  return Result(common::files::OpenRegularRead(path));
}

int PosixFileSystem::CreateFile(const std::string& path, unsigned mode) {
  // O_EXCL makes an existing name fail with EEXIST, so no file is overwritten.
  return Result(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

int PosixFileSystem::CreateAt(int dir, const std::string& name, int flags, unsigned mode) {
  return Result(::openat(dir, name.c_str(), flags | O_CLOEXEC, mode));
}

int64_t PosixFileSystem::Read(int fd, const std::string&, char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : r;
}

int64_t PosixFileSystem::Write(int fd, const std::string&, const char* buf, size_t n) {
  ssize_t r;
  do {
    r = ::write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : r;
}

int64_t PosixFileSystem::CopyRange(int in, const std::string&, int out, const std::string&,
                                   size_t n) {
  ssize_t r;
  do {
    // Null offsets make the kernel use and advance both descriptors' own positions, so a later
    // Read and Write go on where this stopped.
    r = ::copy_file_range(in, nullptr, out, nullptr, n, 0);
  } while (r < 0 && errno == EINTR);
  if (r >= 0) return r;
  // Not supported between these files: the caller copies through a buffer.
  if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) return -EXDEV;
  return -errno;
}

int PosixFileSystem::Sync(int fd, const std::string&) { return Result(::fsync(fd)); }

void PosixFileSystem::CloseFile(int fd) { ::close(fd); }

int PosixFileSystem::MakeDir(const std::string& path, unsigned mode) {
  return Result(::mkdir(path.c_str(), mode));
}

int PosixFileSystem::Unlink(const std::string& path) { return Result(::unlink(path.c_str())); }

int PosixFileSystem::RemoveDir(const std::string& path) { return Result(::rmdir(path.c_str())); }

int PosixFileSystem::Available(const std::string& path, uint64_t* bytes) {
  uint64_t total = 0, free = 0;
  // total and free are only there to satisfy the call; a failure of any kind becomes -EIO.
  if (utils::GetDiskSpace(path, &total, bytes, &free)) return -EIO;
  return 0;
}

}  // namespace service::system

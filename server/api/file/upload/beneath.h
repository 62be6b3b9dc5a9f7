// Files and folders made below a trusted folder without leaving it: every lookup stays beneath
// the folder's descriptor and follows no symlink, so neither a ".." nor a link already on disk
// can lead out. Used by the archive unpacking and the thumbnail upload.
#ifndef SERVER_API_FILE_UPLOAD_BENEATH_H_
#define SERVER_API_FILE_UPLOAD_BENEATH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace api::file::beneath {

// A name one file may have: not empty, "." or "..", no "/" or "\", no control byte, valid
// UTF-8, at most max_bytes bytes.
bool ValidName(std::string_view name, size_t max_bytes = 255);

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_;
};

// openat2 of rel (a relative "/" path) below dir_fd with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
// O_CLOEXEC is added. A failed open leaves errno set.
Fd Open(int dir_fd, const std::string& rel, uint64_t flags, uint64_t mode = 0);

// Opens or makes (0750) each folder of parts in turn below dir_fd; returns the last one as an
// O_PATH descriptor, or a failed Fd with errno set. An empty parts gives a copy of dir_fd.
Fd MakeFolders(int dir_fd, const std::vector<std::string>& parts);

// "what: <strerror(err)>".
std::string SysText(const char* what, int err);

}  // namespace api::file::beneath

#endif  // SERVER_API_FILE_UPLOAD_BENEATH_H_

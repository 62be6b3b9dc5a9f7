// What the archive unpacking and the thumbnail upload share: the names they accept and the
// descriptors they own. Their lookups below a trusted folder go through OpenNoLinks
// (held_folder.h), which neither a ".." nor a link already on disk can lead out of.
#ifndef SERVER_API_FILE_UPLOAD_BENEATH_H_
#define SERVER_API_FILE_UPLOAD_BENEATH_H_

#include <cstddef>
#include <string>
#include <string_view>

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

// "what: <strerror(err)>".
std::string SysText(const char* what, int err);

}  // namespace api::file::beneath

#endif  // SERVER_API_FILE_UPLOAD_BENEATH_H_

/*
 * Checks file names byte by byte and hands descriptors from owner to owner, with -1 for none.
 */
#include "server/api/file/upload/beneath.h"

#include <unistd.h>

#include <cstring>

#include "server/utils/utils.h"

namespace api::file::beneath {

bool ValidName(std::string_view name, size_t max_bytes) {
  if (name.empty() || name == "." || name == ".." || name.size() > max_bytes) return false;
  // Signed chars would make UTF-8 bytes from 0x80 up negative and refuse them.
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\') return false;
  }
  return utils::ValidUtf8(name);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close its own descriptor.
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

std::string SysText(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

}  // namespace api::file::beneath

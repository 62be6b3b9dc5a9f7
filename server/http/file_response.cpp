// The file responder: one regular file with byte ranges, Last-Modified / If-Modified-Since and a
// content type from the extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/files/files.h"
#include "server/http/context.h"
#include "server/http/range.h"
#include "server/lib/logger/logger.h"

namespace http {

namespace {

// Plain-text error answers of the responder; a type the caller set for the file must not stay.
void FileError(Context& c, int status, const char* text) {
  c.SetHeader("Content-Type", kMIMEPlain);
  c.SetHeader("Content-Disposition", "");
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Data(status, kMIMEPlain, std::string(text) + "\n");
}

// WHATWG's binary bytes; anything else in the first 512 bytes counts as text.
std::string Sniff(int fd) {
  char buf[512];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return "text/plain; charset=utf-8";
  for (ssize_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(buf[i]);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// True when the request's validators say the client's copy is current.
bool NotModified(const Context& c, int64_t mtime) {
  if (c.Method() != "GET" && c.Method() != "HEAD") return false;
  if (mtime <= 0 || !c.GetHeader("If-None-Match").empty()) return false;
  int64_t since;
  std::string ims = c.GetHeader("If-Modified-Since");
  return !ims.empty() && ParseHttpDate(ims, &since) && mtime <= since;
}

// An If-Range that does not name the current version turns a range request into a whole one.
bool RangeStillValid(const Context& c, int64_t mtime) {
  std::string if_range = c.GetHeader("If-Range");
  if (if_range.empty()) return true;
  int64_t t;
  return ParseHttpDate(if_range, &t) && t == mtime;
}

}  // namespace

void Context::File(const std::string& path) {
  if (Written()) return;
  // A link planted where a file is expected is never served, and a FIFO never blocks the open.
  struct stat st {};
  const int fd = common::files::OpenRegularRead(path, &st);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) return FileError(*this, 403, "403 Forbidden");
    if (err == EISDIR || err == EINVAL || err == ENOENT || err == ENOTDIR || err == ELOOP ||
        err == ENAMETOOLONG)
      return FileError(*this, 404, "404 page not found");
    logger::Error("Open file to serve error:", std::string(std::strerror(err)));
    return FileError(*this, 500, "500 Internal Server Error");
  }
  const int64_t size = st.st_size;
  const int64_t mtime = st.st_mtim.tv_sec;
  if (mtime > 0) SetHeader("Last-Modified", FormatHttpDate(mtime));

  if (NotModified(*this, mtime)) {
    ::close(fd);
    SetHeader("Content-Type", "");
    Begin(304);
    return;
  }
  if (ResponseHeader("Content-Type").empty()) {
    std::string type = TypeByExtension(path);
    SetHeader("Content-Type", type.empty() ? Sniff(fd) : type);
  }

  ByteRange whole{0, size};
  ByteRange send = whole;
  int status = 200;
  std::string range = GetHeader("Range");
  // Only GET takes ranges; a unit other than bytes is ignored, as RFC 9110 asks.
  if (Method() == "GET" && range.rfind("bytes=", 0) == 0 && RangeStillValid(*this, mtime)) {
    std::vector<ByteRange> ranges;
    RangeError e = ParseRange(range, size, &ranges);
    if (e != RangeError::kNone) {
      ::close(fd);
      SetHeader("Content-Range", "bytes */" + std::to_string(size));
      return FileError(*this, 416, RangeErrorText(e));
    }
    // Several ranges get the whole file: no client of ours asks for multipart/byteranges.
    if (ranges.size() == 1) {
      send = ranges.front();
      status = 206;
      SetHeader("Content-Range", ContentRange(send, size));
    }
  }
  SetHeader("Accept-Ranges", "bytes");
  Begin(status);
  answer_.kind = BodyKind::kFile;
  answer_.file = FileAnswer(fd, send.start, send.length);
}

}  // namespace http

#include "server/service/system/file_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "server/service/system/internal.h"

namespace service::system {

namespace {

constexpr size_t kSmallestBuffer = 65536;

bool Stopped(const CopyWatch& watch, CopyResult* result) {
  if (!watch.stop || !watch.stop()) return false;
  result->stopped = true;
  return true;
}

void Moved(const CopyWatch& watch, int64_t n) {
  if (watch.moved) watch.moved(static_cast<uint64_t>(n));
}

CopyResult Fault(CopyResult::Op op, int64_t rc) {
  CopyResult result;
  result.op = op;
  result.err = rc < 0 ? static_cast<int>(-rc) : EIO;  // a write of nothing counts as EIO
  return result;
}

// Writes all n bytes, going on after short writes; 0 or the failed write's result.
int64_t WriteWhole(FileSystem& fs, int fd, const std::string& path, const char* p, size_t n) {
  while (n > 0) {
    const int64_t w = fs.Write(fd, path, p, n);
    if (w <= 0) return w;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 1;
}

// The rest of the file through one buffer sized to it, which lives only while this file copies.
CopyResult BufferCopy(FileSystem& fs, int in, const std::string& from, int out,
                      const std::string& to, size_t piece, const CopyWatch& watch) {
  CopyResult result;
  struct stat st {};
  size_t cap = piece;
  if (::fstat(in, &st) == 0) {
    cap = std::clamp<size_t>(static_cast<size_t>(st.st_size), std::min(kSmallestBuffer, piece),
                             piece);
  }
  std::unique_ptr<char[]> buf(new char[cap]);
  while (!Stopped(watch, &result)) {
    const int64_t n = fs.Read(in, from, buf.get(), cap);
    if (n < 0) return Fault(CopyResult::kRead, n);
    if (n == 0) break;
    const int64_t w = WriteWhole(fs, out, to, buf.get(), static_cast<size_t>(n));
    if (w <= 0) return Fault(CopyResult::kWrite, w);
    Moved(watch, n);
  }
  return result;
}

}  // namespace

CopyResult CopyContents(FileSystem& fs, int in, const std::string& from, int out,
                        const std::string& to, size_t piece, const CopyWatch& watch) {
  CopyResult result;
  while (!Stopped(watch, &result)) {
    const int64_t n = fs.CopyRange(in, from, out, to, piece);
    if (n == -EXDEV) {
      // The offsets moved by what was copied so far; read and write go on from there.
      result = BufferCopy(fs, in, from, out, to, piece, watch);
      break;
    }
    if (n < 0) return Fault(CopyResult::kCopy, n);
    if (n == 0) break;
    Moved(watch, n);
  }
  if (result.err != 0 || result.stopped) return result;
  if (const int rc = fs.Sync(out, to); rc < 0) return Fault(CopyResult::kSync, rc);
  return result;
}

}  // namespace service::system

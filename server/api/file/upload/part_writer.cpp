#include "server/api/file/upload/part_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "server/base/codes.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/logger/logger.h"

namespace api::file {

namespace {
// Plain bytes per encryption call: whole pieces, few enough that the copy in, the cipher and the
// write find them still in the core's cache (1 MiB runs were almost twice as slow end to end).
constexpr size_t kRun = 128 * 1024;
static_assert(kRun % kSafeboxPiece == 0 && kRun <= crypto::kMaxPlainBlock);
}  // namespace

PartWriter::PartWriter(int fd, int64_t offset, int64_t size, std::string safebox_uuid)
    : fd_(fd), offset_(offset), size_(size), uuid_(std::move(safebox_uuid)) {
  if (!uuid_.empty()) buffers_ = std::make_unique<crypto::BlockBuffers>();
}

bool PartWriter::Write(const char* data, size_t n) {
  if (error_) return false;
  const int64_t room = std::max<int64_t>(0, size_ - offset_ - accepted_);
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), room));
  accepted_ += static_cast<int64_t>(n);
  if (uuid_.empty()) return WritePlain(data, n);
  const auto* in = reinterpret_cast<const uint8_t*>(data);
  // A run begun by earlier bytes is completed first; whole runs are then encrypted straight
  // from the caller's bytes, and only a rest shorter than a run is copied to wait for more.
  if (buffered_ > 0) {
    const size_t take = std::min(n, kRun - buffered_);
    std::memcpy(buffers_->plain() + buffered_, in, take);
    buffered_ += take;
    in += take;
    n -= take;
    if (buffered_ == kRun) {
      buffered_ = 0;
      if (!StoreRun(buffers_->plain(), kRun)) return false;
    }
  }
  for (; n >= kRun; in += kRun, n -= kRun)
    if (!StoreRun(in, kRun)) return false;
  if (n > 0) {
    std::memcpy(buffers_->plain(), in, n);
    buffered_ = n;
  }
  // The file's last bytes go to the disk as they come, not when the body ends: a kill before
  // the completion then finds every byte in the temporary file.
  if (buffered_ > 0 && offset_ + accepted_ >= size_) {
    const size_t held = std::exchange(buffered_, 0);
    return StoreRun(buffers_->plain(), held);
  }
  return true;
}

bool PartWriter::Finish() {
  if (error_) return false;
  const size_t held = buffered_;
  buffered_ = 0;
  if (held == 0) return true;
  if (offset_ + written_ + static_cast<int64_t>(held) >= size_)
    return StoreRun(buffers_->plain(), held);
  // A piece that does not end the file would be padded inside it: keep it back.
  const size_t whole = held / kSafeboxPiece * kSafeboxPiece;
  return whole == 0 || StoreRun(buffers_->plain(), whole);
}

bool PartWriter::WritePlain(const char* data, size_t n) {
  if (!WriteAt(reinterpret_cast<const uint8_t*>(data), n, offset_ + written_)) return false;
  written_ += static_cast<int64_t>(n);
  return true;
}

bool PartWriter::StoreRun(const uint8_t* plain, size_t n) {
  // The run that reaches the file's end carries its padding.
  const bool last = offset_ + written_ + static_cast<int64_t>(n) >= size_;
  size_t stored = 0;
  if (model::Error err = crypto::EncryptTo(
          uuid_, {plain, n}, last, {buffers_->stored(), crypto::BlockBuffers::kRoom}, &stored)) {
    logger::Error("Encrypt file content error %s with uuid: %s", err.msg(), uuid_);
    error_ = model::Error(model::kCodeEncrypt, model::kMsgEncryptContent);
    return false;
  }
  // Stored and plain offsets coincide below the plain size.
  if (!WriteAt(buffers_->stored(), stored, offset_ + written_)) return false;
  written_ += static_cast<int64_t>(n);
  return true;
}

bool PartWriter::WriteAt(const uint8_t* data, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, data, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const std::string why = w < 0 ? std::strerror(errno) : "no progress";
      logger::Debug("Write file error:", why);
      logger::Error("Copy file content error:", why);
      error_ = model::Error(model::kCodeFailed, model::kMsgCopyFile);
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace api::file

#include "server/api/file/safebox/safebox_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>

#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

model::Error SysError(int err) { return model::Error::Plain(ErrnoText(err)); }

// Reads until n bytes or the end of the file, so that every block handed to the cipher is whole
// even when the kernel returns short reads. *got < n only at the end.
model::Error ReadFull(int fd, uint8_t* buf, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = ::read(fd, buf + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError(errno);
    }
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return {};
}

model::Error PreadFull(int fd, uint8_t* buf, size_t n, int64_t at, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = ::pread(fd, buf + *got, n - *got, static_cast<off_t>(at + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError(errno);
    }
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return {};
}

// The key table answers an empty block without calling the cipher, so this only looks the key up.
bool HasKey(const std::string& uuid) {
  crypto::Bytes none;
  return crypto::Encrypt(uuid, {}, true, &none).ok();
}

model::Error WriteAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return SysError(errno);
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Decrypts one block of stored bytes. A final block of 1 MiB + 16 bytes holds more than the
// cipher's 1 MiB of output whenever its padding is shorter than 16 bytes, so it goes in two
// calls: the first 1 MiB unpadded, then the padded last 16 bytes.
model::Error DecryptBlock(const std::string& uuid, std::span<const uint8_t> in, bool last,
                          crypto::Bytes* out) {
  if (!last || in.size() <= crypto::kMaxPlainBlock) return crypto::Decrypt(uuid, in, last, out);
  const size_t head_size = crypto::kMaxPlainBlock;
  crypto::Bytes head, tail;
  if (model::Error err = crypto::Decrypt(uuid, in.first(head_size), false, &head); !err.ok())
    return err;
  if (model::Error err = crypto::Decrypt(uuid, in.subspan(head_size), true, &tail); !err.ok())
    return err;
  out->data = std::make_unique_for_overwrite<uint8_t[]>(head.size + tail.size);
  std::memcpy(out->data.get(), head.data.get(), head.size);
  if (tail.size > 0) std::memcpy(out->data.get() + head.size, tail.data.get(), tail.size);
  out->size = head.size + tail.size;
  return {};
}

// Closes both files on every way out of a job; the destination is flushed to disk first.
struct JobFiles {
  int src = -1;
  int dst = -1;
  ~JobFiles() {
    if (dst >= 0) {
      ::fsync(dst);
      ::close(dst);
    }
    if (src >= 0) ::close(src);
  }
};

// The two jobs differ in their texts, their block sizes and the cipher direction.
struct JobKind {
  bool encrypt;
  const char* word;  // "encrypt" / "decrypt"
  const char* over;
  const char* open_src;
  const char* open_dst;
  const char* stat_src;
  const char* read_src;
  const char* crypt_src;
  const char* write_dst;
  const char* done;
};

constexpr JobKind kEncryptJob{true,
                              "encrypt",
                              "Encrypt file from [%s] to [%s] over !!",
                              "Open encrypt src file error:",
                              "Open encrypt dst file error:",
                              "Stat encrypt src file error:",
                              "Read encrypt src file:",
                              "Encrypt src file:",
                              "Write encrypt dst file:",
                              "Encrypt file size: %v, duration: %v, speed: %v/s"};
constexpr JobKind kDecryptJob{false,
                              "decrypt",
                              "Decrypt file from [%s] to [%s] over !!",
                              "Open decrypt src file error:",
                              "Open decrypt dst file error:",
                              "Stat decrypt src file error:",
                              "Read decrypt src file:",
                              "Decrypt src file:",
                              "Write decrypt dst file:",
                              "Decrypt file size: %v, duration: %v, speed: %v/s"};

void LogFinished(const JobKind& kind, int64_t total, std::chrono::steady_clock::time_point start) {
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  const double seconds = static_cast<double>(ns) / 1e9;
  const int64_t speed =
      seconds > 0 ? static_cast<int64_t>(static_cast<double>(total) / seconds) : 0;
  logger::Debug(kind.done, utils::FormatFileSize(total), logger::Arg::FormatDuration(ns),
                utils::FormatFileSize(speed));
}

model::Error RunJob(const JobKind& kind, const std::atomic<bool>* cancel, const std::string& uuid,
                    const std::string& src, const std::string& dst, const ProgressFunc& progress) {
  const auto start = std::chrono::steady_clock::now();
  if (kind.encrypt)
    logger::Debug("Encrypt file from [%s] to [%s] starting, crypt uuid: %s", src, dst, uuid);
  else
    logger::Debug("Decrypt file from [%s] to [%s] starting ...", src, dst);
  struct Over {
    const JobKind& kind;
    const std::string &src, &dst;
    ~Over() { logger::Debug(kind.over, src, dst); }
  } over{kind, src, dst};

  if (!HasKey(uuid)) return crypto::SafeboxNotReady;

  JobFiles files;
  files.src = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (files.src < 0) {
    const model::Error err = SysError(errno);
    logger::Error(kind.open_src, err.msg());
    return err;
  }
  files.dst = ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (files.dst < 0) {
    const model::Error err = SysError(errno);
    logger::Error(kind.open_dst, err.msg());
    return err;
  }
  struct stat st {};
  if (::fstat(files.src, &st) != 0) {
    const model::Error err = SysError(errno);
    logger::Error(kind.stat_src, err.msg());
    return err;
  }
  const int64_t total = st.st_size;

  // One read buffer for the whole job; never zero-filled, as every byte used was just read.
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(kSafeboxLastBlock);
  int64_t done = 0;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      logger::Info("Decrypt file task cancelled !");
      return {};
    }
    // A final full block with its padding is read whole: split, its padding would be alone.
    const size_t want = !kind.encrypt && total - done == kSafeboxLastBlock
                            ? static_cast<size_t>(kSafeboxLastBlock)
                            : static_cast<size_t>(kSafeboxBlock);
    size_t n = 0;
    if (model::Error err = ReadFull(files.src, buf.get(), want, &n); !err.ok()) {
      logger::Error(kind.read_src, src, "error:", err.msg());
      return err;
    }
    if (n == 0) {
      if (kind.encrypt && progress) progress(done, total);
      LogFinished(kind, total, start);
      return {};
    }
    const bool last = done + static_cast<int64_t>(n) >= total;
    crypto::Bytes out;
    const std::span<const uint8_t> in(buf.get(), n);
    model::Error err =
        kind.encrypt ? crypto::Encrypt(uuid, in, last, &out) : DecryptBlock(uuid, in, last, &out);
    if (!err.ok()) {
      logger::Error(kind.crypt_src, src, "error:", err.msg());
      return err;
    }
    if (err = WriteAll(files.dst, out.data.get(), out.size); !err.ok()) {
      logger::Error(kind.write_dst, dst, "error:", err.msg());
      return err;
    }
    done += static_cast<int64_t>(n);
    if (progress) progress(done, total);
  }
}

}  // namespace

int64_t StoredSize(int64_t plain_size) {
  return plain_size <= 0 ? 0 : plain_size + 16 - plain_size % 16;
}

const model::Error& EndOfFile() {
  static const model::Error err = model::Error::Plain("EOF");
  return err;
}

bool IsEndOfFile(const model::Error& e) { return !e.ok() && e.code() == 0 && e.msg() == "EOF"; }

model::Error EncryptFile(const std::atomic<bool>* cancel, const std::string& uuid,
                         const std::string& src, const std::string& dst,
                         const ProgressFunc& progress) {
  return RunJob(kEncryptJob, cancel, uuid, src, dst, progress);
}

model::Error DecryptFile(const std::atomic<bool>* cancel, const std::string& uuid,
                         const std::string& src, const std::string& dst,
                         const ProgressFunc& progress) {
  return RunJob(kDecryptJob, cancel, uuid, src, dst, progress);
}

// ---- SafeboxFileReader ----

model::Error NewSafeboxFileReader(const std::string& uuid, const std::string& path, int64_t size,
                                  std::unique_ptr<SafeboxFileReader>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return model::Error::Plain("Open file error(" + ErrnoText(errno) + ")");
  out->reset(new SafeboxFileReader(uuid, fd, size));
  return {};
}

SafeboxFileReader::SafeboxFileReader(std::string uuid, int fd, int64_t size)
    : tag_("[" + uuid + "]"), uuid_(std::move(uuid)), fd_(fd), size_(size) {}

SafeboxFileReader::~SafeboxFileReader() { (void)Close(); }

model::Error SafeboxFileReader::Close() {
  if (fd_ < 0) return {};
  const int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) return SysError(errno);
  return {};
}

model::Error SafeboxFileReader::Seek(int64_t offset) {
  if (offset < 0)
    return model::Error::Plain("Seek file[" + std::to_string(offset) + "] error(invalid argument)");
  const int64_t aligned = offset / kSafeboxAlign * kSafeboxAlign;
  const int64_t skip = offset - aligned;
  if (skip != 0) logger::Debug("%s >>> Correct offset %d with %d", tag_, aligned, skip);
  if (::lseek(fd_, static_cast<off_t>(aligned), SEEK_SET) < 0)
    return model::Error::Plain("Seek file[" + std::to_string(aligned) + "] error(" +
                               ErrnoText(errno) + ")");
  offset_ = aligned;
  correct_size_ = static_cast<int>(skip);
  return {};
}

model::Error SafeboxFileReader::DetectSize(int64_t* plain_size) {
  *plain_size = 0;
  if (size_ <= 0) return {};
  // Every stored file is whole 16-byte blocks; anything else is damaged, and a decryption of
  // misaligned bytes could pass the padding check by chance.
  if (size_ % 16 != 0) return model::Error::Plain(crypto::kInvalidAESCryptoLen);
  int64_t tail = size_ % kSafeboxAlign == 16 ? kSafeboxAlign + 16 : kSafeboxAlign;
  tail = std::min(tail, size_);
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(tail));
  size_t n = 0;
  if (model::Error err = PreadFull(fd_, buf.get(), static_cast<size_t>(tail), size_ - tail, &n);
      !err.ok())
    return err;
  crypto::Bytes plain;
  if (model::Error err = crypto::Decrypt(uuid_, {buf.get(), n}, true, &plain); !err.ok())
    return err;
  *plain_size = size_ - tail + static_cast<int64_t>(plain.size);
  return {};
}

model::Error SafeboxFileReader::DecryptNext(int* count) {
  *count = 0;
  size_t want = static_cast<size_t>(kSafeboxBlock);
  if (size_ - offset_ == kSafeboxLastBlock) {
    want = static_cast<size_t>(kSafeboxLastBlock);
    logger::Debug("%s Decrypt last block: %d", tag_, kSafeboxLastBlock);
  }
  const auto buf = std::make_unique_for_overwrite<uint8_t[]>(want);
  size_t n = 0;
  if (model::Error err = ReadFull(fd_, buf.get(), want, &n); !err.ok()) return err;
  if (n == 0) return EndOfFile();
  crypto::Bytes plain;
  const bool last = offset_ + static_cast<int64_t>(n) >= size_;
  if (model::Error err = DecryptBlock(uuid_, {buf.get(), n}, last, &plain); !err.ok()) return err;
  offset_ += static_cast<int64_t>(n);
  buffer_ = std::move(plain);
  buffer_size_ = static_cast<int>(buffer_.size);
  buffer_read_at_ = correct_size_;
  correct_size_ = 0;
  *count = buffer_size_;
  return {};
}

model::Error SafeboxFileReader::Read(std::span<uint8_t> dst, int* count) {
  *count = 0;
  // Loops so that a 0-byte answer always means the end: a seek near the end can skip past
  // every byte of the block it lands in.
  while (buffer_size_ - buffer_read_at_ <= 0) {
    int got = 0;
    if (model::Error err = DecryptNext(&got); !err.ok()) return err;
  }
  const size_t cap = std::min<size_t>(dst.size(), INT_MAX);
  const size_t n = std::min<size_t>(static_cast<size_t>(buffer_size_ - buffer_read_at_), cap);
  std::memcpy(dst.data(), buffer_.data.get() + buffer_read_at_, n);
  buffer_read_at_ += static_cast<int>(n);
  *count = static_cast<int>(n);
  return {};
}

std::string SafeboxFileReader::String() const {
  try {
    nlohmann::ordered_json j;
    j["TAG"] = tag_;
    j["UUID"] = uuid_;
    j["File"] = fd_;
    j["Size"] = size_;
    j["Offset"] = offset_;
    j["CorrectSize"] = correct_size_;
    j["BufferSize"] = buffer_size_;
    j["BufferReadAt"] = buffer_read_at_;
    return j.dump();
  } catch (...) {
    return "{}";
  }
}

}  // namespace api::file

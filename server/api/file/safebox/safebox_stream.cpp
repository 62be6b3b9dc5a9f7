#include "server/api/file/safebox/safebox_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "common/files/files.h"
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

// Two slots of BlockBuffers::kRoom bytes, one in each half of a BlockBuffers, passed between a
// job's thread and a helper thread: free ones wait to be filled, queued ones to be used.
template <typename Block>
struct SlotPair {
  SlotPair() {
    blocks[0].data = buffers.plain();
    blocks[1].data = buffers.stored();
    free = {&blocks[0], &blocks[1]};
  }
  SlotPair(const SlotPair&) = delete;
  SlotPair& operator=(const SlotPair&) = delete;

  crypto::BlockBuffers buffers;
  Block blocks[2];
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Block*> free;  // guarded by mu
  std::deque<Block*> queue;  // guarded by mu
};

}  // namespace

// Reads blocks ahead on a thread of its own, into two slots, so that reading the next block
// overlaps ciphering (and sending or writing) this one. It reads from the file's position, which
// is `start` bytes into a file of `total` bytes, and stops after the block that reaches `end`,
// at the end of the file, at `total` or at a failed read. A final full block with its padding is
// read whole when decrypting: split, its padding would be alone.
class BlockReadAhead {
 public:
  BlockReadAhead(int fd, int64_t start, int64_t total, bool decrypt,
                 int64_t end = std::numeric_limits<int64_t>::max())
      : fd_(fd), start_(start), total_(total), end_(end), decrypt_(decrypt) {
    thread_ = std::thread([this] { Loop(); });
  }
  // Waits for a read in progress: the file may be closed once it returns.
  ~BlockReadAhead() {
    {
      std::lock_guard lock(slots_.mu);
      stop_ = true;
      slots_.cv.notify_all();
    }
    thread_.join();
  }
  BlockReadAhead(const BlockReadAhead&) = delete;
  BlockReadAhead& operator=(const BlockReadAhead&) = delete;

  // The next block, valid until Done; a size of 0 at the end of the file, or the read's error.
  // *at_end (when given): the file ended within the block. Never called past the block that
  // stopped the reading.
  model::Error Next(const uint8_t** data, size_t* size, bool* at_end = nullptr) {
    std::unique_lock lock(slots_.mu);
    slots_.cv.wait(lock, [&] { return !slots_.queue.empty(); });
    current_ = slots_.queue.front();
    slots_.queue.pop_front();
    *data = current_->data;
    *size = current_->size;
    if (at_end) *at_end = current_->at_end;
    return current_->error;
  }
  // Gives the block from Next back for reading ahead.
  void Done() {
    std::lock_guard lock(slots_.mu);
    slots_.free.push_back(current_);
    current_ = nullptr;
    slots_.cv.notify_all();
  }

 private:
  struct Block {
    uint8_t* data = nullptr;  // BlockBuffers::kRoom bytes
    size_t size = 0;
    bool at_end = false;  // fewer bytes than asked for: the file ended
    model::Error error;
  };

  void Loop() {
    int64_t offset = start_;
    for (;;) {
      Block* b = nullptr;
      {
        std::unique_lock lock(slots_.mu);
        slots_.cv.wait(lock, [&] { return !slots_.free.empty() || stop_; });
        if (stop_) return;
        b = slots_.free.back();
        slots_.free.pop_back();
      }
      const int64_t left = total_ - offset;
      int64_t want = decrypt_ && left == kSafeboxLastBlock ? kSafeboxLastBlock : kSafeboxBlock;
      // Never past the size found at the start, as bytes added since would follow the padded
      // end; but a size of 0 may be a file that tells none (procfs): that one is read whole.
      if (total_ > 0) want = std::min(want, std::max<int64_t>(left, 0));
      b->error = ReadFull(fd_, b->data, static_cast<size_t>(want), &b->size);
      b->at_end = b->size < static_cast<size_t>(want);
      offset += static_cast<int64_t>(b->size);
      std::lock_guard lock(slots_.mu);
      slots_.queue.push_back(b);
      slots_.cv.notify_all();
      // The end, nothing more to read, or all that was asked for.
      if (b->size == 0 || !b->error.ok() || offset >= end_) return;
    }
  }

  const int fd_;
  const int64_t start_;
  const int64_t total_;
  const int64_t end_;
  const bool decrypt_;
  SlotPair<Block> slots_;     // queue: blocks read, in order
  Block* current_ = nullptr;  // the job's, between Next and Done
  bool stop_ = false;         // guarded by slots_.mu
  std::thread thread_;
};

namespace {

// Writes a job's blocks in order on a thread of its own, so that writing one block overlaps
// reading and ciphering the next. Two slots: the job fills one while the other is written.
// Progress stays on the job's thread: Slot and Finish hand back the input counts of the blocks
// written since, each reported once, in order.
class BlockWriter {
 public:
  using Report = std::function<void(const std::vector<int64_t>&)>;

  explicit BlockWriter(int fd) : fd_(fd) {}
  // Blocks handed over are written before the thread ends, whatever way the job ends.
  ~BlockWriter() { (void)Finish(nullptr); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // A slot of BlockBuffers::kRoom bytes to fill and then Hand over. Waits while both are being
  // written; a write that failed is returned instead.
  model::Error Slot(const Report& report, uint8_t** out) {
    std::vector<int64_t> written;
    model::Error err;
    {
      std::unique_lock lock(slots_.mu);
      slots_.cv.wait(lock, [&] { return !slots_.free.empty() || !error_.ok(); });
      written.swap(written_);
      err = error_;
      if (err.ok()) {
        filling_ = slots_.free.back();
        slots_.free.pop_back();
        *out = filling_->data;
      }
    }
    if (report) report(written);
    return err;
  }

  // Queues the slot's first `size` bytes, which end the block at input count `done`.
  void Hand(size_t size, int64_t done) {
    std::lock_guard lock(slots_.mu);
    filling_->size = size;
    filling_->done = done;
    slots_.queue.push_back(filling_);
    filling_ = nullptr;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    slots_.cv.notify_all();
  }

  // Waits for every queued block, ends the thread and reports what is left; the first failed
  // write, if any.
  model::Error Finish(const Report& report) {
    {
      std::lock_guard lock(slots_.mu);
      stop_ = true;
      slots_.cv.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::vector<int64_t> written;
    written.swap(written_);
    if (report) report(written);
    return error_;
  }

 private:
  struct Block {
    uint8_t* data = nullptr;  // BlockBuffers::kRoom bytes
    size_t size = 0;
    int64_t done = 0;
  };

  void Loop() {
    std::unique_lock lock(slots_.mu);
    for (;;) {
      slots_.cv.wait(lock, [&] { return !slots_.queue.empty() || stop_; });
      if (slots_.queue.empty()) return;
      Block* b = slots_.queue.front();
      slots_.queue.pop_front();
      model::Error err;
      if (error_.ok()) {
        lock.unlock();
        if (!common::files::WriteAll(fd_, b->data, b->size)) err = SysError(errno);
        lock.lock();
      }
      // After a failure the blocks behind it are dropped: the file must not get a hole.
      if (!err.ok() && error_.ok()) error_ = err;
      if (error_.ok()) written_.push_back(b->done);
      slots_.free.push_back(b);
      slots_.cv.notify_all();
    }
  }

  const int fd_;
  SlotPair<Block> slots_;         // queue: blocks to write, in order
  Block* filling_ = nullptr;      // the job's, between Slot and Hand
  std::vector<int64_t> written_;  // guarded by slots_.mu: input counts not yet reported
  model::Error error_;            // guarded by slots_.mu
  bool stop_ = false;             // guarded by slots_.mu
  std::thread thread_;
};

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
                    const std::string& src, const std::string& dst, const ProgressFunc& progress,
                    const MadeFunc& made) {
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

  if (!crypto::HasKey(uuid)) return crypto::SafeboxNotReady;

  JobFiles files;
  files.src = common::files::OpenRegularRead(src);
  if (files.src < 0) {
    const model::Error err = SysError(errno);
    logger::Error(kind.open_src, err.msg());
    return err;
  }
  files.dst = ::open(dst.c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | (made ? O_EXCL | O_NOFOLLOW : O_TRUNC), 0640);
  if (files.dst < 0) {
    const model::Error err = SysError(errno);
    logger::Error(kind.open_dst, err.msg());
    return err;
  }
  if (made) {
    if (model::Error err = made(files.dst); !err.ok()) return err;
  }
  struct stat st {};
  if (::fstat(files.src, &st) != 0) {
    const model::Error err = SysError(errno);
    logger::Error(kind.stat_src, err.msg());
    return err;
  }
  const int64_t total = st.st_size;

  // Three stages: the next block is read on the reader's thread while this one is ciphered here
  // and the previous one written on the writer's.
  BlockReadAhead reader(files.src, 0, total, !kind.encrypt);
  BlockWriter writer(files.dst);
  int64_t done = 0;
  bool ended = false;  // the last block went with "last" on
  const auto report = [&](const std::vector<int64_t>& written) {
    if (progress)
      for (int64_t d : written) progress(d, total);
  };
  const auto write_failed = [&](const model::Error& err) {
    logger::Error(kind.write_dst, dst, "error:", err.msg());
    return err;
  };
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      logger::Info("Decrypt file task cancelled !");
      // What was handed over is still written: the job keeps what it made so far.
      const model::Error err = writer.Finish(report);
      return err.ok() ? model::Error() : write_failed(err);
    }
    const uint8_t* buf = nullptr;
    size_t n = 0;
    bool at_end = false;
    if (model::Error err = reader.Next(&buf, &n, &at_end); !err.ok()) {
      logger::Error(kind.read_src, src, "error:", err.msg());
      return err;
    }
    // A source cut short since its size was taken: a stored file is then damaged, and a plain
    // one that ended right after a block that went without "last" leaves no padded end.
    if (n == 0 && (kind.encrypt ? done > 0 && !ended : done != total)) {
      const model::Error err = model::Error::Plain("short read");
      logger::Error(kind.read_src, src, "error:", err.msg());
      return err;
    }
    if (n == 0) {
      if (model::Error err = writer.Finish(report); !err.ok()) return write_failed(err);
      if (kind.encrypt && progress) progress(done, total);
      LogFinished(kind, total, start);
      return {};
    }
    uint8_t* out = nullptr;
    if (model::Error err = writer.Slot(report, &out); !err.ok()) return write_failed(err);
    // The block that reaches the size, or one the file ended in whatever the size said (a
    // size of 0 says nothing).
    const bool last = at_end || (total > 0 && done + static_cast<int64_t>(n) >= total);
    ended = last;
    const std::span<const uint8_t> in(buf, n);
    const std::span<uint8_t> room(out, crypto::BlockBuffers::kRoom);
    size_t made = 0;
    model::Error err = kind.encrypt ? crypto::EncryptTo(uuid, in, last, room, &made)
                                    : crypto::DecryptTo(uuid, in, last, room, &made);
    if (!err.ok()) {
      logger::Error(kind.crypt_src, src, "error:", err.msg());
      return err;
    }
    reader.Done();
    done += static_cast<int64_t>(n);
    writer.Hand(made, done);
  }
}

}  // namespace

int64_t StoredSize(int64_t plain_size) {
  return plain_size <= 0 ? 0 : plain_size + 16 - plain_size % 16;
}

const model::Error& EndOfFile() {
  static const model::Error err(0, "EOF", model::Error::Cause::kEndOfFile);
  return err;
}

model::Error EncryptFile(const std::atomic<bool>* cancel, const std::string& uuid,
                         const std::string& src, const std::string& dst,
                         const ProgressFunc& progress) {
  return RunJob(kEncryptJob, cancel, uuid, src, dst, progress, {});
}

model::Error DecryptFile(const std::atomic<bool>* cancel, const std::string& uuid,
                         const std::string& src, const std::string& dst,
                         const ProgressFunc& progress) {
  return RunJob(kDecryptJob, cancel, uuid, src, dst, progress, {});
}

model::Error EncryptNewFile(const std::atomic<bool>* cancel, const std::string& uuid,
                            const std::string& src, const std::string& dst,
                            const ProgressFunc& progress, const MadeFunc& made) {
  return RunJob(kEncryptJob, cancel, uuid, src, dst, progress, made);
}

model::Error DecryptNewFile(const std::atomic<bool>* cancel, const std::string& uuid,
                            const std::string& src, const std::string& dst,
                            const ProgressFunc& progress, const MadeFunc& made) {
  return RunJob(kDecryptJob, cancel, uuid, src, dst, progress, made);
}

// ---- SafeboxFileReader ----

model::Error NewSafeboxFileReader(const std::string& uuid, const std::string& path, int64_t size,
                                  std::unique_ptr<SafeboxFileReader>* out) {
  const int fd = common::files::OpenRegularRead(path);
  if (fd < 0) return model::Error::Plain("Open file error(" + ErrnoText(errno) + ")");
  out->reset(new SafeboxFileReader(uuid, fd, size));
  return {};
}

SafeboxFileReader::SafeboxFileReader(std::string uuid, int fd, int64_t size)
    : tag_("[" + uuid + "]"), uuid_(std::move(uuid)), fd_(fd), size_(size) {}

SafeboxFileReader::~SafeboxFileReader() { (void)Close(); }

model::Error SafeboxFileReader::Close() {
  ahead_.reset();  // its read must end before the file closes
  if (fd_ < 0) return {};
  const int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) return SysError(errno);
  return {};
}

model::Error SafeboxFileReader::Seek(int64_t offset) {
  if (offset < 0)
    return model::Error::Plain("Seek file[" + std::to_string(offset) + "] error(invalid argument)");
  // A read-ahead moves the file position; what it and the buffers hold belongs to the old one.
  ahead_.reset();
  ahead_end_ = 0;
  buffers_.reset();
  buffer_size_ = 0;
  buffer_read_at_ = 0;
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
  uint8_t stored[kSafeboxAlign + 16];
  uint8_t plain[kSafeboxAlign + 16];
  size_t n = 0;
  if (model::Error err = PreadFull(fd_, stored, static_cast<size_t>(tail), size_ - tail, &n);
      !err.ok())
    return err;
  // Fewer bytes than the size says (the file was cut or replaced since): no end to decrypt.
  if (n != static_cast<size_t>(tail)) return model::Error::Plain("short read");
  size_t plain_bytes = 0;
  if (model::Error err = crypto::DecryptTo(uuid_, {stored, n}, true, plain, &plain_bytes);
      !err.ok())
    return err;
  *plain_size = size_ - tail + static_cast<int64_t>(plain_bytes);
  return {};
}

size_t SafeboxFileReader::NextBlock() const {
  return static_cast<size_t>(size_ - offset_ == kSafeboxLastBlock ? kSafeboxLastBlock
                                                                  : kSafeboxBlock);
}

model::Error SafeboxFileReader::DecryptBlockInto(std::span<uint8_t> out, size_t* made) {
  *made = 0;
  const size_t want = NextBlock();
  if (want == static_cast<size_t>(kSafeboxLastBlock))
    logger::Debug("%s Decrypt last block: %d", tag_, kSafeboxLastBlock);
  // One block alone is not worth a thread.
  if (!ahead_ && ahead_end_ - offset_ > kSafeboxBlock)
    ahead_ = std::make_unique<BlockReadAhead>(fd_, offset_, size_, true, ahead_end_);
  if (ahead_) return DecryptAheadInto(out, made);
  return DecryptInPlace(out.first(want), made);
}

model::Error SafeboxFileReader::DecryptInPlace(std::span<uint8_t> out, size_t* made) {
  *made = 0;
  size_t n = 0;
  if (model::Error err = ReadFull(fd_, out.data(), out.size(), &n); !err.ok()) return err;
  if (n == 0) return EndOfFile();
  const bool last = offset_ + static_cast<int64_t>(n) >= size_;
  // The cipher works block by block, so the plain bytes may overwrite the stored ones.
  if (model::Error err = crypto::DecryptTo(uuid_, {out.data(), n}, last, out, made); !err.ok())
    return err;
  offset_ += static_cast<int64_t>(n);
  return {};
}

model::Error SafeboxFileReader::DecryptPieceInto(std::span<uint8_t> out, size_t* made) {
  *made = 0;
  if (ahead_) {
    // Its blocks do not fit: the file is read here from where the reader stands, and a later
    // whole block starts the read-ahead again.
    ahead_.reset();
    if (::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0) return SysError(errno);
  }
  const int64_t left = size_ - offset_;
  if (left <= 0) return EndOfFile();
  // Whole 4096-byte pieces up to the end, which may take 16 bytes of padding more; never the
  // padding alone.
  const auto room = static_cast<int64_t>(std::min(out.size(), static_cast<size_t>(kSafeboxBlock)));
  int64_t want = left;
  if (left > room) {
    want = room / kSafeboxAlign * kSafeboxAlign;
    if (left - want == 16) want -= kSafeboxAlign;
  }
  return DecryptInPlace(out.first(static_cast<size_t>(want)), made);
}

model::Error SafeboxFileReader::DecryptAheadInto(std::span<uint8_t> out, size_t* made) {
  const uint8_t* data = nullptr;
  size_t n = 0;
  model::Error err = ahead_->Next(&data, &n);
  if (!err.ok() || n == 0) {
    // The read-ahead has stopped; a later read goes to the file, as one without it would.
    ahead_.reset();
    ahead_end_ = 0;
    return err.ok() ? EndOfFile() : err;
  }
  const bool last = offset_ + static_cast<int64_t>(n) >= size_;
  err = crypto::DecryptTo(uuid_, {data, n}, last, out, made);
  ahead_->Done();
  if (!err.ok()) {
    // As without it: the block is used up, the offset stays; no block is read ahead any more.
    ahead_.reset();
    ahead_end_ = 0;
    (void)::lseek(fd_, static_cast<off_t>(offset_ + static_cast<int64_t>(n)), SEEK_SET);
    return err;
  }
  offset_ += static_cast<int64_t>(n);
  if (offset_ >= ahead_end_) {  // its last block: its thread has ended
    ahead_.reset();
    ahead_end_ = 0;
  }
  return {};
}

model::Error SafeboxFileReader::DecryptNext(int* count) {
  *count = 0;
  if (!buffers_) buffers_ = std::make_unique<crypto::BlockBuffers>();
  size_t made = 0;
  model::Error err = DecryptBlockInto({buffers_->plain(), crypto::BlockBuffers::kRoom}, &made);
  if (err.Is(EndOfFile())) return err;
  // A failed block leaves nothing held.
  buffer_size_ = 0;
  buffer_read_at_ = 0;
  if (!err.ok()) return err;
  buffer_size_ = static_cast<int>(made);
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
    // Room for a whole block, or for a few pieces: the plain bytes go straight into the
    // caller's buffer, so that a reader holds no block of its own (a download past the server's
    // answer budget reads into small chunks) and no block is copied once more.
    const bool whole = dst.size() >= NextBlock();
    if ((whole || dst.size() >= kMinPiece) && dst.size() <= INT_MAX) {
      size_t made = 0;
      if (model::Error err = whole ? DecryptBlockInto(dst, &made) : DecryptPieceInto(dst, &made);
          !err.ok())
        return err;
      // The bytes before the offset a Seek asked for are dropped.
      const size_t skip = std::min(made, static_cast<size_t>(correct_size_));
      correct_size_ -= static_cast<int>(skip);
      if (skip > 0) std::memmove(dst.data(), dst.data() + skip, made - skip);
      *count = static_cast<int>(made - skip);
      if (*count > 0) return {};
      continue;
    }
    int got = 0;
    if (model::Error err = DecryptNext(&got); !err.ok()) return err;
  }
  const size_t cap = std::min<size_t>(dst.size(), INT_MAX);
  const size_t n = std::min<size_t>(static_cast<size_t>(buffer_size_ - buffer_read_at_), cap);
  std::memcpy(dst.data(), buffers_->plain() + buffer_read_at_, n);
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

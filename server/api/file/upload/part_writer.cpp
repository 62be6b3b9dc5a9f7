#include "server/api/file/upload/part_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "server/base/codes.h"
#include "server/lib/crypto/crypto.h"
#include "server/lib/logger/logger.h"

namespace api::file {

namespace {
// Plain bytes per encryption call: whole pieces, few enough that the copy in, the cipher and the
// write find them still in the core's cache (1 MiB runs were almost twice as slow end to end).
constexpr size_t kRun = 128 * 1024;
static_assert(kRun % kSafeboxPiece == 0 && kRun <= crypto::kMaxPlainBlock);
// Runs in the ring between the request's thread and the cipher stage: they share the plain half
// of one BlockBuffers, the stage encrypts into the other half.
constexpr size_t kRuns = 8;
static_assert(kRuns * kRun <= crypto::BlockBuffers::kRoom &&
              crypto::EncryptedRoom(kRun) <= crypto::BlockBuffers::kRoom);

// Writes n bytes at `at`; the error of a failed write, logged.
model::Error WriteAt(int fd, const uint8_t* data, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const std::string why = w < 0 ? std::strerror(errno) : "no progress";
      logger::Debug("Write file error:", why);
      logger::Error("Copy file content error:", why);
      return model::Error(model::kCodeFailed, model::kMsgCopyFile);
    }
    data += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return {};
}

}  // namespace

// The cipher stage of a safebox part: the request's thread fills plain runs and hands them over;
// a thread of the stage's own encrypts and writes them in order. The ring is bounded, so memory
// stays the same whatever the part's size. After a failure the runs behind it are dropped (the
// file must not get a hole) and the request's thread gets no more room.
class PartWriter::Cipher {
 public:
  Cipher(int fd, std::string uuid) : fd_(fd), uuid_(std::move(uuid)) {
    for (size_t i = 0; i < kRuns; ++i) free_.push_back(buffers_.plain() + i * kRun);
  }
  ~Cipher() { Drain(); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // A free run of kRun plain bytes; null once a run has failed. With the ring full it waits for
  // half of it, so that the two threads work in batches instead of waking each other per run.
  uint8_t* Take() {
    std::unique_lock lock(mu_);
    if (free_.empty() && error_.ok()) {
      room_wanted_ = true;
      room_cv_.wait(lock, [&] { return free_.size() >= kRuns / 2 || !error_.ok(); });
      room_wanted_ = false;
    }
    if (!error_.ok()) return nullptr;
    uint8_t* run = free_.back();
    free_.pop_back();
    return run;
  }

  // Stores n plain bytes of a run from Take at `at`; `last` ends the file.
  void Hand(uint8_t* run, size_t n, int64_t at, bool last) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      queue_.push_back({run, n, at, last});
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
      wake = idle_;
    }
    if (wake) work_cv_.notify_one();
  }

  bool Failed() const {
    std::lock_guard lock(mu_);
    return !error_.ok();
  }

  // Waits until every run handed over is stored or dropped, and ends the thread.
  void Drain() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  int64_t written() const {
    std::lock_guard lock(mu_);
    return written_;
  }
  // Read after Drain only.
  const model::Error& error() const { return error_; }

 private:
  struct Run {
    uint8_t* plain;
    size_t n;
    int64_t at;
    bool last;
  };

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      idle_ = true;
      work_cv_.wait(lock, [&] { return !queue_.empty() || stop_; });
      idle_ = false;
      if (queue_.empty()) return;
      const Run run = queue_.front();
      queue_.pop_front();
      const bool skip = !error_.ok();
      model::Error err;
      if (!skip) {
        lock.unlock();
        err = Store(run);  // logs its failure before the request's thread can see it
        lock.lock();
        if (err.ok()) {
          written_ += static_cast<int64_t>(run.n);
        } else {
          error_ = err;
        }
      }
      free_.push_back(run.plain);
      if (room_wanted_ && (free_.size() >= kRuns / 2 || !error_.ok())) room_cv_.notify_one();
    }
  }

  model::Error Store(const Run& run) {
    size_t stored = 0;
    if (model::Error err =
            crypto::EncryptTo(uuid_, {run.plain, run.n}, run.last,
                              {buffers_.stored(), crypto::BlockBuffers::kRoom}, &stored)) {
      logger::Error("Encrypt file content error %s with uuid: %s", err.msg(), uuid_);
      return model::Error(model::kCodeEncrypt, model::kMsgEncryptContent);
    }
    // Stored and plain offsets coincide below the plain size.
    return WriteAt(fd_, buffers_.stored(), stored, run.at);
  }

  const int fd_;
  const std::string uuid_;
  crypto::BlockBuffers buffers_;  // plain(): the ring's runs; stored(): the stage's output
  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // the stage waits for runs
  std::condition_variable room_cv_;  // the request's thread waits for free runs
  std::vector<uint8_t*> free_;       // guarded by mu_
  std::deque<Run> queue_;            // guarded by mu_: handed over, in file order
  int64_t written_ = 0;              // guarded by mu_
  model::Error error_;               // guarded by mu_
  bool stop_ = false;                // guarded by mu_
  bool idle_ = false;                // guarded by mu_: the stage waits for work
  bool room_wanted_ = false;         // guarded by mu_
  std::thread thread_;
};

PartWriter::PartWriter(int fd, int64_t offset, int64_t size, std::string safebox_uuid)
    : fd_(fd), offset_(offset), size_(size), uuid_(std::move(safebox_uuid)) {
  if (!uuid_.empty()) cipher_ = std::make_unique<Cipher>(fd_, uuid_);
}

PartWriter::~PartWriter() = default;

bool PartWriter::Write(const char* data, size_t n) {
  if (cipher_ ? cipher_->Failed() : !error_.ok()) return false;
  const int64_t room = std::max<int64_t>(0, size_ - offset_ - accepted_);
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), room));
  accepted_ += static_cast<int64_t>(n);
  if (!cipher_) return WritePlain(data, n);
  while (n > 0) {
    if (!filling_ && !(filling_ = cipher_->Take())) return false;
    const size_t take = std::min(n, kRun - buffered_);
    std::memcpy(filling_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    n -= take;
    if (buffered_ == kRun) Queue(kRun, offset_ + queued_ + static_cast<int64_t>(kRun) >= size_);
  }
  return true;
}

bool PartWriter::Finish() {
  if (!cipher_) return error_.ok();
  if (buffered_ > 0 && !cipher_->Failed()) {
    if (offset_ + queued_ + static_cast<int64_t>(buffered_) >= size_) {
      Queue(buffered_, true);
    } else {
      // A piece that does not end the file would be padded inside it: keep it back.
      const size_t whole = buffered_ / kSafeboxPiece * kSafeboxPiece;
      if (whole > 0) Queue(whole, false);
    }
  }
  filling_ = nullptr;
  buffered_ = 0;
  cipher_->Drain();
  return cipher_->error().ok();
}

int64_t PartWriter::written() const { return cipher_ ? cipher_->written() : written_; }

const model::Error& PartWriter::error() const { return cipher_ ? cipher_->error() : error_; }

void PartWriter::Queue(size_t n, bool last) {
  cipher_->Hand(filling_, n, offset_ + queued_, last);
  queued_ += static_cast<int64_t>(n);
  filling_ = nullptr;
  buffered_ = 0;
}

bool PartWriter::WritePlain(const char* data, size_t n) {
  error_ = WriteAt(fd_, reinterpret_cast<const uint8_t*>(data), n, offset_ + written_);
  if (!error_.ok()) return false;
  written_ += static_cast<int64_t>(n);
  return true;
}

}  // namespace api::file

// The bodies that do not sit in memory: a file sent with sendfile(2) and a body streamed from a
// source. Each writer runs on its connection's I/O thread once the head has gone out, keeps
// itself alive through its pending operations, and reports once through `done`.
#ifndef SERVER_HTTP_DETAIL_BODY_WRITER_H_
#define SERVER_HTTP_DETAIL_BODY_WRITER_H_

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "server/http/context.h"
#include "server/http/detail/worker_pool.h"

namespace http::detail {

// The steady clock in nanoseconds, for deadlines.
inline int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A connection's time-out: each wait on the socket arms it, each completion disarms it, and the
// server's sweeper closes connections past theirs. A timer per operation would cost system
// calls on every request.
class Deadline {
 public:
  void Arm(std::chrono::milliseconds d) { ArmAt(NowNanos() + std::chrono::nanoseconds(d).count()); }
  void ArmAt(int64_t due_ns) { due_ns_.store(due_ns, std::memory_order_relaxed); }
  void Disarm() { due_ns_.store(0, std::memory_order_relaxed); }
  // NowNanos() at which the wait ends; 0: none. Read from any thread.
  int64_t due() const { return due_ns_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> due_ns_{0};
};

// What a writer borrows from its connection; `done` holds the connection, so that it lives as
// long as the writer.
struct WriterLink {
  boost::asio::ip::tcp::socket* socket;
  Deadline* deadline;
  std::chrono::milliseconds io_timeout;
  // Runs once: true after the last byte; false when the connection must close, as the length
  // the head promised can no longer be kept.
  std::function<void(bool ok)> done;
};

class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Writes the body; called on the I/O thread after the head, with at least one byte to go.
  virtual void Start() = 0;

 protected:
  explicit BodyWriter(WriterLink link) : link_(std::move(link)) {}
  void Finish(bool ok);

  WriterLink link_;
  bool finished_ = false;
};

// A file answer: sendfile(2) straight from the file; reads and writes chunks instead where the
// file cannot be sent that way.
class FileWriter : public BodyWriter, public std::enable_shared_from_this<FileWriter> {
 public:
  FileWriter(WriterLink link, Context::FileAnswer file);
  void Start() override;

 private:
  void SendSome();
  // Waits until the socket takes more, then sends on.
  void WaitForRoom();
  // The way without sendfile: reads a chunk, writes it, and on to the end.
  void WriteChunk();

  Context::FileAnswer file_;
  int64_t left_;  // bytes not yet written
  const int64_t start_;
  std::unique_ptr<char[]> chunk_;  // what a write without sendfile takes
};

// A streamed answer: a worker fills a ring of chunks while the I/O thread writes the oldest one,
// so that the source (a cipher, a disk) keeps a core busy while the socket sends. The worker
// fills several chunks per turn and is asked again only once half the ring is free: one wake-up
// of a worker per chunk cost more than the copy of it on a loaded machine.
class StreamWriter : public BodyWriter, public std::enable_shared_from_this<StreamWriter> {
 public:
  StreamWriter(WriterLink link, WorkerPool* pool, std::unique_ptr<BodySource> source,
               int64_t length);
  void Start() override;

  static constexpr int kSlots = 4;

 private:
  // Hands the worker the free chunks that follow the filled ones, when there are enough.
  void ReadChunks();
  // Runs on a worker: fills up to `count` chunks from `first` on with at most `budget` bytes.
  void Fill(int first, int count, int64_t budget);
  void OnChunk(int slot, size_t n, bool ok);
  void OnFilled(int unused, int64_t leftover);
  void WriteChunk();
  void Fail();

  WorkerPool* pool_;
  std::unique_ptr<BodySource> source_;
  int64_t left_;     // bytes not yet written
  int64_t unasked_;  // bytes not yet asked of the source
  // The ring, in order from oldest_: the chunk being written (when writing_), the filled ones,
  // then those a worker fills. Only the I/O thread touches these counts.
  std::vector<char> buf_[kSlots];
  size_t size_[kSlots] = {};
  int oldest_ = 0;
  bool writing_ = false;
  int filled_ = 0;
  int filling_ = 0;
  bool reading_ = false;  // a worker holds the source
  bool failed_ = false;
  std::atomic<bool> stop_{false};  // tells a filling worker that nothing more will be sent
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_BODY_WRITER_H_

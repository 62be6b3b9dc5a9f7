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
  void WriteChunk(size_t cap);

  Context::FileAnswer file_;
  int64_t left_;  // bytes not yet written
  const int64_t start_;
  bool use_sendfile_ = true;
  std::vector<char> chunk_;
};

// A streamed answer: one chunk is read on a worker while the one before is written.
class StreamWriter : public BodyWriter, public std::enable_shared_from_this<StreamWriter> {
 public:
  StreamWriter(WriterLink link, WorkerPool* pool, std::unique_ptr<BodySource> source,
               int64_t length);
  void Start() override;

 private:
  void ReadChunk();
  void OnChunk(int index, size_t want, size_t n, bool ok);
  void WriteChunk();

  WorkerPool* pool_;
  std::unique_ptr<BodySource> source_;
  int64_t left_;  // bytes not yet written
  // Two buffers: at most one is being read by a worker, one written and one filled and waiting.
  std::vector<char> buf_[2];
  int reading_ = -1;
  int writing_ = -1;
  int filled_ = -1;
  size_t filled_n_ = 0;
  int64_t unasked_;  // bytes not yet asked of the source
  bool failed_ = false;
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_BODY_WRITER_H_

// The bodies that do not sit in memory: a file sent with sendfile(2) and a body streamed from a
// source. Each writer runs on its connection's I/O thread once the head has gone out, keeps
// itself alive through its pending operations, and reports once through `done`.
#ifndef SERVER_HTTP_DETAIL_BODY_WRITER_H_
#define SERVER_HTTP_DETAIL_BODY_WRITER_H_

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/files/page_buffer.h"
#include "server/http/context.h"
#include "server/http/detail/tcp_progress.h"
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
//
// A wait for the peer to take bytes is armed with ArmSending: it ends only when no byte left
// for the whole time-out. The kernel reports a full socket writable only once much of its send
// buffer drained, which takes a slow but steady reader (a phone on a poor link) longer than the
// time-out; so such a wait is looked at every kProbeEvery (a quarter of a short time-out) and
// re-armed while the peer's acknowledged bytes grow.
//
// A wait that follows a sending one while the peer has acknowledged nothing more goes on with
// the earlier one's clock: a kernel short of socket memory (many stalled readers) reports a full
// socket writable and then takes nothing, over and over, and a clock started afresh at each of
// those waits never ran out.
class Deadline {
 public:
  static constexpr std::chrono::milliseconds kProbeEvery{1000};

  void Arm(std::chrono::milliseconds d) {
    sending_ = false;
    ArmAt(NowNanos() + std::chrono::nanoseconds(d).count());
  }
  // Called on the connection's thread with its socket; the first look at the counter comes one
  // probe later.
  void ArmSending(std::chrono::milliseconds d, int fd) {
    const int64_t now = NowNanos();
    uint64_t acked = 0;
    const bool known = BytesAcked(fd, &acked);
    if (sending_ && known && armed_acked_known_ && acked == armed_acked_ && look_ns_ != 0) {
      due_ns_.store(look_ns_, std::memory_order_relaxed);
      return;
    }
    sending_ = true;
    armed_acked_ = acked;
    armed_acked_known_ = known;
    limit_ns_ = std::chrono::nanoseconds(d).count();
    progress_ns_ = now;
    acked_known_ = false;
    ArmAt(now + ProbeNanos());
  }
  void ArmAt(int64_t due_ns) {
    look_ns_ = due_ns;
    due_ns_.store(due_ns, std::memory_order_relaxed);
  }
  void Disarm() { due_ns_.store(0, std::memory_order_relaxed); }
  // NowNanos() at which the wait ends or is looked at; 0: none. Read from any thread.
  int64_t due() const { return due_ns_.load(std::memory_order_relaxed); }
  // Once due() has passed, on the connection's thread: true when the wait is over; false when a
  // sending wait goes on (re-armed), as bytes left the socket within the time-out.
  bool Expired(int fd, int64_t now_ns) {
    if (!sending_) return true;
    uint64_t acked = 0;
    if (!BytesAcked(fd, &acked)) return true;
    const bool first = !acked_known_;
    if (!first && acked != acked_) progress_ns_ = now_ns;
    acked_ = acked;
    acked_known_ = true;
    armed_acked_ = acked;
    armed_acked_known_ = true;
    // The first look only takes the count: come late, as the thread was busy, it cannot tell
    // whether bytes left meanwhile, and the next look decides.
    if (first) {
      ArmAt(now_ns + ProbeNanos());
      return false;
    }
    if (now_ns - progress_ns_ >= limit_ns_) return true;
    ArmAt(std::min(now_ns + ProbeNanos(), progress_ns_ + limit_ns_));
    return false;
  }

 private:
  int64_t ProbeNanos() const {
    return std::min(std::chrono::nanoseconds(kProbeEvery).count(), limit_ns_ / 4);
  }

  std::atomic<int64_t> due_ns_{0};
  // The connection's thread only.
  bool sending_ = false;
  int64_t limit_ns_ = 0;
  int64_t progress_ns_ = 0;  // when acknowledged bytes last grew (or the wait began)
  int64_t look_ns_ = 0;      // the last due armed, kept through Disarm for a wait that goes on
  uint64_t acked_ = 0;
  bool acked_known_ = false;
  uint64_t armed_acked_ = 0;  // the count last read, at a wait's start or a look
  bool armed_acked_known_ = false;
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
  // Bytes all streamed answers hold in memory, and the most they may (see
  // Options::answer_budget); null: no budget.
  std::atomic<int64_t>* answer_bytes = nullptr;
  int64_t answer_budget = 0;
};

class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Writes the body; called on the I/O thread after the head, with at least one byte to go.
  virtual void Start() = 0;
  // The connection's wait for room has gone on for a probe of its Deadline while the peer is
  // still there: a writer lets go of what it can make again. On the I/O thread.
  virtual void Stalled() {}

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
//
// Memory is bounded for readers that do not read: chunks come from the server's answer budget
// (past it, one small chunk at a time); an answer starts with one chunk and takes the ring, and
// lets its source read ahead, only once a chunk went out without a stall, the read-ahead's bytes
// lent from the same budget; and a stalled writer whose source can start again further on
// (BodySource::Rewind) drops its chunks and the source's read-ahead, reading them again when the
// peer takes more.
class StreamWriter : public BodyWriter, public std::enable_shared_from_this<StreamWriter> {
 public:
  StreamWriter(WriterLink link, WorkerPool* pool, std::unique_ptr<BodySource> source,
               int64_t length);
  ~StreamWriter() override;
  void Start() override;
  void Stalled() override;

  static constexpr int kSlots = 4;

 private:
  struct Chunk {
    // Mapped for itself, so that what a burst of answers took goes back when they end.
    common::files::PageBuffer data;
    size_t cap = 0;
    size_t size = 0;       // bytes filled
    bool charged = false;  // cap counted in the answer budget
  };

  // Hands the worker the free chunks that follow the filled ones, when there are enough.
  void ReadChunks();
  // Gives the chunks of slots [first, first + count) room; how many got it.
  int Provide(int first, int count);
  void Release(Chunk* c);
  // Counts bytes in the answer budget; false (nothing counted) past it.
  bool Charge(int64_t bytes);
  void Uncharge(int64_t bytes);
  // Lends the source the bytes of a read-ahead from the budget, when it has room.
  void OfferReadAhead();
  // Runs on a worker: fills up to `count` chunks from `first` on with at most `budget` bytes,
  // telling the source first to read ahead when `ahead`.
  void Fill(int first, int count, int64_t budget, bool ahead);
  void OnChunk(int slot, size_t n, bool ok);
  void OnFilled(int unused, int64_t leftover);
  // Sends filled chunks until the socket is full, then waits for room.
  void WriteSome();
  void WaitForRoom();
  void OnRewound(bool ok);
  void Fail();

  WorkerPool* pool_;
  std::unique_ptr<BodySource> source_;
  const int64_t length_;
  int64_t sent_ = 0;  // bytes written to the socket
  int64_t unasked_;   // bytes not yet asked of the source
  // The ring, in order from oldest_: the filled chunks (the oldest one partly sent, off_ bytes),
  // then those a worker fills. Only the I/O thread touches these.
  Chunk chunks_[kSlots];
  int oldest_ = 0;
  size_t off_ = 0;
  int filled_ = 0;
  int filling_ = 0;
  int ring_ = 1;                // slots in use: one until a chunk went out without a stall
  bool stalled_ = false;        // a stall was reported while the oldest chunk was sent
  bool waiting_ = false;        // a wait for room is pending
  bool reading_ = false;        // a worker holds the source
  bool parking_ = false;        // a worker rewinds the source after a stall
  bool room_ = false;           // room came while parking
  bool no_rewind_ = false;      // the source cannot start again further on
  const int64_t ahead_cost_;    // the source's BodySource::ReadAheadBytes
  bool ahead_lent_ = false;     // the read-ahead's bytes are counted in the answer budget
  bool ahead_pending_ = false;  // the next Fill tells the source to read ahead
  bool failed_ = false;
  std::atomic<bool> stop_{false};  // tells a filling worker that nothing more will be sent
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_BODY_WRITER_H_

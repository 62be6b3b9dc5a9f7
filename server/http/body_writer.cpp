#include "server/http/detail/body_writer.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "server/lib/logger/logger.h"

namespace http::detail {

namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {

// One chunk of a file read without sendfile.
constexpr size_t kChunk = 256 * 1024;
// Bytes one round of sendfile may send before other connections of the thread get a turn.
constexpr int64_t kSendfileRound = 8 << 20;
// One chunk of a streamed answer; StreamWriter keeps a ring of them.
constexpr size_t kStreamChunk = 1 << 20;
// A chunk of an answer that finds the answer budget spent.
constexpr size_t kSmallStreamChunk = 64 << 10;
// The send buffer of a connection that sends a streamed answer: room for the chunk being
// written to go in one call while the peer still reads the one before.
constexpr int kStreamSendBuffer = 4 << 20;

}  // namespace

void BodyWriter::Finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  // `done` stays: it keeps the connection (and its socket) alive while a worker still reads for
  // this writer.
  link_.done(ok);
}

FileWriter::FileWriter(WriterLink link, Context::FileAnswer file)
    : BodyWriter(std::move(link)),
      file_(std::move(file)),
      left_(file_.length),
      start_(file_.offset) {}

void FileWriter::Start() { SendSome(); }

void FileWriter::SendSome() {
  const int sock = link_.socket->native_handle();
  int64_t sent_now = 0;
  while (left_ > 0 && sent_now < kSendfileRound) {
    off_t off = static_cast<off_t>(file_.offset);
    const size_t want = static_cast<size_t>(std::min(left_, kSendfileRound - sent_now));
    const ssize_t n = ::sendfile(sock, file_.fd, &off, want);
    if (n > 0) {
      file_.offset += n;
      left_ -= n;
      sent_now += n;
      // Short of what was asked, the socket was full; the peer reads meanwhile, so asking again
      // often sends more, and costs less than a wait for room when it does not.
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitForRoom();
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && file_.offset == start_) {
      // A file system without sendfile support: read and write it in chunks instead.
      return WriteChunk();
    }
    // The file shrank (n == 0) or the connection broke: the promised length cannot be kept.
    logger::Debug("Http file answer ended early, left:", left_);
    return Finish(false);
  }
  if (left_ == 0) return Finish(true);
  // Let the thread's other connections have a turn before the next round.
  net::post(link_.socket->get_executor(), [self = shared_from_this()] { self->SendSome(); });
}

void FileWriter::WaitForRoom() {
  // Asio registers the wait with the reactor afresh, which checks the socket's state then: room
  // that came between the full send and this call is not missed. A broken connection ends the
  // wait too, and the next send reports it.
  link_.deadline->ArmSending(link_.io_timeout, link_.socket->native_handle());
  link_.socket->async_wait(net::socket_base::wait_write,
                           [self = shared_from_this()](error_code ec) {
                             self->link_.deadline->Disarm();
                             if (ec) return self->Finish(false);
                             self->SendSome();
                           });
}

void FileWriter::WriteChunk() {
  // Left uninitialised: every byte read is written, none other.
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(kChunk);
  const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, left_));
  const ssize_t n = ::pread(file_.fd, chunk_.get(), want, file_.offset);
  if (n <= 0) {
    logger::Debug("Http file answer ended early, left:", left_);
    return Finish(false);
  }
  file_.offset += n;
  left_ -= n;
  link_.deadline->ArmSending(link_.io_timeout, link_.socket->native_handle());
  net::async_write(*link_.socket, net::buffer(chunk_.get(), static_cast<size_t>(n)),
                   [self = shared_from_this()](error_code ec, size_t) {
                     self->link_.deadline->Disarm();
                     if (ec) return self->Finish(false);
                     if (self->left_ == 0) return self->Finish(true);
                     self->WriteChunk();
                   });
}

StreamWriter::StreamWriter(WriterLink link, WorkerPool* pool, std::unique_ptr<BodySource> source,
                           int64_t length)
    : BodyWriter(std::move(link)),
      pool_(pool),
      source_(std::move(source)),
      length_(length),
      unasked_(length),
      ahead_cost_(source_->ReadAheadBytes()) {}

StreamWriter::~StreamWriter() {
  for (Chunk& c : chunks_) Release(&c);
  if (ahead_lent_) Uncharge(ahead_cost_);
}

void StreamWriter::Start() {
  // The kernel caps it at net.core.wmem_max; failing leaves the kernel's sizing, which works.
  const int size = kStreamSendBuffer;
  (void)::setsockopt(link_.socket->native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ReadChunks();
}

void StreamWriter::Release(Chunk* c) {
  if (c->charged) Uncharge(static_cast<int64_t>(c->cap));
  c->data = common::files::PageBuffer();
  c->cap = 0;
  c->size = 0;
  c->charged = false;
}

bool StreamWriter::Charge(int64_t bytes) {
  std::atomic<int64_t>* held = link_.answer_bytes;
  if (!held || held->fetch_add(bytes) + bytes <= link_.answer_budget) return true;
  held->fetch_sub(bytes);
  return false;
}

void StreamWriter::Uncharge(int64_t bytes) {
  if (link_.answer_bytes) link_.answer_bytes->fetch_sub(bytes);
}

void StreamWriter::OfferReadAhead() {
  if (ahead_lent_ || ahead_cost_ <= 0 || !Charge(ahead_cost_)) return;
  ahead_lent_ = true;
  ahead_pending_ = true;
}

int StreamWriter::Provide(int first, int count) {
  // Slots outside the filled ones and those provided so far may lend their room.
  const auto spare = [&](int j, int provided) {
    const int from_oldest = (j - oldest_ + kSlots) % kSlots;
    return from_oldest >= filled_ + provided && chunks_[j].cap > 0;
  };
  for (int i = 0; i < count; ++i) {
    Chunk& c = chunks_[(first + i) % kSlots];
    if (c.cap > 0) continue;
    int donor = -1;
    for (int j = 0; j < kSlots && donor < 0; ++j)
      if (spare(j, i + 1)) donor = j;
    if (donor >= 0) {
      std::swap(c, chunks_[donor]);
      continue;
    }
    if (Charge(static_cast<int64_t>(kStreamChunk))) {
      c.charged = link_.answer_bytes != nullptr;
      c.cap = kStreamChunk;
    } else {
      // Past the budget an answer still moves, one small chunk at a time.
      if (filled_ + i > 0) return i;
      c.cap = kSmallStreamChunk;
    }
    c.data = common::files::PageBuffer(c.cap);
  }
  return count;
}

void StreamWriter::ReadChunks() {
  if (reading_ || failed_ || unasked_ == 0) return;
  const int free = ring_ - filled_;
  // With chunks still to send, wait for room for more than one, so that the worker fills
  // chunks in runs instead of waking for each.
  if (free <= 0 || (filled_ > 0 && free < std::max(ring_ / 2, 1))) return;
  const int first = (oldest_ + filled_) % kSlots;
  const int count = Provide(first, free);
  if (count == 0) return;
  int64_t room = 0;
  for (int i = 0; i < count; ++i) room += static_cast<int64_t>(chunks_[(first + i) % kSlots].cap);
  const int64_t budget = std::min(unasked_, room);
  unasked_ -= budget;
  filling_ = count;
  reading_ = true;
  // A source may block (decryption, disk): it is read on a worker while the I/O thread writes.
  pool_->Post(
      [self = shared_from_this(), first, count, budget,
       ahead = std::exchange(ahead_pending_, false)] { self->Fill(first, count, budget, ahead); });
}

void StreamWriter::Fill(int first, int count, int64_t budget, bool ahead) {
  if (ahead) source_->ReadAhead();
  int used = 0;
  while (used < count && budget > 0 && !stop_.load(std::memory_order_relaxed)) {
    const int slot = (first + used) % kSlots;
    Chunk& c = chunks_[slot];
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(c.cap), budget));
    size_t n = 0;
    bool ok = false;
    try {
      ok = source_->Read(reinterpret_cast<char*>(c.data.data()), want, &n) && n <= want && n > 0;
    } catch (const std::exception& e) {
      logger::Error("Http body source failure:", std::string(e.what()));
    } catch (...) {
    }
    ++used;
    if (ok) budget -= static_cast<int64_t>(n);
    net::post(link_.socket->get_executor(),
              [self = shared_from_this(), slot, n, ok] { self->OnChunk(slot, n, ok); });
    if (!ok) break;
  }
  // Posted after the chunks: the I/O thread sees them first.
  net::post(link_.socket->get_executor(), [self = shared_from_this(), unused = count - used,
                                           budget] { self->OnFilled(unused, budget); });
}

void StreamWriter::OnChunk(int slot, size_t n, bool ok) {
  --filling_;
  if (failed_) return;  // the connection is already closed
  if (!ok) {
    // The promised length can no longer be kept: only closing tells the client.
    logger::Debug("Http answer body ended early, left:", length_ - sent_);
    return Fail();
  }
  chunks_[slot].size = n;
  ++filled_;
  if (!waiting_) WriteSome();
}

void StreamWriter::OnFilled(int unused, int64_t leftover) {
  filling_ -= unused;
  reading_ = false;
  unasked_ += leftover;
  ReadChunks();
}

void StreamWriter::WriteSome() {
  const int sock = link_.socket->native_handle();
  while (filled_ > 0) {
    Chunk& c = chunks_[oldest_];
    const ssize_t n = ::send(sock, c.data.data() + off_, c.size - off_, MSG_NOSIGNAL);
    if (n > 0) {
      off_ += static_cast<size_t>(n);
      sent_ += n;
      if (off_ < c.size) continue;
      off_ = 0;
      oldest_ = (oldest_ + 1) % kSlots;
      --filled_;
      // A chunk that went out without a stall: the peer reads, the ring and a read-ahead pay.
      if (!stalled_) {
        ring_ = kSlots;
        OfferReadAhead();
      }
      stalled_ = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitForRoom();
      return ReadChunks();
    }
    return Fail();  // the connection broke
  }
  if (sent_ == length_) return Finish(true);
  ReadChunks();
}

void StreamWriter::WaitForRoom() {
  waiting_ = true;
  link_.deadline->ArmSending(link_.io_timeout, link_.socket->native_handle());
  // As for files: Asio registers the wait afresh and sees room that came meanwhile.
  link_.socket->async_wait(net::socket_base::wait_write,
                           [self = shared_from_this()](error_code ec) {
                             StreamWriter& s = *self;
                             s.waiting_ = false;
                             s.link_.deadline->Disarm();
                             if (ec || s.failed_) return s.Fail();
                             if (s.parking_) {
                               s.room_ = true;
                               return;
                             }
                             s.WriteSome();
                           });
}

void StreamWriter::Stalled() {
  // A slow reader: one chunk at a time from now on.
  ring_ = 1;
  stalled_ = true;
  // Nothing filled while waiting: the chunks are dropped already.
  if (!waiting_ || filled_ == 0 || reading_ || parking_ || failed_ || no_rewind_) return;
  parking_ = true;
  reading_ = true;
  const int64_t at = sent_;
  // The source lets go of its read-ahead on a worker, as that may wait for a disk read.
  pool_->Post([self = shared_from_this(), at] {
    bool ok = false;
    try {
      ok = self->source_->Rewind(at);
    } catch (const std::exception& e) {
      logger::Error("Http body source failure:", std::string(e.what()));
    } catch (...) {
    }
    net::post(self->link_.socket->get_executor(), [self, ok] { self->OnRewound(ok); });
  });
}

void StreamWriter::OnRewound(bool ok) {
  parking_ = false;
  reading_ = false;
  if (failed_) return;
  if (!ok) {
    no_rewind_ = true;
  } else {
    // Nothing was sent meanwhile: the source now stands at sent_, and all past it is read again
    // once the peer takes more; it reads ahead again only when lent the bytes anew.
    for (Chunk& c : chunks_) Release(&c);
    if (ahead_lent_) Uncharge(ahead_cost_);
    ahead_lent_ = false;
    ahead_pending_ = false;
    oldest_ = 0;
    off_ = 0;
    filled_ = 0;
    unasked_ = length_ - sent_;
  }
  if (room_) {
    room_ = false;
    WriteSome();
  }
}

void StreamWriter::Fail() {
  failed_ = true;
  stop_.store(true, std::memory_order_relaxed);
  // Closing the connection ends a pending wait; the writer lives on in its handlers until then.
  Finish(false);
}

}  // namespace http::detail

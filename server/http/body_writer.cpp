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
// The send buffer of a connection that sends a streamed answer: room for the chunk being
// written to go in one call while the peer still reads the one before.
constexpr int kStreamSendBuffer = 4 << 20;

// Writes a whole buffer per call where the socket takes it: Asio's own conditions hand the
// socket at most 64 KiB at a time, each then a round through the reactor (16 per 1 MiB chunk).
struct AsMuchAsFits {
  size_t operator()(const error_code& ec, size_t) const {
    return ec ? 0 : std::numeric_limits<size_t>::max();
  }
};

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
  link_.deadline->Arm(link_.io_timeout);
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
  link_.deadline->Arm(link_.io_timeout);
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
      left_(length),
      unasked_(length) {}

void StreamWriter::Start() {
  // The kernel caps it at net.core.wmem_max; failing leaves the kernel's sizing, which works.
  const int size = kStreamSendBuffer;
  (void)::setsockopt(link_.socket->native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ReadChunks();
}

void StreamWriter::ReadChunks() {
  if (reading_ || failed_ || unasked_ == 0) return;
  const int free = kSlots - (writing_ ? 1 : 0) - filled_ - filling_;
  // With the writer still busy, wait for room for more than one chunk, so that the worker
  // fills chunks in runs instead of waking for each.
  if (free == 0 || (free < kSlots / 2 && (writing_ || filled_ > 0))) return;
  const int first = (oldest_ + (writing_ ? 1 : 0) + filled_) % kSlots;
  const int64_t budget =
      std::min<int64_t>(unasked_, int64_t{free} * static_cast<int64_t>(kStreamChunk));
  unasked_ -= budget;
  filling_ = free;
  reading_ = true;
  for (int i = 0; i < free; ++i) {
    std::vector<char>& buf = buf_[(first + i) % kSlots];
    if (buf.size() < kStreamChunk) buf.resize(kStreamChunk);
  }
  // A source may block (decryption, disk): it is read on a worker while the I/O thread writes.
  pool_->Post(
      [self = shared_from_this(), first, free, budget] { self->Fill(first, free, budget); });
}

void StreamWriter::Fill(int first, int count, int64_t budget) {
  int used = 0;
  while (used < count && budget > 0 && !stop_.load(std::memory_order_relaxed)) {
    const int slot = (first + used) % kSlots;
    const size_t want = static_cast<size_t>(std::min<int64_t>(kStreamChunk, budget));
    size_t n = 0;
    bool ok = false;
    try {
      ok = source_->Read(buf_[slot].data(), want, &n) && n <= want && n > 0;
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
  if (!ok || static_cast<int64_t>(n) > left_) {
    // The promised length can no longer be kept: only closing tells the client.
    logger::Debug("Http answer body ended early, left:", left_);
    return Fail();
  }
  size_[slot] = n;
  ++filled_;
  if (!writing_) WriteChunk();
}

void StreamWriter::OnFilled(int unused, int64_t leftover) {
  filling_ -= unused;
  reading_ = false;
  unasked_ += leftover;
  ReadChunks();
}

void StreamWriter::WriteChunk() {
  const int slot = oldest_;
  const size_t n = size_[slot];
  --filled_;
  writing_ = true;
  left_ -= static_cast<int64_t>(n);
  link_.deadline->Arm(link_.io_timeout);
  net::async_write(*link_.socket, net::buffer(buf_[slot].data(), n), AsMuchAsFits(),
                   [self = shared_from_this()](error_code ec, size_t) {
                     StreamWriter& s = *self;
                     s.link_.deadline->Disarm();
                     s.writing_ = false;
                     s.oldest_ = (s.oldest_ + 1) % kSlots;
                     if (ec || s.failed_) return s.Fail();
                     // Every byte was asked for and written; a worker may still report its
                     // run's end, but it no longer reads the source.
                     if (s.left_ == 0) return s.Finish(true);
                     if (s.filled_ > 0) s.WriteChunk();
                     s.ReadChunks();
                   });
}

void StreamWriter::Fail() {
  failed_ = true;
  stop_.store(true, std::memory_order_relaxed);
  if (!writing_) Finish(false);
}

}  // namespace http::detail

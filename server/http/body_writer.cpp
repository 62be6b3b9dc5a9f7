#include "server/http/detail/body_writer.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <exception>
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
// Bytes written the ordinary way when sendfile finds the socket full.
constexpr size_t kBridge = 64 * 1024;
// One chunk of a streamed answer: a worker fills one while the one before is written.
constexpr size_t kStreamChunk = 1 << 20;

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
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: an ordinary write of a little waits for room (with the connection's
    // time-out), as a bare wait for writability can miss the moment the room came.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteChunk(kBridge);
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && file_.offset == start_) {
      // A file system without sendfile support: read and write it in chunks instead.
      use_sendfile_ = false;
      return WriteChunk(kChunk);
    }
    // The file shrank (n == 0) or the connection broke: the promised length cannot be kept.
    logger::Debug("Http file answer ended early, left:", left_);
    return Finish(false);
  }
  if (left_ == 0) return Finish(true);
  // Let the thread's other connections have a turn before the next round.
  net::post(link_.socket->get_executor(), [self = shared_from_this()] { self->SendSome(); });
}

void FileWriter::WriteChunk(size_t cap) {
  if (chunk_.size() < kChunk) chunk_.resize(kChunk);
  const size_t want = static_cast<size_t>(std::min<int64_t>(std::min(cap, kChunk), left_));
  const ssize_t n = ::pread(file_.fd, chunk_.data(), want, file_.offset);
  if (n <= 0) {
    logger::Debug("Http file answer ended early, left:", left_);
    return Finish(false);
  }
  file_.offset += n;
  left_ -= n;
  link_.deadline->Arm(link_.io_timeout);
  net::async_write(*link_.socket, net::buffer(chunk_.data(), static_cast<size_t>(n)),
                   [self = shared_from_this()](error_code ec, size_t) {
                     self->link_.deadline->Disarm();
                     if (ec) return self->Finish(false);
                     if (self->left_ == 0) return self->Finish(true);
                     if (self->use_sendfile_) return self->SendSome();
                     self->WriteChunk(kChunk);
                   });
}

StreamWriter::StreamWriter(WriterLink link, WorkerPool* pool, std::unique_ptr<BodySource> source,
                           int64_t length)
    : BodyWriter(std::move(link)),
      pool_(pool),
      source_(std::move(source)),
      left_(length),
      unasked_(length) {}

void StreamWriter::Start() { ReadChunk(); }

void StreamWriter::ReadChunk() {
  if (reading_ >= 0 || unasked_ == 0 || failed_) return;
  int index = -1;
  for (int i = 0; i < 2 && index < 0; ++i)
    if (i != writing_ && i != filled_) index = i;
  if (index < 0) return;
  std::vector<char>& buf = buf_[index];
  if (buf.size() < kStreamChunk) buf.resize(kStreamChunk);
  const size_t want = static_cast<size_t>(std::min<int64_t>(kStreamChunk, unasked_));
  unasked_ -= static_cast<int64_t>(want);
  reading_ = index;
  // A source may block (decryption, disk): it is read on a worker while the I/O thread writes.
  pool_->Post([self = shared_from_this(), index, want, data = buf.data()] {
    size_t n = 0;
    bool ok = false;
    try {
      ok = self->source_->Read(data, want, &n) && n <= want;
    } catch (const std::exception& e) {
      logger::Error("Http body source failure:", std::string(e.what()));
    } catch (...) {
    }
    net::post(self->link_.socket->get_executor(),
              [self, index, want, n, ok] { self->OnChunk(index, want, n, ok); });
  });
}

void StreamWriter::OnChunk(int index, size_t want, size_t n, bool ok) {
  reading_ = -1;
  if (failed_) return;  // the connection is already closed
  if (!ok || n == 0 || static_cast<int64_t>(n) > left_) {
    // The promised length can no longer be kept: only closing tells the client.
    logger::Debug("Http answer body ended early, left:", left_);
    failed_ = true;
    if (writing_ < 0) Finish(false);
    return;
  }
  unasked_ += static_cast<int64_t>(want - n);
  filled_ = index;
  filled_n_ = n;
  if (writing_ < 0) WriteChunk();
  ReadChunk();
}

void StreamWriter::WriteChunk() {
  const int index = filled_;
  const size_t n = filled_n_;
  filled_ = -1;
  writing_ = index;
  left_ -= static_cast<int64_t>(n);
  link_.deadline->Arm(link_.io_timeout);
  net::async_write(*link_.socket, net::buffer(buf_[index].data(), n),
                   [self = shared_from_this()](error_code ec, size_t) {
                     StreamWriter& s = *self;
                     s.link_.deadline->Disarm();
                     s.writing_ = -1;
                     if (ec || s.failed_) {
                       s.failed_ = true;
                       return s.Finish(false);
                     }
                     // Every byte was asked for and written: no read is left on a worker.
                     if (s.left_ == 0) return s.Finish(true);
                     if (s.filled_ >= 0) s.WriteChunk();
                     s.ReadChunk();
                   });
}

}  // namespace http::detail

#include "server/http/detail/session.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "server/http/detail/head.h"
#include "server/http/detail/strings.h"
#include "server/http/range.h"
#include "server/http/upgrade.h"
#include "server/lib/logger/logger.h"

namespace http::detail {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Reads are slow on Beast 1.74 unless the buffer starts large.
constexpr size_t kBufferReserve = 64 * 1024;
// One chunk of a file read without sendfile.
constexpr size_t kChunk = 256 * 1024;
// One chunk of a streamed answer: a worker fills one while the one before is written.
constexpr size_t kStreamChunk = 1 << 20;
// Bytes one round of sendfile may send before other connections of the thread get a turn.
constexpr int64_t kSendfileRound = 8 << 20;
// Bytes written the ordinary way when sendfile finds the socket full.
constexpr size_t kBridge = 64 * 1024;
// After an answer that leaves part of a request unread, keep reading (and dropping) a while so
// the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 16 << 20;

}  // namespace

bool QuietEnd(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset ||
         ec == net::error::eof || ec == net::error::broken_pipe ||
         ec == bhttp::error::partial_message;
}

namespace {

std::string_view ToStd(beast::string_view v) { return std::string_view(v.data(), v.size()); }

std::string EndpointText(const tcp::endpoint& ep) {
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for now, formatted once a second per thread.
const std::string& DateNow() {
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    cached = FormatHttpDate(now);
    cached_at = now;
  }
  return cached;
}

}  // namespace

Session::Session(tcp::socket socket, ServerState* state)
    : socket_(std::move(socket)), state_(state), executor_(socket_.get_executor()) {
  buffer_.reserve(kBufferReserve);
  beast::error_code ec;
  // Answers are first written straight away, and must not block the thread when the socket is
  // full.
  socket_.non_blocking(true, ec);
  tcp::endpoint ep = socket_.remote_endpoint(ec);
  if (!ec) {
    remote_ = EndpointText(ep);
    peer_ = ep.address().to_string();
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sessions.insert(this);
}

Session::~Session() {
  ReleaseBody();
  EndSending();
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sessions.erase(this);
}

void Session::Arm(std::chrono::milliseconds d) {
  deadline_ns_.store(NowNanos() + std::chrono::nanoseconds(d).count(), std::memory_order_relaxed);
}

void Session::ExpireIfDue(int64_t now_ns) {
  const int64_t due = deadline_ns_.load(std::memory_order_relaxed);
  if (due == 0 || due > now_ns) return;
  // Closing ends the operation that waits (with operation_aborted); the session's own thread
  // checks again, as the operation may have completed meanwhile.
  net::post(executor_, [weak = weak_from_this(), now_ns] {
    auto self = weak.lock();
    if (!self) return;
    const int64_t d = self->deadline_ns_.load(std::memory_order_relaxed);
    if (d != 0 && d <= now_ns) self->DoClose();
  });
}

void Session::Start() {
  net::dispatch(executor_, [self = shared_from_this()] { self->DoReadHeader(); });
}

void Session::Close() {
  net::post(executor_, [self = shared_from_this()] { self->DoClose(); });
}

void Session::DoClose() {
  if (handed_over_) return;  // the stream belongs to the upgraded connection now
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void Session::DoReadHeader() {
  if (state_->stopping) return DoClose();
  ctx_.reset();
  response_.reset();
  linger_ = true;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
  // Never boost::none here: on Beast 1.74 that refuses every body. Handlers set their own limits.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  Arm(state_->options.header_timeout);
  bhttp::async_read_header(socket_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->Disarm();
                             self->OnReadHeader(ec);
                           });
}

void Session::OnReadHeader(beast::error_code ec) {
  if (ec == bhttp::error::header_limit)
    return SendSimple(431, "431 Request Header Fields Too Large");
  if (ec) {
    if (QuietEnd(ec)) return DoClose();
    return SendSimple(400, "400 Bad Request");
  }
  const auto& req = parser_->get();
  Context::Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.proto = req.version() == 11 ? "HTTP/1.1"
                                : "HTTP/" + std::to_string(req.version() / 10) + "." +
                                      std::to_string(req.version() % 10);
  r.headers.reserve(16);
  for (const auto& field : req)
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.remote_addr = remote_;
  body_done_ = parser_->is_done();
  r.has_body = !parser_->is_done();
  if (auto len = parser_->content_length()) r.content_length = static_cast<int64_t>(*len);
  need_continue_ = !body_done_ && req.version() >= 11 &&
                   EqualFold(TrimSpace(ToStd(req[bhttp::field::expect])), "100-continue");
  head_ = req.method() == bhttp::verb::head;
  prebuffered_ = false;
  body_.clear();
  body_off_ = 0;
  ctx_ = std::make_unique<Context>(std::move(r), this, &state_->options.temp_dir);
  match_ = {};
  if (ctx_->valid()) match_ = state_->engine.Route(ctx_->Method(), ctx_->Path());
  if (body_done_) return OnPreread();
  PrereadBody();
}

void Session::RunInline() {
  body_off_ = 0;
  ctx_->set_on_io_thread(true);
  {
    // One write for the request's lines, made before the answer goes out.
    logger::ScopedBatch batch;
    ServeChain();
    // The worker runs the request from the start and logs its lines anew.
    if (ctx_->MovedToWorker()) batch.Discard();
  }
  if (ctx_->MovedToWorker()) {
    // The handler is about to block: run the request again, from the start, on a worker.
    ctx_->Rewind();
    body_off_ = 0;
    state_->pool.Post([self = shared_from_this()] { self->RunHandlers(); });
    return;
  }
  ctx_->ReleaseForm();
  OnHandled();
}

void Session::ServeChain() {
  // Only reached when no recovery step is installed; the thread must survive.
  auto fail = [this](const std::string& what) {
    logger::Error("Http handler failure:", what);
    ctx_->ResetAnswer();
    ctx_->AbortWithStatus(500);
    ctx_->CloseConnection();
  };
  try {
    if (!ctx_->valid()) {
      ctx_->String(400, "400 Bad Request");
      ctx_->CloseConnection();
    } else {
      state_->engine.Serve(*ctx_, match_);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown exception");
  }
}

void Session::RunHandlers() {
  ServeChain();
  // Spill files go now, on this worker, not when the connection next reads.
  ctx_->ReleaseForm();
  net::post(executor_, [self = shared_from_this()] { self->OnHandled(); });
}

void Session::OnHandled() {
  if (state_->stopping) return DoClose();
  EndSending();
  Context& c = *ctx_;
  keep_alive_ = parser_->get().keep_alive() && body_done_ && !c.close_requested();
  switch (c.body_kind()) {
    case Context::BodyKind::kUpgrade: {
      UpgradeHandler handler = std::move(c.upgrade_handler());
      beast::error_code ignored;
      socket_.non_blocking(false, ignored);  // the new owner may write synchronously
      bhttp::request_header<> header = parser_->get().base();
      handed_over_ = true;
      Upgraded up{beast::tcp_stream(std::move(socket_)),
                  bhttp::request<bhttp::empty_body>(std::move(header)), std::move(buffer_),
                  nullptr};
      ctx_.reset();
      try {
        handler(std::move(up));
      } catch (const std::exception& e) {
        logger::Error("Http upgrade failure:", std::string(e.what()));
      }
      return;
    }
    case Context::BodyKind::kBuffer:
      return WriteBuffered();
    case Context::BodyKind::kFile:
    case Context::BodyKind::kStream:
      return WriteHeaderThenBody();
  }
}

template <class Response>
void Session::PrepareHeaders(Response& res, bool keep_alive) {
  res.version(parser_ ? parser_->get().version() : 11);
  res.result(static_cast<unsigned>(ctx_->ResponseStatus()));
  bool has_date = false;
  for (const auto& [name, value] : ctx_->ResponseHeaders()) {
    if (!IsFieldName(name)) continue;
    if (EqualFold(name, "Content-Length") || EqualFold(name, "Connection")) continue;
    has_date = has_date || EqualFold(name, "Date");
    res.insert(name, SafeFieldValue(value));
  }
  if (!has_date) res.set(bhttp::field::date, DateNow());
  res.keep_alive(keep_alive);
}

void Session::WriteBuffered() {
  const int status = ctx_->ResponseStatus();
  const bool no_body = status == 204 || status == 304 || (status >= 100 && status < 200);
  HeadParams p;
  p.version = parser_ ? parser_->get().version() : 11;
  p.status = status;
  p.headers = &ctx_->ResponseHeaders();
  p.keep_alive = keep_alive_;
  p.date = DateNow();
  auto out = std::make_shared<Buffered>();
  if (!no_body) {
    out->body = ctx_->TakeBody();
    p.content_length = out->body.size();
    if (head_) out->body.clear();
  }
  AppendHead(p, &out->head);
  SendBuffered(std::move(out));
}

void Session::SendBuffered(std::shared_ptr<Buffered> out) {
  // Head and body leave in one system call; most answers fit in the socket at once and need
  // no completion to wait for and no timer.
  std::array<iovec, 2> iov{iovec{out->head.data(), out->head.size()},
                           iovec{out->body.data(), out->body.size()}};
  const size_t total = out->head.size() + out->body.size();
  size_t sent = 0;
  for (;;) {
    msghdr msg{};
    size_t first = sent < out->head.size() ? 0 : 1;
    std::array<iovec, 2> left = iov;
    if (first == 0) {
      left[0].iov_base = out->head.data() + sent;
      left[0].iov_len = out->head.size() - sent;
    } else {
      left[1].iov_base = out->body.data() + (sent - out->head.size());
      left[1].iov_len = total - sent;
    }
    msg.msg_iov = left.data() + first;
    msg.msg_iovlen = 2 - first;
    const ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      if (sent == total) return AfterAnswer();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return DoClose();
  }
  // The socket is full: the rest is written when it takes more.
  std::array<net::const_buffer, 2> rest{net::buffer(out->head), net::buffer(out->body)};
  if (sent < out->head.size()) {
    rest[0] += sent;
  } else {
    rest[0] = net::const_buffer();
    rest[1] += sent - out->head.size();
  }
  response_ = out;
  Arm(state_->options.io_timeout);
  net::async_write(socket_, rest, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->Disarm();
    self->response_.reset();
    if (ec) return self->DoClose();
    self->AfterAnswer();
  });
}

void Session::SendWhole(std::shared_ptr<bhttp::response<bhttp::string_body>> res) {
  struct Holder {
    std::shared_ptr<bhttp::response<bhttp::string_body>> res;
    std::optional<bhttp::response_serializer<bhttp::string_body>> sr;
  };
  auto h = std::make_shared<Holder>();
  h->res = std::move(res);
  h->sr.emplace(*h->res);
  // Most answers fit in the socket at once: written now (the socket does not block), they need
  // no completion to wait for and no timer.
  beast::error_code ec;
  while (!ec && !h->sr->is_done()) bhttp::write_some(socket_, *h->sr, ec);
  if (h->sr->is_done()) return AfterAnswer();
  if (ec != net::error::would_block && ec != net::error::try_again) return DoClose();
  response_ = h;
  Arm(state_->options.io_timeout);
  bhttp::async_write(socket_, *h->sr, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->Disarm();
    self->response_.reset();
    if (ec) return self->DoClose();
    self->AfterAnswer();
  });
}

void Session::WriteHeaderThenBody() {
  struct Holder {
    bhttp::response<bhttp::empty_body> res;
    std::optional<bhttp::response_serializer<bhttp::empty_body>> sr;
  };
  auto h = std::make_shared<Holder>();
  PrepareHeaders(h->res, keep_alive_);
  const bool file = ctx_->body_kind() == Context::BodyKind::kFile;
  const int64_t length = file ? ctx_->file_answer().length : ctx_->stream_length();
  h->res.content_length(static_cast<uint64_t>(length));
  h->sr.emplace(h->res);
  body_left_ = head_ ? 0 : length;
  response_ = h;
  Arm(state_->options.io_timeout);
  bhttp::async_write_header(socket_, *h->sr,
                            [self = shared_from_this(), file](beast::error_code ec, size_t) {
                              self->Disarm();
                              if (ec) return self->DoClose();
                              if (self->body_left_ == 0) return self->AfterAnswer();
                              if (file) {
                                self->use_sendfile_ = true;
                                self->sendfile_start_ = self->ctx_->file_answer().offset;
                                return self->SendFileSome();
                              }
                              self->stream_unasked_ = self->body_left_;
                              self->stream_failed_ = false;
                              self->ReadStreamChunk();
                            });
}

void Session::SendFileSome() {
  auto& f = ctx_->file_answer();
  const int sock = socket_.native_handle();
  int64_t sent_now = 0;
  while (body_left_ > 0 && sent_now < kSendfileRound) {
    off_t off = static_cast<off_t>(f.offset);
    const size_t want = static_cast<size_t>(std::min(body_left_, kSendfileRound - sent_now));
    const ssize_t n = ::sendfile(sock, f.fd, &off, want);
    if (n > 0) {
      f.offset += n;
      body_left_ -= n;
      sent_now += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: an ordinary write of a little waits for room (with the connection's
    // time-out), as a bare wait for writability can miss the moment the room came.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteFileChunk(kBridge);
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && f.offset == sendfile_start_) {
      // A file system without sendfile support: read and write it in chunks instead.
      use_sendfile_ = false;
      return WriteFileChunk(kChunk);
    }
    // The file shrank (n == 0) or the connection broke: the promised length cannot be kept.
    logger::Debug("Http file answer ended early, left:", body_left_);
    return DoClose();
  }
  if (body_left_ == 0) return AfterAnswer();
  // Let the thread's other connections have a turn before the next round.
  net::post(executor_, [self = shared_from_this()] { self->SendFileSome(); });
}

void Session::WriteFileChunk(size_t cap) {
  if (chunk_.size() < kChunk) chunk_.resize(kChunk);
  const size_t want = static_cast<size_t>(std::min<int64_t>(std::min(cap, kChunk), body_left_));
  auto& f = ctx_->file_answer();
  const ssize_t n = ::pread(f.fd, chunk_.data(), want, f.offset);
  if (n <= 0) {
    logger::Debug("Http file answer ended early, left:", body_left_);
    return DoClose();
  }
  f.offset += n;
  body_left_ -= n;
  Arm(state_->options.io_timeout);
  net::async_write(socket_, net::buffer(chunk_.data(), static_cast<size_t>(n)),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     self->Disarm();
                     if (ec) return self->DoClose();
                     if (self->body_left_ == 0) return self->AfterAnswer();
                     if (self->use_sendfile_) return self->SendFileSome();
                     self->WriteFileChunk(kChunk);
                   });
}

void Session::ReadStreamChunk() {
  if (stream_reading_ >= 0 || stream_unasked_ == 0 || stream_failed_) return;
  int index = -1;
  for (int i = 0; i < 2 && index < 0; ++i)
    if (i != stream_writing_ && i != stream_filled_) index = i;
  if (index < 0) return;
  std::vector<char>& buf = stream_buf_[index];
  if (buf.size() < kStreamChunk) buf.resize(kStreamChunk);
  const size_t want = static_cast<size_t>(std::min<int64_t>(kStreamChunk, stream_unasked_));
  stream_unasked_ -= static_cast<int64_t>(want);
  stream_reading_ = index;
  // A source may block (decryption, disk): it is read on a worker while the I/O thread writes.
  state_->pool.Post([self = shared_from_this(), index, want, data = buf.data()] {
    size_t n = 0;
    bool ok = false;
    try {
      ok = self->ctx_->stream_source()->Read(data, want, &n) && n <= want;
    } catch (const std::exception& e) {
      logger::Error("Http body source failure:", std::string(e.what()));
    } catch (...) {
    }
    net::post(self->executor_,
              [self, index, want, n, ok] { self->OnStreamChunk(index, want, n, ok); });
  });
}

void Session::OnStreamChunk(int index, size_t want, size_t n, bool ok) {
  stream_reading_ = -1;
  if (stream_failed_) return;  // the connection is already closed
  if (!ok || n == 0 || static_cast<int64_t>(n) > body_left_) {
    // The promised length can no longer be kept: only closing tells the client.
    logger::Debug("Http answer body ended early, left:", body_left_);
    stream_failed_ = true;
    if (stream_writing_ < 0) DoClose();
    return;
  }
  stream_unasked_ += static_cast<int64_t>(want - n);
  stream_filled_ = index;
  stream_filled_n_ = n;
  if (stream_writing_ < 0) WriteStreamChunk();
  ReadStreamChunk();
}

void Session::WriteStreamChunk() {
  const int index = stream_filled_;
  const size_t n = stream_filled_n_;
  stream_filled_ = -1;
  stream_writing_ = index;
  body_left_ -= static_cast<int64_t>(n);
  Arm(state_->options.io_timeout);
  net::async_write(socket_, net::buffer(stream_buf_[index].data(), n),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     Session& s = *self;
                     s.Disarm();
                     s.stream_writing_ = -1;
                     if (ec || s.stream_failed_) {
                       s.stream_failed_ = true;
                       return s.DoClose();
                     }
                     // Every byte was asked for and written: no read is left on a worker.
                     if (s.body_left_ == 0) return s.AfterAnswer();
                     if (s.stream_filled_ >= 0) s.WriteStreamChunk();
                     s.ReadStreamChunk();
                   });
}

void Session::SendSimple(int status, std::string_view text) {
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
  res->version(11);
  res->result(static_cast<unsigned>(status));
  res->set(bhttp::field::content_type, std::string(kMIMEPlain));
  res->set(bhttp::field::date, DateNow());
  res->keep_alive(false);
  res->body() = std::string(text);
  res->prepare_payload();
  keep_alive_ = false;
  body_done_ = false;
  SendWhole(std::move(res));
}

void Session::AfterAnswer() {
  ctx_.reset();  // closes a served file or stream source before the connection idles
  // Streams are rare on a connection; an idle one keeps no megabytes.
  for (auto& buf : stream_buf_) std::vector<char>().swap(buf);
  ReleaseBody();
  if (body_.capacity() > kBufferReserve) std::string().swap(body_);
  if (keep_alive_) return DoReadHeader();
  if (!linger_) return DoClose();
  LingerThenClose();
}

void Session::LingerThenClose() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return DoClose();
  if (chunk_.empty()) chunk_.resize(kChunk);
  Arm(kLingerTime);
  struct Drain {
    std::shared_ptr<Session> self;
    size_t total = 0;
    void operator()(beast::error_code ec, size_t n) {
      total += n;
      if (ec || total >= kLingerBytes) return self->DoClose();
      Session* s = self.get();
      s->socket_.async_read_some(net::buffer(s->chunk_), std::move(*this));
    }
  };
  Drain{shared_from_this()}(beast::error_code{}, 0);
}

}  // namespace http::detail

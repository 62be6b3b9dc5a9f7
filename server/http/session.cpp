#include "server/http/detail/session.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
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
// Bodies go straight into their own buffers; the read buffer holds headers, chunk headers and
// what one read brought beyond them. The parser keeps an unfinished chunk header whole, so a
// chunk extension that never ends would otherwise grow it with every byte the client sends.
constexpr size_t kBufferLimit = 256 * 1024;
// What the drain before a close reads at a time.
constexpr size_t kDrainChunk = 256 * 1024;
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

// Where the I/O thread reads what it drops before a close. One per thread, shared by its
// connections, since nothing read is kept: a zeroed 256 KiB buffer per connection was filled
// (and its pages faulted in) for every answer that closes its connection.
char* DrainBuffer() {
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(kDrainChunk);
  return buffer.get();
}

}  // namespace

Session::Session(tcp::socket socket, ServerState* state)
    : socket_(std::move(socket)), state_(state), executor_(socket_.get_executor()) {
  buffer_.max_size(kBufferLimit);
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

void Session::ExpireIfDue(int64_t now_ns) {
  const int64_t due = deadline_.due();
  if (due == 0 || due > now_ns) return;
  // Closing ends the operation that waits (with operation_aborted); the session's own thread
  // checks again, as the operation may have completed meanwhile.
  net::post(executor_, [weak = weak_from_this(), now_ns] {
    auto self = weak.lock();
    if (!self) return;
    const int64_t d = self->deadline_.due();
    if (d == 0 || d > now_ns) return;
    if (self->deadline_.Expired(self->socket_.native_handle(), NowNanos())) return self->DoClose();
    // A slow reader is still taking bytes: the writer keeps only what it cannot make again.
    if (auto writer = self->writer_.lock()) writer->Stalled();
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
  linger_ = true;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
  // Never boost::none here: on Beast 1.74 that refuses every body. Handlers set their own limits.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  deadline_.Arm(state_->options.header_timeout);
  bhttp::async_read_header(socket_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->deadline_.Disarm();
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
  ctx_ = std::make_unique<Context>(std::move(r), this, &state_->options.temp_dir,
                                   &state_->options.form_spill);
  match_ = {};
  if (ctx_->valid()) match_ = state_->engine.Route(ctx_->Method(), ctx_->Path());
  if (body_done_) return OnPreread();
  if (need_continue_ && match_.bound) {
    // Asked for only once a handler reads, the body would be read on a worker with no deadline
    // for the whole of it, and a client sending a byte now and then would hold that worker.
    return SendContinue([self = shared_from_this()](bool ok) {
      if (!ok) return self->DoClose();
      self->PrereadBody();
    });
  }
  PrereadBody();
}

void Session::RunInline() {
  body_off_ = 0;
  ctx_->set_on_io_thread(true);
  bool moved = false;
  {
    // One write for the request's lines, made once the answer has gone out: the client does not
    // wait for the log file, and its next request may arrive meanwhile.
    logger::ScopedBatch batch;
    ServeChain();
    moved = ctx_->MovedToWorker();
    if (moved) {
      // The worker runs the request from the start and logs its lines anew.
      batch.Discard();
    } else {
      ctx_->ReleaseForm();
      hold_read_ = true;
      OnHandled();
      hold_read_ = false;
    }
  }
  if (moved) {
    // The handler is about to block: run the request again, from the start, on a worker.
    ctx_->Rewind();
    body_off_ = 0;
    state_->pool.Post([self = shared_from_this()] { self->RunHandlers(); });
    return;
  }
  if (read_held_) {
    read_held_ = false;
    AfterAnswer();
  }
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
  Context::Answer answer = ctx_->TakeAnswer();
  keep_alive_ = parser_->get().keep_alive() && body_done_ && !answer.close;
  if (answer.kind == Context::BodyKind::kUpgrade) return HandOver(std::move(answer.upgrade));
  SendAnswer(std::move(answer));
}

void Session::HandOver(UpgradeHandler handler) {
  beast::error_code ignored;
  socket_.non_blocking(false, ignored);  // the new owner may write synchronously
  bhttp::request_header<> header = parser_->get().base();
  handed_over_ = true;
  Upgraded up{beast::tcp_stream(std::move(socket_)),
              bhttp::request<bhttp::empty_body>(std::move(header)), std::move(buffer_), nullptr};
  ctx_.reset();
  try {
    handler(std::move(up));
  } catch (const std::exception& e) {
    logger::Error("Http upgrade failure:", std::string(e.what()));
  }
}

void Session::SendAnswer(Context::Answer answer) {
  HeadParams p;
  p.version = parser_ ? parser_->get().version() : 11;
  p.status = answer.status;
  p.headers = &answer.headers;
  p.keep_alive = keep_alive_;
  p.date = DateNow();
  auto out = std::make_shared<Buffered>();
  std::shared_ptr<BodyWriter> writer;
  if (answer.kind == Context::BodyKind::kBuffer) {
    const int status = answer.status;
    if (status != 204 && status != 304 && (status < 100 || status >= 200)) {
      out->body = std::move(answer.body);
      p.content_length = out->body.size();
      if (head_) out->body.clear();
    }
  } else {
    const bool file = answer.kind == Context::BodyKind::kFile;
    const int64_t length = file ? answer.file.length : answer.stream_length;
    p.content_length = static_cast<uint64_t>(length);
    if (!head_ && length > 0) writer = MakeWriter(&answer, length);
  }
  out->head.reserve(256);  // one allocation for a usual head
  AppendHead(p, &out->head);
  Send(std::move(out), std::move(writer));
}

std::shared_ptr<BodyWriter> Session::MakeWriter(Context::Answer* answer, int64_t length) {
  WriterLink link{&socket_,
                  &deadline_,
                  state_->options.io_timeout,
                  [self = shared_from_this()](bool ok) {
                    self->writer_.reset();
                    if (!ok) return self->DoClose();
                    self->AfterAnswer();
                  },
                  &state_->answer_bytes,
                  static_cast<int64_t>(state_->options.answer_budget)};
  if (answer->kind == Context::BodyKind::kFile) {
    return std::make_shared<FileWriter>(std::move(link), std::move(answer->file));
  }
  return std::make_shared<StreamWriter>(std::move(link), &state_->pool, std::move(answer->source),
                                        length);
}

void Session::Send(std::shared_ptr<Buffered> out, std::shared_ptr<BodyWriter> writer) {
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
      if (sent < total) continue;
      if (writer) return StartWriter(writer);
      return AfterAnswer();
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
  deadline_.ArmSending(state_->options.io_timeout, socket_.native_handle());
  // `out` rides along: the buffers must live until the write completes.
  net::async_write(socket_, rest,
                   [self = shared_from_this(), out, writer](beast::error_code ec, size_t) {
                     self->deadline_.Disarm();
                     if (ec) return self->DoClose();
                     if (writer) return self->StartWriter(writer);
                     self->AfterAnswer();
                   });
}

void Session::StartWriter(const std::shared_ptr<BodyWriter>& writer) {
  writer_ = writer;
  writer->Start();
}

void Session::SendSimple(int status, std::string_view text) {
  keep_alive_ = false;
  body_done_ = false;
  const HeaderList headers = {{"Content-Type", std::string(kMIMEPlain)}};
  HeadParams p;
  p.status = status;
  p.headers = &headers;
  p.keep_alive = false;
  p.date = DateNow();
  p.content_length = text.size();
  auto out = std::make_shared<Buffered>();
  out->body = std::string(text);
  AppendHead(p, &out->head);
  Send(std::move(out), nullptr);
}

void Session::AfterAnswer() {
  if (hold_read_) {
    read_held_ = true;
    return;
  }
  ctx_.reset();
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
  deadline_.Arm(kLingerTime);
  struct Drain {
    std::shared_ptr<Session> self;
    size_t total = 0;
    void operator()(beast::error_code ec, size_t n) {
      total += n;
      if (ec || total >= kLingerBytes) return self->DoClose();
      Session* s = self.get();
      s->socket_.async_read_some(net::buffer(DrainBuffer(), kDrainChunk), std::move(*this));
    }
  };
  Drain{shared_from_this()}(beast::error_code{}, 0);
}

}  // namespace http::detail

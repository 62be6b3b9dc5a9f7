#include "server/http/detail/session.h"

#include <unistd.h>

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
#include <ctime>
#include <future>
#include <limits>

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
// One chunk of a file or streamed answer.
constexpr size_t kChunk = 256 * 1024;
// After an answer that leaves part of a request unread, keep reading (and dropping) a while so
// the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 16 << 20;

bool IsTokenChar(char c) {
  return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// Header values come partly from outside (file names): line breaks would split the answer.
std::string SafeValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

bool QuietEnd(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
         ec == net::error::operation_aborted || ec == net::error::connection_reset ||
         ec == net::error::eof || ec == net::error::broken_pipe ||
         ec == bhttp::error::partial_message;
}

std::string_view ToStd(beast::string_view v) { return std::string_view(v.data(), v.size()); }

std::string EndpointText(const tcp::endpoint& ep) {
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

}  // namespace

struct Session::BodyRead {
  char* buf;
  size_t cap;
  size_t got = 0;
  BodyError error = BodyError::kNone;
  std::promise<void> done;
};

Session::Session(tcp::socket socket, ServerState* state)
    : stream_(std::move(socket)), state_(state) {
  buffer_.reserve(kBufferReserve);
  beast::error_code ec;
  tcp::endpoint ep = stream_.socket().remote_endpoint(ec);
  if (!ec) remote_ = EndpointText(ep);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sessions.insert(this);
}

Session::~Session() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sessions.erase(this);
}

void Session::Start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->DoReadHeader(); });
}

void Session::Close() {
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->DoClose(); });
}

void Session::DoClose() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Session::DoReadHeader() {
  if (state_->stopping) return DoClose();
  ctx_.reset();
  response_.reset();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_->options.header_limit));
  // Never boost::none here: on Beast 1.74 that refuses every body. Handlers set their own limits.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  stream_.expires_after(state_->options.header_timeout);
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, size_t) {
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
  stream_.expires_never();
  const auto& req = parser_->get();
  Context::Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.proto = "HTTP/" + std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
  for (const auto& field : req)
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.remote_addr = remote_;
  body_done_ = parser_->is_done();
  r.has_body = !parser_->is_done();
  if (auto len = parser_->content_length()) r.content_length = static_cast<int64_t>(*len);
  need_continue_ = !body_done_ && req.version() >= 11 &&
                   EqualFold(TrimSpace(ToStd(req[bhttp::field::expect])), "100-continue");
  head_ = req.method() == bhttp::verb::head;
  ctx_ = std::make_unique<Context>(std::move(r), this, &state_->options.temp_dir);
  state_->pool.Post([self = shared_from_this()] { self->RunHandlers(); });
}

void Session::RunHandlers() {
  // Only reached when no recovery step is installed; the worker thread must survive.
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
      state_->engine.ServeContext(*ctx_);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown exception");
  }
  // Spill files go now, on this worker, not when the connection next reads.
  ctx_->ReleaseForm();
  net::post(stream_.get_executor(), [self = shared_from_this()] { self->OnHandled(); });
}

BodyError Session::ReadBodySome(char* buf, size_t cap, size_t* n) {
  *n = 0;
  if (body_done_) return BodyError::kNone;
  auto op = std::make_shared<BodyRead>();
  op->buf = buf;
  op->cap = cap;
  std::future<void> done = op->done.get_future();
  // The read runs on the connection's strand; this worker only waits. Every read ends (time-out,
  // close on shutdown), so the wait does too.
  net::post(stream_.get_executor(),
            [self = shared_from_this(), op] { self->StartBodyRead(op); });
  done.wait();
  *n = op->got;
  return op->error;
}

void Session::StartBodyRead(const std::shared_ptr<BodyRead>& op) {
  if (!need_continue_) return ReadBodyChunk(op);
  // The client waits for this before sending the body; a handler that never reads the body
  // never sends it, and the client sends nothing.
  need_continue_ = false;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  stream_.expires_after(state_->options.io_timeout);
  net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = shared_from_this(), op](beast::error_code ec, size_t) {
                     if (ec) {
                       op->error = BodyError::kIo;
                       return op->done.set_value();
                     }
                     self->ReadBodyChunk(op);
                   });
}

void Session::ReadBodyChunk(const std::shared_ptr<BodyRead>& op) {
  if (parser_->is_done() || op->got == op->cap) {
    body_done_ = parser_->is_done();
    return op->done.set_value();
  }
  auto& body = parser_->get().body();
  body.data = op->buf + op->got;
  body.size = op->cap - op->got;
  body.more = true;
  stream_.expires_after(state_->options.io_timeout);
  bhttp::async_read_some(
      stream_, buffer_, *parser_, [self = shared_from_this(), op](beast::error_code ec, size_t) {
        const size_t asked = op->cap - op->got;
        op->got += asked - self->parser_->get().body().size;
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
          op->error = QuietEnd(ec) ? BodyError::kIo : BodyError::kMalformed;
          return op->done.set_value();
        }
        self->ReadBodyChunk(op);
      });
}

void Session::OnHandled() {
  if (state_->stopping) return DoClose();
  Context& c = *ctx_;
  keep_alive_ = parser_->get().keep_alive() && body_done_ && !c.close_requested();
  switch (c.body_kind()) {
    case Context::BodyKind::kUpgrade: {
      UpgradeHandler handler = std::move(c.upgrade_handler());
      bhttp::request_header<> header = parser_->get().base();
      Upgraded up{std::move(stream_), bhttp::request<bhttp::empty_body>(std::move(header)),
                  std::move(buffer_), nullptr};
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
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) continue;
    if (EqualFold(name, "Content-Length") || EqualFold(name, "Connection")) continue;
    has_date = has_date || EqualFold(name, "Date");
    res.insert(name, SafeValue(value));
  }
  if (!has_date) res.set(bhttp::field::date, FormatHttpDate(std::time(nullptr)));
  res.keep_alive(keep_alive);
}

void Session::WriteBuffered() {
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
  PrepareHeaders(*res, keep_alive_);
  const int status = ctx_->ResponseStatus();
  const bool no_body = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!no_body) {
    std::string body = ctx_->TakeBody();
    res->content_length(body.size());
    if (!head_) res->body() = std::move(body);
  }
  SendWhole(std::move(res));
}

void Session::SendWhole(std::shared_ptr<bhttp::response<bhttp::string_body>> res) {
  response_ = res;
  stream_.expires_after(state_->options.io_timeout);
  bhttp::async_write(stream_, *res, [self = shared_from_this()](beast::error_code ec, size_t) {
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
  stream_.expires_after(state_->options.io_timeout);
  bhttp::async_write_header(stream_, *h->sr,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->DoClose();
                              self->PumpBody();
                            });
}

void Session::PumpBody() {
  if (body_left_ == 0) {
    response_.reset();
    return AfterAnswer();
  }
  if (chunk_.empty()) chunk_.resize(kChunk);
  const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, body_left_));
  if (ctx_->body_kind() == Context::BodyKind::kFile) {
    auto& f = ctx_->file_answer();
    ssize_t n = ::pread(f.fd, chunk_.data(), want, f.offset);
    if (n > 0) f.offset += n;
    return OnBodyChunk(n > 0 ? static_cast<size_t>(n) : 0, n > 0);
  }
  // A streamed source may block (decryption, disk): read it on a worker.
  state_->pool.Post([self = shared_from_this(), want] {
    size_t n = 0;
    bool ok = false;
    try {
      ok = self->ctx_->stream_source()->Read(self->chunk_.data(), want, &n) && n <= want;
    } catch (const std::exception& e) {
      logger::Error("Http body source failure:", std::string(e.what()));
    } catch (...) {
    }
    net::post(self->stream_.get_executor(), [self, n, ok] { self->OnBodyChunk(n, ok); });
  });
}

void Session::OnBodyChunk(size_t n, bool ok) {
  if (!ok || n == 0) {
    // The promised length can no longer be kept: only closing tells the client.
    logger::Debug("Http answer body ended early, left:", body_left_);
    return DoClose();
  }
  body_left_ -= static_cast<int64_t>(n);
  stream_.expires_after(state_->options.io_timeout);
  net::async_write(stream_, net::buffer(chunk_.data(), n),
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (ec) return self->DoClose();
                     self->PumpBody();
                   });
}

void Session::SendSimple(int status, std::string_view text) {
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
  res->version(11);
  res->result(static_cast<unsigned>(status));
  res->set(bhttp::field::content_type, std::string(kMIMEPlain));
  res->set(bhttp::field::date, FormatHttpDate(std::time(nullptr)));
  res->keep_alive(false);
  res->body() = std::string(text);
  res->prepare_payload();
  keep_alive_ = false;
  body_done_ = false;
  SendWhole(std::move(res));
}

void Session::AfterAnswer() {
  ctx_.reset();  // closes a served file or stream source before the connection idles
  if (keep_alive_) return DoReadHeader();
  LingerThenClose();
}

void Session::LingerThenClose() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return DoClose();
  if (chunk_.empty()) chunk_.resize(kChunk);
  stream_.expires_after(kLingerTime);
  struct Drain {
    std::shared_ptr<Session> self;
    size_t total = 0;
    void operator()(beast::error_code ec, size_t n) {
      total += n;
      if (ec || total >= kLingerBytes) return self->DoClose();
      Session* s = self.get();
      s->stream_.async_read_some(net::buffer(s->chunk_), std::move(*this));
    }
  };
  Drain{shared_from_this()}(beast::error_code{}, 0);
}

}  // namespace http::detail

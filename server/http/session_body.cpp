// The request body side of a connection: what is read on the I/O thread before the handlers
// run, the limits on it, and the reads a worker asks for afterwards.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "server/http/detail/session.h"
#include "server/http/form.h"
#include "server/lib/logger/logger.h"

namespace http::detail {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace net = boost::asio;

namespace {

// Multipart bodies up to this are read whole before the handlers; larger ones are uploads that
// stream into files. Kept small: an upload part cut off mid-body must still reach its handler,
// which keeps the bytes that came so the client can resume from there.
constexpr size_t kWholeForm = 64 * 1024;
// Of a larger body that is no form, this much must have come before a worker takes it: a client
// that never gets this far costs no worker.
constexpr size_t kStreamPrefix = 64 * 1024;
// Of a larger form, the fields ahead of its first file part (the session among them) must have
// come before a worker takes it, up to this much: a client that sends a little and then trickles
// would otherwise hold a worker for as long as it keeps the fields coming.
constexpr size_t kFieldsPrefix = 1 << 20;
// The first allocation for a body; it doubles from there up to what the body declares.
constexpr size_t kFirstBodyBuffer = 16 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

struct Session::BodyRead {
  char* buf;
  size_t cap;
  size_t got = 0;
  BodyError error = BodyError::kNone;
  bool abandoned = false;  // I/O thread: end at the next step
  std::promise<void> done;
  std::future<void> ready = done.get_future();  // the handler's thread's side
};

size_t Session::PrereadWant() {
  auto len = parser_->content_length();
  // A body the client sends only once asked, to a request no route takes, is never asked for.
  if (need_continue_) return 0;
  // A chunked one has no length to trust: its first bytes come under the whole-body deadline
  // like those of a large declared one; a byte now and then must not hold a worker.
  if (!len) return kStreamPrefix;
  if (!ctx_->ContentTypeIs("multipart/form-data"))
    return *len <= kDefaultBodyLimit ? static_cast<size_t>(*len) : kStreamPrefix;
  if (*len <= kWholeForm) return static_cast<size_t>(*len);
  std::string boundary;
  if (!MultipartBoundary(ctx_->GetHeader("Content-Type"), &boundary)) return kStreamPrefix;
  field_scan_ = std::make_unique<FieldScan>(boundary);
  scanned_ = 0;
  return std::min(static_cast<size_t>(*len), kFieldsPrefix);
}

bool Session::FieldsRead() {
  if (!field_scan_) return false;
  const std::string_view fresh(body_.data() + scanned_, body_off_ - scanned_);
  scanned_ = body_off_;
  return field_scan_->Feed(fresh);
}

void Session::PrereadBody() {
  field_scan_.reset();
  preread_want_ = PrereadWant();
  preread_due_ns_ = 0;
  if (preread_want_ == 0) return OnPreread();
  PrereadSome();
}

void Session::SendContinue(std::function<void(bool)> then) {
  need_continue_ = false;
  deadline_.Arm(state_->options.io_timeout);
  net::async_write(
      socket_, net::buffer(kContinue.data(), kContinue.size()),
      [self = shared_from_this(), then = std::move(then)](beast::error_code ec, size_t) {
        self->deadline_.Disarm();
        then(!ec);
      });
}

void Session::PrereadSome() {
  // A small body mostly came with its header: taken from the buffer here, it needs no round
  // through the reactor.
  while (!parser_->is_done() && body_off_ < preread_want_) {
    // A form's file bytes stay in the read buffer for the handlers: holding them here would only
    // take room from the body budget.
    if (FieldsRead()) return OnPreread();
    if (body_off_ == body_.size() && !GrowBody()) return Refuse("body budget");
    auto& body = parser_->get().body();
    body.data = body_.data() + body_off_;
    body.size = body_.size() - body_off_;
    body.more = true;
    if (buffer_.size() == 0) break;
    beast::error_code ec;
    const size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    body_off_ = body_.size() - body.size;
    if (ec == bhttp::error::need_buffer || ec == bhttp::error::need_more) ec = {};
    if (ec) return DoClose();
    if (used == 0) break;
  }
  if (parser_->is_done() || body_off_ >= preread_want_ || FieldsRead()) return OnPreread();
  if (!sending_ && !BeginSending()) return Refuse("senders per address");
  if (preread_due_ns_ == 0) {
    const auto& o = state_->options;
    const int64_t allowance = static_cast<int64_t>(preread_want_ / kMinBodyRate) * 1'000'000'000;
    preread_due_ns_ = NowNanos() + std::chrono::nanoseconds(o.body_timeout).count() + allowance;
  }
  deadline_.ArmAt(preread_due_ns_);
  bhttp::async_read_some(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                           Session& s = *self;
                           s.deadline_.Disarm();
                           s.body_off_ = s.body_.size() - s.parser_->get().body().size;
                           if (ec == bhttp::error::need_buffer) ec = {};
                           if (ec) return s.DoClose();
                           s.PrereadSome();
                         });
}

void Session::OnPreread() {
  field_scan_.reset();
  body_done_ = parser_->is_done();
  body_.resize(body_off_);
  body_off_ = 0;
  prebuffered_ = body_done_;
  if (body_done_) {
    EndSending();
  } else if (!sending_ && !BeginSending()) {
    // The rest streams on a worker: it still counts among the peer's senders.
    return Refuse("senders per address");
  }
  if (prebuffered_ && match_.chain && match_.dispatch == Dispatch::kInline &&
      body_.size() <= kInlineBodyLimit) {
    return RunInline();
  }
  state_->pool.Post([self = shared_from_this()] { self->RunHandlers(); });
}

bool Session::GrowBody() {
  const size_t next = std::min(preread_want_, std::max(kFirstBodyBuffer, body_.size() * 2));
  const auto more = static_cast<int64_t>(next - body_.size());
  const auto budget = static_cast<int64_t>(state_->options.body_budget);
  // The first buffer always fits, so that small requests are answered while large bodies
  // hold the budget; their number is bounded by the connections.
  const bool counted = next > kFirstBodyBuffer;
  // Read before the handlers, so before any sender is known: in the share of those not known.
  BodyBudget& b = state_->body;
  const int64_t all = b.held.fetch_add(more, std::memory_order_relaxed) + more;
  const int64_t anonymous = b.anonymous.fetch_add(more, std::memory_order_relaxed) + more;
  if ((all > budget || anonymous > MemoryCharge::AnonymousLimit(budget)) && counted) {
    b.held.fetch_sub(more, std::memory_order_relaxed);
    b.anonymous.fetch_sub(more, std::memory_order_relaxed);
    return false;
  }
  body_charged_ += more;
  body_.resize(next);
  return true;
}

void Session::ReleaseBody() {
  if (body_charged_ == 0) return;
  state_->body.held.fetch_sub(body_charged_, std::memory_order_relaxed);
  state_->body.anonymous.fetch_sub(body_charged_, std::memory_order_relaxed);
  body_charged_ = 0;
}

MemoryCharge Session::ChargeBody() {
  return MemoryCharge(&state_->body, static_cast<int64_t>(state_->options.body_budget));
}

bool Session::BeginSending() {
  std::lock_guard<std::mutex> lock(state_->sending_mutex);
  unsigned& n = state_->sending[peer_];
  if (n >= state_->options.sending_per_address) {
    if (n == 0) state_->sending.erase(peer_);
    return false;
  }
  ++n;
  sending_ = true;
  return true;
}

void Session::EndSending() {
  if (!sending_) return;
  sending_ = false;
  std::lock_guard<std::mutex> lock(state_->sending_mutex);
  auto it = state_->sending.find(peer_);
  if (it != state_->sending.end() && --it->second == 0) state_->sending.erase(it);
}

void Session::Refuse(std::string_view why) {
  logger::Warn("Http request refused, server busy:", std::string(why), remote_);
  EndSending();
  linger_ = false;  // reading on is what the server has no room for
  SendSimple(503, "503 Service Unavailable");
}

bool Session::BodyDone() const {
  if (prebuffered_) return body_off_ == body_.size();
  return body_off_ == body_.size() && body_done_.load();
}

BodyError Session::ReadBodySome(char* buf, size_t cap, size_t* n) {
  StartBodyRead(buf, cap);
  return FinishBodyRead(n);
}

void Session::StartBodyRead(char* buf, size_t cap) {
  auto op = std::make_shared<BodyRead>();
  op->buf = buf;
  op->cap = cap;
  started_ = op;
  if (body_off_ < body_.size() || prebuffered_) {
    op->got = std::min(cap, body_.size() - body_off_);
    std::memcpy(buf, body_.data() + body_off_, op->got);
    body_off_ += op->got;
    return op->done.set_value();
  }
  if (body_done_) return op->done.set_value();
  // The read runs on the connection's I/O thread; this worker waits in FinishBodyRead. Every
  // read ends (time-out, close on shutdown), so the wait does too.
  net::post(executor_, [self = shared_from_this(), op] { self->BeginBodyRead(op); });
}

BodyError Session::FinishBodyRead(size_t* n) {
  *n = 0;
  const std::shared_ptr<BodyRead> op = std::move(started_);
  if (!op) return BodyError::kNone;
  op->ready.wait();
  *n = op->got;
  return op->error;
}

void Session::AbandonBodyRead() {
  const std::shared_ptr<BodyRead> op = std::move(started_);
  if (!op) return;
  // A client that has stopped sending must not hold this worker until the read times out.
  if (op->ready.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    net::post(executor_, [self = shared_from_this(), op] {
      op->abandoned = true;
      beast::error_code ignored;
      if (self->reading_ == op.get()) self->socket_.cancel(ignored);
    });
  }
  op->ready.wait();
}

void Session::BeginBodyRead(const std::shared_ptr<BodyRead>& op) {
  if (!need_continue_ || op->abandoned) return ReadBodyChunk(op);
  // Only a request no route takes gets here still waiting: asked for when a handler reads it.
  SendContinue([self = shared_from_this(), op](bool ok) {
    if (ok) return self->ReadBodyChunk(op);
    op->error = BodyError::kIo;
    op->done.set_value();
  });
}

void Session::ReadBodyChunk(const std::shared_ptr<BodyRead>& op) {
  if (parser_->is_done() || op->got == op->cap || op->abandoned) {
    body_done_ = parser_->is_done();
    if (body_done_) EndSending();
    return op->done.set_value();
  }
  auto& body = parser_->get().body();
  body.data = op->buf + op->got;
  body.size = op->cap - op->got;
  body.more = true;
  deadline_.Arm(state_->options.io_timeout);
  reading_ = op.get();
  bhttp::async_read_some(
      socket_, buffer_, *parser_, [self = shared_from_this(), op](beast::error_code ec, size_t) {
        self->reading_ = nullptr;
        self->deadline_.Disarm();  // the handler may take its time with the chunk
        const size_t asked = op->cap - op->got;
        op->got += asked - self->parser_->get().body().size;
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
          // A read begun after shutdown closed the socket fails with bad_descriptor: that is
          // the connection's end too, not a broken body.
          const bool ended = QuietEnd(ec) || !self->socket_.is_open();
          op->error = ended ? BodyError::kIo : BodyError::kMalformed;
          return op->done.set_value();
        }
        self->ReadBodyChunk(op);
      });
}

}  // namespace http::detail

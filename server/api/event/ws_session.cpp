#include "server/api/event/ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <string_view>
#include <utility>

#include "server/http/detail/tcp_progress.h"
#include "server/lib/logger/logger.h"

namespace api::event {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using service::event::EventText;
using service::event::NotifyQueue;

namespace {

std::string TimeoutText() { return beast::error_code(beast::error::timeout).message(); }

// A key is 16 bytes in base64: 22 characters of the alphabet and "==".
bool ValidKey(beast::string_view key) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22))
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

WsSession::WsSession(http::Upgraded&& up, std::unique_ptr<Registration> reg, std::string prefix,
                     const WsOptions& options)
    : ws_(std::move(up.stream)),
      request_(std::move(up.request)),
      end_(std::move(up.end)),
      reg_(std::move(reg)),
      prefix_(std::move(prefix)),
      options_(options),
      read_timer_(ws_.get_executor()),
      write_timer_(ws_.get_executor()),
      ping_timer_(ws_.get_executor()) {
  // up.buffer is left behind: a client sends no frame before the handshake's answer.
}

WsSession::~WsSession() {
  // Also reached when the server stops with the subscription open.
  reg_->Drop();
}

void WsSession::Run() {
  ws_.read_message_max(options_.max_message);
  // One event, one frame: clients read whole frames.
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::decorator(
      [this](websocket::response_type& res) { handshake_status_ = res.result_int(); }));
  // Only pongs prove the client still reads; data frames do not renew the deadline.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong && !reader_done_) ArmReadDeadline();
  });
  // The WebSocket layer only checks that a key is there and not too long; without one it
  // refuses the handshake with its own answer, as a malformed key must be.
  if (!ValidKey(request_[beast::http::field::sec_websocket_key]))
    request_.erase(beast::http::field::sec_websocket_key);
  ws_.async_accept(request_,
                   [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
}

void WsSession::OnAccept(beast::error_code ec) {
  if (ec) {
    // The WebSocket layer has answered the request with its own error status.
    logger::Debug("Websocket conn error:", ec.message());
    if (end_) end_->status = handshake_status_ != 0 ? handshake_status_ : 400;
    reg_->Drop();
    CloseSocket();
    return;
  }
  std::weak_ptr<WsSession> weak = weak_from_this();
  reg_->sub().Notify.SetWaker([weak] {
    // Runs on the hub's thread: the writer itself runs on the connection's strand.
    if (auto self = weak.lock()) net::post(self->ws_.get_executor(), [self] { self->WritePump(); });
  });
  http::detail::BytesAcked(beast::get_lowest_layer(ws_).socket().native_handle(), &acked_seen_);
  ArmReadDeadline();
  ping_timer_.expires_after(options_.ping_period);
  ping_timer_.async_wait([self = shared_from_this()](beast::error_code e) { self->OnTick(e); });
  ReadPump();
  WritePump();  // events queued while the handshake ran
}

// --- Reader ---

void WsSession::ReadPump() {
  ws_.async_read(read_buffer_,
                 [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void WsSession::OnRead(beast::error_code ec) {
  if (ec) return EndRead(read_timed_out_ ? TimeoutText() : ec.message());
  if (ws_.got_binary()) return EndRead("binary messages are not accepted");
  const std::string text = beast::buffers_to_string(read_buffer_.data());
  read_buffer_.consume(read_buffer_.size());
  logger::Debug("[Websocket]", "Read message from client:", reg_->sub().String(), " | ", text);
  ReadPump();
}

void WsSession::EndRead(const std::string& why) {
  reader_done_ = true;
  logger::Error("[Websocket]", "Read message from client error:", why);
  read_timer_.cancel();
  CloseSocket();
  reg_->Drop();  // closes the queue, which ends the writer
  logger::Debug("%s %s %s %s %d", prefix_, "Event subscriber exit:", reg_->sub().String(), " | ",
                reg_->hub()->Count());
}

void WsSession::ArmReadDeadline() {
  read_timer_.expires_after(options_.pong_wait);
  read_timer_.async_wait(
      [self = shared_from_this()](beast::error_code ec) { self->OnReadDeadline(ec); });
}

void WsSession::OnReadDeadline(beast::error_code ec) {
  // A wait that a pong replaced may still arrive here; only the current expiry counts.
  if (ec || reader_done_ || read_timer_.expiry() > Timer::clock_type::now()) return;
  if (ReadingTowardsPing()) return ArmReadDeadline();
  read_timed_out_ = true;
  CloseSocket();
}

// A client that reads answers a ping once it has read the frames sent before it, which a slow
// reader takes a while to do: while the last ping is still behind frames that the client has not
// taken, and it takes more of them, its answer is on the way. The look after the one that found
// the ping not yet taken is its last grace: only the client's own buffer may still be ahead of
// it. A client that takes every ping at once and never answers gets none.
bool WsSession::ReadingTowardsPing() {
  uint64_t acked = 0;
  if (!ping_writing_ && ping_end_ == 0) return false;  // no ping went out: nothing to answer
  if (!http::detail::BytesAcked(beast::get_lowest_layer(ws_).socket().native_handle(), &acked))
    return false;
  const bool progressed = acked > acked_seen_;
  const bool behind = ping_writing_ || acked < ping_end_;
  // kWriting: the ping was still being handed to the socket; ping_end_ is its end since.
  constexpr uint64_t kWriting = UINT64_MAX;
  const bool was_behind =
      behind_ping_ != 0 && (behind_ping_ == ping_end_ || behind_ping_ == kWriting);
  acked_seen_ = acked;
  behind_ping_ = !behind ? 0 : ping_writing_ ? kWriting : ping_end_;
  return progressed && (behind || was_behind);
}

// --- Writer ---

void WsSession::WritePump() {
  if (writer_done_) return;
  // A subscriber the hub dropped while a frame is stuck in the socket ends now, not at the
  // write deadline.
  if (busy_) {
    if (reg_->sub().Notify.closed()) StopWriter();
    return;
  }
  if (reader_done_) return StopWriter();
  if (ping_due_) {
    ping_due_ = false;
    return SendPing();
  }
  EventText text;
  switch (reg_->sub().Notify.TryPop(&text)) {
    case NotifyQueue::Pop::kText:
      return SendText(std::move(text));
    case NotifyQueue::Pop::kEmpty:
      return;
    case NotifyQueue::Pop::kClosed:
      return StopWriter();
  }
}

void WsSession::SendText(EventText text) {
  busy_ = true;
  sending_ = std::move(text);
  write_timer_.expires_after(options_.write_wait);
  write_timer_.async_wait(
      [self = shared_from_this()](beast::error_code ec) { self->OnWriteDeadline(ec); });
  ws_.text(true);
  ws_.async_write(
      net::buffer(*sending_),
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnSent(ec, false); });
}

void WsSession::SendPing() {
  busy_ = true;
  ping_writing_ = true;
  write_timer_.expires_after(options_.write_wait);
  write_timer_.async_wait(
      [self = shared_from_this()](beast::error_code ec) { self->OnWriteDeadline(ec); });
  ws_.async_ping({}, [self = shared_from_this()](beast::error_code ec) { self->OnSent(ec, true); });
}

void WsSession::OnSent(beast::error_code ec, bool ping) {
  busy_ = false;
  if (ping) {
    ping_writing_ = false;
    uint64_t written = 0;
    if (!ec &&
        http::detail::BytesWritten(beast::get_lowest_layer(ws_).socket().native_handle(), &written))
      ping_end_ = written;
  }
  sending_.reset();
  write_timer_.cancel();
  if (ec) {
    // A failed ping ends the writer silently; once the reader has ended, or the deadline has
    // been logged, failures are expected.
    if (!ping && !reader_done_ && !write_timed_out_) {
      logger::Error("[Websocket]", "Write message to client error:", ec.message());
    }
    return StopWriter();
  }
  WritePump();
}

void WsSession::OnWriteDeadline(beast::error_code ec) {
  if (ec || !busy_ || write_timer_.expiry() > Timer::clock_type::now()) return;
  write_timed_out_ = true;
  // Logged here: once the socket is closed, the reader may see the end before the writer does.
  if (sending_) logger::Error("[Websocket]", "Write message to client error:", TimeoutText());
  CloseSocket();
}

void WsSession::OnTick(beast::error_code ec) {
  if (ec || writer_done_) return;
  ping_due_ = true;
  ping_timer_.expires_at(ping_timer_.expiry() + options_.ping_period);
  ping_timer_.async_wait([self = shared_from_this()](beast::error_code e) { self->OnTick(e); });
  WritePump();
}

void WsSession::StopWriter() {
  if (writer_done_) return;
  writer_done_ = true;
  ping_timer_.cancel();
  write_timer_.cancel();
  CloseSocket();  // ends the reader, and through it the subscription
}

void WsSession::CloseSocket() {
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  if (!socket.is_open()) return;
  socket.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace api::event

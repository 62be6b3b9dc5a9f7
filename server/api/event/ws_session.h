// One open subscription: the WebSocket handshake on a connection handed over by the HTTP side,
// then a reader (ReadPump) and a writer (WritePump) on the connection's strand. The reader only
// logs what the client sends; pongs renew its deadline. The writer sends the texts the hub queues
// for the subscriber and a ping every period, each frame under a deadline. When the reader ends,
// the subscriber is removed, which closes its queue and ends the writer; when the writer fails,
// it closes the connection, which ends the reader.
#ifndef SERVER_API_EVENT_WS_SESSION_H_
#define SERVER_API_EVENT_WS_SESSION_H_

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <string>

#include "server/api/event/event.h"
#include "server/http/upgrade.h"
#include "server/service/event/subscriber.h"

namespace api::event {

// A subscriber's place in the hub; removes it when dropped, unless removed before.
class Registration {
 public:
  Registration(service::event::Hub* hub, std::shared_ptr<service::event::Subscriber> sub)
      : hub_(hub), sub_(std::move(sub)) {}
  ~Registration() { Drop(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void Drop() {
    if (!dropped_) hub_->Unsubscribe(sub_->ID);
    dropped_ = true;
  }
  service::event::Hub* hub() const { return hub_; }
  service::event::Subscriber& sub() const { return *sub_; }

 private:
  service::event::Hub* hub_;
  std::shared_ptr<service::event::Subscriber> sub_;
  bool dropped_ = false;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(http::Upgraded&& up, std::unique_ptr<Registration> reg, std::string prefix,
            const WsOptions& options);
  ~WsSession();

  // Starts the handshake; call on the connection's strand (where the upgrade handler runs).
  void Run();

 private:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using Timer = boost::asio::steady_timer;

  void OnAccept(boost::beast::error_code ec);

  void ReadPump();
  void OnRead(boost::beast::error_code ec);
  void EndRead(const std::string& why);
  void ArmReadDeadline();
  void OnReadDeadline(boost::beast::error_code ec);
  bool ReadingTowardsPing();

  void WritePump();
  void SendText(service::event::EventText text);
  void SendPing();
  void OnSent(boost::beast::error_code ec, bool ping);
  void OnWriteDeadline(boost::beast::error_code ec);
  void OnTick(boost::beast::error_code ec);
  void StopWriter();

  void CloseSocket();

  Stream ws_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  std::shared_ptr<http::UpgradeEnd> end_;
  std::unique_ptr<Registration> reg_;
  const std::string prefix_;
  const WsOptions options_;

  // Everything below is used on the strand only.
  boost::beast::flat_buffer read_buffer_;
  Timer read_timer_;   // no pong for pong_wait: the connection is closed
  Timer write_timer_;  // a frame not sent within write_wait: the connection is closed
  Timer ping_timer_;
  service::event::EventText sending_;  // the text being written, kept alive for the write
  bool busy_ = false;                  // a text or ping is being sent
  bool ping_due_ = false;
  bool ping_writing_ = false;  // a ping is being handed to the socket
  uint64_t ping_end_ = 0;      // bytes written up to the end of the last ping sent, 0: none yet
  uint64_t acked_seen_ = 0;    // bytes the client had acknowledged at the last look
  uint64_t behind_ping_ = 0;   // ping_end_ of a ping that the last look found not yet taken
  bool read_timed_out_ = false;
  bool write_timed_out_ = false;
  bool reader_done_ = false;
  bool writer_done_ = false;
  int handshake_status_ = 0;
};

}  // namespace api::event

#endif  // SERVER_API_EVENT_WS_SESSION_H_

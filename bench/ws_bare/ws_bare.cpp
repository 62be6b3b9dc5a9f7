// The reference for bench_ws_fanout: a bare Beast broadcaster with no hub, session or JSON. A GET
// with a WebSocket upgrade (any path) subscribes; a POST (any path) sends its body as one text
// frame to every subscriber and answers 200. One io_context on as many threads as CPUs and a
// strand per connection, as brevane runs.
//
//   bench_ws_bare [port, default 0 = any]   prints {"port":N} and serves until stdin closes
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

using Frame = std::shared_ptr<const std::string>;

class Subscriber;

// The set holds raw pointers, so being listed keeps no subscriber alive; each one takes itself out
// in its destructor.
struct State {
  std::mutex mutex;
  std::unordered_set<Subscriber*> subs;  // guarded by mutex
  void Broadcast(const Frame& frame);
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  Subscriber(beast::tcp_stream&& stream, State* state) : ws_(std::move(stream)), state_(state) {}
  // Runs when the last pending handler lets go of its shared_ptr. If the handshake failed, the
  // pointer was never inserted and erase does nothing.
  ~Subscriber() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->subs.erase(this);
  }

  void Run(http::request<http::string_body> req) {
    // With automatic fragmentation on, Beast would split a message larger than its write buffer
    // into several frames.
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      {
        // Registered only once the handshake is done, so no broadcast can start a write on a
        // stream that is still being accepted.
        std::lock_guard<std::mutex> lock(self->state_->mutex);
        self->state_->subs.insert(self.get());
      }
      self->Read();
    });
  }

  // Callable from any thread: the post moves the work to the connection's strand. A frame stays at
  // the front of queue_ while it is written, so size 1 after the push means no write was running.
  // With A then B sent quickly, A makes size 1 and starts Write, B makes size 2 and waits, and A's
  // completion pops A and writes B. Beast allows one outstanding write per stream.
  void Send(const Frame& frame) {
    net::post(ws_.get_executor(), [self = shared_from_this(), frame] {
      self->queue_.push_back(frame);
      if (self->queue_.size() == 1) self->Write();
    });
  }

 private:
  // Incoming messages are thrown away, but a read must stay pending for Beast to handle pings and
  // close frames. It also holds the reference that keeps an idle subscriber alive.
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }
  void Write() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return;
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->Write();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  State* state_;
  beast::flat_buffer buffer_;
  std::deque<Frame> queue_;  // on the strand only
};

// A listed pointer cannot be freed during the copy, because the destructor needs the same mutex;
// one already being destroyed yields an expired weak_ptr and is skipped. Sending must wait until
// the lock is released: s may turn out to be the last reference, and its destructor would then
// lock the mutex again.
void State::Broadcast(const Frame& frame) {
  // Hold weak references only while sending, outside the lock.
  std::vector<std::weak_ptr<Subscriber>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex);
    targets.reserve(subs.size());
    for (Subscriber* s : subs) targets.push_back(s->weak_from_this());
  }
  for (auto& w : targets)
    if (auto s = w.lock()) s->Send(frame);
}

class HttpConn : public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(tcp::socket socket, State* state) : stream_(std::move(socket)), state_(state) {
    buffer_.reserve(64 * 1024);
  }
  void Read() {
    // req_ is reused across keep-alive requests, so each read starts from an empty message.
    // buffer_ is kept, as it may already hold bytes of the next request.
    req_ = {};
    http::async_read(stream_, buffer_, req_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return;
                       self->OnRequest();
                     });
  }

 private:
  void OnRequest() {
    if (websocket::is_upgrade(req_)) {
      // The stream moves to the subscriber along with its strand. No further read is started here,
      // so this object goes away once the current handler returns.
      std::make_shared<Subscriber>(std::move(stream_), state_)->Run(std::move(req_));
      return;
    }
    // All subscribers share this one string. The 200 follows once the frames are posted, without
    // waiting for their delivery.
    state_->Broadcast(std::make_shared<const std::string>(std::move(req_.body())));
    // The write is asynchronous, so the handler holds res until it completes.
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->body() = R"({"result":true,"data":{}})";
    res->keep_alive(req_.keep_alive());
    res->prepare_payload();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t) {
                        if (!ec && res->keep_alive()) self->Read();
                      });
  }

  beast::tcp_stream stream_;
  State* state_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
};

void Accept(tcp::acceptor& acceptor, net::io_context& ioc, State* state) {
  // The new socket takes the strand as its executor, so its completion handlers never overlap even
  // though several threads run ioc.
  acceptor.async_accept(net::make_strand(ioc),
                        [&acceptor, &ioc, state](beast::error_code ec, tcp::socket socket) {
                          if (!ec) {
                            socket.set_option(tcp::no_delay(true), ec);
                            std::make_shared<HttpConn>(std::move(socket), state)->Read();
                          }
                          // Re-armed after a failed accept too, so one error does not end the
                          // loop.
                          if (acceptor.is_open()) Accept(acceptor, ioc, state);
                        });
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::stoi(argv[1])) : 0;
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  net::io_context ioc(static_cast<int>(threads));
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  State state;
  // Queued before the threads start, since run() returns at once when there is no work.
  Accept(acceptor, ioc, &state);
  // Read back from the acceptor, which knows the real port when 0 was asked for.
  std::printf("{\"port\":%u}\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  ioc.stop();
  for (auto& t : pool) t.join();
  return 0;
}

// One HTTP connection: reads requests on its I/O thread, runs the handlers (on the worker pool,
// or on that thread itself for inline routes) and writes the answers back, with limits and
// time-outs on every step.
#ifndef SERVER_HTTP_DETAIL_SESSION_H_
#define SERVER_HTTP_DETAIL_SESSION_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/http/context.h"
#include "server/http/detail/field_scan.h"
#include "server/http/detail/worker_pool.h"
#include "server/http/engine.h"

namespace http::detail {

class Session;

// The steady clock in nanoseconds, for deadlines.
inline int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A read or write that ended because the peer went away or time ran out, not a fault.
bool QuietEnd(const boost::beast::error_code& ec);

// What the listener and every connection share.
struct ServerState {
  ServerState(const Engine& e, Options o)
      : engine(e), options(std::move(o)), pool(options.min_workers, options.max_workers) {}

  const Engine& engine;
  const Options options;
  WorkerPool pool;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::unordered_set<Session*> sessions;  // guarded by mutex: live connections, for shutdown

  std::atomic<int64_t> body_bytes{0};  // body buffers held by all connections, see body_budget
  std::mutex sending_mutex;
  // guarded by sending_mutex: peer address -> connections still sending a body
  std::unordered_map<std::string, unsigned> sending;
};

class Session : public std::enable_shared_from_this<Session>, public Exchange {
 public:
  Session(boost::asio::ip::tcp::socket socket, ServerState* state);
  ~Session() override;

  void Start();
  // Closes the connection from any thread; pending reads and writes end with an error.
  void Close();
  // Closes the connection when the operation waiting on it has run past its time. Called by
  // the server's sweeper from any thread, with ServerState::mutex held.
  void ExpireIfDue(int64_t now_ns);

  // Exchange, called by the thread running the handlers.
  BodyError ReadBodySome(char* buf, size_t cap, size_t* n) override;
  bool BodyDone() const override;

 private:
  struct BodyRead;
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  // Time-outs: each wait on the socket arms a deadline, each completion disarms it, and the
  // server's sweeper closes connections past theirs. A timer per operation would cost system
  // calls on every request.
  void Arm(std::chrono::milliseconds d);
  void ArmAt(int64_t due_ns) { deadline_ns_.store(due_ns, std::memory_order_relaxed); }
  void Disarm() { deadline_ns_.store(0, std::memory_order_relaxed); }

  void DoReadHeader();
  void OnReadHeader(boost::beast::error_code ec);
  // Bodies are read on the I/O thread before any worker is involved: whole when small, else
  // their first kStreamPrefix bytes, or of a form the fields ahead of its first file part; the
  // buffer grows with the bytes that came.
  size_t PrereadWant();
  // Feeds what came since the last call to the form's scan; true once its fields are in.
  bool FieldsRead();
  void PrereadBody();
  void PrereadSome();
  void OnPreread();
  bool GrowBody();
  void ReleaseBody();
  // Counts this connection among its peer's senders; false past the cap.
  bool BeginSending();
  void EndSending();
  // 503 and close, without reading on: the server is short of room for this body.
  void Refuse(std::string_view why);
  void RunInline();
  void RunHandlers();
  // Runs the chain with the last-resort catch; the caller decides where.
  void ServeChain();
  void OnHandled();
  void StartBodyRead(const std::shared_ptr<BodyRead>& op);
  void ReadBodyChunk(const std::shared_ptr<BodyRead>& op);

  template <class Response>
  void PrepareHeaders(Response& res, bool keep_alive);
  // An answer held whole in memory: its head and body.
  struct Buffered {
    std::string head;
    std::string body;
  };
  void WriteBuffered();
  void SendBuffered(std::shared_ptr<Buffered> out);
  void SendWhole(
      std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> res);
  void WriteHeaderThenBody();
  // File answers: sendfile(2) straight from the file; falls back to reading and writing
  // chunks when the file cannot be sent that way.
  void SendFileSome();
  void WriteFileChunk(size_t cap);
  // Streamed answers: one chunk is read on a worker while the one before is written.
  void ReadStreamChunk();
  void OnStreamChunk(int index, size_t want, size_t n, bool ok);
  void WriteStreamChunk();
  void SendSimple(int status, std::string_view text);
  void AfterAnswer();
  void LingerThenClose();
  void DoClose();

  // A plain socket: time-outs come from the sweeper, so Beast's timed stream would only add
  // work to every operation. Upgraded connections get one.
  boost::asio::ip::tcp::socket socket_;
  ServerState* state_;
  boost::asio::any_io_executor
      executor_;                         // the I/O thread's; kept as the stream may be handed over
  std::atomic<int64_t> deadline_ns_{0};  // NowNanos() at which the wait ends; 0: none
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string remote_;
  std::string peer_;  // the peer's address without its port, for the per-address cap
  std::unique_ptr<Context> ctx_;
  Engine::Match match_{};
  std::atomic<bool> body_done_{true};  // the request's body has left the socket
  // The body, or its first part, read before the handlers run; they read it from here first.
  bool prebuffered_ = false;  // body_ holds the whole body
  std::string body_;
  size_t body_off_ = 0;
  size_t preread_want_ = 0;     // bytes of the body to read before the handlers run
  int64_t preread_due_ns_ = 0;  // when they must have come
  int64_t body_charged_ = 0;    // bytes of body_ counted in ServerState::body_bytes
  bool sending_ = false;        // counted in ServerState::sending
  bool linger_ = true;          // read (and drop) the rest of the request before closing
  bool need_continue_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  bool handed_over_ = false;
  std::shared_ptr<void> response_;  // the answer being written
  std::vector<char> chunk_;         // one chunk of a file body, or the drain buffer
  int64_t body_left_ = 0;           // bytes of the answer's body not yet written
  bool use_sendfile_ = true;
  int64_t sendfile_start_ = 0;

  // A large form's scan while its fields are read, and the bytes of body_ fed to it.
  std::unique_ptr<FieldScan> field_scan_;
  size_t scanned_ = 0;

  // A streamed body: two buffers; at most one is being read by a worker, one written and one
  // filled and waiting.
  std::vector<char> stream_buf_[2];
  int stream_reading_ = -1;
  int stream_writing_ = -1;
  int stream_filled_ = -1;
  size_t stream_filled_n_ = 0;
  int64_t stream_unasked_ = 0;  // bytes not yet asked of the source
  bool stream_failed_ = false;
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_SESSION_H_

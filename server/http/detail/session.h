// One HTTP connection: reads requests on its I/O thread, runs the handlers (on the worker pool,
// or on that thread itself for inline routes) and writes the answers back, with limits and
// time-outs on every step. Bodies that are no string in memory go out through the writers of
// body_writer.h.
#ifndef SERVER_HTTP_DETAIL_SESSION_H_
#define SERVER_HTTP_DETAIL_SESSION_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/http/context.h"
#include "server/http/detail/body_writer.h"
#include "server/http/detail/field_scan.h"
#include "server/http/detail/worker_pool.h"
#include "server/http/engine.h"

namespace http::detail {

class Session;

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

  BodyBudget body;                       // body buffers held by all connections, see body_budget
  std::atomic<int64_t> answer_bytes{0};  // streamed answers' chunks, see answer_budget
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
  // The read runs on the I/O thread while the handler's thread goes on.
  void StartBodyRead(char* buf, size_t cap) override;
  BodyError FinishBodyRead(size_t* n) override;
  void AbandonBodyRead() override;
  MemoryCharge ChargeBody() override;

 private:
  struct BodyRead;
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  void DoReadHeader();
  void OnReadHeader(boost::beast::error_code ec);
  // Bodies are read on the I/O thread before any worker is involved: whole when small, else
  // their first kStreamPrefix bytes, or of a form the fields ahead of its first file part; the
  // buffer grows with the bytes that came.
  size_t PrereadWant();
  // Feeds what came since the last call to the form's scan; true once its fields are in.
  bool FieldsRead();
  void PrereadBody();
  // Asks a 100-continue client for its body; then(false) when the answer could not go out.
  void SendContinue(std::function<void(bool)> then);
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
  void BeginBodyRead(const std::shared_ptr<BodyRead>& op);
  void ReadBodyChunk(const std::shared_ptr<BodyRead>& op);

  // Upgrade: the socket, the request and what was read past it go to the new owner.
  void HandOver(UpgradeHandler handler);
  // Writes the answer's head, and its body from memory or through a writer.
  void SendAnswer(Context::Answer answer);
  // The writer of a file or streamed body of `length` bytes, taking it from the answer.
  std::shared_ptr<BodyWriter> MakeWriter(Context::Answer* answer, int64_t length);
  // An answer held whole in memory: its head and body.
  struct Buffered {
    std::string head;
    std::string body;
  };
  // The one send path: head and in-memory body, then `writer` when there is one.
  void Send(std::shared_ptr<Buffered> out, std::shared_ptr<BodyWriter> writer);
  void StartWriter(const std::shared_ptr<BodyWriter>& writer);
  void SendSimple(int status, std::string_view text);
  void AfterAnswer();
  void LingerThenClose();
  void DoClose();

  // A plain socket: time-outs come from the sweeper, so Beast's timed stream would only add
  // work to every operation. Upgraded connections get one.
  boost::asio::ip::tcp::socket socket_;
  ServerState* state_;
  boost::asio::any_io_executor
      executor_;  // the I/O thread's; kept as the stream may be handed over
  Deadline deadline_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string remote_;
  std::string peer_;  // the peer's address without its port, for the per-address cap
  std::unique_ptr<Context> ctx_;
  std::weak_ptr<BodyWriter> writer_;  // the answer's body writer while it writes
  Engine::Match match_{};
  std::atomic<bool> body_done_{true};  // the request's body has left the socket
  std::shared_ptr<BodyRead> started_;  // the handler's thread's read in flight, if any
  const BodyRead* reading_ = nullptr;  // I/O thread: the read whose socket read is pending
  // The body, or its first part, read before the handlers run; they read it from here first.
  bool prebuffered_ = false;  // body_ holds the whole body
  std::string body_;
  size_t body_off_ = 0;
  size_t preread_want_ = 0;     // bytes of the body to read before the handlers run
  int64_t preread_due_ns_ = 0;  // when they must have come
  int64_t body_charged_ = 0;    // bytes of body_ counted in ServerState::body (anonymous)
  bool sending_ = false;        // counted in ServerState::sending
  bool linger_ = true;          // read (and drop) the rest of the request before closing
  bool need_continue_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  bool handed_over_ = false;
  // While an inline request's log lines are held, AfterAnswer leaves the next read to RunInline,
  // which writes them first (read_held_).
  bool hold_read_ = false;
  bool read_held_ = false;

  // A large form's scan while its fields are read, and the bytes of body_ fed to it.
  std::unique_ptr<FieldScan> field_scan_;
  size_t scanned_ = 0;
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_SESSION_H_

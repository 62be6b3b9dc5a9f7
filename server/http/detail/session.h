// One HTTP connection: reads requests on its strand, runs the handlers on the worker pool and
// writes the answers back, with limits and time-outs on every step.
#ifndef SERVER_HTTP_DETAIL_SESSION_H_
#define SERVER_HTTP_DETAIL_SESSION_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/http/context.h"
#include "server/http/detail/worker_pool.h"
#include "server/http/engine.h"

namespace http::detail {

class Session;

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
};

class Session : public std::enable_shared_from_this<Session>, public Exchange {
 public:
  Session(boost::asio::ip::tcp::socket socket, ServerState* state);
  ~Session() override;

  void Start();
  // Closes the connection from any thread; pending reads and writes end with an error.
  void Close();

  // Exchange, called by the handler's worker thread.
  BodyError ReadBodySome(char* buf, size_t cap, size_t* n) override;
  bool BodyDone() const override { return body_done_.load(); }

 private:
  struct BodyRead;
  using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  void DoReadHeader();
  void OnReadHeader(boost::beast::error_code ec);
  void RunHandlers();
  void OnHandled();
  void StartBodyRead(const std::shared_ptr<BodyRead>& op);
  void ReadBodyChunk(const std::shared_ptr<BodyRead>& op);

  template <class Response>
  void PrepareHeaders(Response& res, bool keep_alive);
  void WriteBuffered();
  void SendWhole(std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> res);
  void WriteHeaderThenBody();
  void PumpBody();
  void OnBodyChunk(size_t n, bool ok);
  void SendSimple(int status, std::string_view text);
  void AfterAnswer();
  void LingerThenClose();
  void DoClose();

  boost::beast::tcp_stream stream_;
  ServerState* state_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string remote_;
  std::unique_ptr<Context> ctx_;
  std::atomic<bool> body_done_{true};
  bool need_continue_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  std::shared_ptr<void> response_;  // the answer being written
  std::vector<char> chunk_;         // one chunk of a file or streamed body
  int64_t body_left_ = 0;
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_SESSION_H_

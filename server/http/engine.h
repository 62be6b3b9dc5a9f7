// The router: route groups, the middleware chain and the answer to a request no route takes,
// and the server that serves an Engine on one address.
//
// Routing matches the decoded path and the method exactly (case is not corrected). A path that
// differs from a route of the same method only by a trailing slash is redirected to the route
// (301 for GET, 307 otherwise) with the raw query kept; a path bound for another method gets the
// not-found answer (never 405). Routes and middleware are added before serving and only read
// afterwards.
#ifndef SERVER_HTTP_ENGINE_H_
#define SERVER_HTTP_ENGINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/http/context.h"

namespace http {

class Engine;

// Where a route's handlers run.
//  kWorker: on the worker pool; they may block (SQLite, libcurl, disk walks, streamed bodies).
//  kInline: on the connection's I/O thread, with no hand-off, once a body of up to
//    kInlineBodyLimit bytes has been read into memory (larger ones go to a worker: reading them
//    would hold the thread, and every connection on it, for as long as they take). For short
//    handlers that never block, or that call Context::MoveToWorker() and return before they
//    would.
enum class Dispatch { kWorker, kInline };
inline constexpr size_t kInlineBodyLimit = 64 * 1024;

// Routes under one base path with middleware of their own.
class RouterGroup {
 public:
  RouterGroup(Engine* engine, std::string base, HandlersChain middleware);

  // A group under base + relative; it inherits this group's middleware.
  RouterGroup Group(std::string_view relative, HandlersChain middleware = {}) const;
  void Use(HandlerFunc middleware);

  void Handle(std::string_view method, std::string_view relative, HandlerFunc handler,
              Dispatch dispatch = Dispatch::kWorker);
  void POST(std::string_view relative, HandlerFunc handler, Dispatch dispatch = Dispatch::kWorker) {
    Handle("POST", relative, std::move(handler), dispatch);
  }
  void GET(std::string_view relative, HandlerFunc handler, Dispatch dispatch = Dispatch::kWorker) {
    Handle("GET", relative, std::move(handler), dispatch);
  }
  // GET, POST, PUT, PATCH, HEAD, OPTIONS, DELETE, CONNECT and TRACE.
  void Any(std::string_view relative, HandlerFunc handler);

  const std::string& BasePath() const { return base_; }

 private:
  Engine* engine_;
  std::string base_;
  HandlersChain middleware_;
};

class Engine {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Middleware every request passes, in the order added (the not-found answer and redirects
  // included).
  void Use(HandlerFunc middleware);
  RouterGroup Group(std::string_view base, HandlersChain middleware = {});
  void Handle(std::string_view method, std::string_view path, HandlerFunc handler,
              Dispatch dispatch = Dispatch::kWorker);
  void POST(std::string_view path, HandlerFunc handler, Dispatch dispatch = Dispatch::kWorker) {
    Handle("POST", path, std::move(handler), dispatch);
  }
  void GET(std::string_view path, HandlerFunc handler, Dispatch dispatch = Dispatch::kWorker) {
    Handle("GET", path, std::move(handler), dispatch);
  }
  // Replaces the answer to a request that no route takes (default: 404
  // "[Brevane] Request not found", text/plain; charset=utf-8).
  void NoRoute(HandlerFunc handler);

  // What a request runs: its route's chain, else a redirect or the not-found answer (those on
  // a worker, as middleware may block).
  struct Match {
    const HandlersChain* chain;
    Dispatch dispatch;
    bool bound;  // a route's chain, not the not-found answer or a redirect
  };
  Match Route(std::string_view method, std::string_view path) const;
  // Runs the middleware and the matched chain on one request.
  void Serve(Context& c, const Match& m) const { c.StartChain(&middleware_, m.chain); }
  // Both of the above.
  void ServeContext(Context& c) const { Serve(c, Route(c.Method(), c.Path())); }

  // Number of bound (method, path) pairs.
  size_t RouteCount() const;
  bool HasRoute(std::string_view method, std::string_view path) const;

 private:
  friend class RouterGroup;
  struct Bound {
    HandlersChain chain;
    Dispatch dispatch = Dispatch::kWorker;
  };
  void AddRoute(std::string method, std::string path, HandlersChain chain, Dispatch dispatch);
  const Bound* Find(std::string_view method, std::string_view path) const;

  HandlersChain middleware_;
  HandlersChain not_found_;  // middleware + the not-found handler, rebuilt on Use/NoRoute
  HandlerFunc no_route_;
  // path -> method -> middleware of the route's group + its handler
  std::map<std::string, std::map<std::string, Bound, std::less<>>, std::less<>> routes_;
};

// The default not-found answer.
void NotFoundText(Context& c);
inline constexpr std::string_view kNotFoundText = "[Brevane] Request not found";

// The slowest body a client may send before its handlers run, in bytes per second.
inline constexpr size_t kMinBodyRate = 64 * 1024;

// Settings of the server; the defaults are what the product runs with.
struct Options {
  // Threads running the io_context (accept, reads, writes); 0 = the number of CPUs.
  unsigned io_threads = 0;
  // Worker threads for handlers: kept at least min, grown up to max while all are busy.
  unsigned min_workers = 8;
  unsigned max_workers = 512;
  // Request line and headers together (larger: 431).
  size_t header_limit = 8 * 1024;
  // Time allowed to receive a request's headers, also while an idle connection waits.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  // Time allowed for each chunk of a streamed body to arrive; an answer's connection is cut
  // once no byte of it left for this long.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(60)};
  // A body read before its handlers run (a whole small one, the first bytes of a large one, or
  // of a large form the fields ahead of its first file part) must arrive within this plus one
  // second per kMinBodyRate bytes: a deadline for the whole body, not per chunk, so that a client
  // sending a byte now and then is cut off.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  // Bytes of request bodies all connections may hold in memory at once (the buffers that hold
  // them, and the buffers they are read through); a request that would pass it is answered 503
  // and its connection closed. A quarter is kept for the forms of signed-in members.
  size_t body_budget = size_t{256} << 20;
  // Bytes of streamed answers' chunks all connections may hold in memory at once; past it an
  // answer goes on with one small chunk at a time. A reader that stalls keeps none where the
  // answer's source can start again (see BodySource::Rewind).
  size_t answer_budget = size_t{256} << 20;
  // Connections of one peer address that may be sending a body at once; more: 503 and closed.
  unsigned sending_per_address = 128;
  // Where forms spill their large parts (a 0700 folder per request is made inside); the server
  // passes a folder under its work folder.
  std::string temp_dir = "/tmp";
  // The rule on those spills, made per request (see Context::ParseForm); empty: none.
  SpillRules form_spill;
};

// Serves an Engine; one io_context per I/O thread, each connection on one of them, handlers on a
// worker pool. The Engine must outlive the Server.
class Server {
 public:
  Server(const Engine& engine, Options options);
  ~Server();  // stops serving
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port" (port 0 picks a free one). Fails with the address, e.g.
  // "listen tcp 127.0.0.1:80: bind: Address already in use".
  [[nodiscard]] model::Error Listen(const std::string& address);
  // The port bound by Listen.
  uint16_t port() const;
  // Starts the I/O threads and returns.
  void Start();
  // Blocks until Shutdown is called (from another thread or a signal handler thread).
  void Wait();
  // Stops accepting, ends open connections and waits for running handlers. Never call it from a
  // handler (it waits for the handler's own thread).
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listens on address and serves the engine until the process ends; returns only when listening
// fails (its error).
[[nodiscard]] model::Error Run(const Engine& engine, const std::string& address,
                               Options options = {});

}  // namespace http

#endif  // SERVER_HTTP_ENGINE_H_

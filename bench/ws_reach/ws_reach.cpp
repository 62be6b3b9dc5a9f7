// Time from publishing one event until every one of N WebSocket subscribers has it, for a
// warm-up event and then RUNS timed ones, on connections opened once. Prints one JSON line:
// {"subs": N, "ms": [per run]}. Used by bench/figures/ws_fanout.py.
//
//   bench_ws_reach --port P --target "/quorrelapi/v1/event/ws/sub?client=win&session=S"
//                  --session S [--subs 1024] [--runs 5] [--threads 4]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Errors go to stderr, so stdout carries nothing but the JSON line.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_ws_reach: %s\n", what.c_str());
  std::exit(1);
}

tcp::endpoint Loopback(int port) {
  return {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
}

// Counts, per round, the subscribers that got the round's event; the last one notes the time.
class Round {
 public:
  // Must run before the round's event is published: Saw counts only texts that hold the current
  // tag, so a copy arriving earlier would be missed and Wait would run into its limit.
  void Begin(std::string tag, int want) {
    std::lock_guard lock(mutex_);
    tag_ = std::move(tag);
    want_ = want;
    got_ = 0;
  }
  // Called by a subscriber for each text it reads.
  void Saw(const std::string& text) {
    // Taken before the lock, so time spent queueing behind other subscribers' threads is not
    // measured.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // An empty tag would be found in every text, hence the separate test for the time between
    // rounds.
    if (tag_.empty() || text.find(tag_) == std::string::npos) return;
    // Equality, not >=: a further match raises got_ past want_ but leaves the noted time alone.
    if (++got_ == want_) {
      done_at_ = now;
      cv_.notify_all();
    }
  }
  // The moment the last subscriber had it; false after `limit`.
  bool Wait(std::chrono::seconds limit, Clock::time_point* at) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a round that finished before this call returns
    // at once although its notification is long gone.
    if (!cv_.wait_for(lock, limit, [&] { return got_ >= want_; })) return false;
    *at = done_at_;
    // Makes Saw ignore whatever still arrives until the next Begin.
    tag_.clear();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string tag_;  // guarded by mutex_
  int want_ = 0, got_ = 0;
  Clock::time_point done_at_;
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  Subscriber(net::io_context& ioc, Round* round) : ws_(ioc), round_(round) {}

  // Connects and shakes hands synchronously on the calling thread; main does this for all
  // subscribers before any thread runs the io_context.
  void Open(int port, const std::string& target) {
    beast::get_lowest_layer(ws_).connect(Loopback(port));
    beast::error_code ec;
    ws_.handshake("127.0.0.1", target, ec);
    if (ec) Die("handshake: " + ec.message() + " (is another subscriber open?)");
  }
  // Each handler starts the next read only when it is done, so one subscriber never has two reads
  // pending and its buffer needs no lock, however many threads run the io_context. The captured
  // shared_ptr keeps the object alive while a read is pending.
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->round_->Saw(beast::buffers_to_string(self->buffer_.data()));
      // async_read appends to the buffer; without this the next text would be searched together
      // with all earlier ones.
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }
  // Ends the TCP connection without a WebSocket closing handshake; the pending read then fails and
  // its chain stops.
  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  // Not owned; it must outlive the io threads, which main joins before its Round goes away.
  Round* round_;
};

struct Args {
  int port = 0, subs = 1024, runs = 5, threads = 4;
  std::string target, session;
};

Args Parse(int argc, char** argv) {
  Args a;
  const std::map<std::string, int*> numbers = {
      {"--port", &a.port}, {"--subs", &a.subs}, {"--runs", &a.runs}, {"--threads", &a.threads}};
  const std::map<std::string, std::string*> texts = {{"--target", &a.target},
                                                     {"--session", &a.session}};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (auto n = numbers.find(argv[i]); n != numbers.end()) {
      *n->second = std::atoi(argv[i + 1]);
    } else if (auto t = texts.find(argv[i]); t != texts.end()) {
      *t->second = argv[i + 1];
    } else {
      Die(std::string("unknown argument ") + argv[i]);
    }
  }
  // atoi yields 0 for text that is no number, so "--port abc" ends here just like a missing port.
  if (!a.port || a.target.empty() || a.session.empty() || a.subs < 1 || a.runs < 1)
    Die("needs --port, --target and --session");
  return a;
}

// Publishes a device-name event carrying `tag` over a keep-alive connection.
void Publish(beast::tcp_stream& stream, const std::string& session, const std::string& tag) {
  http::request<http::string_body> req(http::verb::post, "/quorrelapi/v1/event/pub", 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = R"({"method":"event","session":")" + session +
               R"(","params":{"action":"chdevname","devicename":")" + tag + R"("}})";
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  http::write(stream, req);
}

// The buffer belongs to the caller because a read may take in bytes beyond this answer, which the
// next call needs. The body is compared as exact text, so even other spacing ends the run.
void ReadAnswer(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  if (res.body() != R"({"result":true,"data":{}})") Die("publish answered: " + res.body());
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    // Every subscriber holds a socket: 1024 of them plus the standard streams would already exceed
    // a soft limit of 1024.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  net::io_context ioc;
  Round round;
  std::vector<std::shared_ptr<Subscriber>> subs;
  for (int i = 0; i < a.subs; ++i) {
    subs.push_back(std::make_shared<Subscriber>(ioc, &round));
    subs.back()->Open(a.port, a.target);
  }
  for (auto& s : subs) s->Read();
  // Keeps run() from returning on the threads should no read be pending.
  auto guard = net::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < a.threads; ++i) threads.emplace_back([&ioc] { ioc.run(); });

  // The publisher makes only blocking calls, so nothing has to run this context.
  net::io_context pub_ioc;
  beast::tcp_stream pub(pub_ioc);
  pub.connect(Loopback(a.port));
  beast::flat_buffer pub_buffer;
  std::string ms = "[";
  // Round 0 is the warm-up. Each tag is unique, so a late copy of an earlier event never counts.
  for (int run = 0; run <= a.runs; ++run) {
    const std::string tag = "bench-reach-" + std::to_string(::getpid()) + "-" + std::to_string(run);
    round.Begin(tag, a.subs);
    const auto start = Clock::now();
    Publish(pub, a.session, tag);
    Clock::time_point done;
    if (!round.Wait(std::chrono::seconds(60), &done))
      Die("not every subscriber got event " + std::to_string(run));
    // Read after the wait so it cannot delay the measurement, and before the next Publish so that
    // each answer is matched to its own request.
    ReadAnswer(pub, pub_buffer);
    if (run > 0) {
      // Run 1 follows the bracket directly and later runs bring their own comma; the closing
      // bracket comes from the printf below.
      if (run > 1) ms += ",";
      ms += std::to_string(std::chrono::duration<double, std::milli>(done - start).count());
    }
  }
  std::printf("{\"subs\": %d, \"ms\": %s]}\n", a.subs, ms.c_str());
  std::fflush(stdout);

  for (auto& s : subs) s->Close();
  guard.reset();
  // Makes run() return without waiting for remaining handlers; the joins then ensure no thread
  // still uses round or ioc when main's locals are destroyed.
  ioc.stop();
  for (auto& t : threads) t.join();
  return 0;
}

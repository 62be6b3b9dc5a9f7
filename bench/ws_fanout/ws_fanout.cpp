// Event fan-out through brevane against a bare Beast broadcaster (bench_ws_bare), in the same
// run. For each server: 1024 WebSocket subscriptions; then chdevname events carrying a sequence
// number and their send time, first back to back (delivered messages per second), then at a
// steady rate (publish-to-receipt p50 and p99 over every subscriber). A lost or reordered event
// fails the run. The bare broadcaster gets the very frame text brevane sends.
// Goals: brevane's messages/s at least 0.5 times the bare one's, its p99 at most 2 times; the
// thread count of brevane the same with 0 and with 1024 subscriptions (no thread per
// subscription).
//
//   bench_ws_fanout --bare PORT --brevane PORT --session TOKEN --uid UID --pid PID
//                   [--subs 1024] [--events 2000] [--rate 20] [--steady 300]
// bench/ws_fanout/run.py starts both servers, signs in and runs this (use a Release build).
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

struct Args {
  int bare_port = 0, brevane_port = 0, pid = 0;
  std::string session, uid = "bench";
  int subs = 1024, events = 2000, rate = 20, steady = 300;
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_ws_fanout: %s\n", what.c_str());
  std::exit(1);
}

// One subscription: reads frames, checks their order and notes each delay.
class Sub : public std::enable_shared_from_this<Sub> {
 public:
  Sub(net::io_context& ioc, std::atomic<int64_t>* total) : ws_(ioc), total_(total) {}

  void Open(int port, const std::string& target) {
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    beast::error_code ec;
    ws_.handshake("127.0.0.1", target, ec);
    if (ec) Die("handshake: " + ec.message());
  }
  void Start() { Read(); }
  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  int64_t next = 0;             // the sequence number expected next
  std::string fault;            // first order fault seen
  std::vector<int64_t> delays;  // nanoseconds, steady phase only
  int64_t steady_from = 0;      // first sequence number of the steady phase

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->OnMessage(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->Read();
    });
  }
  void OnMessage(const std::string& text) {
    const int64_t now = NowNs();
    static constexpr std::string_view kKey = "\"devicename\":\"";
    size_t at = text.find(kKey);
    if (at == std::string::npos) return;  // not ours
    const char* p = text.c_str() + at + kKey.size();
    char* end = nullptr;
    const int64_t seq = std::strtoll(p, &end, 10);
    const int64_t sent = std::strtoll(end + 1, nullptr, 10);
    if (seq != next && fault.empty())
      fault = "expected " + std::to_string(next) + ", got " + std::to_string(seq);
    next = seq + 1;
    if (seq >= steady_from) delays.push_back(now - sent);
    total_->fetch_add(1);
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::atomic<int64_t>* total_;
};

// Posts events over one keep-alive connection.
class Publisher {
 public:
  Publisher(int port, bool bare, const Args& a) : stream_(ioc_), bare_(bare), args_(a) {
    stream_.connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  void Post(int64_t seq) {
    const std::string name = std::to_string(seq) + ":" + std::to_string(NowNs());
    std::string body;
    if (bare_) {
      body = R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":")" +
             name + R"(","uid":")" + args_.uid + R"("}})";
    } else {
      body = R"({"method":"event","session":")" + args_.session +
             R"(","params":{"action":"chdevname","devicename":")" + name + R"("}})";
    }
    http::request<http::string_body> req(http::verb::post, "/quorrelapi/v1/event/pub", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(stream_, req);
    http::response<http::string_body> res;
    http::read(stream_, buffer_, res);
    if (res.body() != R"({"result":true,"data":{}})") Die("publish answered: " + res.body());
  }

 private:
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bool bare_;
  const Args& args_;
};

struct Result {
  double msgs_per_sec = 0;
  double p50_ms = 0, p99_ms = 0;
};

bool WaitTotal(const std::atomic<int64_t>& total, int64_t want, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (total.load() < want) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// on_open runs once every subscription is registered, before the first event.
Result Run(int port, bool bare, const Args& a, const std::function<void()>& on_open = {}) {
  net::io_context ioc;
  std::atomic<int64_t> total{0};
  std::vector<std::shared_ptr<Sub>> subs;
  const std::string target =
      bare ? "/sub" : "/quorrelapi/v1/event/ws/sub?client=win&session=" + a.session;
  for (int i = 0; i < a.subs; ++i) {
    subs.push_back(std::make_shared<Sub>(ioc, &total));
    subs.back()->Open(port, target);
  }
  for (auto& s : subs) {
    s->steady_from = a.events;
    s->Start();
  }
  auto guard = net::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  // Let every subscription be registered before the first event.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (on_open) on_open();

  Publisher pub(port, bare, a);
  Result r;
  const auto start = Clock::now();
  for (int64_t seq = 0; seq < a.events; ++seq) pub.Post(seq);
  if (!WaitTotal(total, int64_t{a.subs} * a.events, std::chrono::seconds(120)))
    Die(std::string(bare ? "bare" : "brevane") + ": events lost in the burst");
  r.msgs_per_sec = static_cast<double>(total.load()) /
                   std::chrono::duration<double>(Clock::now() - start).count();

  const auto period = std::chrono::nanoseconds(1000000000LL / a.rate);
  auto due = Clock::now();
  for (int64_t seq = a.events; seq < a.events + a.steady; ++seq) {
    std::this_thread::sleep_until(due);
    pub.Post(seq);
    due += period;
  }
  if (!WaitTotal(total, int64_t{a.subs} * (a.events + a.steady), std::chrono::seconds(120)))
    Die(std::string(bare ? "bare" : "brevane") + ": events lost at the steady rate");

  guard.reset();
  for (auto& s : subs) s->Close();
  ioc.stop();
  for (auto& t : threads) t.join();

  std::vector<int64_t> delays;
  for (auto& s : subs) {
    if (!s->fault.empty()) Die(std::string(bare ? "bare" : "brevane") + ": reordered: " + s->fault);
    delays.insert(delays.end(), s->delays.begin(), s->delays.end());
  }
  std::sort(delays.begin(), delays.end());
  auto pct = [&](double q) { return delays[static_cast<size_t>(q * (delays.size() - 1))] / 1e6; };
  r.p50_ms = pct(0.50);
  r.p99_ms = pct(0.99);
  return r;
}

// "Threads" and "VmRSS" of /proc/<pid>/status, as ps -o nlwp,rss shows them.
std::pair<long, long> ThreadsAndRss(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long threads = -1, rss = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
  }
  return {threads, rss};
}

// Holds n requests in their handlers at once (their bodies arrive late), then lets them finish.
void WarmWorkers(int port, int n) {
  net::io_context ioc;
  std::vector<tcp::socket> held;
  const std::string head =
      "POST /quorrelapi/v1/event/pub HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n";
  for (int i = 0; i < n; ++i) {
    held.emplace_back(ioc);
    held.back().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    net::write(held.back(), net::buffer(head));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto& s : held) {
    net::write(s, net::buffer(std::string("{}")));
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
  }
}

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--bare")
      a.bare_port = std::stoi(v);
    else if (k == "--brevane")
      a.brevane_port = std::stoi(v);
    else if (k == "--session")
      a.session = v;
    else if (k == "--uid")
      a.uid = v;
    else if (k == "--pid")
      a.pid = std::stoi(v);
    else if (k == "--subs")
      a.subs = std::stoi(v);
    else if (k == "--events")
      a.events = std::stoi(v);
    else if (k == "--rate")
      a.rate = std::stoi(v);
    else if (k == "--steady")
      a.steady = std::stoi(v);
    else
      Die("unknown argument " + k);
  }
  if (!a.bare_port || !a.brevane_port || a.session.empty() || !a.pid)
    Die("needs --bare, --brevane, --session and --pid");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  const Result bare = Run(a.bare_port, true, a);
  std::printf("bare:    %10.0f msgs/s   p50 %7.2f ms   p99 %7.2f ms\n", bare.msgs_per_sec,
              bare.p50_ms, bare.p99_ms);

  // The HTTP worker pool starts threads as concurrent requests need them and keeps its first 8;
  // fill it first, so that what is compared is what the subscriptions themselves cost.
  WarmWorkers(a.brevane_port, 8);
  const auto idle = ThreadsAndRss(a.pid);
  std::pair<long, long> busy;
  const Result brevane = Run(a.brevane_port, false, a, [&] { busy = ThreadsAndRss(a.pid); });
  std::printf("brevane: %10.0f msgs/s   p50 %7.2f ms   p99 %7.2f ms\n", brevane.msgs_per_sec,
              brevane.p50_ms, brevane.p99_ms);
  std::printf("brevane nlwp/rss: %ld / %ld KiB with 0 subscriptions, %ld / %ld KiB with %d\n",
              idle.first, idle.second, busy.first, busy.second, a.subs);

  const double ratio = brevane.msgs_per_sec / bare.msgs_per_sec;
  const double p99_ratio = brevane.p99_ms / bare.p99_ms;
  const bool ok = ratio >= 0.5 && p99_ratio <= 2.0 && idle.first == busy.first;
  std::printf("ratio msgs/s %.2f (goal >= 0.5), p99 %.2f (goal <= 2), threads %s: %s\n", ratio,
              p99_ratio, idle.first == busy.first ? "unchanged" : "CHANGED",
              ok ? "goals met" : "GOALS MISSED");
  return ok ? 0 : 2;
}

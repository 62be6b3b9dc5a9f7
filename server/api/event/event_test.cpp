// The event routes over a real server on a free loopback port, with Beast WebSocket clients and
// short time limits.
#include "server/api/event/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/http/engine.h"
#include "server/http/routes.h"
#include "server/lib/logger/log_test_base.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/service/event/events.h"
#include "server/service/event/subscriber.h"

namespace api::event {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr char kSubPath[] = "/quorrelapi/v1/event/ws/sub";
constexpr char kHandshake[] =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// A WebSocket client driven step by step from the test's thread.
class WsClient {
 public:
  WsClient() : ws_(ioc_) {}

  // Connects and asks for a subscription; the answer's status (101 once open). A small
  // receive buffer makes a client whose socket fills quickly.
  int Open(uint16_t port, const std::string& target, int receive_buffer = 0) {
    tcp::socket& s = ws_.next_layer();
    s.open(tcp::v4());
    if (receive_buffer > 0) s.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings_;
    });
    beast::error_code ec;
    ws_.handshake(answer_, "127.0.0.1", target, ec);
    return ec ? -1 : answer_.result_int();
  }

  // The next message; beast::error::timeout when none came in time (the read stays pending for
  // the next call). Reading also answers the server's pings.
  beast::error_code Read(std::string* text, std::chrono::milliseconds timeout = 5s) {
    if (!reading_) {
      reading_ = true;
      read_done_ = false;
      buffer_.clear();
      ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
        read_ec_ = ec;
        read_done_ = true;
      });
    }
    RunUntil([this] { return read_done_; }, timeout);
    if (!read_done_) return beast::error::timeout;
    reading_ = false;
    *text = beast::buffers_to_string(buffer_.data());
    return read_ec_;
  }

  // Reads for a while, answering pings, and returns the messages that came.
  std::vector<std::string> ReadFor(std::chrono::milliseconds period) {
    std::vector<std::string> got;
    const auto end = std::chrono::steady_clock::now() + period;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      std::string text;
      beast::error_code ec =
          Read(&text, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (ec == beast::error::timeout) break;
      if (ec) {
        closed_ = ec;
        break;
      }
      got.push_back(text);
    }
    return got;
  }

  beast::error_code Send(const std::string& data, bool binary = false) {
    bool done = false;
    beast::error_code result;
    ws_.binary(binary);
    ws_.async_write(net::buffer(data), [&](beast::error_code ec, size_t) {
      result = ec;
      done = true;
    });
    RunUntil([&] { return done; }, 5s);
    return done ? result : beast::error::timeout;
  }

  void Drop() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

  int pings() const { return pings_; }
  uint16_t close_code() const { return ws_.reason().code; }
  beast::error_code closed() const { return closed_; }

 private:
  template <class Done>
  void RunUntil(Done done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    ioc_.restart();
    while (!done() && std::chrono::steady_clock::now() < end) ioc_.run_one_until(end);
  }

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type answer_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool read_done_ = false;
  beast::error_code read_ec_;
  beast::error_code closed_;
  int pings_ = 0;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

HttpAnswer RawHttp(uint16_t port, const std::string& request) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(s, net::buffer(request));
  beast::flat_buffer b;
  beast::http::response<beast::http::string_body> res;
  beast::error_code ec;
  beast::http::read(s, b, res, ec);
  return {static_cast<int>(res.result_int()), res.body()};
}

HttpAnswer Get(uint16_t port, const std::string& target, const std::string& headers = "") {
  return RawHttp(
      port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n");
}

HttpAnswer Post(uint16_t port, const std::string& path, const std::string& body) {
  return RawHttp(port, "POST " + path +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

model::User User(const std::string& uid, const std::string& client) {
  model::User u;
  u.UserID = uid;
  u.LoginClient = client;
  return u;
}

class EventApiTest : public logger::LogTestBase {
 protected:
  static WsOptions Fast() {
    WsOptions o;
    o.ping_period = 150ms;
    o.pong_wait = 400ms;
    o.write_wait = 400ms;
    return o;
  }
  // Pings too rare to matter. A client answers pings only while it reads, and the cases open
  // clients that read only later: with fast pings a loaded machine drops them as silent.
  static WsOptions SlowPings() {
    WsOptions o;
    o.ping_period = 10s;
    o.pong_wait = 20s;
    o.write_wait = 3s;
    return o;
  }
  static service::event::HubOptions SmallHub() {
    service::event::HubOptions o;
    o.max_subscribers = 3;
    return o;
  }

  explicit EventApiTest(WsOptions options = SlowPings())
      : hub_(SmallHub()), endpoints_(&hub_, options) {}

  void SetUp() override {
    LogTestBase::SetUp();
    logger::Init(false, "[brevane]", "d", conf_);

    sessions::Save("tok-a", User("u1", "android"), 3600);
    sessions::Save("tok-b", User("u1", "ios"), 3600);
    sessions::Save("tok-c", User("u2", "server"), 3600);
    hub_.Start();
    http::ApiHandlers h;
    h.WsSubEventsAPI = [this](http::Context& c) { endpoints_.Sub(c); };
    h.WsPubEventsAPI = [this](http::Context& c) { endpoints_.Pub(c); };
    engine_ = http::NewApiEngine(h);
    http::Options o;
    o.io_threads = 2;
    o.min_workers = 2;
    server_ = std::make_unique<http::Server>(*engine_, o);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
    port_ = server_->port();
  }
  void TearDown() override {
    server_.reset();
    logger::Init(true, "[brevane]", "e", {});
    LogTestBase::TearDown();
  }

  std::string Log() {
    logger::Flush();
    return Read(conf_.Filename);
  }
  // Waits until the hub holds n subscribers; false on time-out.
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (hub_.Count() != n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Waits until the log holds text; false on time-out.
  bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::string Sub(const std::string& token) {
    return std::string(kSubPath) + "?client=win&session=" + token;
  }

  service::event::Hub hub_;
  EventEndpoints endpoints_;
  std::unique_ptr<http::Engine> engine_;
  std::unique_ptr<http::Server> server_;
  uint16_t port_ = 0;
};

TEST_F(EventApiTest, SubscribersReceiveTheirEventsAndPubPublishesTheDeviceName) {
  WsClient a, b, c;
  ASSERT_EQ(a.Open(port_, Sub("tok-a")), 101);
  ASSERT_EQ(b.Open(port_, "/quorrelapi/event/ws/sub?session=tok-b"), 101);  // without v1 too
  ASSERT_EQ(c.Open(port_, Sub("tok-c")), 101);
  EXPECT_EQ(hub_.Count(), 3u);

  HttpAnswer pub = Post(
      port_, "/quorrelapi/v1/event/pub",
      R"({"method":"event","session":"tok-c","params":{"action":"chdevname","devicename":"PC-<1>"}})");
  EXPECT_EQ(pub.status, 200);
  EXPECT_EQ(pub.body, R"({"result":true,"data":{}})");
  hub_.Publish({"file", "u1", "decrypt", {{"n", 1}}});
  hub_.Publish({"sys", "ALL", "mark", {{"n", 2}}});

  const std::string devname =
      R"({"channel":"sys","uid":"ALL","action":"chdevname","content":{"devicename":"PC-\u003c1\u003e","uid":"u2"}})";
  const std::string u1_only =
      R"({"channel":"file","uid":"u1","action":"decrypt","content":{"n":1}})";
  const std::string mark = R"({"channel":"sys","uid":"ALL","action":"mark","content":{"n":2}})";
  for (WsClient* u1 : {&a, &b}) {
    std::string t1, t2, t3;
    ASSERT_FALSE(u1->Read(&t1));
    ASSERT_FALSE(u1->Read(&t2));
    ASSERT_FALSE(u1->Read(&t3));
    EXPECT_EQ(std::vector<std::string>({t1, t2, t3}),
              std::vector<std::string>({devname, u1_only, mark}));
  }
  std::string t1, t2;
  ASSERT_FALSE(c.Read(&t1));
  ASSERT_FALSE(c.Read(&t2));
  EXPECT_EQ(t1, devname);
  EXPECT_EQ(t2, mark);

  a.Drop();
  ASSERT_TRUE(WaitLog("Event subscriber exit:"));
  const std::string log = Log();
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(### [Sub-ANDROID-001] >> New event subscriber: {"id":1,"uid":"u1","client":"android"}  |  1)"));
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(### [Sub-SERVER-003] >> New event subscriber: {"id":3,"uid":"u2","client":"server"}  |  3)"));
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(### [Sub-ANDROID-001] >> Event subscriber exit: {"id":1,"uid":"u1","client":"android"}  |  2)"));
}

TEST_F(EventApiTest, RefusedSubscriptionsRegisterNothingAndDrawNoNumber) {
  const std::string invalid = R"({"result":false,"error":{"code":-40001,"msg":"Invalid session"}})";
  struct Case {
    std::string name, target, headers;
  };
  const Case cases[] = {
      {"no session", std::string(kSubPath) + "?client=win", ""},
      {"unknown session", Sub("nope"), ""},
      {"session only as a cookie", std::string(kSubPath) + "?client=win",
       "Cookie: session=tok-a\r\n"},
  };
  for (const Case& c : cases) {
    HttpAnswer r = Get(port_, c.target, c.headers + kHandshake);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, invalid) << c.name;
  }
  EXPECT_EQ(hub_.Count(), 0u);

  // A valid session with a broken handshake: the WebSocket layer answers, the subscriber goes.
  const std::string bad_handshakes[] = {
      "",
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: short\r\n",
  };
  for (const std::string& headers : bad_handshakes) {
    EXPECT_EQ(Get(port_, Sub("tok-a"), headers).status, 400) << headers;
    ASSERT_TRUE(WaitCount(0)) << headers;
  }

  WsClient a, b, c;
  ASSERT_EQ(a.Open(port_, Sub("tok-a")), 101);
  ASSERT_EQ(b.Open(port_, Sub("tok-b")), 101);
  ASSERT_EQ(c.Open(port_, Sub("tok-c")), 101);
  HttpAnswer full = Get(port_, Sub("tok-c"), kHandshake);
  EXPECT_EQ(full.status, 400);
  EXPECT_EQ(
      full.body,
      R"({"result":false,"error":{"code":-40000,"msg":"Too many websocket connections: 3"}})");
  b.Drop();
  ASSERT_TRUE(WaitCount(2));
  WsClient e;
  EXPECT_EQ(e.Open(port_, Sub("tok-b")), 101);

  const std::string log = Log();
  // The refused sessions used no number; the broken handshakes used 001 and 002.
  EXPECT_THAT(log, HasSubstr("### [Sub-ANDROID-001] >> New event subscriber:"));
  EXPECT_THAT(log, HasSubstr("Websocket conn error:"));
  EXPECT_THAT(log, HasSubstr("### [Sub-ANDROID-003] >> New event subscriber:"));
  EXPECT_THAT(log, HasSubstr("Subscribe event error: Too many websocket connections: 3"));
  EXPECT_THAT(log, HasSubstr("### [Sub-IOS-007] >> New event subscriber:"));
  // The request log shows the refused handshake with its own status, and never a session.
  EXPECT_THAT(
      log, testing::ContainsRegex(
               R"(\[E\] .* HTTP/1.1 400 \|.*GET  -->  /quorrelapi/v1/event/ws/sub\?client=win)"));
  EXPECT_THAT(log, Not(HasSubstr("tok-")));
}

TEST_F(EventApiTest, ARequestLogLineIsWrittenWhenTheSubscriptionEnds) {
  WsClient a;
  ASSERT_EQ(a.Open(port_, Sub("tok-a")), 101);
  std::string text;
  EXPECT_EQ(a.Read(&text, 100ms), beast::error::timeout);
  EXPECT_THAT(Log(), Not(HasSubstr(" 101 |")));
  a.Drop();
  ASSERT_TRUE(WaitLog(" 101 |"));
  EXPECT_THAT(
      Log(),
      testing::ContainsRegex(
          R"(\[E\] .* HTTP/1.1 101 \| +[0-9.]+[^ ]*s \| +127.0.0.1 \|  GET  -->  /quorrelapi/v1/event/ws/sub\?client=win)"));
}

// Pings every 150 ms, and a client that answers none for 400 ms is dropped.
class EventApiPingTest : public EventApiTest {
 protected:
  EventApiPingTest() : EventApiTest(Fast()) {}
};

TEST_F(EventApiPingTest, PingsKeepReadersAndSilentClientsAreDropped) {
  WsClient reader, talker;
  ASSERT_EQ(reader.Open(port_, Sub("tok-a")), 101);
  ASSERT_EQ(talker.Open(port_, Sub("tok-b")), 101);
  // The talker sends data frames but never reads, so it never answers a ping; its sends start
  // failing once the server has closed the connection.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration dropped_after{};
  std::thread talk([&] {
    for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(50ms)) {
      if (talker.Send("hello " + std::to_string(i))) {
        dropped_after = std::chrono::steady_clock::now() - start;
        return;
      }
    }
  });
  reader.ReadFor(4 * Fast().pong_wait);
  talk.join();
  EXPECT_GE(dropped_after, Fast().pong_wait);

  EXPECT_GE(reader.pings(), 5);  // about ten in the period
  EXPECT_FALSE(reader.closed());
  EXPECT_EQ(hub_.Count(), 1u);
  const std::string log = Log();
  EXPECT_THAT(
      log,
      HasSubstr(
          R"([Websocket] Read message from client: {"id":2,"uid":"u1","client":"ios"}  |  hello 0)"));
  EXPECT_THAT(log, HasSubstr("[Websocket] Read message from client error:"));
}

TEST_F(EventApiPingTest, AClientThatReadsSlowlyBehindItsFramesIsNotCutByThePongWait) {
  // Small socket buffers and large frames: each ping waits behind frames the client takes a
  // tenth of a second each to read, longer in all than the pong wait.
  WsClient slow;
  ASSERT_EQ(slow.Open(port_, Sub("tok-a"), /*receive_buffer=*/4096), 101);
  ASSERT_TRUE(WaitCount(1));
  const std::string big(64 * 1024, 'x');
  constexpr int kEvents = 30;
  constexpr int kAhead = 5;  // within the queue: the hub never drops this reader
  static_assert(kAhead < static_cast<int>(service::event::NotifyQueue::kCapacity));
  int next = 0;
  for (; next < kAhead; ++next) hub_.Publish({"sys", "ALL", "big", {{"n", next}, {"pad", big}}});
  int read = 0;
  for (; read < kEvents; ++read) {
    std::this_thread::sleep_for(100ms);
    std::string text;
    if (slow.Read(&text, 5s)) break;
    if (next < kEvents) hub_.Publish({"sys", "ALL", "big", {{"n", next++}, {"pad", big}}});
  }
  // Before, the connection was cut at the first pong wait, a few frames in.
  EXPECT_EQ(read, kEvents);
  EXPECT_GE(slow.pings(), 3);
  EXPECT_EQ(hub_.Count(), 1u);
}

TEST_F(EventApiTest, ClientMessagesOverTheLimitOrNotTextEndTheSubscription) {
  WsClient ok;
  ASSERT_EQ(ok.Open(port_, Sub("tok-a")), 101);
  ASSERT_FALSE(ok.Send(std::string(512, 'm')));
  hub_.Publish({"sys", "ALL", "mark", nlohmann::ordered_json::object()});
  std::string text;
  ASSERT_FALSE(ok.Read(&text));  // still served after the largest message allowed
  EXPECT_TRUE(WaitLog("  |  " + std::string(512, 'm') + "\n"));

  struct Case {
    std::string name;
    std::string data;
    bool binary;
    uint16_t close_code;
  };
  const Case cases[] = {
      {"513 bytes", std::string(513, 'm'), false, 1009},
      {"invalid UTF-8", "\xff\xfe", false, 1007},
      {"binary", "abc", true, 0},
  };
  for (const Case& c : cases) {
    WsClient w;
    ASSERT_EQ(w.Open(port_, Sub("tok-b")), 101) << c.name;
    ASSERT_TRUE(WaitCount(2)) << c.name;
    w.Send(c.data, c.binary);
    std::string got;
    beast::error_code ec = w.Read(&got);
    EXPECT_TRUE(ec && ec != beast::error::timeout) << c.name;
    if (c.close_code != 0) {
      EXPECT_EQ(w.close_code(), c.close_code) << c.name;
    }
    EXPECT_TRUE(WaitCount(1)) << c.name;
  }
}

// Pings are rare and the write deadline far here, so a client that stops reading is dropped by
// the hub once its queue is full, and nothing drops a reading client on a loaded machine.
class EventApiWriteWaitTest : public EventApiTest {
 protected:
  EventApiWriteWaitTest() : EventApiTest(FarWriteDeadline()) {}
  static WsOptions FarWriteDeadline() {
    WsOptions o = SlowPings();
    o.write_wait = 60s;
    // A client that reads only after a burst answers no ping meanwhile, and a loaded machine
    // takes a while over the burst.
    o.ping_period = 60s;
    o.pong_wait = 120s;
    return o;
  }
  void SetUp() override {
    EventApiTest::SetUp();
    // The large events would fill (and rotate) the log at debug level.
    logger::Init(false, "[brevane]", "i", conf_);
  }
};

TEST_F(EventApiWriteWaitTest, AClientThatStopsReadingIsDroppedAndOthersGetEveryEvent) {
  // Both with small socket buffers, as a machine short of memory gives: the reader's kernel
  // buffers cannot take up a burst in its place.
  WsClient stuck, good;
  ASSERT_EQ(stuck.Open(port_, Sub("tok-a"), /*receive_buffer=*/4096), 101);
  ASSERT_EQ(good.Open(port_, Sub("tok-b"), /*receive_buffer=*/4096), 101);
  // Events large enough to fill the stuck client's socket buffers and queue.
  const std::string big(200 * 1024, 'x');
  constexpr int kEvents = 40;
  // The producer stays at most kAhead events ahead of the reading client, well within its queue:
  // the reader never has to out-pace a burst, however slowly a loaded machine runs it. The stuck
  // client is offered every event all the same.
  constexpr int kAhead = 4;
  static_assert(kAhead < static_cast<int>(service::event::NotifyQueue::kCapacity));
  std::mutex mutex;
  std::condition_variable read_one;
  int read = 0;              // guarded by mutex
  bool reader_done = false;  // guarded by mutex
  std::thread producer([&] {
    for (int n = 0; n < kEvents; ++n) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        read_one.wait(lock, [&] { return reader_done || read >= n - kAhead; });
        if (reader_done) return;
      }
      hub_.Publish({"sys", "ALL", "big", {{"n", n}, {"pad", big}}});
    }
  });
  int next = 0;
  for (; next < kEvents; ++next) {
    const std::string head = R"({"channel":"sys","uid":"ALL","action":"big","content":{"n":)" +
                             std::to_string(next) + ",";
    std::string text;
    if (good.Read(&text, 30s) || text.compare(0, head.size(), head) != 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex);
      read = next + 1;
    }
    read_one.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    reader_done = true;
  }
  read_one.notify_one();
  producer.join();
  EXPECT_EQ(next, kEvents);
  EXPECT_EQ(hub_.Count(), 1u);
  // Dropped once its queue is full, not at its write deadline.
  EXPECT_THAT(Log(), HasSubstr(R"(Drop slow event subscriber: {"id":1,)"));
}

// One member renames the device, changes the avatar or renames a client again and again while
// another user's client, its socket full, reads nothing: that client is not dropped, and once it
// reads it gets the member's events in order, the last one included. Each event held one of its
// ten places before, and the eleventh dropped it.
TEST_F(EventApiWriteWaitTest, OneUsersBurstOfItsOwnEventsDropsNoOtherUsersReader) {
  const std::string pad(64 * 1024, 'x');  // more than the socket buffers take up
  constexpr int kEvents = 200;
  const struct {
    const char* kind;
    const char* field;  // of the content: "<n>:<pad>"
    std::function<void(const std::string&)> publish;
  } cases[] = {
      {"device name", "devicename",
       [this](const std::string& name) {
         const HttpAnswer r = Post(
             port_, "/quorrelapi/v1/event/pub",
             R"({"method":"event","session":"tok-a","params":{"action":"chdevname","devicename":")" +
                 name + R"("}})");
         ASSERT_EQ(r.body, R"({"result":true,"data":{}})");
       }},
      {"avatar", "path",
       [this](const std::string& path) { hub_.Publish(service::event::AvatarEvent("u1", path)); }},
      {"client names", "display_name",
       [this](const std::string& name) {
         hub_.Publish(service::event::BackupInfoEvent("u1", "c-1", "Pixel", name));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(WaitCount(0, 30s));  // the last row's reader has gone
    WsClient other;
    ASSERT_EQ(other.Open(port_, Sub("tok-c"), /*receive_buffer=*/4096), 101);
    for (int n = 0; n < kEvents; ++n) {
      c.publish(std::to_string(n) + ":" + pad);
      if (testing::Test::HasFatalFailure()) return;
    }
    std::vector<int> got;
    std::string text;
    while (got.empty() || got.back() != kEvents - 1) {
      ASSERT_FALSE(other.Read(&text, 30s)) << testing::PrintToString(got);
      const auto content = nlohmann::json::parse(text)["content"];
      ASSERT_EQ(content["uid"], "u1");
      got.push_back(std::stoi(content[c.field].get<std::string>()));
    }
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << testing::PrintToString(got);
    EXPECT_EQ(hub_.Count(), 1u);
    EXPECT_THAT(Log(), Not(HasSubstr("Drop slow event subscriber")));
    other.Drop();
  }
}

TEST_F(EventApiTest, PubRefusalsPublishNothing) {
  WsClient a;
  ASSERT_EQ(a.Open(port_, Sub("tok-a")), 101);
  struct Case {
    std::string body;
    int status;
    std::string want;
  };
  const Case cases[] = {
      {R"({"method":"event","session":"tok-a","params":{"action":"chdevname"}})", 200,
       R"({"result":false,"error":{"code":-40002,"msg":"Invalid param 'devicename'"}})"},
      {R"({"method":"event","session":"tok-a","params":{"action":"chdevname","devicename":""}})",
       200, R"({"result":false,"error":{"code":-40002,"msg":"Invalid param 'devicename'"}})"},
      {R"({"method":"event","session":"tok-a","params":{"devicename":"x"}})", 200,
       R"({"result":false,"error":{"code":-40002,"msg":"Invalid param 'action'"}})"},
      {R"({"method":"event","session":"tok-a","params":{"action":"x","devicename":"x"}})", 200,
       R"({"result":false,"error":{"code":-40002,"msg":"Action not found"}})"},
      {R"({"method":"events","session":"tok-a","params":{"action":"chdevname","devicename":"x"}})",
       404, R"({"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}})"},
      {R"({"method":"event","session":"S","params":{"action":"chdevname","devicename":"x"}})", 200,
       R"({"result":false,"error":{"code":-40001,"msg":"Invalid session 'S'"}})"},
  };
  for (const Case& c : cases) {
    HttpAnswer r = Post(port_, "/quorrelapi/event/pub", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.want) << c.body;
  }
  hub_.Publish({"sys", "ALL", "mark", nlohmann::ordered_json::object()});
  std::string text;
  ASSERT_FALSE(a.Read(&text));
  EXPECT_EQ(text, R"({"channel":"sys","uid":"ALL","action":"mark","content":{}})");
}

}  // namespace
}  // namespace api::event

// The router and the server against a real listener on a free loopback port, with a raw client
// so that every byte on the wire is under the test's control.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "common/testing/testing.h"
#include "server/http/engine.h"
#include "server/http/form.h"
#include "server/http/middleware.h"
#include "server/http/routes.h"
#include "server/http/testing.h"
#include "server/http/upgrade.h"

namespace http {
namespace {

using common::testing::TempDir;

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? "" : it->second;
  }
};

class RawClient {
 public:
  // A receive buffer > 0 is fixed before connecting (no autotuning), so that a large answer
  // cannot fit in it whole.
  explicit RawClient(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One answer (interim 1xx answers included); false when it does not arrive whole in time.
  // The default waits are ceilings for a loaded machine, not what the server should take.
  bool Read(Response* r, bool head = false, int timeout_ms = 30000) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(timeout_ms)) return false;
    std::string head_text = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    *r = Response();
    size_t eol = head_text.find("\r\n");
    r->status = std::stoi(head_text.substr(9, 3));
    while (eol != std::string::npos) {
      size_t next = head_text.find("\r\n", eol + 2);
      std::string line =
          head_text.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r->headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      eol = next;
    }
    if (head || r->status < 200 || r->status == 304) return true;
    std::string len = r->Header("content-length");
    if (len.empty()) {  // to the end of the connection
      while (Fill(timeout_ms)) {
      }
      r->body.swap(buf_);
      return true;
    }
    size_t n = std::stoul(len);
    while (buf_.size() < n)
      if (!Fill(timeout_ms)) return false;
    r->body = buf_.substr(0, n);
    buf_.erase(0, n);
    return true;
  }

  // No more bytes from this side; the answer can still come.
  void EndSending() { ::shutdown(fd_, SHUT_WR); }

  // Everything up to the server's close (EOF or reset), what was buffered first.
  std::string ReadToClose(int timeout_ms = 5000) {
    while (Fill(timeout_ms)) {
    }
    return std::move(buf_);
  }
  // True once the socket holds at least `bytes` unread within the time.
  bool WaitPending(int bytes, int timeout_ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int n = 0;
    while (::ioctl(fd_, FIONREAD, &n) == 0 && n < bytes) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return n >= bytes;
  }
  // Closes with a reset, as a client that crashes or gives up does.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }
  // True once the server has closed the connection (EOF or reset) within the time.
  bool WaitClosed(int timeout_ms = 30000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  bool Fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buf_;
};

std::string Req(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& extra_headers = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// A chunked body's first 64 KiB chunk and no end: enough for a worker to take it.
std::string PartialChunkedBody() { return "10000\r\n" + std::string(64 * 1024, 'p') + "\r\n"; }

class HttpServerTest : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  static Options TestOptions() {
    Options o;
    o.io_threads = 2;
    o.min_workers = 2;
    o.max_workers = 16;
    o.header_timeout = std::chrono::milliseconds(300);
    o.io_timeout = std::chrono::milliseconds(2000);
    return o;
  }

  void Serve(std::unique_ptr<Engine> engine, Options o = TestOptions()) {
    o.temp_dir = temp_.path();
    engine_ = std::move(engine);
    server_ = std::make_unique<Server>(*engine_, o);
    model::Error err = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(err.ok()) << err.msg();
    server_->Start();
  }

  // An engine wrapped like the product's, with extra routes.
  static std::unique_ptr<Engine> TestEngine() {
    auto e = std::make_unique<Engine>();
    e->Use(Logger());
    e->Use(Recovery());
    return e;
  }

  Response Do(const std::string& raw, bool head = false) {
    RawClient c(server_->port());
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.Send(raw));
    Response r;
    EXPECT_TRUE(c.Read(&r, head)) << raw.substr(0, 80);
    return r;
  }

  TempDir temp_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Server> server_;
};

TEST(HttpApiRoutesTest, TenRoutesUnderTheBaseAndFourteenUnderV1) {
  auto engine = NewApiEngine({});
  EXPECT_EQ(engine->RouteCount(), 24u);
  for (const char* path : {"/file/uploadthumb", "/file/task", "/user/avatar"}) {
    EXPECT_FALSE(engine->HasRoute("POST", std::string(kApiBase) + path)) << path;
    EXPECT_TRUE(engine->HasRoute("POST", std::string(kApiBaseV1) + path)) << path;
  }
  EXPECT_TRUE(engine->HasRoute("GET", "/quorrelapi/v1/user/avatar"));
  EXPECT_TRUE(engine->HasRoute("GET", "/quorrelapi/event/ws/sub"));
  EXPECT_TRUE(engine->HasRoute("POST", "/quorrelapi/file"));
}

TEST_F(HttpServerTest, NotFoundRedirectsAndPlaceholders) {
  Serve(NewApiEngine({}));
  const std::string text = "[Brevane] Request not found";
  struct {
    std::string request;
    int status;
    std::string body, content_type, location;
  } cases[] = {
      {Req("GET", "/quorrelapi/sys"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("POST", "/quorrelapi/file/task"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("POST", "/quorrelapi/file/uploadthumb"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("POST", "/quorrelapi/user/avatar"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("POST", "/quorrelapi/USER"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("GET", "/quorrelapi/user/"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("DELETE", "/quorrelapi/user"), 404, text, "text/plain; charset=utf-8", ""},
      {Req("POST", "/quorrelapi/v1/file/task"), 404, kRequestNotFoundJSON,
       "application/json; charset=utf-8", ""},
      {Req("GET", "/quorrelapi/v1/file/download?path=a"), 404, kRequestNotFoundJSON,
       "application/json; charset=utf-8", ""},
      {Req("POST", "/quorrelapi/v1/user/"), 307, "", "", "/quorrelapi/v1/user"},
      {Req("GET", "/quorrelapi/v1/file/download/?path=a"), 301,
       "<a href=\"/quorrelapi/v1/file/download?path=a\">Moved Permanently</a>.\n\n",
       "text/html; charset=utf-8", "/quorrelapi/v1/file/download?path=a"},
      {Req("GET", "/bad%zz"), 400, "400 Bad Request", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
    Response r = Do(c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("content-type"), c.content_type);
    EXPECT_EQ(r.Header("location"), c.location);
  }
}

TEST_F(HttpServerTest, BothBasesShareHandlersAndTheGateGuardsGatedRoutes) {
  ApiHandlers h;
  h.RouterUserAPIs = [](Context& c) { c.JSON(200, "user"); };
  h.RouterFileAPIs = [](Context& c) { c.JSON(200, "file"); };
  h.RouterDownloadFileAPI = [](Context& c) { c.String(200, "download"); };
  std::atomic<bool> closed{false};
  h.CheckSystemTask = [&](Context& c) {
    if (closed) c.JSON(400, "gate");
    return !closed;
  };
  Serve(NewApiEngine(h));
  EXPECT_EQ(Do(Req("POST", "/quorrelapi/user")).body, "user");
  EXPECT_EQ(Do(Req("POST", "/quorrelapi/v1/user")).body, "user");
  EXPECT_EQ(Do(Req("POST", "/quorrelapi/v1/file")).body, "file");
  closed = true;
  Response gated = Do(Req("POST", "/quorrelapi/file", "{\"method\":\"list\"}"));
  EXPECT_EQ(gated.status, 400);
  EXPECT_EQ(gated.body, "gate");
  EXPECT_EQ(Do(Req("POST", "/quorrelapi/v1/backup")).status, 400);
  EXPECT_EQ(Do(Req("POST", "/quorrelapi/user")).body, "user");
  EXPECT_EQ(Do(Req("GET", "/quorrelapi/file/download")).body, "download");
}

TEST_F(HttpServerTest, ThrowingHandlerAnswers500AndTheNextRequestIsServed) {
  auto e = TestEngine();
  e->GET("/boom", [](Context& c) {
    c.String(200, "half done");
    throw std::runtime_error("boom");
  });
  e->GET("/ok", [](Context& c) { c.String(200, "ok"); });
  Serve(std::move(e));
  RawClient c(server_->port());
  ASSERT_TRUE(c.Send(Req("GET", "/boom") + Req("GET", "/ok")));
  Response r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.Header("content-length"), "0");
  ASSERT_TRUE(c.Read(&r));  // same connection
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
}

TEST_F(HttpServerTest, OversizedAndStalledHeaders) {
  Serve(TestEngine());
  Response r = Do("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
  EXPECT_EQ(r.status, 431);

  RawClient stalled(server_->port());
  ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(stalled.WaitClosed());

  EXPECT_EQ(Do("NOT A REQUEST\r\n\r\n").status, 400);
}

TEST_F(HttpServerTest, UnreadBodyClosesTheConnectionReadBodyKeepsIt) {
  auto e = TestEngine();
  e->POST("/ignore", [](Context& c) { c.String(400, "refused"); });
  e->POST("/echo", [](Context& c) {
    std::string body;
    if (c.ReadBody(&body, 1 << 20) != BodyError::kNone) return c.String(413, "too large");
    c.String(200, body);
  });
  Serve(std::move(e));

  // Larger than what is read before the handlers run, so that most of it stays unread. Built
  // before connecting: on a loaded machine building it can outlast the header time-out, which
  // rightly closes a connection that sent nothing.
  const std::string too_large = Req("POST", "/ignore", std::string(kDefaultBodyLimit + 1, 'x'));
  RawClient refused(server_->port());
  ASSERT_TRUE(refused.Send(too_large));
  Response r;
  ASSERT_TRUE(refused.Read(&r));
  EXPECT_EQ(r.body, "refused");
  EXPECT_EQ(r.Header("connection"), "close");
  EXPECT_TRUE(refused.WaitClosed());

  RawClient kept(server_->port());
  ASSERT_TRUE(kept.Send(Req("POST", "/echo", "one")));
  ASSERT_TRUE(kept.Read(&r));
  EXPECT_EQ(r.body, "one");
  // Pipelined, and a chunked body.
  ASSERT_TRUE(kept.Send(Req("POST", "/echo", "two") +
                        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nthr\r\n2\r\nee\r\n0\r\n\r\n"));
  ASSERT_TRUE(kept.Read(&r));
  EXPECT_EQ(r.body, "two");
  ASSERT_TRUE(kept.Read(&r));
  EXPECT_EQ(r.body, "three");

  Response big = Do(Req("POST", "/echo", std::string((1 << 20) + 1, 'b')));
  EXPECT_EQ(big.status, 413);
}

// The body is asked for before the handlers run, so that it comes under the whole-body deadline
// like any other; a request no route takes is answered without asking for it.
TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheHandlersRun) {
  auto e = TestEngine();
  std::atomic<bool> handled{false};
  e->POST("/echo", [&](Context& c) {
    handled = true;
    std::string body;
    (void)c.ReadBody(&body);
    c.String(200, body);
  });
  e->POST("/refuse", [](Context& c) { c.String(400, "no"); });
  Serve(std::move(e));

  RawClient c(server_->port());
  ASSERT_TRUE(c.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  Response r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.status, 100);
  EXPECT_FALSE(handled);
  ASSERT_TRUE(c.Send("body"));
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.body, "body");

  RawClient refused(server_->port());
  ASSERT_TRUE(refused.Send(
      "POST /refuse HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  ASSERT_TRUE(refused.Read(&r));
  EXPECT_EQ(r.status, 100);
  ASSERT_TRUE(refused.Send("body"));
  ASSERT_TRUE(refused.Read(&r));
  EXPECT_EQ(r.status, 400);

  RawClient lost(server_->port());
  ASSERT_TRUE(lost.Send(
      "POST /nowhere HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  ASSERT_TRUE(lost.Read(&r));
  EXPECT_EQ(r.status, 404);  // no 100 first
}

TEST_F(HttpServerTest, MultipartUploadSpillsAndCleansUp) {
  auto e = TestEngine();
  std::string seen;
  e->POST("/upload", [&](Context& c) {
    if (c.ParseForm(64 * 1024) != BodyError::kNone) return c.String(400, "bad form");
    const FormFile* f = c.GetFormFile("file");
    if (!f || f->in_memory()) return c.String(400, "no spilled file");
    auto reader = f->Open();
    char buf[8192];
    size_t n;
    while (reader->Read(buf, sizeof buf, &n) && n > 0) seen.append(buf, n);
    c.String(200, c.PostForm("pid"));
  });
  Serve(std::move(e));
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::string body =
      "--bnd\r\nContent-Disposition: form-data; name=\"pid\"\r\n\r\nP1\r\n"
      "--bnd\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" +
      content + "\r\n--bnd--\r\n";
  Response r =
      Do(Req("POST", "/upload", body, "Content-Type: multipart/form-data; boundary=bnd\r\n"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "P1");
  EXPECT_TRUE(seen == content);
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

TEST_F(HttpServerTest, FilesAndStreamsGoOutWhole) {
  std::string path = temp_.path() + "/file.bin";
  std::string content(600 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::ofstream(path, std::ios::binary) << content;

  class FiveByteChunks : public BodySource {
   public:
    explicit FiveByteChunks(int fail_after) : fail_after_(fail_after) {}
    bool Read(char* buf, size_t cap, size_t* n) override {
      if (calls_ == fail_after_) return false;
      if (calls_++ == 3) return *n = 0, true;
      *n = std::min<size_t>(cap, 5);
      std::fill_n(buf, *n, 'p');
      return true;
    }

   private:
    int fail_after_, calls_ = 0;
  };
  auto e = TestEngine();
  e->GET("/file", [&](Context& c) { c.File(path); });
  e->Handle("HEAD", "/file", [&](Context& c) { c.File(path); });
  e->GET("/stream", [](Context& c) { c.Stream(200, 15, std::make_unique<FiveByteChunks>(-1)); });
  e->GET("/broken", [](Context& c) { c.Stream(200, 15, std::make_unique<FiveByteChunks>(1)); });
  Serve(std::move(e));

  Response whole = Do(Req("GET", "/file"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content);
  Response part = Do(Req("GET", "/file", "", "Range: bytes=300000-300099\r\n"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.Header("content-range"), "bytes 300000-300099/614400");
  EXPECT_EQ(part.body, content.substr(300000, 100));
  Response head = Do(Req("HEAD", "/file"), /*head=*/true);
  EXPECT_EQ(head.Header("content-length"), "614400");

  EXPECT_EQ(Do(Req("GET", "/stream")).body, std::string(15, 'p'));
  RawClient broken(server_->port());
  ASSERT_TRUE(broken.Send(Req("GET", "/broken")));
  Response r;
  EXPECT_FALSE(broken.Read(&r));  // cut short: the connection closes before 15 bytes
}

TEST_F(HttpServerTest, UpgradeHandsTheConnectionOver) {
  auto e = TestEngine();
  e->GET("/ws", [](Context& c) {
    c.Upgrade([](Upgraded&& up) {
      std::string reply =
          "HTTP/1.1 101 Switching Protocols\r\nX-Target: " + std::string(up.request.target()) +
          "\r\n\r\nhello";
      boost::asio::write(up.stream, boost::asio::buffer(reply));
      up.stream.close();
    });
  });
  Serve(std::move(e));
  RawClient c(server_->port());
  ASSERT_TRUE(
      c.Send(Req("GET", "/ws?session=s", "", "Upgrade: websocket\r\nConnection: Upgrade\r\n")));
  Response r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.Header("x-target"), "/ws?session=s");
}

TEST_F(HttpServerTest, ListenFailsOnATakenPortAndShutdownEndsWaitingHandlers) {
  auto e = TestEngine();
  std::atomic<int> read_result{-1};
  std::promise<void> entered;
  e->POST("/slow", [&](Context& c) {
    entered.set_value();
    std::string body;
    read_result = static_cast<int>(c.ReadBody(&body));
  });
  Serve(std::move(e));
  Engine other;
  model::Error err = http::Run(other, "127.0.0.1:" + std::to_string(server_->port()));
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.msg().find("bind"), std::string::npos) << err.msg();

  RawClient c(server_->port());
  // Past its first 64 KiB a chunked body goes to the handler as it comes, so the handler waits
  // on the socket.
  ASSERT_TRUE(c.Send("POST /slow HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     PartialChunkedBody()));
  // Whether its read has begun when the server stops or not, the handler's read ends.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A shutdown that left the handler waiting would not end at all (the client stays).
  auto stopped = std::async(std::launch::async, [&] { server_.reset(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(read_result, static_cast<int>(BodyError::kIo));
}

// A handler that begins reading its body only after shutdown closed the connection gets the
// same I/O error as one whose read was cut off, not a malformed body.
TEST_F(HttpServerTest, ABodyReadBegunAfterShutdownClosedTheConnectionIsAnIoError) {
  auto e = TestEngine();
  std::atomic<int> read_result{-1};
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  e->POST("/late", [&](Context& c) {
    entered.set_value();
    released.wait();
    std::string body;
    read_result = static_cast<int>(c.ReadBody(&body));
  });
  Serve(std::move(e));

  RawClient c(server_->port());
  ASSERT_TRUE(c.Send("POST /late HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     PartialChunkedBody()));
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::thread stop([&] { server_.reset(); });
  EXPECT_TRUE(c.WaitClosed());  // shutdown has closed the connection; the handler still waits
  release.set_value();
  stop.join();
  EXPECT_EQ(read_result, static_cast<int>(BodyError::kIo));
}

// Pipelined bodies, chunked and 100-continue bodies, large ones and bodies over the JSON limit:
// inline routes run on the I/O thread only with their whole small body in memory, and read it
// like any other.
TEST_F(HttpServerTest, InlineRoutesRunOnTheIoThreadOnlyWithTheirBodyInMemory) {
  auto e = TestEngine();
  e->POST(
      "/echo",
      [](Context& c) {
        std::string body;
        if (c.ReadBody(&body) != BodyError::kNone) return c.String(413, "too large");
        c.String(200, std::string(c.OnIoThread() ? "io:" : "worker:") + body);
      },
      Dispatch::kInline);
  Serve(std::move(e));

  RawClient kept(server_->port());
  ASSERT_TRUE(kept.Send(Req("POST", "/echo", "one") + Req("POST", "/echo") +
                        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3\r\nthr\r\n2\r\nee\r\n0\r\n\r\n" +
                        Req("POST", "/echo", "four")));
  Response r;
  // A whole chunked body within the first 64 KiB is in memory before the handlers run too.
  for (const char* want : {"io:one", "io:", "io:three", "io:four"}) {
    ASSERT_TRUE(kept.Read(&r)) << want;
    EXPECT_EQ(r.body, want);
  }
  ASSERT_TRUE(
      kept.Send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                "Content-Length: 4\r\n\r\n"));
  ASSERT_TRUE(kept.Read(&r));
  EXPECT_EQ(r.status, 100);
  ASSERT_TRUE(kept.Send("body"));
  ASSERT_TRUE(kept.Read(&r));
  EXPECT_EQ(r.body, "io:body");

  // A larger body, whole in memory too, is read on a worker: the I/O thread serves others.
  for (const size_t size : {kInlineBodyLimit, kInlineBodyLimit + 1}) {
    const Response r = Do(Req("POST", "/echo", std::string(size, 'b')));
    EXPECT_EQ(r.body.substr(0, r.body.find(':')), size > kInlineBodyLimit ? "worker" : "io");
    EXPECT_EQ(r.body.size() - r.body.find(':') - 1, size);
  }
  Response big = Do(Req("POST", "/echo", std::string(kDefaultBodyLimit + 1, 'b')));
  EXPECT_EQ(big.status, 413);
}

TEST_F(HttpServerTest, MoveToWorkerRunsTheRequestAgainWithTheSameBody) {
  auto e = TestEngine();
  std::atomic<int> runs{0}, finished{0};
  e->Use([&](Context& c) {
    c.Next();
    if (!c.MovedToWorker()) ++finished;
  });
  e->POST(
      "/move",
      [&](Context& c) {
        ++runs;
        std::string body;
        (void)c.ReadBody(&body);  // the first pass takes the body; the second must get it again
        c.Set("seen", true);
        if (c.MoveToWorker()) return;
        c.String(200, std::string(c.OnIoThread() ? "io:" : "worker:") + body);
      },
      Dispatch::kInline);
  Serve(std::move(e));

  RawClient c(server_->port());
  ASSERT_TRUE(c.Send(Req("POST", "/move", "payload") + Req("POST", "/move", "again")));
  Response r;
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.body, "worker:payload");
  ASSERT_TRUE(c.Read(&r));
  EXPECT_EQ(r.body, "worker:again");
  EXPECT_EQ(r.Header("connection"), "");
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(finished, 2);  // the chain's end is seen once per request
}

TEST_F(HttpServerTest, AHandlerThatMovedToAWorkerMayBlockWithoutStallingItsIoThread) {
  auto e = TestEngine();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> unblocked{false};
  e->POST(
      "/block",
      [&](Context& c) {
        if (c.MoveToWorker()) return;
        released.wait_for(std::chrono::seconds(60));
        unblocked = true;
        c.String(200, "unblocked");
      },
      Dispatch::kInline);
  e->POST(
      "/fast", [](Context& c) { c.String(200, "fast"); }, Dispatch::kInline);
  Options o = TestOptions();
  o.io_threads = 1;
  Serve(std::move(e), o);

  RawClient blocked(server_->port());
  ASSERT_TRUE(blocked.Send(Req("POST", "/block")));
  // Answered while the other handler still blocks: a stalled I/O thread would answer only once
  // that one gave up waiting.
  EXPECT_EQ(Do(Req("POST", "/fast")).body, "fast");
  EXPECT_FALSE(unblocked.load());
  release.set_value();
  Response r;
  ASSERT_TRUE(blocked.Read(&r));
  EXPECT_EQ(r.body, "unblocked");
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) % 251);
  return s;
}

// Larger than the socket buffers, so sending must wait for the reader.
TEST_F(HttpServerTest, LargeFilesWaitForASlowReaderAndAStalledOneIsCutOff) {
  const std::string path = temp_.path() + "/big.bin";
  const std::string content = Pattern(16 << 20);
  std::ofstream(path, std::ios::binary) << content;
  auto engine = [&] {
    auto e = TestEngine();
    e->GET("/big", [&](Context& c) { c.File(path); });
    return e;
  };
  // The slow reader gets the usual time-out: a starved test thread is not a stalled reader.
  Serve(engine());
  // Well above loopback's segment size (64 KiB), or window updates would wait for probes.
  constexpr int kReceiveBuffer = 1 << 20;

  RawClient slow(server_->port(), kReceiveBuffer);
  ASSERT_TRUE(slow.Send(Req("GET", "/big", "", "Range: bytes=1000-\r\n") + Req("GET", "/big")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Response part, whole;
  ASSERT_TRUE(slow.Read(&part));
  ASSERT_TRUE(slow.Read(&whole));
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == content.substr(1000));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content);

  server_.reset();
  Options o = TestOptions();
  o.io_timeout = std::chrono::milliseconds(500);
  Serve(engine(), o);
  RawClient stalled(server_->port(), kReceiveBuffer);
  ASSERT_TRUE(stalled.Send(Req("GET", "/big")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Response r;
  EXPECT_FALSE(stalled.Read(&r));  // closed before the whole body
}

// Descriptors of this process open on `path`.
int OpenCount(const std::string& path) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path) ++n;
  }
  return n;
}

// A file that loses its tail while it is sent, and a client that goes away while the writer
// waits for room: the length the head promised cannot be kept, so the connection closes, the
// bytes sent are the file's, and the writer lets go of the file at once (the time-out is far).
TEST_F(HttpServerTest, FileAnswersEndWithTheFileCutShortOrTheClientGone) {
  // As the server's main does: a send on a reset connection must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string path = temp_.path() + "/cut.bin";
  const std::string content = Pattern(32 << 20);
  constexpr size_t kCut = 16 << 20;  // more than the socket buffers hold
  auto e = TestEngine();
  e->GET("/cut", [&](Context& c) { c.File(path); });
  Options o = TestOptions();
  o.io_timeout = std::chrono::seconds(60);
  Serve(std::move(e), o);
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "client gone" : "file cut short");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    RawClient c(server_->port(), 1 << 20);
    ASSERT_TRUE(c.Send(Req("GET", "/cut") + Req("GET", "/cut")));
    // The socket is full: the writer waits for room.
    ASSERT_TRUE(c.WaitPending(512 << 10));
    if (reset) {
      c.Reset();
    } else {
      std::filesystem::resize_file(path, kCut);
      const std::string got = c.ReadToClose();
      const size_t end = got.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos);
      EXPECT_NE(got.find("Content-Length: " + std::to_string(content.size())), std::string::npos);
      EXPECT_EQ(got.size() - end - 4, kCut) << "the second request must not be answered";
      EXPECT_TRUE(got.compare(end + 4, kCut, content, 0, kCut) == 0);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OpenCount(path) > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OpenCount(path), 0);
  }
  // The server serves on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "after";
  EXPECT_EQ(Do(Req("GET", "/cut")).body, "after");
}

// An answer held in memory that the socket cannot take at once: the rest goes out as the
// reader makes room, and the connection then serves its next request.
TEST_F(HttpServerTest, LargeInMemoryAnswersWaitForASlowReader) {
  const std::string content = Pattern(8 << 20);
  auto e = TestEngine();
  auto big = [&](Context& c) { c.Data(200, "application/octet-stream", content); };
  e->GET("/big", big, Dispatch::kInline);
  e->Handle("HEAD", "/big", big, Dispatch::kInline);
  e->GET(
      "/small", [](Context& c) { c.String(200, "small"); }, Dispatch::kInline);
  Serve(std::move(e));

  RawClient slow(server_->port(), 1 << 20);
  ASSERT_TRUE(slow.Send(Req("GET", "/big") + Req("HEAD", "/big") + Req("GET", "/small")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Response whole, head, small;
  ASSERT_TRUE(slow.Read(&whole));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content);
  ASSERT_TRUE(slow.Read(&head, true));
  EXPECT_EQ(head.Header("content-length"), std::to_string(content.size()));
  ASSERT_TRUE(slow.Read(&small));
  EXPECT_EQ(small.body, "small");
}

// An inline route's body may come in pieces after its header, or with the next request behind it.
TEST_F(HttpServerTest, InlineBodiesSplitAcrossReads) {
  auto e = TestEngine();
  e->POST(
      "/echo",
      [](Context& c) {
        std::string body;
        if (c.ReadBody(&body) != BodyError::kNone) return c.String(400, "unread");
        c.String(200, body);
      },
      Dispatch::kInline);
  Serve(std::move(e));

  const std::string body = Pattern(200 << 10);
  const std::string raw = Req("POST", "/echo", body);
  const size_t header_end = raw.find("\r\n\r\n") + 4;
  struct Split {
    const char* name;
    size_t first;  // bytes sent before a pause
  };
  for (const Split& split :
       {Split{"header alone", header_end}, Split{"part of the body", header_end + 10},
        Split{"all but one byte", raw.size() - 1}}) {
    RawClient c(server_->port());
    ASSERT_TRUE(c.Send(raw.substr(0, split.first))) << split.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(c.Send(raw.substr(split.first) + Req("POST", "/echo", "next"))) << split.name;
    Response r;
    ASSERT_TRUE(c.Read(&r)) << split.name;
    EXPECT_TRUE(r.body == body) << split.name;
    ASSERT_TRUE(c.Read(&r)) << split.name;
    EXPECT_EQ(r.body, "next") << split.name;
  }
}

// A source with uneven reads: chunks read ahead while others are written must go out in order.
TEST_F(HttpServerTest, StreamedBodiesKeepTheirOrderAcrossUnevenReads) {
  class Uneven : public BodySource {
   public:
    explicit Uneven(const std::string* data) : data_(data) {}
    bool Read(char* buf, size_t cap, size_t* n) override {
      static constexpr size_t kSizes[] = {1, 7, 4096, 100000, size_t(-1)};
      *n = std::min({cap, kSizes[calls_++ % 5], data_->size() - off_});
      std::memcpy(buf, data_->data() + off_, *n);
      off_ += *n;
      return true;
    }

   private:
    const std::string* data_;
    size_t off_ = 0, calls_ = 0;
  };
  const std::string content = Pattern(3 << 20);
  auto e = TestEngine();
  e->GET("/stream", [&](Context& c) {
    c.Stream(200, static_cast<int64_t>(content.size()), std::make_unique<Uneven>(&content));
  });
  Serve(std::move(e));
  RawClient c(server_->port());
  ASSERT_TRUE(c.Send(Req("GET", "/stream") + Req("GET", "/stream")));
  for (int i = 0; i < 2; ++i) {
    Response r;
    ASSERT_TRUE(c.Read(&r));
    EXPECT_TRUE(r.body == content) << i;
  }
}

// A streamed form part is read ahead of its sink: every byte reaches the sink once and in
// order, a body cut off still hands over what came, and a sink that refuses while the client has
// stopped sending is answered at once rather than when the read ahead times out.
TEST_F(HttpServerTest, StreamedFormPartsReachTheirSinkWholeCutOrRefused) {
  auto e = TestEngine();
  e->POST("/stream", [](Context& c) {
    struct Sink : FormStreamHandler, FormFileSink {
      std::string seen;
      size_t refuse_at = std::string::npos;
      FormFileSink* OnFile(const Form&, const FormFile&) override { return this; }
      bool Write(const char* data, size_t n) override {
        seen.append(data, n);
        return seen.size() < refuse_at;
      }
    } sink;
    if (!c.GetHeader("X-Refuse-At").empty())
      sink.refuse_at = std::stoul(c.GetHeader("X-Refuse-At"));
    Form form;
    const BodyError err = ReadFormStream(c, &sink, &form, "");
    c.String(200, std::string(BodyErrorText(err)) + "|" + sink.seen);
  });
  Serve(std::move(e));

  const std::string content = Pattern(3 << 20);
  const std::string head =
      "--bnd\r\nContent-Disposition: form-data; name=\"pid\"\r\n\r\nP1\r\n"
      "--bnd\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n";
  const std::string body = head + content + "\r\n--bnd--\r\n";
  const std::string type = "Content-Type: multipart/form-data; boundary=bnd\r\n";
  // The request's head and the first `sent` bytes of the body, in uneven pieces.
  auto send_some = [&](RawClient& client, size_t sent, const std::string& extra) {
    std::string raw = Req("POST", "/stream", body, type + extra);
    raw.resize(raw.size() - body.size() + sent);
    static constexpr size_t kPieces[] = {1, 7, 4096, 100000, 1500000};
    for (size_t at = 0, i = 0; at < raw.size(); at += kPieces[i++ % 5])
      if (!client.Send(std::string_view(raw).substr(at, kPieces[i % 5]))) return false;
    return true;
  };
  const std::string whole = std::string(BodyErrorText(BodyError::kNone)) + "|" + content;
  {
    RawClient client(server_->port());
    ASSERT_TRUE(send_some(client, body.size(), ""));
    Response r;
    ASSERT_TRUE(client.Read(&r));
    EXPECT_TRUE(r.body == whole) << r.body.substr(0, 80);
  }
  const size_t part = head.size() + (1 << 20) + 300000;  // a chunk and a piece of the next
  {
    RawClient client(server_->port());
    ASSERT_TRUE(send_some(client, part, ""));
    client.EndSending();
    Response r;
    ASSERT_TRUE(client.Read(&r));
    const size_t bar = r.body.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_NE(r.body.substr(0, bar), "");
    EXPECT_TRUE(r.body.substr(bar + 1) == content.substr(0, part - head.size()));
  }
  {
    // The client sends a chunk and more, then waits for the answer with the connection open:
    // the read of the next chunk waits for bytes that never come, until the time-out closes the
    // connection.
    RawClient client(server_->port());
    ASSERT_TRUE(send_some(client, part, "X-Refuse-At: " + std::to_string(512 << 10) + "\r\n"));
    Response r;
    ASSERT_TRUE(client.Read(&r)) << "no answer before the read ahead timed out";
    EXPECT_EQ(r.body.substr(0, r.body.find('|')), BodyErrorText(BodyError::kMalformed));
  }
}

// A sink that throws while the next chunk is being read ahead: the client gets the handler's
// 500 and the server serves on.
TEST_F(HttpServerTest, StreamedFormSinkThatThrowsIsAnswered500) {
  auto e = TestEngine();
  e->POST("/stream", [](Context& c) {
    struct Sink : FormStreamHandler, FormFileSink {
      size_t seen = 0;
      FormFileSink* OnFile(const Form&, const FormFile&) override { return this; }
      bool Write(const char*, size_t n) override {
        seen += n;
        if (seen > (1 << 20)) throw std::runtime_error("sink broke");
        return true;
      }
    } sink;
    Form form;
    (void)ReadFormStream(c, &sink, &form, "");
    c.String(200, "unreached");
  });
  e->GET("/ok", [](Context& c) { c.String(200, "ok"); });
  Serve(std::move(e));

  const std::string body =
      "--bnd\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" +
      Pattern(4 << 20) + "\r\n--bnd--\r\n";
  for (int round = 0; round < 3; ++round) {
    RawClient client(server_->port());
    // The server may close before taking it all; the answer is what counts.
    (void)client.Send(
        Req("POST", "/stream", body, "Content-Type: multipart/form-data; boundary=bnd\r\n"));
    Response r;
    ASSERT_TRUE(client.Read(&r)) << "round " << round;
    EXPECT_EQ(r.status, 500);
  }
  EXPECT_EQ(Do(Req("GET", "/ok")).body, "ok");
}

}  // namespace
}  // namespace http

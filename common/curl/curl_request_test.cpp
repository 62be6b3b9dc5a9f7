/*
 * Exercises Perform over real loopback sockets, and ScopedHandler without any transfer. Most tests
 * start a OneShotServer, whose thread accepts one connection, reads one request, sends a canned
 * reply and closes. The test then compares the Response with that reply and, through Received, the
 * raw request text with what it asked for. Received waits for the server thread, so it has to
 * follow Perform.
 */
#include "common/curl/curl_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace common::curl {
namespace {

// A listening socket on a free loopback port; connections wait in its backlog until accepted.
int Listen(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port is still 0 here, so bind picks a free one, which getsockname reads back below.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Answers one connection on a loopback port with `reply` and keeps what the client sent.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    // The socket listens before the thread starts and before Url can be called, so a client can
    // connect at once, even ahead of accept.
    fd_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown wakes an accept that no client ever reached, so the join can return. The
  // descriptor is closed only after the join, while no thread uses it any more.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  // The join makes received_ complete and readable without a lock. The empty thread put in its
  // place gives the destructor, or a second call, something to join.
  std::string Received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void Serve() {
    const int client = ::accept(fd_, nullptr, nullptr);
    // Reached when the destructor shuts the listener down before any client came.
    if (client < 0) return;
    char buffer[4096];
    // Headers, then the body its Content-Length announces.
    while (received_.find("\r\n\r\n") == std::string::npos || !BodyComplete()) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, n);
    }
    (void)!::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(client);
  }
  // Called only once the blank line after the headers has been found, so `end` is valid.
  bool BodyComplete() const {
    const size_t end = received_.find("\r\n\r\n");
    const size_t at = received_.find("Content-Length: ");
    // A match after `end` lies in the body and is no header; both cases mean there is no announced
    // body to wait for.
    if (at == std::string::npos || at > end) return true;
    // 4 is the length of the blank line and 16 that of "Content-Length: "; stoul stops at the
    // line's end. With the headers ending at 100, 107 bytes received and a length of 3, 107 - 100
    // - 4 = 3 completes the body.
    return received_.size() - end - 4 >= std::stoul(received_.substr(at + 16));
  }

  std::string reply_;
  std::string received_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlRequest, LargePostIsSentWithoutExpectAndReplyIsRead) {
  OneShotServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}");
  Request request;
  request.url = server.Url();
  request.post = true;
  request.body.assign(4096, 'a');
  request.headers = {"Content-Type: application/json"};
  request.timeout_seconds = 5;
  Response response;
  ASSERT_TRUE(Perform(request, &response));
  // A 404 is still a completed transfer: the curl code tells of the transport, the status of the
  // answer.
  EXPECT_EQ(response.curl_code, 0);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "{}");
  const std::string sent = server.Received();
  EXPECT_EQ(sent.find("Expect:"), std::string::npos);
  EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos);
  // The body comes last in the raw request, so its final 4096 bytes must be the body unchanged.
  EXPECT_EQ(sent.substr(sent.size() - 4096), request.body);
}

// A proxy from the environment must never see a request (and its session) for loopback.
TEST(CurlRequest, LoopbackBypassesTheEnvironmentsProxy) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  Request request;
  request.url = server.Url();
  request.timeout_seconds = 5;
  Response response;
  ASSERT_TRUE(Perform(request, &response));
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  // Going through either proxy variable would have led to port 9 instead of the server that
  // answers "ok".
  EXPECT_EQ(response.curl_code, 0) << response.error;
  EXPECT_EQ(response.body, "ok");
}

TEST(CurlRequest, ReplyAboveTheLimitFailsAndKeepsNothing) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'b'));
  Request request;
  request.url = server.Url();
  request.timeout_seconds = 5;
  // However the 100 bytes are split into chunks, their sum passes 10 and WriteBody refuses one of
  // them.
  request.reply_limit = 10;
  Response response;
  ASSERT_TRUE(Perform(request, &response));
  EXPECT_EQ(response.curl_code, 23);  // CURLE_WRITE_ERROR
  // The 200 line did arrive, but status is set only for a transfer that completed.
  EXPECT_EQ(response.status, -1);
  EXPECT_TRUE(response.body.empty());
}

TEST(CurlRequest, RefusedPortAndUnsupportedSchemeFail) {
  int port = 0;
  {
    // Borrows a port that was just free; when the block ends nothing listens there, so connecting
    // is refused.
    OneShotServer closed("");
    port = std::stoi(closed.Url().substr(17));
  }
  struct Case {
    std::string url;
    // 7 is CURLE_COULDNT_CONNECT.
    int code;
  } cases[] = {{"http://127.0.0.1:" + std::to_string(port) + "/", 7},
               {"file:///etc/passwd", 1}};  // CURLE_UNSUPPORTED_PROTOCOL
  for (const Case& c : cases) {
    Request request;
    request.url = c.url;
    request.timeout_seconds = 5;
    Response response;
    ASSERT_TRUE(Perform(request, &response));
    EXPECT_EQ(response.curl_code, c.code) << c.url;
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.error.empty());
  }
}

TEST(CurlRequest, VerbAndHeadersGoAsGivenAndTheAnswerStreamsToCallbacks) {
  OneShotServer server("HTTP/1.1 200 OK\r\nX-Kind: a\r\nContent-Length: 100\r\n\r\n" +
                       std::string(100, 'b'));
  Request request;
  request.url = server.Url();
  // `post` stays false: a verb alone is enough for the body to be sent.
  request.verb = "PUT";
  request.body = "k=v";
  // A header line with nothing after the colon makes libcurl drop its own default header, which
  // the search for "Accept:" below confirms.
  request.headers = {"Accept:", "X-Ask: 1"};
  request.timeout_seconds = 5;
  request.reply_limit = 10;  // only for bodies kept in the response
  std::vector<std::string> lines;
  std::string body;
  // Copies each line, since the view does not outlive the callback.
  request.on_header = [&lines](std::string_view line) { lines.emplace_back(line); };
  request.on_body = [&body](const char* data, size_t size) {
    body.append(data, size);
    return true;
  };
  Response response;
  ASSERT_TRUE(Perform(request, &response));
  EXPECT_EQ(response.curl_code, 0) << response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(body, std::string(100, 'b'));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Kind: a\r\n"), lines.end());
  const std::string sent = server.Received();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(sent.rfind("PUT /x HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_EQ(sent.find("Accept:"), std::string::npos);
  EXPECT_NE(sent.find("X-Ask: 1\r\n"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 3), "k=v");
}

TEST(CurlRequest, RefusedBodyFailsTheTransferAfterTheAnswerBegan) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  Request request;
  request.url = server.Url();
  request.timeout_seconds = 5;
  // WriteBody turns the false into a return of 0, which libcurl treats as a write error.
  request.on_body = [](const char*, size_t) { return false; };
  Response response;
  ASSERT_TRUE(Perform(request, &response));
  EXPECT_EQ(response.curl_code, 23);  // CURLE_WRITE_ERROR
  EXPECT_TRUE(response.answered);
  EXPECT_EQ(response.status, -1);
}

// A proxy variable that names a listener: it sees a request only where the request lets it.
TEST(CurlRequest, ProxyChoiceDecidesWhoSeesALoopbackRequest) {
  struct Case {
    Proxy proxy;
    bool through_proxy;
  } cases[] = {
      {Proxy::kEnvironmentButLoopback, false}, {Proxy::kNone, false}, {Proxy::kEnvironment, true}};
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // With no_proxy and NO_PROXY cleared above, no inherited setting can exempt loopback and spoil
  // the kEnvironment case.
  for (const Case& c : cases) {
    // Both servers are new for each case, as each answers only once; the one that is not visited
    // is released by its destructor.
    OneShotServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
    OneShotServer target("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntarget");
    // Cuts the "/x" off the end, leaving scheme, host and port.
    const std::string proxy_url = proxy.Url().substr(0, proxy.Url().size() - 2);
    ::setenv("http_proxy", proxy_url.c_str(), 1);
    Request request;
    request.url = target.Url();
    request.proxy = c.proxy;
    request.timeout_seconds = 5;
    Response response;
    ASSERT_TRUE(Perform(request, &response));
    ::unsetenv("http_proxy");
    EXPECT_EQ(response.curl_code, 0) << response.error;
    // The body tells which listener was reached.
    EXPECT_EQ(response.body, c.through_proxy ? "proxy" : "target") << static_cast<int>(c.proxy);
  }
}

TEST(CurlRequest, CancelEndsAWaitingTransferAndRefusesLaterOnes) {
  // A listener that never accepts: the request is sent and no answer ever comes.
  int port = 0;
  // The kernel completes the connection from the backlog, so the client connects, sends and then
  // waits for an answer.
  const int fd = Listen(&port);
  Cancel cancel;
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Far beyond the 10 seconds allowed below, so a transfer ended by this time-out instead of the
  // cancel would fail the test.
  request.timeout_seconds = 30;
  request.cancel = &cancel;
  Response response;
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&cancel] {
    // Gives Perform time to reach its wait; a Fire that came too early would still yield 42
    // through the check at Run's start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.Fire();
  });
  ASSERT_TRUE(Perform(request, &response));
  canceller.join();
  EXPECT_EQ(response.curl_code, 42);  // CURLE_ABORTED_BY_CALLBACK
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(cancel.fired());

  // The cancel stays fired, so Run returns before the transfer starts, and with no status line
  // `answered` is false.
  ASSERT_TRUE(Perform(request, &response));
  EXPECT_EQ(response.curl_code, 42);
  EXPECT_FALSE(response.answered);
  ::close(fd);
}

TEST(CurlRequest, ScopedHandlersNestAndAnswerWithoutTransfer) {
  std::string seen;
  ScopedHandler outer([&seen](const Request& r, Response* out) {
    seen = r.url;
    out->status = 201;
    return true;
  });
  Request request;
  // The statuses 201 and 202 can come only from the handlers, which set them without contacting
  // this address.
  request.url = "http://127.0.0.1:1/";
  Response response;
  {
    ScopedHandler inner([](const Request&, Response* out) {
      out->status = 202;
      return true;
    });
    ASSERT_TRUE(Perform(request, &response));
    EXPECT_EQ(response.status, 202);
    // Perform asks only the innermost handler, so the outer one has not run yet.
    EXPECT_TRUE(seen.empty());
  }
  // The inner scope's destructor has put the outer handler back.
  ASSERT_TRUE(Perform(request, &response));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(seen, request.url);
}

}  // namespace
}  // namespace common::curl

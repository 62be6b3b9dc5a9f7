// The HTTP client against a local echo server, plain and TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/lib/logger/logger.h"
#include "server/utils/test_http_server.h"
#include "server/utils/utils.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using common::testing::FreePort;
using common::testing::MakeTestCa;
using common::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestHttpServer;
using Json = nlohmann::json;

// The keys stand out of order and the values hold a star, a tilde and a space, so one encoding
// shows sorting and escaping together: "a=%2A~&b=2+3".
const Values kValues = {{"b", {"2 3"}}, {"a", {"*~"}}};

TEST(FormEncodingTest, FollowsUrlValuesEncode) {
  EXPECT_EQ(EncodeValues(kValues), "a=%2A~&b=2+3");
  EXPECT_EQ(EncodeValues({}), "");
  // A key with no values adds nothing, while a key with one empty string gives "B=". Uppercase B
  // sorts before k by byte value, and the two values of k keep their order.
  EXPECT_EQ(EncodeValues({{"k", {"1", "2"}}, {"empty", {}}, {"B", {""}}}), "B=&k=1&k=2");
  EXPECT_EQ(QueryEscape("&=+/?#%"), "%26%3D%2B%2F%3F%23%25");
  // The accented letter is two bytes in UTF-8, C3 and A9, and each byte is escaped by itself.
  EXPECT_EQ(QueryEscape("Az09-_.~ é"), "Az09-_.~+%C3%A9");
  EXPECT_EQ(EncodeValues({{"n a", {"v&w"}}}), "n+a=v%26w");
}

class HttpClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
  // without a port.
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "echo server did not start"; }

  // The echo of a successful request.
  static Json Echo(const HttpResponse& r) {
    // An ASSERT would not compile here, as it needs a function returning void. The last argument
    // of the parse turns exceptions off, so a body that is not JSON gives a discarded value.
    EXPECT_EQ(r.status, 200);
    return Json::parse(r.body, nullptr, false);
  }

  // gtest makes a new fixture for each test, so each one has a server of its own.
  TestHttpServer server_;
};

TEST_F(HttpClientTest, GetReplacesTheQueryOnlyWhenGivenValues) {
  HttpResponse r;
  ASSERT_TRUE(HttpGet(server_.Url("http", "/echo?x=1"), kValues, &r).ok());
  EXPECT_EQ(Echo(r)["path"], "/echo?a=%2A~&b=2+3");
  EXPECT_EQ(Echo(r)["method"], "GET");

  ASSERT_TRUE(HttpGet(server_.Url("http", "/echo?x=1"), std::nullopt, &r).ok());
  EXPECT_EQ(Echo(r)["path"], "/echo?x=1");

  // Empty values still count as given: they remove the old query, question mark included, where
  // nullopt leaves it alone.
  ASSERT_TRUE(HttpGet(server_.Url("http", "/echo?x=1"), Values{}, &r).ok());
  EXPECT_EQ(Echo(r)["path"], "/echo");
}

TEST_F(HttpClientTest, PostFormSendsTheEncodedBody) {
  HttpResponse r;
  // A POST keeps the query of its URL, since the values travel in the body.
  ASSERT_TRUE(HttpPostForm(server_.Url("http", "/form?x=1"), kValues, &r).ok());
  const Json echo = Echo(r);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["path"], "/form?x=1");
  EXPECT_EQ(echo["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(echo["body"], "a=%2A~&b=2+3");

  // Every request opens its own connection.
  ASSERT_TRUE(HttpPostForm(server_.Url("http", "/form"), kValues, &r).ok());
  // A reused connection would show the same client port in both echoes.
  EXPECT_NE(Echo(r)["peer_port"], echo["peer_port"]);
}

TEST_F(HttpClientTest, StatusIsNotJudgedAndRedirectsAreFollowed) {
  HttpResponse r;
  // ok() tells whether a response came back whole; a 500 is left for the caller to read in status.
  ASSERT_TRUE(HttpGet(server_.Url("http", "/status/500"), std::nullopt, &r).ok());
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "status 500");

  ASSERT_TRUE(HttpGet(server_.Url("http", "/redirect"), std::nullopt, &r).ok());
  EXPECT_EQ(Echo(r)["path"], "/echo");
}

TEST_F(HttpClientTest, FailuresLogTheCallersUrlButNeverTheValues) {
  const std::string url = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x?x=1";
  const Values secret = {{"token", {"S3CRET-VALUE"}}};
  HttpResponse r;
  // A status other than 0 beforehand lets the check after the call prove that a failed request
  // resets it.
  r.status = 99;
  ::testing::internal::CaptureStdout();
  model::Error get_err = HttpGet(url, secret, &r);
  EXPECT_EQ(r.status, 0);
  model::Error post_err = HttpPostForm(url, secret, &r);
  logger::Flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The fatal checks wait until the capture has ended: returning earlier would leave stdout
  // captured for the tests that follow.
  ASSERT_TRUE(get_err);
  ASSERT_TRUE(post_err);
  EXPECT_EQ(r.status, 0);
  // A GET carries its values in the query, so the log must show the URL as the caller passed it,
  // still ending in "?x=1", and not the one built with the token.
  EXPECT_THAT(out, HasSubstr("Http get[" + url + "] error: " + get_err.msg()));
  EXPECT_THAT(out, HasSubstr("Http post[" + url + "] form error: " + post_err.msg()));
  EXPECT_THAT(out + get_err.msg() + post_err.msg(), Not(HasSubstr("S3CRET")));
}

TEST_F(HttpClientTest, BodyCutShortIsABodyReadError) {
  HttpResponse r;
  ::testing::internal::CaptureStdout();
  model::Error err = HttpGet(server_.Url("http", "/truncated"), std::nullopt, &r);
  logger::Flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_THAT(out, HasSubstr("Read response body error: " + err.msg()));
  // The failure is logged as a body error only, not a second time as a failed request.
  EXPECT_THAT(out, Not(HasSubstr("Http get[")));
}

// Parsed, a nested reply takes about a hundred times its size: the cap bounds that too.
TEST_F(HttpClientTest, ABodyOverOneMebibyteIsRefused) {
  HttpResponse r;
  // 1048576 is 1024 times 1024, so a body of exactly the limit passes and one byte more is
  // refused.
  ASSERT_TRUE(HttpGet(server_.Url("http", "/sized/1048576"), std::nullopt, &r).ok());
  EXPECT_EQ(r.body.size(), 1048576u);
  model::Error err = HttpGet(server_.Url("http", "/sized/1048577"), std::nullopt, &r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.msg(), "response body over 1 MiB");
  // The result still held the full body of the request before, so an empty one shows that the
  // refusal cleared it.
  EXPECT_EQ(r.body, "");
}

TEST_F(HttpClientTest, CancelAllEndsARequestInFlightAndEveryLaterOne) {
  Client client({});
  model::Error err;
  // The thread writes err and the test reads it only after the join, so it needs no lock.
  std::thread request([&] {
    HttpResponse r;
    err = client.Do("GET", server_.Url("http", "/hang"), "", "", &r);
  });
  HttpResponse count;
  // Polls until the server counts one hanging request. Cancelling before it arrived would test
  // only the refusal of later requests, not the end of a running one.
  while (count.body != "1") {
    ASSERT_TRUE(client.Do("GET", server_.Url("http", "/hanging"), "", "", &count).ok());
  }
  client.CancelAll();
  request.join();
  EXPECT_TRUE(err);
  HttpResponse r;
  // This path answers at once, so the failure comes from the client: cancelling lasts.
  EXPECT_TRUE(client.Do("GET", server_.Url("http", "/echo"), "", "", &r));
}

TEST_F(HttpClientTest, UnparsableUrlFailsWithoutALogLine) {
  HttpResponse r;
  ::testing::internal::CaptureStdout();
  model::Error err = HttpGet("http://[::1", std::nullopt, &r);
  logger::Flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(err);
  Client client({});
  EXPECT_TRUE(client.Do("GET", "file:///etc/passwd", "", "", &r));  // only http and https
}

// Proxy variables pointing at a dead port must change nothing.
class ProxyEnvTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
    // The final 1 overwrites a value already set in the environment.
    for (const char* name : kNames) setenv(name, dead.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the names must go before other tests run.
    for (const char* name : kNames) unsetenv(name);
  }
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                                           "all_proxy"};
};

TEST_F(ProxyEnvTest, ProxiesAreNeverUsed) {
  HttpResponse r;
  ASSERT_TRUE(HttpGet(server_.Url("http", "/echo"), std::nullopt, &r).ok());
  EXPECT_EQ(Echo(r)["path"], "/echo");
  ASSERT_TRUE(HttpPostForm(server_.Url("http", "/echo"), kValues, &r).ok());
  EXPECT_EQ(r.status, 200);
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(MakeTestCa(dir_.path()));
    // The server is given the certificate and key that MakeTestCa has just put in the folder, so
    // this order matters.
    server_ = std::make_unique<TestHttpServer>(dir_ / "server.pem", dir_ / "server.key");
    ASSERT_GT(server_->port(), 0);
  }
  void TearDown() override {
    // Cleaning up here rather than in the test also covers a test that a fatal check ended early.
    server_.reset();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) unsetenv(name);
  }

  // Declared before the server, so the folder is destroyed after it.
  TempDir dir_{"tls_test"};
  std::unique_ptr<TestHttpServer> server_;
};

TEST_F(TlsTest, VerifiesAgainstTheConfiguredCaOnly) {
  const std::string url = server_->Url("https", "/echo?x=1");
  HttpResponse r;
  model::Error err = Client({}).Do("GET", url, "", "", &r);
  EXPECT_TRUE(err);
  EXPECT_EQ(r.status, 0);

  // A CA that did not sign the server's certificate does not help.
  const std::string other = dir_ / "other";
  fs::create_directories(other);
  ASSERT_TRUE(MakeTestCa(other));
  EXPECT_TRUE(Client({other + "/ca.pem"}).Do("GET", url, "", "", &r));
  // A CA file that does not exist must fail the request, not turn verification off.
  EXPECT_TRUE(Client({dir_ / "missing.pem"}).Do("GET", url, "", "", &r));

  // The proxy variables are set only now, so the successes below also show that HTTPS requests go
  // direct.
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    setenv(name, dead.c_str(), 1);
  Client trusted({dir_ / "ca.pem"});
  ASSERT_TRUE(trusted.Do("GET", url, "", "", &r).ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body)["path"], "/echo?x=1");
  ASSERT_TRUE(trusted.Do("POST", url, "a=1", "application/x-www-form-urlencoded", &r).ok());
  EXPECT_EQ(Json::parse(r.body)["body"], "a=1");
}

}  // namespace
}  // namespace utils

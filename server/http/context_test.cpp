/*
 * Checks the request and answer sides of Context, the query filter for logged paths, and the
 * Recovery handler, without opening a socket. A test fills a TestRequest, wraps it in a
 * TestContext and reaches the Context through `->`; answers are read back from the same object
 * once the calls return. Cases that differ only in input sit in tables walked by a loop. Handler
 * chains are passed by pointer, so they are declared ahead of the StartChain call that uses them.
 */
#include "server/http/context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/http/middleware.h"
#include "server/http/testing.h"

namespace http {
namespace {

// Leaves the peer address and body at TestRequest's defaults; a test that depends on either sets
// it itself.
TestRequest Get(std::string target, HeaderList headers = {}) {
  TestRequest r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

TEST(HttpContextTest, CookieSession) {
  struct {
    HeaderList headers;
    bool found;
    std::string value;
  } cases[] = {
      {{}, false, ""},
      {{{"Cookie", "session=abc"}}, true, "abc"},
      {{{"cookie", "a=1; session=first; session=second"}}, true, "first"},
      {{{"Cookie", "a=1"}, {"Cookie", "session=later-line"}}, true, "later-line"},
      {{{"Cookie", "session"}}, true, ""},
      {{{"Cookie", "session="}}, true, ""},
      {{{"Cookie", "session=\"quoted\""}}, true, "quoted"},
      {{{"Cookie", "session=\xff\xfe"}}, true, "\xff\xfe"},  // kept for the check to report
      {{{"Cookie", "Session=x; sessionx=y"}}, false, ""},
  };
  for (const auto& c : cases) {
    TestContext t(Get("/", c.headers));
    // The starting text makes the empty-value rows count: for `session` and `session=` the call
    // must overwrite it with "", not merely return true.
    std::string v = "unchanged";
    // A row without headers has no headers[0], so the failure message has to test for that first.
    EXPECT_EQ(t->Cookie("session", &v), c.found) << (c.headers.empty() ? "" : c.headers[0].second);
    if (c.found) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// The rows fix the order of sources: the first X-Forwarded-For entry, then X-Real-IP, then the
// peer address without port or brackets. A value that does not parse as an address falls through
// to the next source.
TEST(HttpContextTest, ClientIP) {
  struct {
    HeaderList headers;
    std::string remote, ip;
  } cases[] = {
      {{}, "10.0.0.9:5555", "10.0.0.9"},
      {{}, "[::1]:5555", "::1"},
      {{{"X-Forwarded-For", " 1.2.3.4 , 5.6.7.8"}}, "10.0.0.9:1", "1.2.3.4"},
      {{{"X-Real-Ip", "5.6.7.8"}}, "10.0.0.9:1", "5.6.7.8"},
      {{{"X-Forwarded-For", "not-an-ip"}, {"X-Real-IP", "2001:db8::1"}},
       "10.0.0.9:1",
       "2001:db8::1"},
      {{{"X-Forwarded-For", "evil\tline"}}, "10.0.0.9:1", "10.0.0.9"},
  };
  for (const auto& c : cases) {
    TestRequest r = Get("/", c.headers);
    r.remote_addr = c.remote;
    TestContext t(r);
    EXPECT_EQ(t->ClientIP(), c.ip);
  }
}

TEST(HttpContextTest, ContentTypeIsAgreesWithContentType) {
  const HeaderList cases[] = {
      {},
      {{"Content-Type", "application/json"}},
      {{"content-type", "Application/JSON; charset=utf-8"}},
      {{"Content-Type", "application/json charset"}},
      {{"Content-Type", "application/jsonx"}},
      {{"Content-Type", ""}},
      {{"Content-Type", "multipart/form-data; boundary=x"}},
      {{"X-Content-Type", "application/json"}},
      {{"Content-Type", "text/plain"}, {"Content-Type", "application/json"}},  // the first counts
  };
  for (const auto& headers : cases) {
    TestContext t(Get("/", headers));
    const std::string seen = headers.empty() ? "(none)" : headers[0].second;
    // The empty type must match exactly when ContentType() is empty, as with no header or an empty
    // one.
    for (std::string_view type : {"application/json", "multipart/form-data", ""}) {
      EXPECT_EQ(t->ContentTypeIs(type), t->ContentType() == type) << seen << " / " << type;
    }
  }
}

TEST(HttpContextTest, TargetPathAndQuery) {
  TestContext t(Get("/a%20b/c?x=1&y=%zz&z=a+b%2B&x=2&&flag"));
  // Stops the test here on failure, since the parts of a refused target would say nothing.
  ASSERT_TRUE(t->valid());
  EXPECT_EQ(t->RawPath(), "/a%20b/c");
  EXPECT_EQ(t->Path(), "/a b/c");
  EXPECT_EQ(t->RawQuery(), "x=1&y=%zz&z=a+b%2B&x=2&&flag");
  EXPECT_EQ(t->Query("x"), "1");
  EXPECT_EQ(t->QueryValues().at("x").size(), 2u);
  // Plus signs turn into blanks before percent escapes are decoded: `a+b%2B` gives `a b+`, while
  // the other order would lose the escaped plus.
  EXPECT_EQ(t->Query("z"), "a b+");
  std::string v;
  EXPECT_FALSE(t->GetQuery("y", &v));  // a bad escape drops the pair
  EXPECT_TRUE(t->GetQuery("flag", &v));
  EXPECT_EQ(v, "");

  // A broken escape costs a query only its own pair, but in the path it makes the whole request
  // invalid.
  for (const char* bad : {"/bad%zz", "/bad%4", "*", "http://host/x", ""})
    EXPECT_FALSE(TestContext(Get(bad))->valid()) << bad;
}

TEST(HttpContextTest, ReadBodyHonoursTheLimit) {
  TestRequest r;
  r.body = std::string(100, 'b');
  {
    TestContext t(r);
    std::string body;
    // The limit is inclusive: 100 bytes fail against 99 and pass against 100. A body that is too
    // large leaves nothing partial in the output.
    EXPECT_EQ(t->ReadBody(&body, 99), BodyError::kTooLarge);
    EXPECT_TRUE(body.empty());
  }
  {
    TestContext t(r);
    std::string body;
    EXPECT_EQ(t->ReadBody(&body, 100), BodyError::kNone);
    EXPECT_EQ(body, r.body);
    EXPECT_TRUE(t->BodyDone());
  }
}

TEST(HttpContextTest, ChainRunsInOrderAndStopsOnAbort) {
  std::string trace;
  HandlersChain outer = {
      [&](Context& c) {
        trace += "<log";
        c.Next();
        trace += "log>";
      },
      [&](Context& c) {
        trace += "<gate";
        // Aborting keeps later handlers from starting but does not leave the current one, so
        // `gate>` is still traced and control then returns into the first handler after its
        // Next().
        c.AbortWithStatus(400);
        trace += "gate>";
      },
  };
  HandlersChain inner = {[&](Context&) { trace += "handler"; }};
  TestContext t(Get("/"));
  t->StartChain(&outer, &inner);
  EXPECT_EQ(trace, "<log<gategate>log>");
  EXPECT_EQ(t->ResponseStatus(), 400);
  EXPECT_TRUE(t->IsAborted());
}

TEST(HttpContextTest, FirstAnswerWinsAndPresetTypeStays) {
  TestContext t(Get("/"));
  t->SetHeader("Content-Type", "image/png");
  t->Data(201, "application/octet-stream", "one");
  // The second answer is dropped whole, leaving both status 201 and body `one` in place.
  t->JSON(200, "{}");
  EXPECT_EQ(t->ResponseStatus(), 201);
  EXPECT_EQ(t->ResponseBody(), "one");
  EXPECT_EQ(t->ResponseHeader("content-type"), "image/png");
}

TEST(HttpContextTest, RedirectBodyOnlyForGet) {
  TestContext get(Get("/x/"));
  get->Redirect(301, "/x?a=<b>");
  EXPECT_EQ(get->ResponseHeader("Location"), "/x?a=<b>");
  // The target is HTML-escaped only in the body; the Location header above carries it as given.
  EXPECT_EQ(get->ResponseBody(), "<a href=\"/x?a=&lt;b&gt;\">Moved Permanently</a>.\n\n");
  // The method is not set, so this case needs TestRequest's default to be something other than
  // GET.
  TestRequest post;
  post.target = "/x/";
  TestContext p(post);
  p->Redirect(307, "/x");
  EXPECT_EQ(p->ResponseStatus(), 307);
  EXPECT_EQ(p->ResponseBody(), "");
  EXPECT_EQ(p->ResponseHeader("Content-Type"), "");
}

// Names are compared after decoding (`sess%69on` is `session`) and must match in full, so
// `sessions` stays. The pairs kept are logged undecoded, even `b=%zz`, and the question mark goes
// when no pair is left.
TEST(HttpLoggedPathTest, SessionPairsAreLeftOut) {
  struct {
    std::string path, query, logged;
  } cases[] = {
      {"/p", "", "/p"},
      {"/p", "session=S&path=p", "/p?path=p"},
      {"/p", "path=p&session=S", "/p?path=p"},
      {"/p", "session=S", "/p"},
      {"/p", "sess%69on=S&session=T", "/p"},
      {"/p", "a=1&session&b=%zz", "/p?a=1&b=%zz"},
      {"/p", "sessions=1&x=session", "/p?sessions=1&x=session"},
      {"/a%20b", "q=%20", "/a%20b?q=%20"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.path, c.query), c.logged) << c.query;
}

TEST(HttpRecoveryTest, FailureBecomesEmpty500AndBrokenConnectionWritesNothing) {
  HandlersChain outer = {Recovery()};
  {
    HandlersChain inner = {[](Context& c) {
      // An answer is already set when the exception comes, so Recovery has to clear its body and
      // type as well as change the status.
      c.JSON(200, R"({"result":true})");
      throw std::runtime_error("boom");
    }};
    TestContext t(Get("/"));
    t->StartChain(&outer, &inner);
    EXPECT_EQ(t->ResponseStatus(), 500);
    EXPECT_EQ(t->ResponseBody(), "");
    EXPECT_EQ(t->ResponseHeader("Content-Type"), "");
    EXPECT_FALSE(t->close_requested());
  }
  {
    // An int is not a std::exception, so this passes only if Recovery catches every type.
    HandlersChain inner = {[](Context&) { throw 42; }};
    TestContext t(Get("/"));
    t->StartChain(&outer, &inner);
    EXPECT_EQ(t->ResponseStatus(), 500);
  }
  {
    // Only the message text tells this runtime_error from the `boom` one. With the peer gone, no
    // 500 is written and the connection is asked to close instead.
    HandlersChain inner = {
        [](Context&) { throw std::runtime_error("write tcp: Connection reset by peer"); }};
    TestContext t(Get("/"));
    t->StartChain(&outer, &inner);
    EXPECT_FALSE(t->Written());
    EXPECT_TRUE(t->close_requested());
  }
}

}  // namespace
}  // namespace http

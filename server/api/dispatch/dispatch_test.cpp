/*
 * Checks the dispatcher against a small table of stub handlers, which record their name, thread
 * and parameter and answer with their name. The fixture plays the server: it runs a router once as
 * on the I/O thread and, if the request moved, a second time as on a worker. The list of calls is
 * shared by the handlers, so it has to be emptied before a check that compares it whole.
 */
#include "server/api/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/testing.h"

namespace api::dispatch {
namespace {

// What the handlers saw: "<handler>:<on I/O thread>:<param x>".
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

void Record(const char* name, http::Context& c, const model::HttpRequest& req) {
  Calls().push_back(std::string(name) + ":" + (c.OnIoThread() ? "io" : "worker") + ":" +
                    req.ParamString("x").value);
  c.JSON(200, name);
}

void Fast(http::Context& c, const model::HttpRequest& req) { Record("fast", c, req); }
void Slow(http::Context& c, const model::HttpRequest& req) { Record("slow", c, req); }
void ListCmd(http::Context& c, const model::HttpRequest& req) { Record("list", c, req); }
// Starts on the I/O thread and leaves it itself, as a sign-in that must ask the cloud does.
void Later(http::Context& c, const model::HttpRequest& req) {
  // True on the first pass, which ends here unrecorded; on the second pass the request is already
  // on a worker, so the call falls through and is recorded once.
  if (c.MoveToWorker()) return;
  Record("later", c, req);
}

// A group's collaborator, as the system tasks are to the sys and user groups.
struct Counter {
  int calls = 0;
};
void Counted(http::Context& c, const model::HttpRequest& req, Counter& counter) {
  ++counter.calls;
  Record("counted", c, req);
}

const Route kTable[] = {
    {"fast", "", Fast, kInline},
    {"slow", "", Slow, kWorker},
    {"later", "", Later, kInline},
    {"share", "list", ListCmd, kWorker},
};

constexpr char kNotFound[] =
    R"({"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}})";

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().clear(); }

  // Serves body as an inline route would: first on the I/O thread, then, when the handler moved,
  // again on a worker. The memory body is not given again, as a parse on the worker would need.
  std::string Serve(const std::string& body) {
    return Serve(body, [](http::Context& c) { dispatch::Serve(c, kTable); });
  }
  std::string Serve(const std::string& body, const http::HandlerFunc& router) {
    http::TestRequest r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    http::TestContext t(r);
    t->set_on_io_thread(true);
    router(t.ctx());
    // An inline handler that stayed has already answered, and running the router again would
    // record it twice.
    if (t->MovedToWorker()) {
      t->Rewind();
      router(t.ctx());
    }
    return std::to_string(t->ResponseStatus()) + " " + t->ResponseBody();
  }
};

TEST_F(DispatchTest, EachRowRunsOnItsThreadWithTheEnvelopeParsedOnce) {
  struct Case {
    const char* body;
    const char* call;
    const char* answer;
  } cases[] = {
      {R"({"method":"fast","params":{"x":"1"}})", "fast:io:1", "200 fast"},
      {R"({"method":"slow","params":{"x":"2"}})", "slow:worker:2", "200 slow"},
      {R"({"method":"later","params":{"x":"3"}})", "later:worker:3", "200 later"},
      {R"({"method":"share","params":{"cmd":"list","x":"4"}})", "list:worker:4", "200 list"},
  };
  // SetUp clears the calls once per test, not per row, so each row starts by clearing them itself.
  // For "later" the handler is entered twice but leaves one entry, "later:worker:3".
  for (const Case& c : cases) {
    Calls().clear();
    EXPECT_EQ(Serve(c.body), c.answer) << c.body;
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.body;
  }
}

TEST_F(DispatchTest, UnnamedMethodsAndCommandsAreNotFound) {
  // The first two bodies match no row's method. The other three name "share", whose row has a
  // command, and fail on it: missing, a number, and "List", which differs from "list" in case.
  for (const char* body : {
           R"({"method":"Fast"})",
           R"({"method":"nope"})",
           R"({"method":"share"})",
           R"({"method":"share","params":{"cmd":5}})",
           R"({"method":"share","params":{"cmd":"List"}})",
       }) {
    EXPECT_EQ(Serve(body), std::string("404 ") + kNotFound) << body;
  }
  EXPECT_TRUE(Calls().empty());
}

// The envelope fails to parse before the table is consulted, so the reply comes from the first
// pass, with status 200 rather than the 404 of an unknown method.
TEST_F(DispatchTest, ABadEnvelopeIsAnsweredWhereItArrived) {
  EXPECT_EQ(
      Serve(R"({"params":{}})"),
      R"(200 {"result":false,"error":{"code":-40002,"msg":"Invalid request: 'method' is required"}})");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DispatchTest, ARouterHandsItsOwnCollaboratorToItsRowsOnTheirThread) {
  Counter first, second;
  // Both tables use the same method name but bind different counters and threads, so a mix-up
  // between routers would show in the counts or in the recorded thread.
  const http::HandlerFunc a = Router({{"count", "", With(&first, Counted), kWorker}});
  const http::HandlerFunc b = Router({{"count", "", With(&second, Counted), kInline}});
  EXPECT_EQ(Serve(R"({"method":"count","params":{"x":"7"}})", a), "200 counted");
  EXPECT_EQ(Serve(R"({"method":"count","params":{"x":"8"}})", b), "200 counted");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"counted:worker:7", "counted:io:8"}));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  // "fast" is a row of kTable only; a router answers from the table it was built with.
  EXPECT_EQ(Serve(R"({"method":"fast"})", a), std::string("404 ") + kNotFound);
}

}  // namespace
}  // namespace api::dispatch

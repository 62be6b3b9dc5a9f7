// A Context without a connection, for unit tests of handlers: the body comes from memory and
// the answer stays in the Context.
#ifndef SERVER_HTTP_TESTING_H_
#define SERVER_HTTP_TESTING_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/http/context.h"

namespace http {

struct TestRequest {
  std::string method = "POST";
  std::string target = "/";
  HeaderList headers;
  std::string body;
  std::string remote_addr = "127.0.0.1:50000";
  std::string temp_dir = "/tmp";
  // The server's count of body bytes in memory and its budget; null: none.
  BodyBudget* body_bytes = nullptr;
  int64_t body_budget = 0;
};

class TestContext {
 public:
  explicit TestContext(TestRequest request);
  ~TestContext();
  Context& ctx() { return *ctx_; }
  Context* operator->() { return ctx_.get(); }

 private:
  class MemoryExchange;
  TestRequest request_;
  std::unique_ptr<MemoryExchange> exchange_;
  std::unique_ptr<Context> ctx_;
};

}  // namespace http

#endif  // SERVER_HTTP_TESTING_H_

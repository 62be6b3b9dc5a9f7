/*
 * Builds a Context from a TestRequest held in memory. The Context gets pointers to the exchange
 * and to temp_dir, and the exchange points into request_, so request_ has to outlive both.
 */
#include "server/http/testing.h"

#include <algorithm>
#include <cstring>

namespace http {

class TestContext::MemoryExchange : public Exchange {
 public:
  explicit MemoryExchange(const TestRequest* request) : body_(&request->body), request_(request) {}
  MemoryCharge ChargeBody() override {
    if (!request_->body_bytes) return {};
    return MemoryCharge(request_->body_bytes, request_->body_budget);
  }
  // A body of 10 bytes read with a cap of 4 comes as 4, 4 and 2. After that n is 0 with kNone;
  // BodyDone tells the end.
  BodyError ReadBodySome(char* buf, size_t cap, size_t* n) override {
    *n = std::min(cap, body_->size() - off_);
    std::memcpy(buf, body_->data() + off_, *n);
    off_ += *n;
    return BodyError::kNone;
  }
  bool BodyDone() const override { return off_ == body_->size(); }

 private:
  const std::string* body_;
  const TestRequest* request_;
  size_t off_ = 0;
};

TestContext::TestContext(TestRequest request) : request_(std::move(request)) {
  exchange_ = std::make_unique<MemoryExchange>(&request_);
  Context::Request r;
  r.method = request_.method;
  r.target = request_.target;
  r.proto = "HTTP/1.1";
  r.headers = request_.headers;
  r.remote_addr = request_.remote_addr;
  r.has_body = !request_.body.empty();
  r.content_length = static_cast<int64_t>(request_.body.size());
  ctx_ = std::make_unique<Context>(std::move(r), exchange_.get(), &request_.temp_dir);
}

// Defined here because unique_ptr needs the complete MemoryExchange to delete it.
TestContext::~TestContext() = default;

}  // namespace http

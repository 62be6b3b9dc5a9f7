// Test helper: a local HTTP(S) echo server in a child process.
#ifndef SERVER_UTILS_TEST_HTTP_SERVER_H_
#define SERVER_UTILS_TEST_HTTP_SERVER_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "common/testing/testing.h"

namespace utils::testing {

// The echo server of testdata/http_test_server.py. Ends with this object.
class TestHttpServer {
 public:
  // Plain HTTP, or HTTPS when cert and key are given.
  explicit TestHttpServer(const std::string& cert = "", const std::string& key = "") {
    std::vector<std::string> argv{PYTHON3, HTTP_TEST_SERVER};
    if (!cert.empty()) argv.insert(argv.end(), {"--tls", cert, key});
    // The server prints its port, then ends when its stdin closes.
    if (process_.Start(argv)) port_ = std::atoi(process_.ReadLine().c_str());
  }

  int port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  common::testing::ChildProcess process_;
  int port_ = 0;
};

}  // namespace utils::testing

#endif  // SERVER_UTILS_TEST_HTTP_SERVER_H_

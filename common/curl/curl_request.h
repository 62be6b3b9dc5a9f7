// The project's one libcurl core: one blocking request per call, on the calling thread, with a
// handle of its own. No state is kept between calls, so any number of threads may use it.
#ifndef COMMON_CURL_CURL_REQUEST_H_
#define COMMON_CURL_CURL_REQUEST_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace common::curl {

// Bodies above this are cut off and the transfer fails with CURLE_WRITE_ERROR (23): no peer can
// make a client hold more than this in memory.
inline constexpr std::size_t kDefaultReplyLimit = 64u << 20;

struct Request {
  std::string url;
  bool post = false;  // POST `body` as it stands; otherwise GET
  std::string body;
  std::vector<std::string> headers;  // full header lines, e.g. "Content-Type: text/plain"
  long timeout_seconds = 0;          // whole request, connection included; 0: none
  long connect_timeout_seconds = 0;  // 0: libcurl's own
  bool follow_redirects = false;
  // TLS: the peer's certificate and host name are always verified. `ca_file` non-empty: trust
  // that CA file instead of the system store.
  std::string ca_file;
  std::size_t reply_limit = kDefaultReplyLimit;
};

struct Response {
  int curl_code = 0;  // CURLcode of the transfer; 0 on success
  long status = -1;   // HTTP status; -1 until a transfer completed
  std::string body;   // empty when the transfer failed
  std::string error;  // libcurl's text for a failure (never holds the request's body)
};

// Sets libcurl up for the process; the entry calls it once before any thread runs a request
// (Perform calls it too, for tools and tests, guarded to run once).
void GlobalInit();

// Performs `request`. Returns false only when no handle could be made (`response` untouched);
// a failed transfer returns true with `curl_code` set. Loopback hosts never go through a proxy.
bool Perform(const Request& request, Response* response);

// Test seam: while one lives, every Perform is handed to `handler` first; when it returns true
// the handler's response stands and no transfer is made. Scopes nest; the latest wins.
class ScopedHandler {
 public:
  using Handler = std::function<bool(const Request&, Response*)>;
  explicit ScopedHandler(Handler handler);
  ~ScopedHandler();
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;

 private:
  friend bool Perform(const Request& request, Response* response);
  Handler handler_;
  ScopedHandler* previous_;
};

}  // namespace common::curl

#endif  // COMMON_CURL_CURL_REQUEST_H_

// The project's one libcurl core: one blocking request per call, on the calling thread, with a
// handle of its own. No state is kept between calls, so any number of threads may use it. Each
// client (the server's cloud client, the update library, the desktop's helpers) states its own
// wire behaviour in the Request it builds; the core owns handle set-up, TLS trust, proxies,
// time-outs, the reply cap, cancelling and the test seam.
#ifndef COMMON_CURL_CURL_REQUEST_H_
#define COMMON_CURL_CURL_REQUEST_H_

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace common::curl {

// Bodies above this are cut off and the transfer fails with CURLE_WRITE_ERROR (23): no peer can
// make a client hold more than this in memory.
inline constexpr std::size_t kDefaultReplyLimit = 64u << 20;

enum class Proxy {
  kEnvironmentButLoopback,  // the environment's proxies, never for a loopback host
  kEnvironment,             // the environment's proxies for every host
  kNone,                    // always direct, whatever the environment says
};

enum class CaTrust {
  kInstead,  // a configured CA file replaces the system store
  kBeside,   // a configured CA file is trusted beside the system store
};

class Cancel;

struct Request {
  std::string url;
  bool post = false;  // POST `body` as it stands; otherwise GET
  std::string body;
  // Sent as the request's verb in place of GET or POST; the body goes as for a POST.
  std::string verb;
  std::vector<std::string> headers;  // full header lines, e.g. "Content-Type: text/plain"
  bool http_1_1 = false;             // no newer protocol, even where TLS offers one
  long timeout_seconds = 0;          // whole request, connection included; 0: none
  long connect_timeout_seconds = 0;  // 0: libcurl's own
  long low_speed_seconds = 0;        // ends a transfer moving under 1 byte/s this long; 0: never
  long keepalive_seconds = 0;        // TCP keep-alive idle time and interval; 0: none
  bool follow_redirects = false;
  long max_redirects = -1;  // with follow_redirects; -1: libcurl's own
  Proxy proxy = Proxy::kEnvironmentButLoopback;
  // TLS: the peer's certificate and host name are always verified. `ca_file` non-empty: trust
  // that CA file as `ca_trust` says.
  std::string ca_file;
  CaTrust ca_trust = CaTrust::kInstead;
  std::size_t reply_limit = kDefaultReplyLimit;
  // Each header line as it arrives, status lines included (an interim answer's too).
  std::function<void(std::string_view line)> on_header;
  // Set: the body goes here, as it arrives, instead of into Response::body (no reply cap);
  // false ends the transfer with CURLE_WRITE_ERROR.
  std::function<bool(const char* data, std::size_t size)> on_body;
  // Set: Cancel::Fire on another thread ends the transfer (CURLE_ABORTED_BY_CALLBACK, 42).
  Cancel* cancel = nullptr;
};

struct Response {
  int curl_code = 0;      // CURLcode of the transfer; 0 on success
  long status = -1;       // HTTP status; -1 until a transfer completed
  bool answered = false;  // a status line came, even when the transfer then failed
  std::string body;       // empty when the transfer failed
  std::string error;      // libcurl's text for a failure (never holds the request's body)
};

// Ends a running (or the next) Perform that names it, from any thread. Once fired it stays
// fired: every later Perform naming it returns at once.
class Cancel {
 public:
  void Fire();
  bool fired() const;

 private:
  friend class Waiter;
  mutable std::mutex mutex_;
  bool fired_ = false;       // guarded by mutex_
  void* waiting_ = nullptr;  // the running transfer's multi handle; guarded by mutex_
};

// Sets libcurl up for the process; the entry calls it once before any thread runs a request
// (Perform calls it too, for tools and tests, guarded to run once). A library calls it on its
// host's thread: TLS state set up on a thread that later ends is never freed.
void GlobalInit();

// Performs `request`. Returns false only when no handle could be made (`response` untouched);
// a failed transfer returns true with `curl_code` set.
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

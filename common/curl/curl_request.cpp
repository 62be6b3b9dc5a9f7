/*
 * Turns a Request into one blocking libcurl transfer and fills a Response from it. Perform first
 * offers the request to the innermost ScopedHandler; if that does not take it, an easy handle is
 * configured through SetOptions and run, either directly or by Waiter on a multi handle when a
 * Cancel is named. Body bytes come back through WriteBody, and the outcome is copied into the
 * Response once the transfer has ended. libcurl holds bare pointers into the Request and Perform's
 * locals, so both must stay put until then. What threads share is the handler chain under
 * handler_mutex and each Cancel under its own mutex.
 */
#include "common/curl/curl_request.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace common::curl {
namespace {

std::mutex handler_mutex;
// Top of a stack linked through previous_; null when no scope lives.
ScopedHandler* current_handler = nullptr;  // guarded by handler_mutex

// How long a cancellable transfer waits for its socket before looking at the cancel again; a
// fired cancel wakes the wait at once, so this only bounds a missed wake-up.
constexpr int kPollMilliseconds = 1000;

struct Sink {
  const Request* request;
  std::string* body;
};

size_t WriteBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t bytes = size * count;
  // Returning less than offered makes libcurl stop with CURLE_WRITE_ERROR.
  if (sink->request->on_body) return sink->request->on_body(data, bytes) ? bytes : 0;
  // Written as a subtraction so a huge chunk cannot overflow a sum; the body never exceeds the
  // limit, so it cannot wrap either. With a limit of 10 and 8 bytes held, a chunk of 3 is refused
  // because 3 > 2.
  if (bytes > sink->request->reply_limit - sink->body->size()) return 0;
  sink->body->append(data, bytes);
  return bytes;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* target) {
  // The view points into libcurl's buffer, line ending included, and is valid only during the
  // call.
  static_cast<const Request*>(target)->on_header(std::string_view(data, size * count));
  return size * count;
}

// Adds the configured CA to the roots libcurl loaded from the system store.
CURLcode AddCaFile(CURL* /*handle*/, void* ssl_ctx, void* ca_file) {
  // The store still belongs to the SSL_CTX, so it is not freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr ||
      X509_STORE_load_file(store, static_cast<const std::string*>(ca_file)->c_str()) != 1) {
    // Fails the transfer instead of going on without the configured CA.
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Builds the header list; an empty "Expect:" keeps libcurl from waiting a second for a
// "100 Continue" that small servers never send before a large POST body.
curl_slist* HeaderList(const Request& request) {
  curl_slist* list = nullptr;
  for (const std::string& line : request.headers) list = curl_slist_append(list, line.c_str());
  return curl_slist_append(list, "Expect:");
}

void SetTrust(CURL* h, const Request& request) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.ca_file.empty()) return;
  if (request.ca_trust == CaTrust::kInstead) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
    // Hands over the address of the request's own string, which AddCaFile reads later, during the
    // TLS set-up.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &request.ca_file);
  }
}

void SetConnection(CURL* h, const Request& request) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: threads are safe
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A local session token must never reach a proxy.
  if (request.proxy == Proxy::kEnvironmentButLoopback)
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // An empty proxy turns off every proxy variable of the environment as well.
  if (request.proxy == Proxy::kNone) curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Keeps a proxy's answer to CONNECT away from on_header, which should see only the server's
  // lines.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.http_1_1)
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.connect_timeout_seconds > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  if (request.low_speed_seconds > 0) {
    // libcurl applies the speed check only when both the limit and the time are non-zero.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  }
  if (request.keepalive_seconds > 0) {
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, request.keepalive_seconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, request.keepalive_seconds);
  }
  // curl_easy_setopt is variadic and reads a long here, so a plain bool or int would be the wrong
  // type.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) {
    // Holds redirects to the same schemes as the first URL.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  SetTrust(h, request);
}

void SetOptions(CURL* h, const Request& request, curl_slist* headers, Sink* sink,
                char* error_buffer) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  SetConnection(h, request);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
  // WriteHeader calls on_header unchecked, and an empty std::function would throw, so it is
  // installed only when one is set.
  if (request.on_header) {
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &request);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  if (request.post || !request.verb.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // The explicit size lets a body contain NUL bytes; libcurl does not copy the body, so it must
    // outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // Replaces only the word in the request line. Verb "PUT" with body "k=v" is set up as a POST of
  // 3 bytes and goes out as PUT.
  if (!request.verb.empty()) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
}

}  // namespace

// Runs one transfer on a multi handle of its own, so that Cancel::Fire can wake its wait.
class Waiter {
 public:
  static CURLcode Run(CURL* easy, Cancel* cancel) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    {
      // Checking and registering under one lock leaves no gap: a Fire either came before and is
      // seen here, or comes later and finds the handle to wake.
      std::lock_guard<std::mutex> lock(cancel->mutex_);
      if (cancel->fired_) {
        curl_multi_cleanup(multi);
        return CURLE_ABORTED_BY_CALLBACK;
      }
      cancel->waiting_ = multi;
    }
    curl_multi_add_handle(multi, easy);
    int running = 1;
    while (curl_multi_perform(multi, &running) == CURLM_OK && running != 0 && !cancel->fired()) {
      // A wake-up sent between the fired() check and this call is not lost; it makes this poll
      // return at once.
      curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    // A transfer still running here was cut short. One that finished reports its result only
    // through the message read below, which replaces this value even if a cancel came at the last
    // moment.
    CURLcode code = running != 0 ? CURLE_ABORTED_BY_CALLBACK : CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
    }
    {
      // Must come before the clean-up, or Fire could wake a multi handle that no longer exists.
      std::lock_guard<std::mutex> lock(cancel->mutex_);
      cancel->waiting_ = nullptr;
    }
    // The easy handle stays with Perform, which still queries its status afterwards.
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return code;
  }
};

void Cancel::Fire() {
  std::lock_guard<std::mutex> lock(mutex_);
  fired_ = true;
  // Called with the lock held, so Run cannot unregister and free the handle in between.
  if (waiting_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(waiting_));
}

bool Cancel::fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Perform(const Request& request, Response* response) {
  ScopedHandler::Handler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    // A copy, so the call below does not depend on the scope's member once the lock is released.
    if (current_handler != nullptr) handler = current_handler->handler_;
  }
  // Called outside the lock: a handler may block or make requests of its own.
  if (handler && handler(request, response)) return true;
  GlobalInit();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return false;
  std::string body;
  Sink sink{&request, &body};
  std::unique_ptr<curl_slist, ListDeleter> headers(HeaderList(request));
  char error_buffer[CURL_ERROR_SIZE] = {};
  SetOptions(handle.get(), request, headers.get(), &sink, error_buffer);
  // Clears what a reused Response holds from an earlier call, so a failure cannot show an old
  // status or body.
  response->status = -1;
  response->body.clear();
  response->error.clear();
  CURLcode code = request.cancel != nullptr ? Waiter::Run(handle.get(), request.cancel)
                                            : curl_easy_perform(handle.get());
  long status = 0;
  const CURLcode info = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // Judged apart from the result: if a 200 line came and the body was then refused, answered is
  // true while status stays -1.
  response->answered = info == CURLE_OK && status != 0;
  if (code != CURLE_OK) {
    response->curl_code = code;
    response->error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    // Returns before the body is moved over, so a partial body is dropped.
    return true;
  }
  response->curl_code = info;
  if (info == CURLE_OK) response->status = status;
  response->body = std::move(body);
  return true;
}

ScopedHandler::ScopedHandler(Handler handler) : handler_(std::move(handler)) {
  std::lock_guard<std::mutex> lock(handler_mutex);
  previous_ = current_handler;
  current_handler = this;
}

ScopedHandler::~ScopedHandler() {
  std::lock_guard<std::mutex> lock(handler_mutex);
  // Scopes must end in reverse order of their creation; otherwise this could put back a handler
  // that is already destroyed.
  current_handler = previous_;
}

}  // namespace common::curl

#include "common/curl/curl_request.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace common::curl {
namespace {

std::mutex handler_mutex;
ScopedHandler* current_handler = nullptr;  // guarded by handler_mutex

struct Sink {
  std::string* body;
  std::size_t limit;
};

size_t WriteBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t bytes = size * count;
  // Returning less than offered makes libcurl stop with CURLE_WRITE_ERROR.
  if (sink->body->size() + bytes > sink->limit) return 0;
  sink->body->append(data, bytes);
  return bytes;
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
  if (request.post) list = curl_slist_append(list, "Expect:");
  return list;
}

void SetOptions(CURL* h, const Request& request, curl_slist* headers, Sink* sink,
                char* error_buffer) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: threads are safe
  // A local session token must never reach a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (request.connect_timeout_seconds > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Perform(const Request& request, Response* response) {
  ScopedHandler::Handler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    if (current_handler != nullptr) handler = current_handler->handler_;
  }
  // Called outside the lock: a handler may block or make requests of its own.
  if (handler && handler(request, response)) return true;
  GlobalInit();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return false;
  std::string body;
  Sink sink{&body, request.reply_limit};
  std::unique_ptr<curl_slist, ListDeleter> headers(HeaderList(request));
  char error_buffer[CURL_ERROR_SIZE] = {};
  SetOptions(handle.get(), request, headers.get(), &sink, error_buffer);
  response->status = -1;
  response->body.clear();
  response->error.clear();
  CURLcode code = curl_easy_perform(handle.get());
  if (code != CURLE_OK) {
    response->curl_code = code;
    response->error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return true;
  }
  long status = 0;
  code = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  response->curl_code = code;
  if (code == CURLE_OK) response->status = status;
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
  current_handler = previous_;
}

}  // namespace common::curl

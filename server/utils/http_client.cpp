// The one HTTP client for the maker's cloud, over libcurl.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "platform/settings/settings.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

constexpr long kConnectTimeoutSeconds = 30;  // covers the TLS handshake too
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxRedirects = 10;
// Cloud answers are small JSON: a larger or endless one is cut off rather than held in memory,
// and a request that trickles on is ended.
constexpr size_t kMaxBodyBytes = 16 << 20;
constexpr long kRequestTimeoutSeconds = 120;
constexpr char kFormType[] = "application/x-www-form-urlencoded";

void GlobalInit() {
  // Thread-safe once; curl's global state then lives until the process ends.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (size * count > kMaxBodyBytes - body->size()) return 0;  // curl ends with a write error
  body->append(data, size * count);
  return size * count;
}

// Adds the configured CA to the roots curl loaded from the system store.
CURLcode AddCaFile(CURL* /*curl*/, void* ssl_ctx, void* user) {
  const auto* ca_file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return X509_STORE_load_file(store, ca_file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Checks the URL and, with values, replaces its query by their encoding.
model::Error PrepareUrl(const std::string& url, const Values* values, std::string* out) {
  CurlPtr<CURLU> u(curl_url());
  if (!u) return model::Error::Plain("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return model::Error::Plain(std::string("Invalid URL: ") + curl_url_strerror(rc));
  }
  if (!values) {
    *out = url;
    return {};
  }
  // The query is spliced in as text: curl's own URL rebuild would rewrite "%2A" as "%2a".
  std::string base = url.substr(0, url.find('#'));
  base.resize(std::min(base.size(), base.find('?')));
  const std::string query = EncodeValues(*values);
  *out = query.empty() ? base : base + "?" + query;
  return {};
}

// Logs a failed request the way callers expect; the URL is the one the caller passed, without
// the values, and the values are never logged.
void LogFailure(Client::Stage stage, const char* send_format, const std::string& url,
                const model::Error& err) {
  if (stage == Client::Stage::kBody) {
    logger::Warn("Read response body error: %s", err);
  } else {
    logger::Warn(logger::Text(send_format), url, err);
  }
}

}  // namespace

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string EncodeValues(const Values& values) {
  std::string out;
  for (const auto& [name, texts] : values) {  // std::map: sorted by name
    const std::string key = QueryEscape(name);
    for (const std::string& text : texts) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(text);
    }
  }
  return out;
}

Client::Client(Options options) : options_(std::move(options)) { GlobalInit(); }

model::Error Client::Do(const std::string& method, const std::string& url, const std::string& body,
                        const std::string& content_type, HttpResponse* response,
                        Stage* stage) const {
  *response = {};
  if (stage) *stage = Stage::kSend;
  CurlPtr<CURL> h(curl_easy_init());
  if (!h) return model::Error::Plain("out of memory");
  CURL* c = h.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string received;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // An empty proxy turns off every proxy variable of the environment as well.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCaFile);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &options_.ca_file);
  }

  // No headers of our own beyond the content type: drop curl's Accept and Expect.
  curl_slist* raw = curl_slist_append(nullptr, "Accept:");
  raw = curl_slist_append(raw, "Expect:");
  // "Content-Type:" alone removes the type curl would add to a POST.
  raw = curl_slist_append(
      raw, ("Content-Type:" + (content_type.empty() ? "" : " " + content_type)).c_str());
  CurlPtr<curl_slist> headers(raw);
  if (!headers) return model::Error::Plain("out of memory");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    if (stage && status != 0) *stage = Stage::kBody;
    if (rc == CURLE_WRITE_ERROR) return model::Error::Plain("response body over 16 MiB");
    return model::Error::Plain(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  }
  response->status = status;
  response->body = std::move(received);
  return {};
}

const Client& HttpClient() {
  static const Client client([] {
    Client::Options options;
    platform::settings::Settings settings;
    std::string error;
    if (platform::settings::Load("", &settings, &error)) options.ca_file = settings.cloud.ca_file;
    return options;
  }());
  return client;
}

model::Error HttpGet(const std::string& url, const std::optional<Values>& values,
                     HttpResponse* response) {
  *response = {};
  std::string target;
  if (model::Error err = PrepareUrl(url, values ? &*values : nullptr, &target); err) return err;
  Client::Stage stage;
  model::Error err = HttpClient().Do("GET", target, "", "", response, &stage);
  if (err) LogFailure(stage, "Http get[%s] error: %s", url, err);
  return err;
}

model::Error HttpPostForm(const std::string& url, const Values& values, HttpResponse* response) {
  *response = {};
  std::string target;
  if (model::Error err = PrepareUrl(url, nullptr, &target); err) return err;
  Client::Stage stage;
  model::Error err =
      HttpClient().Do("POST", target, EncodeValues(values), kFormType, response, &stage);
  if (err) LogFailure(stage, "Http post[%s] form error: %s", url, err);
  return err;
}

}  // namespace utils

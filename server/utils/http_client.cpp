// The one HTTP client for the maker's cloud, over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "common/curl/curl_request.h"
#include "platform/settings/settings.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

constexpr long kConnectTimeoutSeconds = 30;  // covers the TLS handshake too
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxRedirects = 10;
// Cloud answers are small JSON: a larger or endless one is cut off rather than held in memory,
// and a request that trickles on is ended. Parsed, a deeply nested answer takes about a hundred
// times its size, so the cap stays at what the desktop allows the same cloud.
constexpr size_t kMaxBodyBytes = 1 << 20;
constexpr long kRequestTimeoutSeconds = 120;
constexpr char kFormType[] = "application/x-www-form-urlencoded";

// Checks the URL and, with values, replaces its query by their encoding.
model::Error PrepareUrl(const std::string& url, const Values* values, std::string* out) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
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

Client::Client(Options options)
    : options_(std::move(options)), cancel_(std::make_unique<common::curl::Cancel>()) {
  common::curl::GlobalInit();
}

Client::~Client() = default;

void Client::CancelAll() const { cancel_->Fire(); }

model::Error Client::Do(const std::string& method, const std::string& url, const std::string& body,
                        const std::string& content_type, HttpResponse* response,
                        Stage* stage) const {
  *response = {};
  if (stage) *stage = Stage::kSend;
  common::curl::Request request;
  request.url = url;
  if (method != "GET") {
    request.post = true;
    request.body = body;
    if (method != "POST") request.verb = method;
  }
  // No headers of our own beyond the content type: drop curl's Accept. "Content-Type:" alone
  // removes the type curl would add to a POST.
  request.headers = {"Accept:", "Content-Type:" + (content_type.empty() ? "" : " " + content_type)};
  request.connect_timeout_seconds = kConnectTimeoutSeconds;
  request.timeout_seconds = kRequestTimeoutSeconds;
  request.keepalive_seconds = kKeepAliveSeconds;
  request.follow_redirects = true;
  request.max_redirects = kMaxRedirects;
  request.proxy = common::curl::Proxy::kNone;
  request.ca_file = options_.ca_file;
  request.ca_trust = common::curl::CaTrust::kBeside;
  request.reply_limit = kMaxBodyBytes;
  request.cancel = cancel_.get();

  common::curl::Response answer;
  if (!common::curl::Perform(request, &answer)) return model::Error::Plain("out of memory");
  if (answer.curl_code != CURLE_OK) {
    if (stage && answer.answered) *stage = Stage::kBody;
    if (answer.curl_code == CURLE_WRITE_ERROR) {
      return model::Error::Plain("response body over 1 MiB");
    }
    return model::Error::Plain(answer.error);
  }
  response->status = answer.status;
  response->body = std::move(answer.body);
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

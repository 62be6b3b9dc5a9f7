#include "server/model/http_request.h"

#include <any>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "server/base/codes.h"
#include "server/http/context.h"
#include "server/http/middleware.h"
#include "server/lib/logger/logger.h"

namespace model {

namespace {

using nlohmann::json;

// A JSON number truncated toward zero, when it fits T.
template <class T>
bool NumberTo(const json& v, T* out) {
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(kMax)) return false;
    *out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n < kMin || n > kMax) return false;
    *out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // -min is 2^31 or 2^63, both exact as doubles; the bound keeps the cast defined.
    if (!(d >= static_cast<double>(kMin) && d < -static_cast<double>(kMin))) return false;
    *out = static_cast<T>(d);
    return true;
  }
  return false;
}

// The text without one leading "+", as decimal parsers of the API accept it; nullopt when the
// sign is followed by another.
std::optional<std::string_view> WithoutPlus(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  return s;
}

template <class T>
bool TextTo(const std::string& text, T* out) {
  const auto s = WithoutPlus(text);
  if (!s || s->empty()) return false;
  T n{};
  const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), n);
  if (ec != std::errc() || end != s->data() + s->size()) return false;
  *out = n;
  return true;
}

template <class T>
Param<T> ReadInteger(const json* v, std::string_view name, T def) {
  T n{};
  if (v != nullptr &&
      (NumberTo(*v, &n) || (v->is_string() && TextTo(v->get_ref<const std::string&>(), &n)))) {
    return {n, Error()};
  }
  return {def, InvalidParam(name)};
}

template <class T>
Param<std::vector<T>> ReadIntegers(const json* v, std::string_view name) {
  std::vector<T> list;
  if (v != nullptr) {
    T n{};
    if (v->is_array()) {
      for (const json& item : *v) {
        if (item.is_number() && NumberTo(item, &n)) list.push_back(n);
      }
    } else if (v->is_number() && NumberTo(*v, &n)) {
      list.push_back(n);
    }
  }
  if (list.empty()) return {{}, InvalidParam(name)};
  return {std::move(list), Error()};
}

// Deeper nesting than the limit is refused before the parser sees it.
bool TooDeep(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_text = false;
  bool escaped = false;
  for (char c : text) {
    if (in_text) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Error BadBody(const std::string& why) { return Error::Plain("Invalid request body: " + why); }

}  // namespace

const json* HttpRequest::Find(std::string_view name) const {
  if (name.empty() || !Params.is_object()) return nullptr;
  const auto it = Params.find(name);
  if (it == Params.end() || it->is_null()) return nullptr;
  return &*it;
}

json HttpRequest::LowerKeys(const json& v) {
  if (v.is_array()) {
    json out = json::array();
    for (const json& item : v) out.push_back(LowerKeys(item));
    return out;
  }
  if (!v.is_object()) return v;
  json out = json::object();
  for (const auto& [key, value] : v.items()) {
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[lower] = LowerKeys(value);  // a later key wins, as in the order they came
  }
  return out;
}

Param<std::string> HttpRequest::ParamString(std::string_view name, std::string def) const {
  const json* v = Find(name);
  if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) {
    return {v->get<std::string>(), Error()};
  }
  return {std::move(def), InvalidParam(name)};
}

Param<int32_t> HttpRequest::ParamInt(std::string_view name, int32_t def) const {
  return ReadInteger(Find(name), name, def);
}

Param<int64_t> HttpRequest::ParamInt64(std::string_view name, int64_t def) const {
  return ReadInteger(Find(name), name, def);
}

Param<double> HttpRequest::ParamFloat64(std::string_view name, double def) const {
  const json* v = Find(name);
  if (v != nullptr && v->is_number()) return {v->get<double>(), Error()};
  if (v != nullptr && v->is_string()) {
    const auto s = WithoutPlus(v->get_ref<const std::string&>());
    double d = 0;
    if (s && !s->empty() && !std::isspace(static_cast<unsigned char>(s->front()))) {
      const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), d);
      if (ec == std::errc() && end == s->data() + s->size()) return {d, Error()};
    }
  }
  return {def, InvalidParam(name)};
}

Param<bool> HttpRequest::ParamBool(std::string_view name, bool def) const {
  const json* v = Find(name);
  if (v != nullptr && v->is_boolean()) return {v->get<bool>(), Error()};
  return {def, InvalidParam(name)};
}

Param<std::vector<std::string>> HttpRequest::ParamStrings(std::string_view name) const {
  const json* v = Find(name);
  std::vector<std::string> list;
  if (v != nullptr && v->is_string()) {
    if (!v->get_ref<const std::string&>().empty()) list.push_back(v->get<std::string>());
    return {std::move(list), Error()};
  }
  if (v != nullptr && v->is_array()) {
    for (const json& item : *v) {
      if (item.is_string()) list.push_back(item.get<std::string>());
    }
  }
  if (list.empty()) return {{}, InvalidParam(name)};
  return {std::move(list), Error()};
}

Param<std::vector<int32_t>> HttpRequest::ParamInts(std::string_view name) const {
  return ReadIntegers<int32_t>(Find(name), name);
}

Param<std::vector<int64_t>> HttpRequest::ParamInt64s(std::string_view name) const {
  return ReadIntegers<int64_t>(Find(name), name);
}

std::string HttpRequest::String() const {
  try {
    // Written part by part, the same text as one dump, without copying the parameters to
    // leave out the token; texts (most values) go straight in.
    std::string out = "{\"method\":";
    AppendJSONString(Method, &out);
    out.append(",\"params\":{");
    bool first = true;
    if (Params.is_object()) {
      for (const auto& [name, value] : Params.items()) {
        if (name == "token") continue;
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(name, &out);
        out.push_back(':');
        if (value.is_string()) {
          AppendJSONString(value.get_ref<const std::string&>(), &out);
        } else {
          out.append(JSONText(value));
        }
      }
    }
    out.append("}}");
    return out;
  } catch (...) {
    return "{}";
  }
}

Error ParseBody(std::string_view media_type, std::string_view body, HttpRequest* out) {
  if (media_type != "application/json") {
    return BadBody("content type must be application/json");
  }
  if (body.size() > http::kDefaultBodyLimit) return BadBody("too large");
  if (TooDeep(body, kMaxJSONDepth)) return BadBody("nested too deeply");
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    return BadBody(body.empty() ? "empty" : "not JSON (or not UTF-8)");
  }
  if (!doc.is_object()) return BadBody("not an object");

  HttpRequest req;
  const auto method = doc.find("method");
  if (method == doc.end() || !method->is_string() ||
      method->get_ref<const std::string&>().empty()) {
    return Error::Plain("Invalid request: 'method' is required");
  }
  req.Method = method->get<std::string>();
  if (const auto session = doc.find("session"); session != doc.end() && !session->is_null()) {
    if (!session->is_string()) return Error::Plain("Invalid request: 'session' must be a text");
    req.Session = session->get<std::string>();
  }
  if (const auto params = doc.find("params"); params != doc.end() && !params->is_null()) {
    if (!params->is_object()) return Error::Plain("Invalid request: 'params' must be an object");
    req.Params = std::move(*params);
  }
  *out = std::move(req);
  return Error();
}

namespace {

void LogRequest(const http::Context& c, const HttpRequest& req) {
  logger::Debug("### [Request] ", http::LoggedPath(c.RawPath(), c.RawQuery()), "\t --> ",
                req.String(), "###");
}

}  // namespace

std::optional<HttpRequest> ParseRequest(http::Context& c) {
  if (std::any kept = c.TakeCarried(); kept.has_value()) {
    if (auto* parsed = std::any_cast<HttpRequest>(&kept)) {
      // The first run's log lines were dropped with it: this run logs the request again.
      LogRequest(c, *parsed);
      return std::move(*parsed);
    }
  }
  HttpRequest req;
  Error err;
  const std::string media_type = c.ContentType();
  std::string body;
  if (media_type != "application/json") {
    // Not worth reading: nothing but a JSON body is taken here.
    err = ParseBody(media_type, body, &req);
  } else if (const http::BodyError be = c.ReadBody(&body); be != http::BodyError::kNone) {
    err = BadBody(http::BodyErrorText(be));
  } else {
    err = ParseBody(media_type, body, &req);
  }
  if (err) {
    ReplyError(c, Error(kCodeParam, err.msg()));
    return std::nullopt;
  }
  req.Request = &c;
  if (req.Session.empty()) {
    std::string cookie;
    if (c.Cookie("session", &cookie)) req.Session = std::move(cookie);
  }
  LogRequest(c, req);
  return req;
}

void KeepRequest(http::Context& c, HttpRequest req) { c.Carry(std::move(req)); }

void Reply(http::Context& c, const HttpResponse& response, int status) {
  c.JSON(status, response.String());
}

void ReplyError(http::Context& c, const Error& error, int status) {
  Reply(c, HttpResponse::Fail(error), status);
}

void ReplyData(http::Context& c, nlohmann::ordered_json data) {
  Reply(c, HttpResponse::Ok(std::move(data)));
}

void ReplyDataText(http::Context& c, std::string_view data) { c.JSON(200, OkBody(data)); }

}  // namespace model

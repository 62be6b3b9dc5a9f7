#include "server/model/http_request.h"

#include <algorithm>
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

constexpr const char* kNotJSON = "not JSON (or not UTF-8)";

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

namespace {

// What built parameters hold in memory, counted per value from the library's layout and the
// allocator's chunks (the growth room of lists left out): a parameter tree may cost
// kParamsPerBodyByte bytes per byte of its body, or kParamsFloor for a small body. Paths, ids
// and texts of ten characters or more cost less; a body of empty lists or one-letter texts would
// cost 16 to 27 times its size.
constexpr size_t kParamsFloor = size_t{1} << 20;
constexpr size_t kParamsPerBodyByte = 4;
constexpr size_t kValueCost = 16;   // a value's place in its list or member
constexpr size_t kTextCost = 48;    // a text's own object
constexpr size_t kArrayCost = 32;   // a list's own object
constexpr size_t kObjectCost = 64;  // an object's own tree
constexpr size_t kMemberCost = 80;  // a member's tree node and key, beside its value
constexpr size_t kShortText = 15;   // texts up to this are held inside their object
// No value costs 32 bytes per byte of its text: bodies up to this size always fit the floor.
constexpr size_t kMeasureFirst = kParamsFloor / 32;

size_t HeapText(size_t n) { return n > kShortText ? (n + 1 + 8 + 15) / 16 * 16 : 0; }

// Reads the envelope's three keys straight out of the parser's events: only the parameters
// become a JSON value, the envelope itself is never built. A later duplicate key wins, as it
// would in a parsed object; every other key is checked for syntax and dropped. The parameters
// are counted as they come, a repeated "params" with the ones before it, and the read stops
// once they pass the budget. With build false nothing is built: the read checks and counts.
class EnvelopeReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  enum class Kind { kMissing, kNull, kText, kObject, kOther };

  EnvelopeReader(size_t budget, bool build) : budget_(budget), build_(build) {}

  bool object = false;  // the body is an object
  Kind method = Kind::kMissing;
  Kind session = Kind::kMissing;
  Kind params = Kind::kMissing;
  bool over_budget = false;
  std::string method_text;
  std::string session_text;
  json params_value;

  bool null() {
    return Scalar(Kind::kNull, [&](auto& p) { return p.null(); });
  }
  bool boolean(bool v) {
    return Scalar(Kind::kOther, [&](auto& p) { return p.boolean(v); });
  }
  bool number_integer(number_integer_t v) {
    return Scalar(Kind::kOther, [&](auto& p) { return p.number_integer(v); });
  }
  bool number_unsigned(number_unsigned_t v) {
    return Scalar(Kind::kOther, [&](auto& p) { return p.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& s) {
    return Scalar(Kind::kOther, [&](auto& p) { return p.number_float(v, s); });
  }
  bool binary(binary_t& v) {
    return Scalar(Kind::kOther, [&](auto& p) { return p.binary(v); });
  }
  bool string(string_t& v) {
    if (InParams()) {
      return Charge(kValueCost + kTextCost + HeapText(v.size())) &&
             Inner([&](auto& p) { return p.string(v); });
    }
    if (depth_ == 1) {
      if (field_ == Field::kMethod) {
        method = Kind::kText;
        method_text = std::move(v);
      } else if (field_ == Field::kSession) {
        session = Kind::kText;
        session_text = std::move(v);
      } else if (field_ == Field::kParams) {
        params = Kind::kOther;
      }
    }
    return true;
  }
  bool start_object(std::size_t n) {
    if (InParams()) {
      ++inner_depth_;
      return Charge(kValueCost + kObjectCost) && Inner([&](auto& p) { return p.start_object(n); });
    }
    if (depth_ == 0) object = true;
    if (depth_ == 1 && field_ == Field::kParams) {
      params = Kind::kObject;
      inner_depth_ = 1;
      if (!Charge(kObjectCost)) return false;
      if (!build_) return true;
      params_value = json();
      inner_.emplace(params_value, false);
      return inner_->start_object(n);
    }
    Mark(Kind::kOther);
    ++depth_;
    return true;
  }
  bool key(string_t& k) {
    if (InParams()) {
      return Charge(kMemberCost + HeapText(k.size())) && Inner([&](auto& p) { return p.key(k); });
    }
    if (depth_ == 1) {
      field_ = k == "method"    ? Field::kMethod
               : k == "session" ? Field::kSession
               : k == "params"  ? Field::kParams
                                : Field::kNone;
    }
    return true;
  }
  bool end_object() {
    if (InParams()) {
      const bool ok = Inner([&](auto& p) { return p.end_object(); });
      if (--inner_depth_ == 0) inner_.reset();
      return ok;
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t n) {
    if (InParams()) {
      ++inner_depth_;
      return Charge(kValueCost + kArrayCost) && Inner([&](auto& p) { return p.start_array(n); });
    }
    Mark(Kind::kOther);
    ++depth_;
    return true;
  }
  bool end_array() {
    if (InParams()) {
      --inner_depth_;
      return Inner([&](auto& p) { return p.end_array(); });
    }
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Field { kNone, kMethod, kSession, kParams };

  bool InParams() const { return inner_depth_ > 0; }

  bool Charge(size_t bytes) {
    cost_ += bytes;
    if (cost_ <= budget_) return true;
    over_budget = true;
    return false;
  }

  // Hands the event to the builder, when there is one.
  template <class F>
  bool Inner(F&& to_inner) {
    return !inner_ || to_inner(*inner_);
  }

  // A value of the top object's current key, of this kind (containers: kOther unless params).
  void Mark(Kind kind) {
    if (depth_ != 1) return;
    if (field_ == Field::kMethod) method = kind;
    if (field_ == Field::kSession) session = kind;
    if (field_ == Field::kParams) params = kind;
  }

  template <class F>
  bool Scalar(Kind kind, F&& to_inner) {
    if (InParams()) return Charge(kValueCost) && Inner(to_inner);
    Mark(kind);
    return true;
  }

  const size_t budget_;
  const bool build_;
  size_t cost_ = 0;
  int depth_ = 0;
  Field field_ = Field::kNone;
  std::optional<nlohmann::detail::json_sax_dom_parser<json>> inner_;
  int inner_depth_ = 0;  // inside "params", counting its own object
};

// The error of a read the reader stopped.
Error Unread(const EnvelopeReader& r, std::string_view body) {
  if (r.over_budget) return BadBody("parameters too large");
  return BadBody(body.empty() ? "empty" : kNotJSON);
}

// The envelope most clients send, read without the JSON library: an object with a text
// "method", at most a text "session" and flat "params" of plain texts, whole numbers, true,
// false and null. Anything else (escapes, bytes outside printable ASCII, fractions, other keys,
// a key twice, any fault) returns false untouched, and the full reader decides.
class FastEnvelope {
 public:
  explicit FastEnvelope(std::string_view body) : s_(body) {}

  bool Read(HttpRequest* out) {
    HttpRequest req;
    bool method = false, session = false, params = false;
    Space();
    if (!Take('{')) return false;
    Space();
    if (!Take('}')) {
      for (;;) {
        std::string_view key;
        if (!Text(&key) || !Colon()) return false;
        if (key == "method" && !method) {
          method = true;
          std::string_view v;
          if (!Text(&v)) return false;
          req.Method = v;
        } else if (key == "session" && !session) {
          session = true;
          std::string_view v;
          if (!Text(&v)) return false;
          req.Session = v;
        } else if (key == "params" && !params) {
          params = true;
          if (!Params(&req.Params)) return false;
        } else {
          return false;
        }
        Space();
        if (Take('}')) break;
        if (!Take(',')) return false;
        Space();
      }
    }
    Space();
    if (i_ != s_.size() || req.Method.empty()) return false;
    *out = std::move(req);
    return true;
  }

 private:
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Space() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool Colon() {
    Space();
    if (!Take(':')) return false;
    Space();
    return true;
  }
  // A text of printable ASCII without escapes.
  bool Text(std::string_view* out) {
    if (!Take('"')) return false;
    const size_t start = i_;
    for (; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (c == '"') {
        *out = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    return false;
  }
  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool Params(json* out) {
    if (Word("null")) return true;  // no parameters
    if (!Take('{')) return false;
    json params = json::object();
    Space();
    if (!Take('}')) {
      for (;;) {
        std::string_view key;
        if (!Text(&key) || !Colon()) return false;
        const auto [it, fresh] = params.get_ref<json::object_t&>().try_emplace(std::string(key));
        if (!fresh || !Value(&it->second)) return false;
        Space();
        if (Take('}')) break;
        if (!Take(',')) return false;
        Space();
      }
    }
    *out = std::move(params);
    return true;
  }
  bool Value(json* out) {
    std::string_view text;
    if (i_ < s_.size() && s_[i_] == '"') {
      if (!Text(&text)) return false;
      *out = std::string(text);
      return true;
    }
    if (Word("true")) {
      *out = true;
    } else if (Word("false")) {
      *out = false;
    } else if (Word("null")) {
      *out = nullptr;
    } else {
      return Integer(out);
    }
    return true;
  }
  // Up to 18 digits, which always fit; the library's kinds: unsigned unless negative.
  bool Integer(json* out) {
    const bool negative = Take('-');
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    const size_t digits = i_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && s_[start] == '0')) return false;
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    uint64_t n = 0;
    for (size_t k = start; k < i_; ++k) n = n * 10 + static_cast<uint64_t>(s_[k] - '0');
    if (negative) {
      *out = static_cast<json::number_integer_t>(0 - static_cast<int64_t>(n));
    } else {
      *out = static_cast<json::number_unsigned_t>(n);
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Error ParseBody(std::string_view media_type, std::string_view body, HttpRequest* out) {
  if (media_type != "application/json") {
    return BadBody("content type must be application/json");
  }
  if (body.size() > http::kDefaultBodyLimit) return BadBody("too large");
  // Small: within the floor whatever it holds, so the fast reader needs no count.
  if (body.size() <= kMeasureFirst && FastEnvelope(body).Read(out)) return Error();
  // JSON has no raw NUL, but the parser takes one as the end of its input.
  if (body.find('\0') != std::string_view::npos) return BadBody(kNotJSON);
  if (TooDeep(body, kMaxJSONDepth)) return BadBody("nested too deeply");
  const size_t budget = std::max(kParamsFloor, kParamsPerBodyByte * body.size());
  // A larger body is counted before anything is built: one refused costs only its own bytes.
  if (body.size() > kMeasureFirst) {
    EnvelopeReader count(budget, false);
    if (!json::sax_parse(body.begin(), body.end(), &count)) return Unread(count, body);
  }
  EnvelopeReader r(budget, true);
  if (!json::sax_parse(body.begin(), body.end(), &r)) return Unread(r, body);
  if (!r.object) return BadBody("not an object");

  using Kind = EnvelopeReader::Kind;
  if (r.method != Kind::kText || r.method_text.empty()) {
    return Error::Plain("Invalid request: 'method' is required");
  }
  HttpRequest req;
  req.Method = std::move(r.method_text);
  if (r.session != Kind::kMissing && r.session != Kind::kNull) {
    if (r.session != Kind::kText) return Error::Plain("Invalid request: 'session' must be a text");
    req.Session = std::move(r.session_text);
  }
  if (r.params != Kind::kMissing && r.params != Kind::kNull) {
    if (r.params != Kind::kObject) {
      return Error::Plain("Invalid request: 'params' must be an object");
    }
    req.Params = std::move(r.params_value);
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
  constexpr std::string_view kJSON = "application/json";
  const bool json_body = c.ContentTypeIs(kJSON);
  const std::string other_type = json_body ? std::string() : c.ContentType();
  const std::string_view media_type = json_body ? kJSON : std::string_view(other_type);
  std::string body;
  if (!json_body) {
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

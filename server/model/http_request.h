// The request envelope of every JSON call, {"method", "session", "params"}, its parsing with the
// one failure answer, the typed parameter accessors, and the helpers that write the reply
// envelope to a request.
#ifndef SERVER_MODEL_HTTP_REQUEST_H_
#define SERVER_MODEL_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/error.h"
#include "server/model/http_response.h"

namespace http {
class Context;
}

namespace model {

// Envelopes nested deeper than this are refused before parsing.
inline constexpr int kMaxJSONDepth = 64;

// A parameter read by an accessor: on any failure `value` is the default (or an empty list) and
// `error` the plain error "Invalid param '<name>'"; the handler decides whether that is fatal.
template <class T>
struct [[nodiscard]] Param {
  T value;
  Error error;
};

struct HttpRequest {
  http::Context* Request = nullptr;                  // the request it came with; not owned
  std::string Method;                                // "method", never empty after a parse
  std::string Session;                               // "session", else the cookie "session"
  nlohmann::json Params = nlohmann::json::object();  // "params"; always an object

  // A JSON text of at least one byte.
  Param<std::string> ParamString(std::string_view name, std::string def = "") const;
  // A number truncated toward zero that fits the type, or a text holding a decimal integer that
  // fits (optional sign).
  Param<int32_t> ParamInt(std::string_view name, int32_t def = 0) const;
  Param<int64_t> ParamInt64(std::string_view name, int64_t def = 0) const;
  // A number, or a text that reads as one.
  Param<double> ParamFloat64(std::string_view name, double def = 0) const;
  // Only true or false.
  Param<bool> ParamBool(std::string_view name, bool def = false) const;
  // A text gives a list of that one text (an empty text: an empty list, no error); an array
  // gives its texts in order, other elements skipped. Fails when nothing qualifies.
  Param<std::vector<std::string>> ParamStrings(std::string_view name) const;
  // A number gives a list of one; an array gives its numbers in order (texts are not read
  // here), each truncated toward zero; elements of another kind or out of range are skipped.
  Param<std::vector<int32_t>> ParamInts(std::string_view name) const;
  Param<std::vector<int64_t>> ParamInt64s(std::string_view name) const;

  // Decodes the parameter (the whole parameter object when name is empty) into *target through
  // its from_json, with the object keys lower-cased first so that they match the record's keys
  // without regard to case. A missing parameter leaves *target as it was.
  template <class T>
  Error ParamStruct(std::string_view name, T* target) const {
    const nlohmann::json* v = name.empty() ? &Params : Find(name);
    if (v == nullptr) return Error();
    try {
      LowerKeys(*v).get_to(*target);
    } catch (const nlohmann::json::exception& e) {
      return Error::Plain(e.what());
    }
    return Error();
  }

  // For logs: the method and the parameters, never the session or the value of "token".
  std::string String() const;

 private:
  const nlohmann::json* Find(std::string_view name) const;
  static nlohmann::json LowerKeys(const nlohmann::json& v);
};

// Reads an envelope from a body of the media type given. Only application/json is taken; a body
// over http::kDefaultBodyLimit, nested deeper than kMaxJSONDepth, not one JSON value (invalid
// UTF-8, a NUL byte or anything but white space after it included), whose "params" would take
// more memory than four times the body (or 1 MiB for a small one), or whose "method" is missing
// or empty, "session" not a text or "params" neither an object nor null, fails with a text for
// the -40002 answer. Request and Session (when the body has none) are the caller's to fill.
Error ParseBody(std::string_view media_type, std::string_view body, HttpRequest* out);

// Reads the request's envelope. On failure it answers 200 with -40002 and the reason, and returns
// nothing; the handler then stops. Logs the request at debug level without session or token.
// On the run a MoveToWorker started again, returns the envelope KeepRequest kept, unread.
std::optional<HttpRequest> ParseRequest(http::Context& c);

// Keeps the envelope of a request that MoveToWorker has just ended, for its run on a worker.
void KeepRequest(http::Context& c, HttpRequest req);

// Writes a reply envelope as the request's answer.
void Reply(http::Context& c, const HttpResponse& response, int status = 200);
// Result false with the error's code and message.
void ReplyError(http::Context& c, const Error& error, int status = 200);
// Result true with the data.
void ReplyData(http::Context& c, nlohmann::ordered_json data);
// Result true with data already written as JSON text (see OkBody).
void ReplyDataText(http::Context& c, std::string_view data);

}  // namespace model

#endif  // SERVER_MODEL_HTTP_REQUEST_H_

// The reply envelope of every JSON answer: {"result", "params", "data", "error"} in that order,
// and the one JSON writer the API uses.
#ifndef SERVER_MODEL_HTTP_RESPONSE_H_
#define SERVER_MODEL_HTTP_RESPONSE_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/base/json_text.h"

namespace model {

inline constexpr char kJSONContentType[] = "application/json; charset=utf-8";

struct HttpError {
  int32_t Code = 0;
  std::string Msg;

  std::string String() const;  // {"code":..,"msg":..}
};

struct HttpResponse {
  bool Result = false;
  nlohmann::ordered_json Params = nlohmann::ordered_json::object();  // written when not empty
  std::optional<nlohmann::ordered_json> Data;  // written when set, even as [] or {} or null
  std::optional<HttpError> Error;              // written when set

  // Result true with the data.
  static HttpResponse Ok(nlohmann::ordered_json data);
  // Result false with the error's code and message.
  static HttpResponse Fail(const model::Error& error);

  nlohmann::ordered_json ToJSON() const;
  std::string String() const;  // the answer's body
};

// The body of a successful answer whose data is already JSON text as JSONText writes it: the
// same bytes as HttpResponse::Ok with that data, for answers written without a JSON value.
std::string OkBody(std::string_view data);

}  // namespace model

#endif  // SERVER_MODEL_HTTP_RESPONSE_H_

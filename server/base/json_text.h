// The one JSON writer of the server: answers, log records and the cloud record all use it.
#ifndef SERVER_BASE_JSON_TEXT_H_
#define SERVER_BASE_JSON_TEXT_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace model {

// JSON text as the API writes it: no indentation, "<" ">" "&" escaped as \u003c \u003e \u0026,
// and invalid UTF-8 in texts replaced by U+FFFD (so a bad byte never turns an answer into a 500).
std::string JSONText(const nlohmann::ordered_json& value);
std::string JSONText(const nlohmann::json& value);

// Appends the JSON text of one value exactly as JSONText writes it, without building a JSON
// value first: for answers and log lines written field by field.
void AppendJSONString(std::string_view text, std::string* out);
void AppendJSONInt(int64_t n, std::string* out);

}  // namespace model

#endif  // SERVER_BASE_JSON_TEXT_H_

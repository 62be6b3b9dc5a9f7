// The one JSON writer of the server: answers, log records and the cloud record all use it.
#ifndef SERVER_BASE_JSON_TEXT_H_
#define SERVER_BASE_JSON_TEXT_H_

#include <nlohmann/json.hpp>
#include <string>

namespace model {

// JSON text as the API writes it: no indentation, "<" ">" "&" escaped as \u003c \u003e \u0026,
// and invalid UTF-8 in texts replaced by U+FFFD (so a bad byte never turns an answer into a 500).
std::string JSONText(const nlohmann::ordered_json& value);
std::string JSONText(const nlohmann::json& value);

}  // namespace model

#endif  // SERVER_BASE_JSON_TEXT_H_

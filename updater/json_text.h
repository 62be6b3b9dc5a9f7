// JSON texts of the update library: reading parameters and lists, writing event texts.
#ifndef UPDATER_JSON_TEXT_H_
#define UPDATER_JSON_TEXT_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace updater {

// False when `text` is not one JSON value.
bool ParseJson(std::string_view text, Json::Value* out);

// Compact, keys in ascending order, UTF-8 written as it is (only the quotation mark, the backslash
// and control characters escaped), and a line feed at the end.
std::string WriteEventJson(const Json::Value& value);

// Members read only when present with the right type; otherwise the target keeps its value.
void ReadString(const Json::Value& object, const char* key, std::string* out);
void ReadFlag(const Json::Value& object, const char* key, bool* out);
// An integral number that fits in 32 bits.
void ReadInt32(const Json::Value& object, const char* key, int32_t* out);
// An integral number that fits in 64 bits.
void ReadInt64(const Json::Value& object, const char* key, int64_t* out);

}  // namespace updater

#endif  // UPDATER_JSON_TEXT_H_

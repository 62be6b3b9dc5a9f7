/*
 * Wraps JsonCpp to parse texts, to write each event as one line and to copy typed members out of
 * objects.
 */
#include "updater/json_text.h"

#include <memory>

namespace updater {

bool ParseJson(std::string_view text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

std::string WriteEventJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

void ReadString(const Json::Value& object, const char* key, std::string* out) {
  // A const lookup of a missing key gives JsonCpp's null value, which fails the type test and
  // leaves `*out` alone. `object` must be an object or null, as JsonCpp allows no key lookup on
  // other types.
  const Json::Value& v = object[key];
  if (v.isString()) *out = v.asString();
}

void ReadFlag(const Json::Value& object, const char* key, bool* out) {
  const Json::Value& v = object[key];
  if (v.isBool()) *out = v.asBool();
}

void ReadInt32(const Json::Value& object, const char* key, int32_t* out) {
  const Json::Value& v = object[key];
  if (v.isInt()) *out = v.asInt();
}

void ReadInt64(const Json::Value& object, const char* key, int64_t* out) {
  const Json::Value& v = object[key];
  if (v.isInt64()) *out = v.asInt64();
}

}  // namespace updater

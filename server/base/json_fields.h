// Strict reading of JSON records from outside (the cloud's replies): a missing key or null leaves
// the field as it was; a value of another kind, a number with a fraction or one out of the field's
// range is an error, never a silent conversion.
#ifndef SERVER_BASE_JSON_FIELDS_H_
#define SERVER_BASE_JSON_FIELDS_H_

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/base/error.h"

namespace model {

namespace detail {
Error FieldKindError(std::string_view key, std::string_view want, const nlohmann::json& got);
const nlohmann::json* FindField(const nlohmann::json& obj, std::string_view key);
}  // namespace detail

// The errors are plain (code 0) and name the key and the kinds, never the value.
Error ReadField(const nlohmann::json& obj, std::string_view key, std::string* out);
Error ReadField(const nlohmann::json& obj, std::string_view key, bool* out);

template <std::signed_integral T>
Error ReadField(const nlohmann::json& obj, std::string_view key, T* out) {
  const nlohmann::json* v = detail::FindField(obj, key);
  if (v == nullptr) return Error();
  constexpr const char* kWant = sizeof(T) == 1   ? "int8"
                                : sizeof(T) == 2 ? "int16"
                                : sizeof(T) == 4 ? "int32"
                                                 : "int64";
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    const int64_t n = v->get<int64_t>();
    if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) {
      *out = static_cast<T>(n);
      return Error();
    }
  } else if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      *out = static_cast<T>(n);
      return Error();
    }
  }
  return detail::FieldKindError(key, kWant, *v);
}

}  // namespace model

#endif  // SERVER_BASE_JSON_FIELDS_H_

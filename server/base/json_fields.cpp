/*
 * Looks up and checks the string and bool fields of a JSON record; the integer template in the
 * header uses the same two helpers. The target is written only after the kind check has passed.
 */
#include "server/base/json_fields.h"

namespace model {

namespace detail {

Error FieldKindError(std::string_view key, std::string_view want, const nlohmann::json& got) {
  std::string kind = got.type_name();
  if (got.is_number_float()) {
    kind = "a number that is not an integer";
  } else if (got.is_number()) {
    // is_number also holds for floats, so the fraction case has to be tested first.
    kind = "a number out of range";
  }
  return Error::Plain("cannot read '" + std::string(key) + "': want " + std::string(want) +
                      ", got " + kind);
}

// The pointer leads into obj and is valid only while obj lives unchanged.
const nlohmann::json* FindField(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace detail

Error ReadField(const nlohmann::json& obj, std::string_view key, std::string* out) {
  const nlohmann::json* v = detail::FindField(obj, key);
  if (v == nullptr) return Error();
  if (!v->is_string()) return detail::FieldKindError(key, "string", *v);
  *out = v->get<std::string>();
  return Error();
}

Error ReadField(const nlohmann::json& obj, std::string_view key, bool* out) {
  const nlohmann::json* v = detail::FindField(obj, key);
  if (v == nullptr) return Error();
  if (!v->is_boolean()) return detail::FieldKindError(key, "bool", *v);
  *out = v->get<bool>();
  return Error();
}

}  // namespace model

#include "server/base/json_text.h"

#include <algorithm>

namespace model {

namespace {

template <class Json>
std::string Write(const Json& value) {
  std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The three characters only occur inside texts once dumped, so a byte scan is enough.
  // (find_first_of would call memchr once per byte.)
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '<' || c == '>' || c == '&'; }))
    return raw;
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string JSONText(const nlohmann::ordered_json& value) { return Write(value); }
std::string JSONText(const nlohmann::json& value) { return Write(value); }

}  // namespace model

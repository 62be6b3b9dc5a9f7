/*
 * Writes an error as JSON, with ordered_json keeping code before msg.
 */
#include "server/base/error.h"

#include "server/base/json_text.h"

namespace model {

std::string Error::String() const {
  return JSONText(nlohmann::ordered_json{{"code", code()}, {"msg", msg()}});
}

}  // namespace model

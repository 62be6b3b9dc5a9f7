#include "server/service/event/event_msg.h"

#include "server/model/http_response.h"

namespace service::event {

std::string EventMsg::String() const {
  try {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["channel"] = Channel;
    j["uid"] = UserID;
    j["action"] = Action;
    j["content"] = Content;
    return model::JSONText(j);
  } catch (...) {
    return "{}";
  }
}

nlohmann::ordered_json SortedContent(const nlohmann::json& key_values) {
  // nlohmann::json keeps object keys in std::less order, which is byte order; the conversion
  // copies them in that order.
  return nlohmann::ordered_json(key_values);
}

}  // namespace service::event

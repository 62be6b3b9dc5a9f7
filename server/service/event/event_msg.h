// One server event as subscribers receive it: {"channel","uid","action","content"}.
#ifndef SERVER_SERVICE_EVENT_EVENT_MSG_H_
#define SERVER_SERVICE_EVENT_EVENT_MSG_H_

#include <nlohmann/json.hpp>
#include <string>

namespace service::event {

// The receiver that means every subscriber; exactly these three upper-case letters ("all" is an
// ordinary user id).
inline constexpr char kAllUsers[] = "ALL";

struct EventMsg {
  std::string Channel;             // "channel": "sys", "sys_backup", "user" or "file"
  std::string UserID;              // "uid": the receiving user, or kAllUsers
  std::string Action;              // "action"
  nlohmann::ordered_json Content;  // "content": a record in field order, or sorted key/values
  // Not sent: the merge key (Hub::Publish) of an event that a newer one from the same sender
  // says all of (a user's device name, avatar or client names); "" for events of their own.
  std::string Merge = {};

  // The wire text, also used in log lines: keys in the order above, no white space, "<" ">" "&"
  // escaped as in the API's answers; "{}" when it cannot be written.
  std::string String() const;
};

// Key/value contents are written with their keys in ascending byte order, whatever order they
// were built in.
nlohmann::ordered_json SortedContent(const nlohmann::json& key_values);

}  // namespace service::event

#endif  // SERVER_SERVICE_EVENT_EVENT_MSG_H_

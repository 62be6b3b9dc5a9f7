/*
 * Builds the messages for server events; sending them is left to the caller. Events about a system
 * task carry the task's own JSON in field order, while the others pass through KeyValues, which
 * sorts their keys. FromSender wraps those that a newer event can replace and gives them a merge
 * key.
 */
#include "server/service/event/events.h"

#include <nlohmann/json.hpp>

#include "server/model/records.h"

namespace service::event {

namespace {

constexpr char kSys[] = "sys";
constexpr char kSysBackup[] = "sys_backup";
constexpr char kUser[] = "user";
constexpr char kFile[] = "file";

using nlohmann::json;

// The order in which callers list the pairs does not reach the wire: an avatar event built as uid,
// path is written as path, uid.
EventMsg KeyValues(const char* channel, std::string uid, const char* action, const json& kv) {
  return EventMsg{channel, std::move(uid), action, SortedContent(kv)};
}

// A sender's event of one kind (and subject), merged with the sender's earlier ones of it.
EventMsg FromSender(EventMsg msg, const std::string& sender, const std::string& subject = {}) {
  // Gives "avatar\nu1" for user u1. The channel is not part of the key, so mergeable events on
  // different channels need different action names.
  msg.Merge = msg.Action + "\n" + sender;
  if (!subject.empty()) msg.Merge += "\n" + subject;
  return msg;
}

}  // namespace

EventMsg BackupDirMoveEvent(const model::SystemTask& task) {
  return EventMsg{kSysBackup, kAllUsers, "chdir", task.ToJSON()};
}

// The device is the merge subject, giving "chinfo\nu1\nd1". Without it, news about one device
// would replace news about another device of the same user.
EventMsg BackupInfoEvent(const std::string& uid, const std::string& uuid,
                         const std::string& client_name, const std::string& display_name) {
  return FromSender(KeyValues(kSysBackup, kAllUsers, "chinfo",
                              {{"uid", uid},
                               {"uuid", uuid},
                               {"client_name", client_name},
                               {"display_name", display_name}}),
                    uid, uuid);
}

// A cleaning unbind goes to every subscriber, any other only to the user named in the task.
EventMsg UnbindEvent(const model::SystemTask& task, bool clean) {
  return EventMsg{kUser, clean ? std::string(kAllUsers) : task.UserID, "unbind", task.ToJSON()};
}

// Here "uuid" is an array, even for one device, whereas BackupInfoEvent sends a plain string under
// the same key.
EventMsg UserDeleteEvent(const std::string& uid, const std::vector<std::string>& uuids) {
  return KeyValues(kUser, kAllUsers, "delete", {{"uid", uid}, {"uuid", uuids}});
}

EventMsg ClientsDeleteEvent(const std::string& uid, const std::vector<std::string>& uuids) {
  return KeyValues(kUser, kAllUsers, "del_uuid", {{"uid", uid}, {"uuid", uuids}});
}

EventMsg AvatarEvent(const std::string& uid, const std::string& path) {
  return FromSender(KeyValues(kUser, kAllUsers, "avatar", {{"uid", uid}, {"path", path}}), uid);
}

EventMsg DeviceNameEvent(const std::string& uid, const std::string& devicename) {
  return FromSender(
      KeyValues(kSys, kAllUsers, "chdevname", {{"uid", uid}, {"devicename", devicename}}), uid);
}

// The "action" inside the content is separate from the event's own action, "standby". Any state
// other than kWakeup is sent as "normal".
EventMsg StandbyEvent(Standby state) {
  return KeyValues(
      kSys, kAllUsers, "standby",
      {{"action", "control"}, {"state", state == Standby::kWakeup ? "wakeup" : "normal"}});
}

// Goes only to the user who asked. It has no merge key, so a later progress report does not
// replace an earlier one.
EventMsg DecryptEvent(const std::string& requester_uid, const DecryptProgress& p) {
  return KeyValues(kFile, requester_uid, "decrypt",
                   {{"pid", p.Pid},
                    {"path", p.Path},
                    {"to_dir", p.ToDir},
                    {"to_path", p.ToPath},
                    {"size", p.Size},
                    {"length", p.Length},
                    {"state", p.State},
                    {"errmsg", p.ErrMsg}});
}

}  // namespace service::event

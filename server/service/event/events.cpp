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

EventMsg KeyValues(const char* channel, std::string uid, const char* action, const json& kv) {
  return EventMsg{channel, std::move(uid), action, SortedContent(kv)};
}

}  // namespace

EventMsg BackupDirMoveEvent(const model::SystemTask& task) {
  return EventMsg{kSysBackup, kAllUsers, "chdir", task.ToJSON()};
}

EventMsg BackupInfoEvent(const std::string& uid, const std::string& uuid,
                         const std::string& client_name, const std::string& display_name) {
  return KeyValues(
      kSysBackup, kAllUsers, "chinfo",
      {{"uid", uid}, {"uuid", uuid}, {"client_name", client_name}, {"display_name", display_name}});
}

EventMsg UnbindEvent(const model::SystemTask& task, bool clean) {
  return EventMsg{kUser, clean ? std::string(kAllUsers) : task.UserID, "unbind", task.ToJSON()};
}

EventMsg UserDeleteEvent(const std::string& uid, const std::vector<std::string>& uuids) {
  return KeyValues(kUser, kAllUsers, "delete", {{"uid", uid}, {"uuid", uuids}});
}

EventMsg ClientsDeleteEvent(const std::string& uid, const std::vector<std::string>& uuids) {
  return KeyValues(kUser, kAllUsers, "del_uuid", {{"uid", uid}, {"uuid", uuids}});
}

EventMsg AvatarEvent(const std::string& uid, const std::string& path) {
  return KeyValues(kUser, kAllUsers, "avatar", {{"uid", uid}, {"path", path}});
}

EventMsg DeviceNameEvent(const std::string& uid, const std::string& devicename) {
  return KeyValues(kSys, kAllUsers, "chdevname", {{"uid", uid}, {"devicename", devicename}});
}

std::string DeviceNameMerge(const std::string& uid) { return "chdevname\n" + uid; }

EventMsg StandbyEvent(Standby state) {
  return KeyValues(
      kSys, kAllUsers, "standby",
      {{"action", "control"}, {"state", state == Standby::kWakeup ? "wakeup" : "normal"}});
}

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

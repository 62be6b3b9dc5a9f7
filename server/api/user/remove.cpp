/*
 * Carries out the requests that delete devices' backups and safeboxes and that start an unbind.
 * DeleteUserAPI settles who is asking and whose data is meant, filters the device uuids, checks
 * ownership and hands the remaining uuids to RemoveDevices. That works from the disk to the
 * database to the cloud, because the rows hold the folder names and must outlive a failed folder
 * removal. Back in DeleteUserAPI the flags are updated, an event is published and sessions end.
 * The owners set links the two: RemoveDevices fills it from rows that are gone by the time the
 * sessions are ended.
 */
#include "server/api/user/remove.h"

#include <optional>
#include <set>
#include <utility>

#include "server/api/backup/client_dirs.h"
#include "server/api/backup/client_info.h"
#include "server/api/backup/cloud.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/http_response.h"
#include "server/model/records.h"
#include "server/service/event/events.h"
#include "server/service/event/hub.h"
#include "server/service/system/system.h"

namespace api::user {

namespace {

using nlohmann::ordered_json;

// With min, a device counts as deleted only when all its backup rows do: rows 0 and 1 give 0, rows
// 1 and 1 give 1. For a device with no backup row the subquery yields NULL. There is no outer
// WHERE, so every row of tb_clients is rewritten.
constexpr char kRecomputeDeviceFlags[] =
    "UPDATE tb_clients SET is_delete = (SELECT min(is_delete) FROM tb_backup_clients WHERE "
    "tb_clients.uuid = tb_backup_clients.uuid)";

model::Error Fail(const char* msg) { return model::NewError(model::kCodeFailed, msg); }

// The user whose data goes: "del_uid", else "username", else the caller.
std::string TargetOf(const model::HttpRequest& req, const model::User& user) {
  if (auto p = req.ParamString("del_uid"); !p.error) return p.value;
  if (auto p = req.ParamString("username"); !p.error) return p.value;
  return user.UserID;
}

// One placeholder per uuid, with the uuids bound as values, so both counts must come from the same
// list. DeleteUserAPI never gets here with an empty list.
db::Query ByUUIDs(const std::vector<std::string>& uuids) {
  return db::Query("`uuid` IN " + backup::Placeholders(uuids.size()), backup::Values(uuids));
}

// True when every uuid has a backup or safebox record of the user and none of another user:
// removing a device takes every user's folders and rows of it, a shared device's other users'
// backups and safeboxes with them.
bool OwnsAll(SQLite::Database& db, const std::string& uid, const std::vector<std::string>& uuids) {
  // An empty list passes, so a user who names no device can still mark his own backups.
  for (const std::string& uuid : uuids) {
    int64_t backups = 0, safeboxes = 0, others = 0, other_safeboxes = 0;
    const db::Query q("`uid` = ? AND `uuid` = ?", {uid, uuid});
    // IS NOT also matches rows whose uid is NULL; with <> such a row would compare as NULL and
    // drop out of the count.
    const db::Query not_his("`uid` IS NOT ? AND `uuid` = ?", {uid, uuid});
    // A count that fails refuses the request, just as a foreign record does. If the user has one
    // backup of d1 and somebody else one safebox of it, the own sum is 1 but the foreign sum is 1
    // too, so the answer is false.
    if (db::Count<model::BackupClient>(db, q, &backups) ||
        db::Count<model::SafeboxClient>(db, q, &safeboxes) || backups + safeboxes == 0 ||
        db::Count<model::BackupClient>(db, not_his, &others) ||
        db::Count<model::SafeboxClient>(db, not_his, &other_safeboxes) ||
        others + other_safeboxes != 0) {
      return false;
    }
  }
  return true;
}

template <class R>
std::string RecordsJSON(const std::vector<R>& records) {
  // Starts as an array so that no records give "[]" instead of null.
  ordered_json list = ordered_json::array();
  for (const R& r : records) list.push_back(r.ToJSON());
  return model::JSONText(list);
}

// Removes one folder and everything in it; an empty path (no root) removes nothing.
bool RemoveFolder(SystemTasks& tasks, const std::string& path, const char* what) {
  if (path.empty()) return true;
  if (tasks.removeBackupDir(path)) return false;
  logger::Debug(what, path);
  return true;
}

// Removes the devices' folders; the first failure ends it with its answer.
model::Error RemoveFolders(SystemTasks& tasks, const std::vector<model::BackupClient>& backups,
                           const std::vector<model::SafeboxClient>& safeboxes) {
  const std::string root = conf::BackupRoot();
  // Backups go before safeboxes, and each data folder before its thumb folder. What went before a
  // failure stays removed.
  for (const model::BackupClient& b : backups) {
    // A name that is no plain folder name would reach outside the device's folder.
    if (backup::IsClientFolderName(b.Name) &&
        !RemoveFolder(tasks, model::PathJoin({root, "backup", b.Name}), "### Delete backup dir:")) {
      return Fail(model::kMsgDeleteBackupDir);
    }
    // The data folder is named by the row's name, the thumb folder by its uuid. DeleteUserAPI has
    // already put the uuids through IsClientFolderName, so only the name is checked here.
    if (!RemoveFolder(tasks, backup::DirsOf(b.UUID).BackupThumb, "### Delete backup thumb dir:")) {
      return Fail("Delete backup thumb dir failed");
    }
  }
  for (const model::SafeboxClient& s : safeboxes) {
    // A name that fails the check is passed over without an error; the thumb folder is still
    // removed and the rows go later.
    if (backup::IsClientFolderName(s.Name) &&
        !RemoveFolder(tasks, model::PathJoin({root, "safebox", s.Name}),
                      "### Delete safebox dir:")) {
      return Fail(model::kMsgDeleteSafebox);
    }
    if (!RemoveFolder(tasks, backup::DirsOf(s.UUID).SafeboxThumb,
                      "### Delete safebox thumb dir:")) {
      return Fail(model::kMsgDeleteSafeboxThumbDir);
    }
  }
  return {};
}

// Deletes the devices' rows; failures are only logged.
void DeleteRows(SQLite::Database& db, const std::vector<std::string>& uuids) {
  // The same condition serves all five statements, and each runs even if the one before it failed.
  const db::Query q = ByUUIDs(uuids);
  if (model::Error err = db::Delete<model::BackupClient>(db, q)) {
    logger::Warn("Delete backup client error:", err.msg());
  }
  if (model::Error err = db::Delete<model::SafeboxClient>(db, q)) {
    logger::Warn("Delete safebox client error:", err.msg());
  }
  if (model::Error err = db::Delete<model::File>(db, q)) {
    logger::Warn("Delete backup files error:", err.msg());
  }
  if (model::Error err = db::Delete<model::FileOperation>(db, q)) {
    logger::Warn("Delete file operations error:", err.msg());
  }
  // The client row itself stays; only its display name is blanked.
  if (model::Error err = db::Update<model::Client>(db, q, {{"display_name", ""}})) {
    logger::Warn("Reset client display name error:", err.msg());
  }
}

// Step 4 of delete: the devices' folders, rows and cloud records. *owners gets the users whose
// backups went.
model::Error RemoveDevices(SystemTasks& tasks, SQLite::Database& db, const std::string& caller,
                           const std::string& target, const std::vector<std::string>& uuids,
                           std::set<std::string>* owners) {
  std::vector<model::BackupClient> backups;
  std::vector<model::SafeboxClient> safeboxes;
  db::Query q = ByUUIDs(uuids);
  q.Order("`create_at` desc");
  // The rows must be read before anything is removed: their names locate the folders and their
  // uids tell whose sessions end.
  if (db::Find(db, q, &backups) || db::Find(db, q, &safeboxes)) {
    return model::NewError(model::kCodeDBQuery, model::kMsgQueryDB);
  }
  const std::string list = model::JSONText(nlohmann::json(uuids));
  logger::Info("Admin/User %s delete uuid %v backup clients: %s", caller, list,
               RecordsJSON(backups));
  logger::Info("Admin/User %s delete uuid %v safebox clients: %s", caller, list,
               RecordsJSON(safeboxes));
  // The set drops repeats, so two devices of one user add him once.
  for (const model::BackupClient& b : backups) owners->insert(b.UserID);
  // If the rows went first, a folder that failed to go could no longer be found by uuid on a
  // second try.
  if (model::Error err = RemoveFolders(tasks, backups, safeboxes)) return err;
  DeleteRows(db, uuids);
  // An error from the cloud becomes the request's answer, although the folders and rows are
  // already gone by then.
  return removeClientToServer(target, uuids);
}

}  // namespace

model::Error removeClientToServer(const std::string& uid, const std::vector<std::string>& uuids) {
  utils::Values values = backup::CloudValues();
  values["uid"] = {uid};
  // One form key with several values: two devices send "uuid" twice.
  values["uuid"] = uuids;
  static const backup::CloudLog log{"## Remove server client response code %d, body: %s",
                                    "Unmarshal remove server client response error: %s",
                                    "Request remove server client error[%d]: %s",
                                    "Request remove server client error, code: %d, body: %s"};
  return backup::PostCloudForm("nas/client/remove", values, log);
}

void DeleteUserAPI(http::Context& c, const model::HttpRequest& req, SystemTasks& tasks) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const std::string target = TargetOf(req, *user);
  if (target != user->UserID && !user->IsAdmin()) {
    model::ReplyError(c, model::NewError(model::kCodePermission, model::kMsgPermissionsDenied));
    return;
  }
  // The target defaults to the caller, so an administrator who names nobody is refused here as
  // well.
  if (target == user->UserID && user->IsAdmin()) {
    model::ReplyError(c, Fail(model::kMsgDeleteAdmin));
    return;
  }
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), &handle)) {
    model::ReplyError(c, model::NewError(model::kCodeDBOpen, model::kMsgOpenDB));
    return;
  }
  // Keeps a missing "del_uuid" apart from an empty list; the event below reports the two
  // differently.
  std::optional<std::vector<std::string>> given;
  if (auto p = req.ParamStrings("del_uuid"); !p.error) given = std::move(p.value);
  std::vector<std::string> uuids;
  for (const std::string& uuid : given.value_or(std::vector<std::string>{})) {
    // Only these uuids reach the folders and rows. The log line and the event still carry the list
    // as it was sent.
    if (backup::IsClientFolderName(uuid)) uuids.push_back(uuid);
  }
  // Without "cmd" the request counts as "del_user", so the target's remaining backups get marked.
  const std::string cmd = req.ParamString("cmd", "del_user").value;
  logger::Info("Admin/User %s delete user %s & uuid %v", user->UserID, target,
               given ? model::JSONText(nlohmann::json(*given)) : std::string("[]"));
  // Other users' devices, and devices that other users back up too, are the administrator's to
  // remove.
  if (!user->IsAdmin() && !OwnsAll(handle.DB(), user->UserID, uuids)) {
    model::ReplyError(c, model::NewError(model::kCodePermission, model::kMsgPermissionsDenied));
    return;
  }
  // Starts with the target, so his sessions end even if no device was named or none of the removed
  // backups was his.
  std::set<std::string> owners{target};
  if (!uuids.empty()) {
    if (model::Error err =
            RemoveDevices(tasks, handle.DB(), user->UserID, target, uuids, &owners)) {
      model::ReplyError(c, err);
      return;
    }
  }
  // Runs after RemoveDevices, so it marks just the rows that are left; they stay in the table with
  // is_delete set to 1.
  if (cmd == "del_user") {
    if (model::Error err = db::Update<model::BackupClient>(
            handle.DB(), db::Query("`uid` = ?", {target}), {{"is_delete", 1}})) {
      logger::Warn("Update backup client 'is_delete' error:", err.msg());
    }
  }
  // Has to follow both the row deletes and the marking, since it derives each device's flag from
  // the backup rows as they now stand.
  if (model::Error err = db::Exec(handle.DB(), kRecomputeDeviceFlags)) {
    logger::Error("Update tb_clients error:", err.msg());
  }
  handle.Close();
  const std::vector<std::string> listed = given.value_or(std::vector<std::string>{});
  service::event::EventMsg msg = cmd == "del_user"
                                     ? service::event::UserDeleteEvent(target, listed)
                                     : service::event::ClientsDeleteEvent(target, listed);
  // A request without "del_uuid" publishes null here, not an empty list.
  if (!given) msg.Content["uuid"] = nullptr;
  service::event::Publish(msg);
  const std::vector<std::string> ended(owners.begin(), owners.end());
  // If user 3 also backed up a device removed for target 2, the sessions of both end here.
  sessions::CleanUsers(ended);
  // Their requests still open no longer count as a member's in the body budget.
  c.EndMembers(ended);
  model::ReplyData(c, ordered_json::object());
}

void UnbindDeviceAPI(http::Context& c, const model::HttpRequest& req, SystemTasks& tasks) {
  const auto user = api::ParseAdminSession(req.Session, &c);
  if (!user) return;
  const int32_t clean = req.ParamInt("clean", 0).value;
  // Only 0, also the default, marks the backups. A value such as 2 skips this and reaches
  // UnbindDevice as false.
  if (clean == 0) {
    db::Database handle;
    if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), &handle)) {
      model::ReplyError(c, model::NewError(model::kCodeDBOpen, model::kMsgOpenDB));
      return;
    }
    // A failed update is logged and the unbind still starts, whereas a database that won't open
    // ends the request before it.
    if (model::Error err = db::Update<model::BackupClient>(
            handle.DB(), db::Query("`uid` = ?", {user->UserID}), {{"is_delete", 1}})) {
      logger::Warn("Update backup client 'is_delete' error:", err.msg());
    }
  }
  logger::Info("### Admin request unbind device, clean:", clean);
  service::system::TaskPtr task;
  // A running or completed unbind is not the caller's concern.
  (void)tasks.UnbindDevice(user->UserID, clean == 1, &task);
  model::ReplyData(c, ordered_json::object());
}

}  // namespace api::user

/*
 * Answers the four backup methods: each handler parses the session, checks parameters, opens its
 * own backup database handle, works on the records and replies as JSON. Helpers that take the
 * context send the error reply themselves and return false, so a handler just returns; helpers
 * that return an Error leave the reply to the handler. On success the handle is closed before the
 * final reply, and before folders are prepared, the recovery job is started or an event is
 * published. The device record is shared by its users, while the backup record belongs to one user
 * and one uuid.
 */
#include "server/api/backup/backup.h"

#include <utility>
#include <vector>

#include "server/api/backup/client_dirs.h"
#include "server/api/backup/client_info.h"
#include "server/api/backup/cloud.h"
#include "server/api/backup/recovery.h"
#include "server/api/dispatch/dispatch.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/http/routes.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/records.h"
#include "server/service/event/events.h"
#include "server/service/event/hub.h"
#include "server/utils/utils.h"

namespace api::backup {

namespace {

using nlohmann::ordered_json;

// Keeps the message but replaces the code, so a lower layer's own code does not reach the client.
model::Error Failed(const model::Error& err) {
  return model::NewError(model::kCodeFailed, err.msg());
}

model::Error InvalidParam(const char* name) {
  return model::NewError(model::kCodeParam, model::InvalidParamText(name));
}

// A required text parameter; false after answering -40002.
bool RequiredText(http::Context& c, const model::HttpRequest& req, const char* name,
                  std::string* out) {
  // On failure *out stays untouched and the reply has already been sent, so the caller must return
  // without answering again.
  auto p = req.ParamString(name);
  if (p.error) {
    model::ReplyError(c, InvalidParam(name));
    return false;
  }
  *out = std::move(p.value);
  return true;
}

// The uuid parameter: required and a plain folder name.
bool RequiredUUID(http::Context& c, const model::HttpRequest& req, std::string* uuid) {
  if (!RequiredText(c, req, "uuid", uuid)) return false;
  // The uuid becomes a path component in DirsOf, so a text such as "../x" has to be stopped here,
  // before a handler builds any folder from it.
  if (!IsClientFolderName(*uuid)) {
    model::ReplyError(c, InvalidParam("uuid"));
    return false;
  }
  return true;
}

// Opens the backup database; false after answering -40014.
bool OpenBackupDB(http::Context& c, db::Database* handle) {
  // OpenSQLite returns an error, so a true result means failure; its text is dropped in favour of
  // a fixed message.
  if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), handle)) {
    model::ReplyError(c, model::NewError(model::kCodeDBQuery, model::kMsgOpenDB));
    return false;
  }
  return true;
}

// Step 3 of "new": the device record, created by its first user, else refreshed.
model::Error SaveDevice(SQLite::Database& db, const model::User& user, const std::string& uuid,
                        const std::string& client_name, const std::string& display_name) {
  model::Client client;
  // Three outcomes are told apart: a found row is refreshed, RecordNotFound creates one, and any
  // other error stops here so that a failed query is not mistaken for a new device.
  model::Error err = db::First(db, db::Query("`uuid` = ?", {uuid}), &client);
  if (err && !err.Is(db::RecordNotFound())) return model::NewError(model::kCodeDBQuery, err.msg());
  if (err) {
    // Starts again from a blank record, so nothing the failed lookup may have left in it is
    // stored.
    client = model::Client{};
    client.UUID = uuid;
    client.CreatorID = user.UserID;
    client.ClientKind = user.LoginClient;
    client.ClientName = client_name;
    client.DisplayName = display_name;
    err = db::Create(db, client);
  } else {
    client.ClientName = client_name;
    // A display name already stored wins over the one sent: with "Study" on record, a request
    // carrying "PC-7" changes ClientName but leaves "Study" in place. Only an empty name is filled
    // in.
    if (client.DisplayName.empty()) client.DisplayName = display_name;
    // Registering again brings the device back for its users, so the device-wide removal flag is
    // cleared along with the refresh.
    client.AllDelete = 0;
    err = db::Save(db, client);
  }
  return err ? Failed(err) : model::Error();
}

// Step 4 of "new": the user's backup of the device. A device registered again (a client that
// signs in anew, a phone set up twice) is restored and answered with its record as it stands.
model::Error RestoreOrCreate(SQLite::Database& db, const model::User& user, const std::string& uuid,
                             model::BackupClient* record) {
  // The pair of user and uuid identifies a backup: two users of the same device each get their own
  // record.
  const db::Query mine("`uid` = ? AND `uuid` = ?", {user.UserID, uuid});
  model::Error err = db::First(db, mine, record);
  if (!err) return {};
  if (!err.Is(db::RecordNotFound())) {
    logger::Warn("Query backup client error:", err.msg());
    return model::NewError(model::kCodeDBQuery, model::kMsgQueryDB);
  }
  *record = model::BackupClient{};
  record->UserID = user.UserID;
  record->UUID = uuid;
  // Dir holds the shared backup area and Name the device's folder within it; together they lead to
  // the same place as DirsOf(uuid).Backup.
  record->Dir = BackupAreaDir();
  record->Name = uuid;
  if (err = db::Create(db, *record); err) {
    // The database's own text (a constraint, a table) is for the log, not for the client.
    logger::Warn("Create backup client error:", err.msg());
    return model::NewError(model::kCodeDBQuery, model::kMsgOperateDB);
  }
  return {};
}

}  // namespace

void AddNewBackupAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  std::string uuid, client_name, display_name;
  // The checks run left to right and stop at the first failure, so at most one error reply is
  // sent.
  if (!RequiredUUID(c, req, &uuid) || !RequiredText(c, req, "client_name", &client_name) ||
      !RequiredText(c, req, "display_name", &display_name)) {
    return;
  }
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  // The device record, the cleared flag and the user's record are written inside one transaction.
  // The error paths below return before Commit.
  db::Transaction tx;
  if (model::Error err = tx.Begin(handle.DB())) {
    model::ReplyError(c, Failed(err));
    return;
  }
  if (model::Error err = SaveDevice(handle.DB(), *user, uuid, client_name, display_name)) {
    model::ReplyError(c, err);
    return;
  }
  const ClientDirs dirs = DirsOf(uuid);
  // The folder is made before the commit, so a device whose folder cannot be created is answered
  // with an error and its records are not committed.
  if (model::Error err = MakeDirAll(dirs.Backup)) {
    model::ReplyError(c, Failed(err));
    return;
  }
  // Runs before RestoreOrCreate, so a record that was marked removed is read back with the flag
  // already cleared and the reply shows it as active. For a first registration it matches no row.
  // A failure is only logged and does not stop the registration.
  if (model::Error err = db::Update<model::BackupClient>(
          handle.DB(), db::Query("`uid` = ? AND `uuid` = ?", {user->UserID, uuid}),
          {{"is_delete", 0}})) {
    logger::Warn("Update backup bc 'is_delete' error:", err.msg());
  }
  model::BackupClient record;
  if (model::Error err = RestoreOrCreate(handle.DB(), *user, uuid, &record)) {
    model::ReplyError(c, err);
    return;
  }
  if (model::Error err = tx.Commit()) {
    model::ReplyError(c, Failed(err));
    return;
  }
  // What follows is disk work and a job that opens its own handle on this database, so this one is
  // released first.
  handle.Close();
  // The last argument is the safebox folder; it is left empty because registering a backup does
  // not set up a safebox.
  model::CreateDefaultDir(conf::BackupRoot(), user->LoginClient, dirs.Backup, "");
  model::CreateThumbDir(conf::BackupRoot(), user->LoginClient, dirs.BackupThumb, dirs.SafeboxThumb);
  // Started after the commit because the job looks up the device record through another handle and
  // gives up when it finds none. The reply does not wait for it.
  StartSafeboxRecovery(uuid);
  model::ReplyData(c, record.ToJSON());
}

void GetBackupInfoAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  std::string uuid;
  if (!RequiredUUID(c, req, &uuid)) return;
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  std::vector<model::BackupClientInfo> infos;
  // The inner join also needs the device record: a backup record whose device has no row in
  // tb_clients gives an empty result and is answered as not found.
  model::Error err = ReadClientInfos<model::BackupClientInfo, model::BackupClient>(
      handle.DB(), "tb_backup_clients", "tb_backup_clients.uid = ? AND tb_backup_clients.uuid = ?",
      {user->UserID, uuid}, "", &infos);
  if (err) {
    model::ReplyError(c, Failed(err));
    return;
  }
  if (infos.empty()) {
    model::ReplyError(c, model::NewError(model::kCodeNotFound, model::kMsgBackupNotFound));
    return;
  }
  model::BackupClientInfo& info = infos.front();
  // Clears the flag on the user's record first and on the device second; the second update is
  // skipped when the first fails. Either failure is only logged, since the information to answer
  // with has already been read.
  err = db::Update<model::BackupClient>(
      handle.DB(), db::Query("`uid` = ? AND `uuid` = ?", {user->UserID, uuid}), {{"is_delete", 0}});
  if (!err) {
    err =
        db::Update<model::Client>(handle.DB(), db::Query("`uuid` = ?", {uuid}), {{"is_delete", 0}});
  }
  if (err) logger::Warn("Update backup bc 'is_delete' error:", err.msg());
  model::SafeboxClient box;
  // Both a missing row and a failed query count as no safebox of this user, in which case the
  // safebox folder is left out below.
  const bool own_safebox =
      db::First(handle.DB(), db::Query("`uuid` = ? AND `uid` = ?", {uuid, user->UserID}), &box)
          .ok();
  handle.Close();
  const ClientDirs dirs = DirsOf(uuid);
  model::CreateDefaultDir(conf::BackupRoot(), user->LoginClient, dirs.Backup,
                          own_safebox ? dirs.Safebox : "");
  model::CreateThumbDir(conf::BackupRoot(), user->LoginClient, dirs.BackupThumb, dirs.SafeboxThumb);
  if (model::Error e = utils::HiddenFile(conf::BackupRoot())) {
    logger::Warn("Set backup dir attr hide error:", e.msg());
  }
  // The info was read before the flags were cleared, so the old value is overwritten to match.
  info.IsDelete = 0;
  model::ReplyData(c, info.ToJSON());
}

void ListBackupInfoAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  // The parameter is optional: its error is not looked at, and an empty list means no filter.
  const std::vector<std::string> kinds = req.ParamStrings("client").value;
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  std::vector<model::BackupClientInfo> infos;
  // Only the number of kinds shapes the SQL; the texts are bound as values. Two kinds give
  // "tb_clients.client IN (?,?)". With no kinds the condition is dropped altogether, because
  // Placeholders(0) would match nothing instead of everything.
  const std::string where =
      kinds.empty() ? "" : "tb_clients.client IN " + Placeholders(kinds.size());
  const model::Error err = ReadClientInfos<model::BackupClientInfo, model::BackupClient>(
      handle.DB(), "tb_backup_clients", where, Values(kinds),
      "ORDER BY newest DESC, tb_backup_clients.id DESC", &infos);
  handle.Close();
  if (err) {
    model::ReplyError(c, Failed(err));
    return;
  }
  // Made an array explicitly, so that an empty result is answered as [] and not as null.
  ordered_json list = ordered_json::array();
  for (model::BackupClientInfo& info : infos) {
    // The row carries the flag of one user's record, the newest; the list reports the state of the
    // whole device instead.
    info.IsDelete = info.AllDelete;
    list.push_back(info.ToJSON());
  }
  model::ReplyData(c, std::move(list));
}

model::Error updateClientInfoToServer(const std::string& uuid,
                                      const std::map<std::string, std::string>& changes) {
  utils::Values values = CloudValues();
  // Set after the signed values are collected; each form key holds a list, here with a single
  // value.
  values["uuid"] = {uuid};
  for (const auto& [key, value] : changes) values[key] = {value};
  static const CloudLog log{"## Update client info to server response code %d, body: %s",
                            "Unmarshal update client info response error: %s",
                            "Request update client info error[%d]: %s",
                            "Request update client info error, code: %d, body: %s"};
  return PostCloudForm("nas/client/info", values, log);
}

void UpdateBackupInfoAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  std::string uuid;
  if (!RequiredUUID(c, req, &uuid)) return;
  const auto client_name = req.ParamString("client_name");
  const auto display_name = req.ParamString("display_name");
  // One of the two names is enough; the request is refused only when both are missing.
  if (client_name.error && display_name.error) {
    model::ReplyError(c, model::NewError(model::kCodeParam, model::kMsgNoInfoToUpdate));
    return;
  }
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  model::Client client;
  // An unknown uuid is not told apart from a failed query: both end here with the general failure
  // code.
  if (model::Error err = db::First(handle.DB(), db::Query("`uuid` = ?", {uuid}), &client)) {
    logger::Warn("Query client info error:", err.msg());
    model::ReplyError(c, Failed(err));
    return;
  }
  // Renaming someone else's device is the administrator's; its users may rename their own.
  if (!user->IsAdmin()) {
    int64_t mine = 0;
    const model::Error err = db::Count<model::BackupClient>(
        handle.DB(), db::Query("`uid` = ? AND `uuid` = ?", {user->UserID, uuid}), &mine);
    // A failed count denies the rename too, so a database error never grants the permission.
    if (err || mine == 0) {
      model::ReplyError(c, model::NewError(model::kCodePermission, model::kMsgPermissionDenied));
      return;
    }
  }
  std::map<std::string, std::string> changes;
  // A client name that was sent goes to the cloud even if it equals the stored one, whereas a
  // display name counts only when it differs. Sending just the current display name therefore
  // leaves the changes empty and skips the cloud call, though the record is still saved.
  if (!client_name.error) {
    changes["client_name"] = client_name.value;
    client.ClientName = client_name.value;
  }
  if (!display_name.error && display_name.value != client.DisplayName) {
    changes["display_name"] = display_name.value;
    client.DisplayName = display_name.value;
  }
  // The cloud is asked before the transaction begins: a write transaction held across a slow
  // cloud would lock every other device's writes out of the backup database.
  if (!changes.empty()) {
    // A refusal by the cloud ends the request with the cloud's own code and message, and the local
    // record stays as it was.
    if (model::Error cloud = updateClientInfoToServer(uuid, changes)) {
      model::ReplyError(c, cloud);
      return;
    }
  }
  db::Transaction tx;
  model::Error err = tx.Begin(handle.DB());
  if (!err) err = db::Save(handle.DB(), client);
  if (err) {
    logger::Error("Save backup client info error:", err.msg());
    model::ReplyError(c, Failed(err));
    return;
  }
  if (model::Error e = tx.Commit()) {
    logger::Error("Save backup client info error:", e.msg());
    model::ReplyError(c, Failed(e));
    return;
  }
  handle.Close();
  // Published only after the commit, with the names as saved, so a listener is not told of a
  // rename that failed. A name that was not sent appears with its stored value.
  service::event::Publish(
      service::event::BackupInfoEvent(user->UserID, uuid, client.ClientName, client.DisplayName));
  model::ReplyData(c, ordered_json::object());
}

namespace {

// The route itself runs on a worker.
const dispatch::Route kRoutes[] = {
    {"new", "", AddNewBackupAPI, dispatch::kWorker},
    {"info", "", GetBackupInfoAPI, dispatch::kWorker},
    {"list", "", ListBackupInfoAPI, dispatch::kWorker},
    {"update", "", UpdateBackupInfoAPI, dispatch::kWorker},
};

}  // namespace

// The route table has static storage, so its entries stay valid while a handler runs on a worker
// after this call has returned.
void RouterBackupAPIs(http::Context& c) { dispatch::Serve(c, kRoutes); }

void BindBackupAPIs(http::ApiHandlers* handlers) { handlers->RouterBackupAPIs = RouterBackupAPIs; }

}  // namespace api::backup

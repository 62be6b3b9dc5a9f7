/*
 * Creates a device's safebox and reports on existing ones, behind a dispatch table with the
 * commands "new", "list" and "info". The handlers start with the session, which answers the client
 * itself when it is bad, and then open the backup database. Creation runs in a fixed order under a
 * claim on the device: look for an existing row, make a password and key text, give the password
 * to the cloud, store the row with the key text, then make the folders. The two reading commands
 * share one query helper and differ in which rows they select.
 */
#include "server/api/safebox/safebox.h"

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
#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/records.h"

namespace api::safebox {

namespace {

using nlohmann::ordered_json;

// Keeps the text but replaces the code with the general failure code. Callers pass an error that
// is already known to be set.
model::Error Failed(const model::Error& err) {
  return model::NewError(model::kCodeFailed, err.msg());
}

// On failure the client has its answer already, so the caller must return without replying again.
// The answer carries a fixed text, not the database's own.
bool OpenBackupDB(http::Context& c, db::Database* handle) {
  if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), handle)) {
    model::ReplyError(c, model::NewError(model::kCodeDBQuery, model::kMsgOpenDB));
    return false;
  }
  return true;
}

// A new password and its key text.
model::Error MakeKey(std::string* password, std::string* key_text) {
  // Null when there is no cipher library; creation then stops before the cloud or the database is
  // touched.
  crypto::AESCrypto* aes = crypto::Crypto();
  if (!aes) return model::Error::Plain("AESCrypto GenKey error: no cipher library");
  return aes->GenKey(password, key_text);
}

// The record is in the database once this succeeds; the cloud keeps the password. The cloud is
// asked before the transaction begins: a write transaction held across a slow cloud would lock
// every other device's writes out of the backup database. The caller's claim keeps any other
// step from deciding this device's password in between.
model::Error StoreSafebox(SQLite::Database& db, model::SafeboxClient& box,
                          const std::string& password) {
  // The cloud's error goes back with its own code, unlike the database errors below, which pass
  // through Failed. No row is written in that case, so a later "new" starts over with a fresh
  // password.
  if (model::Error err = updateSafeboxToServer(box.UUID, box.UserID, password)) return err;
  db::Transaction tx;
  if (model::Error err = tx.Begin(db)) return Failed(err);
  if (model::Error err = db::Create(db, box)) return Failed(err);
  if (model::Error err = tx.Commit()) return Failed(err);
  return {};
}

}  // namespace

// Adds the device, the user and the password to the form values common to cloud calls. Each value
// is a list of one, as a form field may repeat.
model::Error updateSafeboxToServer(const std::string& uuid, const std::string& uid,
                                   const std::string& password) {
  utils::Values values = backup::CloudValues();
  values["uuid"] = {uuid};
  values["uid"] = {uid};
  values["pd"] = {password};
  // Static because the texts never change: they are built once, on the first call.
  static const backup::CloudLog log{"## Update client safebox to server response code %d, body: %s",
                                    "Unmarshal update safebox info response error: %s",
                                    "Request update safebox info error[%d]: %s",
                                    "Request update safebox info error, code: %d, body: %s"};
  return backup::PostCloudForm("nas/client/safebox", values, log);
}

// A device has at most one safebox, keyed by the uuid from the session; nothing else in the
// request chooses the device.
void CreateSafeboxAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  // An empty uuid would make the whole safebox area one device's folder.
  if (!backup::IsClientFolderName(user->UUID)) {
    model::ReplyError(c, model::NewError(model::kCodeNoClientUUID, model::kMsgNoClientUUID));
    return;
  }
  const std::string& uuid = user->UUID;
  // Held until the function returns, so it covers the existence check, the cloud call and the
  // insert. Without it two requests from one device could both find no row and send the cloud
  // different passwords.
  const backup::SafeboxClaim claim(uuid);
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  model::SafeboxClient box;
  // The sense is turned round here: success means that a safebox exists and is refused, "record
  // not found" is the way on, and any other error ends the request.
  model::Error err = db::First(handle.DB(), db::Query("`uuid` = ?", {uuid}), &box);
  if (!err) {
    model::ReplyError(c, model::NewError(model::kCodeExists, model::kMsgSafeboxExists));
    return;
  }
  if (!err.Is(db::RecordNotFound())) {
    model::ReplyError(c, Failed(err));
    return;
  }
  model::Client client;
  err = db::First(handle.DB(), db::Query("`uuid` = ?", {uuid}), &client);
  if (err && !err.Is(db::RecordNotFound())) {
    model::ReplyError(c, model::NewError(model::kCodeDBQuery, err.msg()));
    return;
  }
  std::string password, key_text;
  if (model::Error e = MakeKey(&password, &key_text)) {
    logger::Error("Generate safebox meyue error:", e.msg());
    model::ReplyError(c, Failed(e));
    return;
  }
  // Starts from an empty record, so nothing from the lookup above can end up in the new row.
  box = model::SafeboxClient{};
  box.UserID = user->UserID;
  box.UUID = uuid;
  // The row gets the key text; the password itself is passed separately and goes to the cloud.
  box.Meyue = key_text;
  box.Dir = backup::SafeboxAreaDir();
  box.Name = uuid;
  err = StoreSafebox(handle.DB(), box, password);
  // Closed before err is looked at, so both outcomes release the database, and the folder work
  // below runs without holding it.
  handle.Close();
  if (err) {
    model::ReplyError(c, err);
    return;
  }
  // Folders come after the row: a request refused by the cloud or the database leaves none behind.
  const backup::ClientDirs dirs = backup::DirsOf(uuid);
  if (model::Error e = backup::MakeDirAll(dirs.Safebox)) {
    model::ReplyError(c, Failed(e));
    return;
  }
  logger::Info("User %s create safebox width uuid: %s", user->UserID, uuid);
  (void)crypto::AddClient(uuid, key_text);
  model::CreateDefaultDir(conf::BackupRoot(), user->LoginClient, "", dirs.Safebox);
  model::CreateThumbDir(conf::BackupRoot(), user->LoginClient, dirs.BackupThumb, dirs.SafeboxThumb);
  model::ReplyData(c, box.ToJSON());
}

void ListSafeboxInfoAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  // A PC server session sees the safeboxes of all users, any other session those of its own user.
  // Condition and bound values must switch together: one "?" needs one value, an empty condition
  // needs none.
  const bool all = user->IsPCServer();
  std::vector<model::SafeboxClientInfo> infos;
  const model::Error err = backup::ReadClientInfos<model::SafeboxClientInfo, model::SafeboxClient>(
      handle.DB(), "tb_safebox_clients", all ? "" : "tb_safebox_clients.uid = ?",
      all ? std::vector<db::Value>{} : std::vector<db::Value>{user->UserID},
      "ORDER BY newest DESC, tb_safebox_clients.id DESC", &infos);
  handle.Close();
  if (err) {
    model::ReplyError(c, Failed(err));
    return;
  }
  // Made an array explicitly, so a user without safeboxes gets [] and not null.
  ordered_json list = ordered_json::array();
  for (model::SafeboxClientInfo& info : infos) {
    // Has to be set before ToJSON, which takes the record as it is at that moment.
    info.IsDelete = info.AllDelete;
    list.push_back(info.ToJSON());
  }
  model::ReplyData(c, std::move(list));
}

// Selects by the session's device, not its user, so another device of the same user does not show
// up here. Just the first row is used, so the query has no ordering.
void GetSafeboxInfoAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  db::Database handle;
  if (!OpenBackupDB(c, &handle)) return;
  std::vector<model::SafeboxClientInfo> infos;
  const model::Error err = backup::ReadClientInfos<model::SafeboxClientInfo, model::SafeboxClient>(
      handle.DB(), "tb_safebox_clients", "tb_safebox_clients.uuid = ?", {user->UUID}, "", &infos);
  handle.Close();
  if (err) {
    model::ReplyError(c, Failed(err));
    return;
  }
  // front() on an empty vector is undefined, so this check must stay ahead of it.
  if (infos.empty()) {
    model::ReplyError(c, model::NewError(model::kCodeNotFound, model::kMsgSafeboxNotFound));
    return;
  }
  infos.front().IsDelete = infos.front().AllDelete;
  model::ReplyData(c, infos.front().ToJSON());
}

namespace {

// The route itself runs on a worker.
const dispatch::Route kRoutes[] = {
    {"new", "", CreateSafeboxAPI, dispatch::kWorker},
    {"list", "", ListSafeboxInfoAPI, dispatch::kWorker},
    {"info", "", GetSafeboxInfoAPI, dispatch::kWorker},
};

}  // namespace

void RouterSafeboxAPIs(http::Context& c) { dispatch::Serve(c, kRoutes); }

// Fills just the safebox slot and leaves the others in the table as they were.
void BindSafeboxAPIs(http::ApiHandlers* handlers) {
  handlers->RouterSafeboxAPIs = RouterSafeboxAPIs;
}

}  // namespace api::safebox

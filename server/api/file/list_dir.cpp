// Method "list": the handler, the roots of each area and the paged answer.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "server/api/file/file.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/model/http_response.h"

namespace api::file {

namespace {

using nlohmann::ordered_json;

// The pointers lead into `files`, which must neither grow nor go away while the list is in use.
model::FileList Pointers(std::vector<model::File>& files) {
  model::FileList list;
  list.reserve(files.size());
  for (model::File& f : files) list.push_back(&f);
  return list;
}

// ---- Roots ----

// A root of an area; its record's creation time stands for both of its times.
model::File RootEntry(const std::string& name, const std::string& path, const std::string& type,
                      int64_t size, int64_t create_at) {
  model::File f;
  f.Name = name;
  f.Path = path;
  f.Type = type;
  f.Size = size;
  f.CreateTime = create_at;
  f.ModTime = create_at;
  return f;
}

// Keeps the message but replaces the error's own code with the general failure code.
model::Error Failed(const model::Error& err) { return model::Error(model::kCodeFailed, err.msg()); }

// The backup or safebox records joined with their clients, newest first, one per uuid. `table`
// is one of the two fixed table names. The key material is never selected.
template <class Info, class Own>
model::Error ReadClientRoots(SQLite::Database& db, const std::string& table,
                             const std::vector<std::string>& kinds, const std::string* uid,
                             std::vector<Info>* out) {
  // The number of leading columns that fill the Own part; the four after them fill the Client
  // part. It must follow the SELECT list below, or values land in the wrong record.
  constexpr int kOwnColumns = 8;
  const std::string& t = table;
  // A table name cannot be bound as a parameter, so it is joined into the text; kinds and uid are
  // bound.
  std::string sql = "SELECT " + t + ".uid, " + t + ".uuid, " + t + ".dir, " + t + ".name, " + t +
                    ".size, " + t + ".is_delete, " + t + ".create_at, " + t +
                    ".update_at, tb_clients.client, tb_clients.client_name, "
                    "tb_clients.display_name, tb_clients.is_delete FROM " +
                    t + " INNER JOIN tb_clients ON " + t + ".uuid = tb_clients.uuid";
  // Filled in the order the question marks appear: the kinds first, then the uid.
  std::vector<db::Value> args;
  std::string where;
  if (!kinds.empty()) {
    where = "tb_clients.client IN (";
    // Two kinds give "IN (?,?)"; with none the condition is left out, because an empty list would
    // match no client.
    for (size_t i = 0; i < kinds.size(); ++i) {
      where += i ? ",?" : "?";
      args.emplace_back(kinds[i]);
    }
    where += ")";
  }
  // A null `uid` asks for the records of all users.
  if (uid != nullptr) {
    where += (where.empty() ? "" : " AND ") + t + ".uid = ?";
    args.emplace_back(*uid);
  }
  if (!where.empty()) sql += " WHERE " + where;
  sql += " GROUP BY " + t + ".uuid ORDER BY " + t + ".create_at desc";
  model::Error err = db::QueryJoined<Info, Own, model::Client>(db, sql, args, kOwnColumns, out);
  // The client's own uuid column is not selected; the join made it equal to the record's, so it is
  // copied from there.
  for (Info& info : *out) static_cast<model::Client&>(info).UUID = info.Own::UUID;
  return err;
}

// Reads the joined records, logs them and turns each into a folder entry that bears the client's
// display name and the record's relative path, size and creation time.
template <class Info, class Own>
model::Error ClientRoots(const char* table, const char* log_text,
                         const std::vector<std::string>& kinds, const std::string* uid,
                         std::vector<model::File>* entries) {
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kBackupDB), &handle)) {
    return model::Error(model::kCodeDBOpen, model::kMsgOpenDB);
  }
  std::vector<Info> rows;
  const model::Error err = ReadClientRoots<Info, Own>(handle.DB(), table, kinds, uid, &rows);
  // Closed before the error is looked at, so both outcomes release the handle; the rows are
  // already in memory.
  handle.Close();
  if (err) return Failed(err);
  ordered_json logged = ordered_json::array();
  for (const Info& info : rows) logged.push_back(info.ToJSON());
  logger::Info(log_text, model::JSONText(logged));
  for (const Info& info : rows) {
    const Own& own = info;
    const model::Client& client = info;
    model::File f =
        RootEntry(client.DisplayName, own.RelPath(), model::kTypeDir, own.Size, own.CreateAt);
    f.UserID = own.UserID;
    f.UUID = own.UUID;
    f.UserDelete = client.AllDelete;
    entries->push_back(std::move(f));
  }
  return {};
}

// Shared folders that still exist; the records of the others are deleted.
model::Error ShareRoots(std::vector<model::File>* entries) {
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) {
    return model::Error(model::kCodeDBOpen, model::kMsgOpenDB);
  }
  std::vector<model::ShareDir> shares;
  if (db::Find(handle.DB(), db::Query().Order("create_at desc"), &shares)) {
    return model::Error(model::kCodeDBQuery, model::kMsgQueryDB);
  }
  // The records were all read before this loop, so deleting some of them does not disturb the
  // walk.
  for (const model::ShareDir& share : shares) {
    if (!model::IsExist(share.Path)) {
      if (model::Error err =
              db::Delete<model::ShareDir>(handle.DB(), db::Query("`id` = ?", {share.ID}))) {
        // A failed delete is only logged: the folder is left out of the answer all the same, and a
        // later listing tries again.
        logger::Warn("Delete vanished share dir error:", err.msg());
      }
      continue;
    }
    entries->push_back(RootEntry(share.Name, share.Path, share.Type, share.Size, share.CreateAt));
  }
  return {};
}

// Collects the roots of one area, sorts them and answers with a single page, whatever page the
// client asked for. An error from any branch becomes the answer.
void ListRoots(http::Context& c, const model::User& user, int32_t area,
               const std::vector<std::string>& kinds, const std::string& order) {
  std::vector<model::File> entries;
  model::Error err;
  if (area == model::kAreaBackup.Int()) {
    err = ClientRoots<model::BackupClientInfo, model::BackupClient>(
        "tb_backup_clients", "List backup clients:", kinds, nullptr, &entries);
  } else if (area == model::kAreaSafebox.Int()) {
    // Safebox roots are limited to the caller's own unless the user is the PC server; backup roots
    // above carry no such limit.
    err = ClientRoots<model::SafeboxClientInfo, model::SafeboxClient>(
        "tb_safebox_clients", "List safebox clients:", kinds,
        user.IsPCServer() ? nullptr : &user.UserID, &entries);
  } else if (area == model::kAreaShare.Int()) {
    err = ShareRoots(&entries);
  } else {
    // Reached by an area that passes the range check in ListDirAPI but is none of the three above.
    err = model::Error(model::kCodeParam, model::InvalidParamText("area"));
  }
  if (err) {
    model::ReplyError(c, err);
    return;
  }
  model::FileList list = Pointers(entries);
  // Sorts the pointers, so the records themselves stay where they are.
  model::SortFiles(list, order);
  PageFiles page;
  page.Total = static_cast<int64_t>(list.size());
  page.Page = 0;
  page.Pages = 1;
  // Moves the records out in sorted order; `entries` holds emptied records from here on and must
  // not be read again.
  for (model::File* f : list) page.Files.push_back(std::move(*f));
  c.JSON(200, AnswerText(page));
}

}  // namespace

ordered_json PageFiles::ToJSON() const {
  ordered_json files = ordered_json::array();
  for (const model::File& f : Files) files.push_back(f.ToJSON());
  return {{"total", Total}, {"page", Page}, {"pages", Pages}, {"files", std::move(files)}};
}

// Writes the success answer by hand and turns one file at a time into JSON, so a long list is
// never held as a whole JSON tree. The keys and their order match PageFiles::ToJSON inside the
// "result" and "data" wrapping, and a change to one needs the same change in the other.
std::string AnswerText(const PageFiles& page) {
  std::string text = R"({"result":true,"data":{"total":)" + std::to_string(page.Total) +
                     R"(,"page":)" + std::to_string(page.Page) + R"(,"pages":)" +
                     std::to_string(page.Pages) + R"(,"files":[)";
  // An entry takes about 300 bytes; growing a large answer by doubling would copy it again
  // and again.
  text.reserve(text.size() + page.Files.size() * 320 + 8);
  for (size_t i = 0; i < page.Files.size(); ++i) {
    if (i > 0) text += ',';
    text += model::JSONText(page.Files[i].ToJSON());
  }
  // Closes the file array, the data object and the answer.
  text += "]}}";
  return text;
}

ordered_json PagedList::ToJSON() const {
  return {{"total", Total}, {"page", Page}, {"pages", Pages}, {"files", List}};
}

// Without a path it lists the roots of an area; with paths it lists those folders through
// ListFolders and the area is not used.
void ListDirAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  ListOptions o;
  // The parameter's error is not looked at: a request with no usable path is taken as one for the
  // roots.
  o.paths = req.ParamStrings("path").value;
  const int32_t area = req.ParamInt("area", 0).value;
  auto kinds = req.ParamStrings("client");
  // The default applies when the parameter cannot be read; a list that was read is used as it
  // came.
  if (kinds.error) kinds.value = {"android", "ios"};
  o.order = req.ParamString("order", "none").value;
  if (o.paths.empty()) {
    // Checked here because the area matters only when no path is given.
    if (area < 0 || area > 3) {
      model::ReplyError(c, model::Error(model::kCodeParam, model::InvalidParamText("area/path")));
      return;
    }
    ListRoots(c, *user, area, kinds.value, o.order);
    return;
  }
  o.ftype = req.ParamStrings("ftype").value;
  o.show_hidden = req.ParamInt("show_hidden", 1).value;
  o.page = req.ParamInt64("page", -1).value;
  o.num = req.ParamInt64("num", 100).value;
  c.JSON(200, AnswerText(ListFolders(*user, o)));
}

}  // namespace api::file

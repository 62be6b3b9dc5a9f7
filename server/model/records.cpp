/*
 * Maps the model's records to their SQLite tables and JSON keys. Each Schema() builds its table
 * description on the first call, in a function-local static, and returns a reference to that same
 * object afterwards. A Column given a JSON key is both stored and written, one without a key is
 * stored only, and a Json entry has no column of its own. Column groups and time stamps that
 * several tables share come from the helpers at the top. The joined records merge the JSON of two
 * schemas, while SrvClientSafebox handles its JSON by hand.
 */
#include "server/model/records.h"

#include <ctime>
#include <initializer_list>

namespace model {
namespace {

using db::kAutoKey;
using db::kNotNull;
using db::kUnique;
using nlohmann::ordered_json;

// Whole seconds, so two writes within the same second get equal stamps.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Hook for OnCreate. It replaces whatever CreateAt the caller had set and leaves UpdateAt alone,
// so a record that needs both set at creation must bring its own hook, as FileOperation does.
template <class R>
void StampCreate(R& r) {
  r.CreateAt = Now();
}

// Hook for OnUpdate, and for OnSave in FileOperation. It works for any record with an UpdateAt
// field and does not touch CreateAt.
template <class R>
void StampUpdate(R& r) {
  r.UpdateAt = Now();
}

// The platform join of virtual paths: one backslash between parts, none doubled, no trailing
// one; empty parts are skipped.
std::string JoinVirtual(std::initializer_list<std::string_view> parts) {
  // For example "\root\", "backup\" and "pc" give "\root\backup\pc": the first two parts already
  // end in a backslash, so no separator is added after them.
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != '\\') out += '\\';
    for (char c : part) {
      // Looking at the end of the output rather than of the part catches both a run inside a part
      // and a part that starts with a backslash after one was just written. A backslash that opens
      // the whole path is kept, since the output is still empty then.
      if (c == '\\' && !out.empty() && out.back() == '\\') continue;
      out += c;
    }
  }
  // The size test keeps a lone "\" from becoming an empty path. One pop is enough because the loop
  // never leaves two backslashes at the end.
  if (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

// A task without an error yields JSON null, not an object with code 0.
ordered_json ErrorJSON(const SystemTask& t) {
  if (t.Error.ok()) return nullptr;
  return {{"code", t.Error.code()}, {"msg", t.Error.msg()}};
}

// Content may be unset, so it is tested before the call through it; an unset one yields JSON null.
ordered_json ContentJSON(const SystemTask& t) {
  if (!t.Content) return nullptr;
  return t.Content->ToJSON();
}

// Starting from an object makes an upload without parameters yield {} and not null, which is what
// a default JSON value would be.
ordered_json ParamsJSON(const FileUpload& u) {
  ordered_json j = ordered_json::object();
  for (const auto& [k, v] : u.Params) j[k] = v;
  return j;
}

// A JSON key, or none for records that are never written as JSON.
std::string Key(bool json, const char* key) { return json ? key : ""; }

// The device description a client carries, and a version-1 backup row carried with it.
template <class R>
db::Table<R>& DeviceColumns(db::Table<R>& t, bool json) {
  // Adds to the table it is given and returns it, so the place of the call in a chain sets where
  // these columns stand. The table passed in may be a temporary: it lives until the end of the
  // full expression, by which time the schema's static has its own copy. DspNameIndex has no JSON
  // key whatever the flag says.
  return t.Column(&R::ClientKind, {"client", "varchar(32)", kNotNull, "''"}, Key(json, "client"))
      .Column(&R::ClientName, {"client_name", "varchar(256)", kNotNull, "''"},
              Key(json, "client_name"))
      .Column(&R::DisplayName, {"display_name", "varchar(256)", kNotNull, "''"},
              Key(json, "display_name"))
      .Column(&R::DspNameIndex, {"dsp_name_index", "integer", 0, "0"});
}

// The folder and its counters, dir to update_at, that backups and safeboxes share.
template <class R>
db::Table<R>& FolderColumns(db::Table<R>& t, bool json) {
  // Even with json true, Dir and the three counters stay out of the JSON. The is_delete column is
  // written under another name, "udelete", so a search for one of the names misses the other.
  return t.Column(&R::Dir, {"dir", "varchar(512)", kNotNull, "''"})
      .Column(&R::Name, {"name", "varchar(256)", kNotNull, "''"}, Key(json, "name"))
      .Column(&R::Size, {"size", "bigint", 0, "0"})
      .Column(&R::Files, {"files", "bigint", 0, "0"})
      .Column(&R::Dirs, {"dirs", "bigint", 0, "0"})
      .Column(&R::IsDelete, {"is_delete", "integer", 0, "0"}, Key(json, "udelete"))
      .Column(&R::CreateAt, {"create_at", "bigint", 0, "0"}, Key(json, "create_at"))
      .Column(&R::UpdateAt, {"update_at", "bigint", 0, "0"}, Key(json, "update_at"));
}

}  // namespace

// ---- Configuration database ----

const db::Table<ShareDir>& ShareDir::Schema() {
  // Path is unique by itself, not together with uid, so two users cannot each have a row for the
  // same path. FileDelete is in the JSON only, so a row read back does not bring it along; the
  // size and the two counters are the reverse, stored but not written.
  static const db::Table<ShareDir> t =
      db::Table<ShareDir>("tb_share_dirs")
          .Column(&ShareDir::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&ShareDir::UserID, {"uid", "varchar(64)", kNotNull}, "uid")
          .Column(&ShareDir::Path, {"path", "varchar(512)", kNotNull | kUnique}, "path")
          .Column(&ShareDir::Name, {"name", "varchar(256)", kNotNull}, "name")
          .Column(&ShareDir::Type, {"type", "varchar(16)", kNotNull}, "type")
          .Column(&ShareDir::Size, {"size", "bigint", 0, "0"})
          .Column(&ShareDir::Files, {"files", "bigint", 0, "0"})
          .Column(&ShareDir::Dirs, {"dirs", "bigint", 0, "0"})
          .Column(&ShareDir::CreateAt, {"create_at", "bigint", 0, "0"}, "create_at")
          .Column(&ShareDir::UpdateAt, {"update_at", "bigint", 0, "0"}, "update_at")
          .Json("fdelete", &ShareDir::FileDelete)
          .OnCreate(StampCreate<ShareDir>)
          .OnUpdate(StampUpdate<ShareDir>);
  return t;
}

const db::Table<ModifyBackupDirInfo>& ModifyBackupDirInfo::Schema() {
  using R = ModifyBackupDirInfo;
  // OptPath has no column; its entry stands here so that the key follows dest_path in the chain.
  // The four numbers have neither NOT NULL nor a default, unlike counters elsewhere, so an insert
  // that leaves them out stores NULL.
  static const db::Table<R> t =
      db::Table<R>("modify_backup_dir_infos")
          .Column(&R::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&R::TID, {"tid", "varchar(64)", kNotNull | kUnique}, "tid")
          .Column(&R::SrcPath, {"src_path", "varchar(512)", kNotNull}, "src_path")
          .Column(&R::DestPath, {"dest_path", "varchar(512)", kNotNull}, "dest_path")
          .Json("opt_path", &R::OptPath)
          .Column(&R::Size, {"size", "bigint"}, "size")
          .Column(&R::Length, {"length", "bigint"}, "length")
          .Column(&R::Total, {"total", "bigint"}, "total")
          .Column(&R::Count, {"count", "bigint"}, "count");
  return t;
}

const db::Table<SystemTask>& SystemTask::Schema() {
  using R = SystemTask;
  // Type is unique as well as TID, so the table holds at most one row for each type of task, and a
  // second task of a type needs the first row replaced or removed. Content and error are worked
  // out from the record when JSON is written and have no columns, so they do not survive a reload
  // from the table.
  static const db::Table<R> t =
      db::Table<R>("system_tasks")
          .Column(&R::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&R::TID, {"tid", "varchar(64)", kNotNull | kUnique}, "tid")
          .Column(&R::Name, {"name", "varchar(64)", kNotNull}, "name")
          .Column(&R::Type, {"type", "varchar(64)", kNotNull | kUnique}, "type")
          .Column(&R::UserID, {"uid", "varchar(64)", kNotNull}, "uid")
          .Column(&R::Times, {"times", "integer"}, "times")
          .Column(&R::Status, {"status", "integer", 0, "0"}, "status")
          .Column(&R::Progress, {"progress", "integer", 0, "0"}, "progress")
          .Json("content", ContentJSON)
          .Json("error", ErrorJSON)
          .Column(&R::StartAt, {"start_at", "bigint", 0, "0"}, "start_at")
          .Column(&R::EndAt, {"end_at", "bigint", 0, "0"}, "end_at");
  return t;
}

// ---- Backup database ----

const db::Table<DBConfig>& DBConfig::Schema() {
  // The unique key means one value per setting: changing a setting is an update of its row, not a
  // second insert.
  static const db::Table<DBConfig> t =
      db::Table<DBConfig>("tb_db_configs")
          .Column(&DBConfig::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&DBConfig::Key, {"key", "varchar(64)", kNotNull | kUnique}, "key")
          .Column(&DBConfig::Value, {"value", "varchar(512)", kNotNull, "''"}, "value")
          .Column(&DBConfig::CreateAt, {"create_at", "bigint", 0, "0"}, "create_at")
          .Column(&DBConfig::UpdateAt, {"update_at", "bigint", 0, "0"}, "update_at")
          .OnCreate(StampCreate<DBConfig>)
          .OnUpdate(StampUpdate<DBConfig>);
  return t;
}

const db::Table<Client>& Client::Schema() {
  // The id, uuid, cuid and is_delete columns have no JSON key, so a client's JSON holds just
  // client, client_name and display_name. The joined records rely on this: a uuid key here would
  // overwrite the one from the backup or safebox record.
  static const db::Table<Client> t =
      DeviceColumns(db::Table<Client>("tb_clients")
                        .Column(&Client::ID, {"id", "integer", kAutoKey})
                        .Column(&Client::UUID, {"uuid", "varchar(256)", kNotNull | kUnique})
                        .Column(&Client::CreatorID, {"cuid", "varchar(64)", kNotNull}),
                    true)
          .Column(&Client::AllDelete, {"is_delete", "integer", 0, "0"});
  return t;
}

const db::Table<BackupClient>& BackupClient::Schema() {
  using R = BackupClient;
  // The index spans uid and uuid together: users "1" and "2" can each have a row for the same
  // device, but user "1" cannot have two. The device description is not in this table;
  // BackupClientInfo adds it from Client.
  static const db::Table<R> t =
      FolderColumns(db::Table<R>("tb_backup_clients")
                        .Column(&R::ID, {"id", "integer", kAutoKey})
                        .Column(&R::UserID, {"uid", "varchar(64)", kNotNull}, "uid")
                        .Column(&R::UUID, {"uuid", "varchar(256)", kNotNull}, "uuid"),
                    true)
          .Index("unique_client_uid_uuid", {"uid", "uuid"}, true)
          .OnCreate(StampCreate<R>)
          .OnUpdate(StampUpdate<R>);
  return t;
}

// The path is built from Name, not from the stored Dir. With root "\root\" and name "pc" it is
// "\root\backup\pc"; an empty name gives the parent folder "\root\backup", and an empty root gives
// the same as RelPath.
std::string BackupClient::AbsPath(std::string_view backup_root) const {
  return JoinVirtual({backup_root, "backup\\", Name});
}
// Has no leading backslash: "pc" gives "backup\pc".
std::string BackupClient::RelPath() const { return JoinVirtual({"backup\\", Name}); }

const db::Table<OldBackupClient>& OldBackupClient::Schema() {
  using R = OldBackupClient;
  // Describes the same table name as BackupClient, with the device columns between uuid and dir,
  // so a caller must pick the schema that fits the database at hand. Without hooks the row's own
  // create_at and update_at are carried along unchanged instead of being stamped. Both flags are
  // false, which turns the shared groups' JSON keys into empty ones.
  static const db::Table<R> t =
      FolderColumns(DeviceColumns(db::Table<R>("tb_backup_clients")
                                      .Column(&R::ID, {"id", "integer", kAutoKey})
                                      .Column(&R::UserID, {"uid", "varchar(64)", kNotNull})
                                      .Column(&R::UUID, {"uuid", "varchar(256)", kNotNull}),
                                  false),
                    false)
          .Index("unique_client_uid_uuid", {"uid", "uuid"}, true);
  return t;
}

const db::Table<SafeboxClient>& SafeboxClient::Schema() {
  using R = SafeboxClient;
  // Here uuid is unique by itself, so a device has at most one safebox row whoever the user is,
  // while BackupClient allows one per user. Meyue is stored but has no JSON key, which keeps it
  // out of this record's JSON and of the joined record's too.
  static const db::Table<R> t =
      FolderColumns(db::Table<R>("tb_safebox_clients")
                        .Column(&R::ID, {"id", "integer", kAutoKey})
                        .Column(&R::UserID, {"uid", "varchar(64)", kNotNull}, "uid")
                        .Column(&R::UUID, {"uuid", "varchar(256)", kNotNull | kUnique}, "uuid")
                        .Column(&R::Meyue, {"meyue", "varchar(512)", kNotNull, "''"}),
                    true)
          .OnCreate(StampCreate<R>)
          .OnUpdate(StampUpdate<R>);
  return t;
}

// Follows the same rules as BackupClient::AbsPath under another folder: root "\root\" and name
// "pc" give "\root\safebox\pc".
std::string SafeboxClient::AbsPath(std::string_view backup_root) const {
  return JoinVirtual({backup_root, "safebox\\", Name});
}
std::string SafeboxClient::RelPath() const { return JoinVirtual({"safebox\\", Name}); }

const db::Table<File>& File::Schema() {
  // In a column's braces std::nullopt fills the place of the default so that an index name can
  // follow; such a column has no default and an insert must supply it. Defaults are SQL text, so
  // "''" is an empty string and "0" a number. The md5 index is a plain one, so files with equal or
  // empty sums can stand side by side. The gbk columns are stored only, and the two delete flags
  // are in the JSON only.
  static const db::Table<File> t =
      db::Table<File>("tb_backup_files")
          .Column(&File::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&File::UserID, {"uid", "varchar(64)", kNotNull, std::nullopt, "idx_file_uid"},
                  "uid")
          .Column(&File::UUID, {"uuid", "varchar(256)", kNotNull, std::nullopt, "idx_file_uuid"},
                  "uuid")
          .Column(&File::Client, {"client", "varchar(32)", kNotNull, "''"}, "client")
          .Column(&File::Path, {"path", "varchar(512)", kNotNull | kUnique}, "path")
          .Column(&File::Dir, {"dir", "varchar(512)", kNotNull}, "dir")
          .Column(&File::Name, {"name", "varchar(256)", kNotNull}, "name")
          .Column(&File::GBKName, {"gbk_name", "varchar(256)", kNotNull, "''"})
          .Column(&File::Type, {"type", "varchar(16)", kNotNull, std::nullopt, "idx_file_type"},
                  "type")
          .Column(&File::Size, {"size", "bigint", 0, "0"}, "size")
          .Column(&File::Hidden, {"hidden", "integer", 0, "0"}, "hidden")
          .Column(&File::MD5, {"md5", "varchar(64)", 0, "''", "idx_file_md5"}, "md5")
          .Column(&File::Duration, {"duration", "bigint", 0, "0"}, "duration")
          .Column(&File::CreateTime, {"cttime", "bigint", 0, "0"}, "cttime")
          .Column(&File::ModTime, {"modtime", "bigint", 0, "0"}, "modtime")
          .Column(&File::UploadTime, {"uptime", "bigint", 0, "0"}, "uptime")
          .Column(&File::ShootTime, {"sttime", "bigint", 0, "0"}, "sttime")
          .Column(&File::Star, {"star", "integer", 0, "0"}, "star")
          .Column(&File::SrcDir, {"srcdir", "varchar(512)", 0, "''"}, "srcdir")
          .Column(&File::AlbumName, {"album_name", "varchar(256)", 0, "''"}, "album_name")
          .Column(&File::GBKAlbum, {"gbk_album", "varchar(256)", kNotNull, "''"})
          .Column(&File::Artist, {"artist", "varchar(256)", 0, "''"}, "artist")
          .Column(&File::GBKArtist, {"gbk_artist", "varchar(256)", kNotNull, "''"})
          .Column(&File::FileArea, {"area", "integer", 0, "0"}, "area")
          .Json("udelete", &File::UserDelete)
          .Json("fdelete", &File::FileDelete);
  return t;
}

const db::Table<FileOperation>& FileOperation::Schema() {
  using R = FileOperation;
  // The create hook sets both times from one Now() call, so they are equal on a new row even if
  // the clock ticks in between. fid may be NULL, as it has neither NOT NULL nor a default.
  static const db::Table<R> t =
      db::Table<R>("tb_file_operations")
          .Column(&R::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&R::UserID, {"uid", "varchar(64)", kNotNull}, "uid")
          .Column(&R::UUID, {"uuid", "varchar(256)", 0, "''"}, "uuid")
          .Column(&R::FileID, {"fid", "bigint"}, "fid")
          .Column(&R::FileType, {"ftype", "varchar(256)", kNotNull, "''"}, "ftype")
          .Column(&R::Action, {"action", "varchar(64)", kNotNull, "''"}, "action")
          .Column(&R::Tag, {"tag", "varchar(256)", 0, "''"}, "tag")
          .Column(&R::Client, {"client", "varchar(64)", 0, "''"}, "client")
          .Column(&R::CreateAt, {"create_at", "bigint", 0, "0"}, "create_at")
          .Column(&R::UpdateAt, {"update_at", "bigint", 0, "0"}, "update_at")
          .OnCreate([](R& r) { r.CreateAt = r.UpdateAt = Now(); })
          .OnSave(StampUpdate<R>);
  return t;
}

const db::Table<FileUpload>& FileUpload::Schema() {
  using R = FileUpload;
  // The name "params" is used twice: the column stores the text in ParamJSON, while the JSON key
  // is built from the Params map. Nothing here copies one to the other, so code that changes the
  // map must see to the text itself. Overwrite is text too, hence the quoted default '0'. The
  // overwrite flag, tmp_path, abs_dir and area have no JSON key.
  static const db::Table<R> t =
      db::Table<R>("tb_upload_files")
          .Column(&R::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&R::PID,
                  {"pid", "varchar(64)", kNotNull | kUnique, std::nullopt, "idx_upload_pid"}, "pid")
          .Column(&R::UUID, {"uuid", "varchar(256)", kNotNull, std::nullopt, "idx_upload_uuid"},
                  "uuid")
          .Column(&R::UserID, {"uid", "varchar(64)", kNotNull, std::nullopt, "idx_upload_uid"},
                  "uid")
          .Column(&R::Name, {"name", "varchar(256)", kNotNull}, "name")
          .Column(&R::Size, {"size", "bigint", 0, "0"}, "size")
          .Column(&R::Length, {"len", "bigint", 0, "0"}, "len")
          .Column(&R::Dir, {"dir", "varchar(512)"}, "dir")
          .Column(&R::Compress, {"compress", "varchar(32)", 0, "'file'"}, "compress")
          .Column(&R::Overwrite, {"overwrite", "varchar(32)", 0, "'0'"})
          .Column(&R::TmpName, {"tmp_name", "varchar(256)"}, "tmp_name")
          .Column(&R::TmpPath, {"tmp_path", "varchar(512)"})
          .Column(&R::AbsDir, {"abs_dir", "varchar(512)"})
          .Column(&R::FileArea, {"area", "integer", 0, "0"})
          .Column(&R::CreateAt, {"create_at", "bigint", 0, "0"}, "create_at")
          .Column(&R::UpdateAt, {"update_at", "bigint", 0, "0"}, "update_at")
          .Column(&R::EndAt, {"end_at", "bigint", 0, "0"}, "end_at")
          .Column(&R::ParamJSON, {"params", "text"})
          .Json("params", ParamsJSON)
          .Column(&R::Action, {"action", "varchar(32)", 0, "'upload'"}, "action")
          .Column(&R::Client, {"client", "varchar(32)"}, "client")
          .OnCreate(StampCreate<R>)
          .OnUpdate(StampUpdate<R>);
  return t;
}

// ---- Joined and outside records ----

namespace {

// A joined record's JSON: the record's own keys, then its client's.
template <class Own>
ordered_json JoinedJSON(const Own& own, const model::Client& client) {
  // On a key both records have, the client's value would replace the first one in its old
  // position. The schemas above share no JSON key, so nothing is lost as long as that stays true.
  ordered_json j = db::ToJSON(own);
  // Kept in a named variable because items() only refers to the object; called on a temporary, it
  // could leave the loop reading a destroyed value.
  const ordered_json more = db::ToJSON(client);
  for (const auto& [k, v] : more.items()) j[k] = v;
  return j;
}

}  // namespace

// The casts pick each base's own schema and copy nothing. The keys come out as uid, uuid, name,
// udelete, create_at, update_at, then client, client_name, display_name.
ordered_json BackupClientInfo::ToJSON() const {
  return JoinedJSON(static_cast<const BackupClient&>(*this),
                    static_cast<const model::Client&>(*this));
}

std::string BackupClientInfo::String() const { return db::Dump(ToJSON()); }

ordered_json SafeboxClientInfo::ToJSON() const {
  return JoinedJSON(static_cast<const SafeboxClient&>(*this),
                    static_cast<const model::Client&>(*this));
}

std::string SafeboxClientInfo::String() const { return db::Dump(ToJSON()); }

// Reads leniently and reports no error: a missing key or one of the wrong kind gives an empty
// string or 0, so callers that need a field must check it afterwards.
SrvClientSafebox SrvClientSafebox::FromJSON(const nlohmann::json& j) {
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto number = [&](const char* key) -> int64_t {
    auto it = j.find(key);
    // is_number also accepts floats, and the conversion drops the fraction: 1.9 becomes 1. A
    // quoted "5" is a string and gives 0.
    return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
  };
  SrvClientSafebox s;
  // An array, a plain value or null gives the default record.
  if (!j.is_object()) return s;
  s.UUID = text("uuid");
  s.SN = text("sn");
  s.UserID = text("uid");
  s.Salt = text("salt");
  s.Psd = text("psd");
  s.CreateAt = number("create_at");
  s.UpdateAt = number("update_at");
  return s;
}

// Salt and Psd are read by FromJSON but left out here, so this text does not carry them, and
// reading it back gives a record with both empty.
std::string SrvClientSafebox::String() const {
  return db::Dump({{"uuid", UUID},
                   {"sn", SN},
                   {"uid", UserID},
                   {"create_at", CreateAt},
                   {"update_at", UpdateAt}});
}

}  // namespace model

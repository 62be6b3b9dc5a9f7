// Method "manage": the commands that change what is stored, and the backup index upkeep.
#include "server/api/file/manage.h"

#include <fcntl.h>
#include <fts.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/files/files.h"
#include "server/api/file/area_lock.h"
#include "server/api/file/thumbnail.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_type.h"
#include "server/model/records.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr size_t kMaxNameBytes = 255;
constexpr char kBackupFiles[] = "tb_backup_files";
constexpr auto kDeletePause = std::chrono::milliseconds(5);

void Answer(http::Context& c, int32_t code, const std::string& msg) {
  model::ReplyError(c, model::Error(code, msg));
}
void Denied(http::Context& c) { Answer(c, model::kCodePermission, model::kMsgPermissionDenied); }
void AnswerOK(http::Context& c) { model::ReplyData(c, ordered_json::object()); }

// Folder (without the separator) and name of a "\" path.
void SplitPath(std::string_view path, std::string* folder, std::string* name) {
  const auto pos = path.find_last_of('\\');
  *folder = pos == std::string_view::npos ? "" : std::string(path.substr(0, pos));
  *name = std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

// A name a client may give: no separator, not "." or "..", no control character, valid UTF-8,
// at most 255 bytes.
bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  if (!utils::ValidUtf8(name)) return false;
  for (const char ch : name) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '/' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Every element of a path to create is a name a client may give ("." and ".." are cleaned away).
bool ValidElements(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != ".." && !ValidName(part)) return false;
    start = end + 1;
  }
  return true;
}

bool ToDisk(const std::string& path, std::string* disk) { return utils::to_disk(path, disk).ok(); }

model::Error OpenBackupDB(db::Database* h) {
  return db::OpenSQLite(conf::DBPath(conf::kBackupDB), h);
}

// The item as the index names it: relative to the backup root for areas 0 and 2.
std::string IndexPath(const model::PathAccess& access) {
  return model::RelativePath(conf::BackupRoot(), access.area, access.path);
}

// Creates the folder and its missing parents with mode 0750; a link in its place is refused.
bool MakeDirs(const std::string& disk, std::string* error) {
  const int err = common::files::MakeDirs(disk);
  struct stat st {};
  if (err == 0 && lstat(disk.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *error = err > 0 ? std::strerror(err) : "not a folder";
  return false;
}

}  // namespace

namespace {

// The real path of a disk path that may not exist yet: its nearest existing folder resolved, the
// missing rest appended. false when no part of it resolves.
bool RealPathOf(const std::string& disk, std::string* out) {
  fs::path known = fs::path(disk).lexically_normal();
  fs::path rest;
  for (;;) {
    if (char* real = ::realpath(known.c_str(), nullptr)) {
      fs::path whole(real);
      std::free(real);
      if (!rest.empty()) whole /= rest;
      *out = whole.lexically_normal().string();
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || !known.has_relative_path()) return false;
    rest = rest.empty() ? known.filename() : known.filename() / rest;
    known = known.parent_path();
  }
}

// How many bytes of `path` the folder covers (itself or an item below it); 0 when it does not.
size_t Covers(const std::string& folder, const std::string& path) {
  if (folder.empty() || !path.starts_with(folder)) return 0;
  if (path.size() == folder.size() || folder == "/" || path[folder.size()] == '/')
    return folder.size();
  return 0;
}

}  // namespace

bool InServerFolder(const std::string& abs_path) {
  std::string disk, real;
  if (!ToDisk(abs_path, &disk) || !RealPathOf(disk, &real)) return true;
  const conf::CacheConf cache = conf::GetCacheConf();
  const std::string root = conf::BackupRoot();
  std::string cache_disk;
  if (!root.empty()) (void)ToDisk(model::PathJoin({root, "uploadcache"}), &cache_disk);
  // The deepest of these folders that holds the path decides: a backup root inside the work
  // folder is the clients', an upload cache inside the backup root is the server's.
  struct Place {
    std::string disk;
    bool own;
  };
  std::string root_disk;
  if (!root.empty()) (void)ToDisk(root, &root_disk);
  size_t deepest = 0;
  bool own = false;
  for (const Place& p : {Place{cache.Workdir, true}, Place{cache.BackupDBDir, true},
                         Place{cache_disk, true}, Place{root_disk, false}}) {
    std::string folder;
    if (p.disk.empty() || !RealPathOf(p.disk, &folder)) continue;
    const size_t n = Covers(folder, real);
    if (n > deepest || (n == deepest && n > 0 && p.own)) deepest = n, own = p.own;
  }
  return own;
}

namespace {

bool HasPartFileName(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (utils::IsPartFileName(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

namespace {

// An item to remove or rename is the server's when its folder is, or when it is one of the
// server's folders itself; a link of the user's that leads there is the user's.
bool ServerItem(const std::string& abs_path) {
  std::string folder, name, disk;
  SplitPath(model::CleanPath(abs_path), &folder, &name);
  if (!folder.empty() && InServerFolder(folder)) return true;
  struct stat st {};
  if (!ToDisk(abs_path, &disk)) return true;
  if (::lstat(disk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  return InServerFolder(abs_path);
}

}  // namespace

bool MakesPartName(const std::string& abs_path) {
  std::string folder = model::CleanPath(abs_path), name;
  while (HasPartFileName(folder)) {
    const std::string whole = folder;
    SplitPath(whole, &folder, &name);
    if (utils::IsPartFileName(name) && !model::IsExist(whole)) return true;
  }
  return false;
}

bool ReservedName(std::string_view name) {
  return utils::IsPartFileName(name) || utils::IsPartFileName(model::NumberedName(name, 1));
}

bool EndsInPartName(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const size_t slash = path.find_last_of("\\/");
  return ReservedName(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsAreaRoot(const model::PathAccess& access, const std::string& virtual_path) {
  if (access.area == model::kAreaShare) return false;
  const std::string clean = model::CleanPath(virtual_path);
  return clean.find('\\') == std::string::npos;
}

bool deleteFileShift(const model::User& user, const std::string& abs_path) {
  std::string disk;
  if (!ToDisk(abs_path, &disk)) {
    logger::Error("Delete file[%s] error: %s", abs_path, "invalid path");
    return false;
  }
  std::error_code ec;
  // remove_all removes a link itself and never enters it.
  fs::remove_all(disk, ec);
  if (ec) {
    logger::Error("Delete file[%s] error: %s", abs_path, ec.message());
    return false;
  }
  logger::Info("User %s delete file shift: %s", user.UserID, abs_path);
  return true;
}

// ---- Index upkeep ----

model::Error DeleteFileToDB(const std::string& path, bool is_folder) {
  db::Database h;
  if (model::Error err = OpenBackupDB(&h); !err.ok()) return err;
  if (is_folder) {
    const std::string prefix = model::FormatDirPath(path);
    const std::string own = model::CleanPath(path);
    // An exact byte prefix: LIKE would fold ASCII case and treat "_" and "%" as wildcards.
    return db::Exec(h.DB(),
                    std::string("DELETE FROM ") + kBackupFiles +
                        " WHERE substr(path, 1, length(?)) = ? OR path = ?",
                    {prefix, prefix, own});
  }
  if (const std::string thumb = ThumbPath(path); !thumb.empty() && ThumbReachable(thumb)) {
    std::string disk;
    if (ToDisk(thumb, &disk)) unlink(disk.c_str());
  }
  return db::Exec(h.DB(), std::string("DELETE FROM ") + kBackupFiles + " WHERE path = ?",
                  {model::CleanPath(path)});
}

model::Error RenameFileToDb(const std::string& old_path, const std::string& new_path,
                            bool is_folder) {
  db::Database h;
  if (model::Error err = OpenBackupDB(&h); !err.ok()) return err;
  std::string folder, name;
  SplitPath(new_path, &folder, &name);
  const std::string own_sql = std::string("UPDATE ") + kBackupFiles +
                              " SET name = ?, gbk_name = ?, path = ? WHERE path = ?";
  model::Error err = db::Exec(h.DB(), own_sql, {name, model::NameKey(name), new_path, old_path});
  if (!is_folder || !err.ok()) return err;
  // The rows below keep their place: without this, listing would drop them as vanished.
  const std::string from = model::FormatDirPath(old_path);
  const std::string to = model::FormatDirPath(new_path);
  const int64_t cut = static_cast<int64_t>(from.size()) + 1;
  for (const char* column : {"path", "dir"}) {
    const std::string c = column;
    err =
        db::Exec(h.DB(),
                 std::string("UPDATE ") + kBackupFiles + " SET " + c + " = ? || substr(CAST(" + c +
                     " AS BLOB), ?) WHERE substr(CAST(" + c + " AS BLOB), 1, ?) = CAST(? AS BLOB)",
                 {to, cut, static_cast<int64_t>(from.size()), from});
    if (!err.ok()) return err;
  }
  return err;
}

void FollowPutBack(const std::string& was, const std::string& now) {
  struct stat st {};
  if (::lstat(now.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  // The row's path: the disk path in backslashes, below the backup root relative to it.
  const auto row = [](std::string disk) {
    std::replace(disk.begin(), disk.end(), '/', '\\');
    return model::RelativePath(conf::BackupRoot(), model::kAreaBackup, disk);
  };
  if (model::Error err = RenameFileToDb(row(was), row(now), false); !err.ok())
    logger::Warn("Index of an item put back cannot follow it:", now, err.msg());
}

model::Error ModifyFileToDb(const std::string& old_path, const std::string& new_dir,
                            const std::string& name, model::FileArea area) {
  db::Database h;
  if (model::Error err = OpenBackupDB(&h); !err.ok()) return err;
  model::File row;
  if (model::Error err = db::First(h.DB(), db::Query("`path` = ?", {old_path}), &row); !err.ok()) {
    logger::Error("find media file failed: ", err.msg());
    return err;
  }
  std::string folder, old_name;
  SplitPath(old_path, &folder, &old_name);
  row.FileArea = static_cast<int8_t>(area.Int());
  row.Path = new_dir + name;
  row.Dir = new_dir;
  row.SrcDir = old_path.substr(0, old_path.size() - old_name.size());
  if (model::Error err = db::Save(h.DB(), row); !err.ok()) {
    logger::Warn("Modify media file error:", err.msg());
    return err;
  }
  return {};
}

bool RowFollowedFrom(const std::string& path, const std::string& old_path) {
  db::Database h;
  if (!OpenBackupDB(&h).ok()) return false;
  model::File row;
  if (db::First(h.DB(), db::Query("`path` = ?", {old_path}), &row).ok()) return false;
  if (!db::First(h.DB(), db::Query("`path` = ?", {path}), &row).ok()) return false;
  std::string folder, old_name;
  SplitPath(old_path, &folder, &old_name);
  return row.Name == old_name &&
         row.SrcDir == old_path.substr(0, old_path.size() - old_name.size());
}

// ---- Commands ----

void DeleteFilesAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const auto paths = req.ParamStrings("path");
  if (paths.error) return Answer(c, model::kCodeParam, paths.error.msg());
  ordered_json failed = ordered_json::array();
  for (size_t i = 0; i < paths.value.size(); ++i) {
    const std::string& path = paths.value[i];
    const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user, path);
    // An area folder holds every device's files: never a target; the server's own neither.
    if (!access.ok || IsAreaRoot(access, path) || ServerItem(access.path)) {
      failed.push_back(path);
    } else {
      // Disk and index change together: a rename in the area waits, or goes first.
      const auto area_lock = LockArea(access.area, access.path);
      model::FileStat info;
      const bool is_dir = model::IsExist(access.path, &info) && info.is_dir;
      if (deleteFileShift(*user, access.path)) {
        (void)DeleteFileToDB(IndexPath(access), is_dir);
      } else {
        failed.push_back(path);
      }
    }
    if (!utils::ServerStop().Pause(kDeletePause)) {
      // The server is stopping: the paths not reached are not deleted.
      for (++i; i < paths.value.size(); ++i) failed.push_back(paths.value[i]);
      break;
    }
  }
  if (failed.empty()) return AnswerOK(c);
  model::HttpResponse r =
      model::HttpResponse::Fail(model::Error(model::kCodeFailed, model::kMsgDeleteFailed));
  r.Data = failed;
  model::Reply(c, r);
}

void CleanDirAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const auto paths = req.ParamStrings("path");
  if (paths.error) return Answer(c, model::kCodeParam, paths.error.msg());
  for (const std::string& path : paths.value) {
    const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user, path);
    std::string disk;
    if (!access.ok || IsAreaRoot(access, path) || InServerFolder(access.path) ||
        !ToDisk(access.path, &disk)) {
      logger::Warn("Read dir error:", model::kMsgPermissionDenied, path);
      continue;
    }
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(disk, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    if (ec) {
      logger::Warn("Read dir error:", ec.message());
      continue;
    }
    logger::Info("User clean dir:", access.path);
    for (const fs::path& entry : entries) fs::remove_all(entry, ec);
  }
  AnswerOK(c);
}

void DeleteTypeFilesAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  db::Database h;
  if (OpenBackupDB(&h)) return Answer(c, model::kCodeDBOpen, model::kMsgOpenDB);
  const auto types = req.ParamStrings("ftype");
  if (types.error || types.value.empty())
    return Answer(c, model::kCodeParam, model::InvalidParamText("ftype"));
  std::string where = "`type` IN (";
  std::vector<db::Value> args;
  for (size_t i = 0; i < types.value.size(); ++i) {
    where += i ? ",?" : "?";
    args.emplace_back(types.value[i]);
  }
  where += ") AND `hidden` = ?";
  args.emplace_back(int64_t{0});
  if (types.value.front() == "pic") {
    if (req.Params.contains("start_cttime")) {
      where += " AND `cttime` >= ?";
      args.emplace_back(req.ParamInt64("start_cttime", 0).value);
    }
    if (req.Params.contains("end_cttime")) {
      where += " AND `cttime` <= ?";
      args.emplace_back(req.ParamInt64("end_cttime", 0).value);
    }
  }
  std::vector<model::File> rows;
  if (model::Error err = db::Find(h.DB(), db::Query(where, args), &rows); !err.ok()) {
    logger::Warn("Query db error: ", err.msg());
    return Answer(c, model::kCodeFailed, model::kMsgQueryDB);
  }
  for (const model::File& row : rows) {
    const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user, row.Path);
    if (!access.ok || IsAreaRoot(access, row.Path)) continue;
    const auto area_lock = LockArea(access.area, access.path);
    // The rows were read before this lock: one moved, replaced or deleted since then would
    // name another client's file, or a folder made at its old name.
    model::File now;
    if (!db::First(h.DB(), db::Query("`id` = ?", {row.ID}), &now).ok() || now.Path != row.Path ||
        now.Type != row.Type || now.Hidden != row.Hidden)
      continue;
    std::string disk;
    std::error_code ec;
    if (ToDisk(access.path, &disk)) fs::remove_all(disk, ec);
    (void)db::Exec(h.DB(), std::string("DELETE FROM ") + kBackupFiles + " WHERE id = ?", {row.ID});
  }
  AnswerOK(c);
}

void MkdirAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const int32_t overwrite = req.ParamInt("overwrite", 0).value;
  const auto path = req.ParamString("path");
  if (path.error) return Answer(c, model::kCodeParam, path.error.msg());
  if (!ValidElements(path.value))
    return Answer(c, model::kCodeParam, model::InvalidParamText("path"));
  const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user, path.value);
  if (!access.ok) return Denied(c);
  // The folder itself is always made, under its name or a numbered one of the same form.
  if (EndsInPartName(access.path) || MakesPartName(access.path))
    return Answer(c, model::kCodeParam, model::ReservedNameText("path"));
  if (InServerFolder(access.path))
    return Answer(c, model::kCodeParam, model::ServerFolderText("path"));
  std::string target = access.path;
  if (model::IsExist(target)) {
    if (overwrite != 1) return Answer(c, model::kCodeExists, model::kMsgTargetDirExists);
    std::string folder, name;
    SplitPath(target, &folder, &name);
    target = model::GenUniquePath(folder, name).path;
  }
  std::string disk, error = "invalid path";
  if (!ToDisk(target, &disk) || !MakeDirs(disk, &error)) {
    logger::Error("Mkdir %s error: %s", target, error);
    return Answer(c, model::kCodeFailed, model::kMsgMkdirFailed);
  }
  model::ReplyData(
      c, ordered_json{{"path", model::RelativePath(conf::BackupRoot(), access.area, target)}});
}

namespace {

// Renames without ever replacing: a target made after the existence check is not overwritten.
int RenameNoReplace(const std::string& from, const std::string& to) {
  std::string from_disk, to_disk;
  if (!ToDisk(from, &from_disk) || !ToDisk(to, &to_disk)) return EINVAL;
  if (renameat2(AT_FDCWD, from_disk.c_str(), AT_FDCWD, to_disk.c_str(), RENAME_NOREPLACE) != 0)
    return errno;
  return 0;
}

}  // namespace

void RenameFileAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const std::string new_name = req.ParamString("newname", "").value;
  const auto path = req.ParamString("path");
  if (path.error) return Answer(c, model::kCodeParam, path.error.msg());
  if (!new_name.empty() && !ValidName(new_name))
    return Answer(c, model::kCodeParam, model::InvalidParamText("newname"));
  const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user, path.value);
  if (!access.ok || IsAreaRoot(access, path.value)) return Denied(c);
  if (ServerItem(access.path)) return Answer(c, model::kCodeParam, model::ServerFolderText("path"));
  std::string folder, name;
  SplitPath(access.path, &folder, &name);
  // A numbered free name keeps the form of the name it is made from.
  if (ReservedName(new_name.empty() ? name : new_name))
    return Answer(c, model::kCodeParam, model::ReservedNameText("newname"));
  // Held from the look at the item to its index row: a delete in the area cannot come between.
  const auto area_lock = LockArea(access.area, access.path);
  model::FileStat info;
  const bool is_dir = model::IsExist(access.path, &info) && info.is_dir;

  std::string target;
  int err = 0;
  if (!new_name.empty()) {
    target = model::PathJoin({folder, new_name});
    if (model::IsExist(target)) return Answer(c, model::kCodeExists, model::kMsgTargetFileExists);
    err = RenameNoReplace(access.path, target);
    if (err == EEXIST) return Answer(c, model::kCodeExists, model::kMsgTargetFileExists);
  } else {
    // Another writer may take the free name first; then the next one is tried.
    for (int tries = 0; tries < 100; ++tries) {
      target = model::GenUniquePath(folder, name).path;
      err = RenameNoReplace(access.path, target);
      if (err != EEXIST) break;
    }
  }
  if (err != 0) {
    logger::Error("Rename [%s] to [%s] error: %s", access.path, target, std::strerror(err));
    return Answer(c, model::kCodeFailed, std::strerror(err));
  }
  logger::Info("Rename file %s to: %s", access.path, target);
  const std::string old_index = IndexPath(access);
  const std::string new_index = model::RelativePath(conf::BackupRoot(), access.area, target);
  (void)RenameFileToDb(old_index, new_index, is_dir);
  if (!is_dir) {
    RenameFileThumbnail(user->UserID, access.path, target);
  } else if (const std::string from = ThumbMirror(access.path);
             from != access.path && ThumbReachable(from) && ThumbReachable(ThumbMirror(target))) {
    std::string from_disk, to_disk;
    if (ToDisk(from, &from_disk) && ToDisk(ThumbMirror(target), &to_disk))
      ::rename(from_disk.c_str(), to_disk.c_str());
  }
  AnswerOK(c);
}

namespace {

struct Counts {
  int64_t size = 0, files = 0, dirs = -1;
};

// A physical walk: links are counted as files with their own size and never entered.
Counts WalkFolder(const std::string& disk, bool show_hidden) {
  Counts n;
  std::string root = disk;
  char* const argv[] = {root.data(), nullptr};
  FTS* fts = fts_open(argv, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (fts == nullptr) return n;
  while (FTSENT* e = fts_read(fts)) {
    if (e->fts_info == FTS_DP) continue;
    if (e->fts_info == FTS_NS || e->fts_info == FTS_ERR) break;
    const std::string_view name =
        e->fts_level == 0 ? std::string_view(fs::path(disk).filename().c_str()) : e->fts_name;
    if (!show_hidden && !name.empty() && name.front() == '.') continue;
    if (e->fts_info == FTS_D || e->fts_info == FTS_DNR || e->fts_info == FTS_DC) {
      ++n.dirs;
    } else {
      ++n.files;
      n.size += e->fts_statp ? e->fts_statp->st_size : 0;
    }
  }
  fts_close(fts);
  return n;
}

// The client's display name in place of "backup\<folder>"; false when the lookup failed.
bool DisplayPath(const std::string& path, std::string* out, int32_t* code, std::string* msg) {
  db::Database h;
  if (OpenBackupDB(&h)) return *code = model::kCodeDBOpen, *msg = model::kMsgOpenDB, false;
  const std::string uuid = model::FileUUID(path);
  try {
    SQLite::Statement stmt(h.DB(),
                           "SELECT tb_backup_clients.name, tb_clients.display_name FROM "
                           "tb_backup_clients INNER JOIN tb_clients ON tb_backup_clients.uuid = "
                           "tb_clients.uuid WHERE tb_backup_clients.uuid = ? LIMIT 1");
    stmt.bind(1, uuid);
    if (stmt.executeStep()) {
      const std::string from = "backup\\" + stmt.getColumn(0).getString();
      const std::string display = stmt.getColumn(1).getString();
      if (const auto pos = out->find(from); pos != std::string::npos)
        out->replace(pos, from.size(), display);
    }
  } catch (const std::exception& e) {
    return *code = model::kCodeDBQuery, *msg = model::kMsgQueryDB, false;
  }
  return true;
}

}  // namespace

void AttrFileAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const int32_t show_hidden = req.ParamInt("show_hidden", 1).value;
  const auto path = req.ParamString("path");
  if (path.error) return Answer(c, model::kCodeParam, path.error.msg());
  const model::PathAccess access = model::CheckPathAccess(conf::CurrentPaths(), *user, path.value);
  if (!access.ok) return Denied(c);
  model::FileStat info;
  if (!model::IsExist(access.path, &info))
    return Answer(c, model::kCodeNotFound, model::kMsgFileNotFound);
  std::string folder, name;
  SplitPath(access.path, &folder, &name);
  const std::string virtual_path = model::ClearPath(path.value);

  model::File f;
  f.Name = name;
  f.Path = model::CleanPath(virtual_path);
  if (access.area == model::kAreaBackup) {
    size_t elements = 1;
    for (const char ch : virtual_path) elements += ch == '\\';
    int32_t code = 0;
    std::string msg;
    if (elements > 2 && !DisplayPath(virtual_path, &f.Path, &code, &msg))
      return Answer(c, code, msg);
  }
  if (access.area == model::kAreaThumb && name.size() > 8 && name.starts_with(".tb_") &&
      name.ends_with(".jpg")) {
    std::string thumb_folder, unused;
    SplitPath(model::CleanPath(virtual_path), &thumb_folder, &unused);
    const std::string of = thumb_folder.substr(std::min<size_t>(thumb_folder.size(), 6)) + "\\" +
                           name.substr(4, name.size() - 8);
    const model::ExpandedPath original = model::ExpandPath(conf::BackupRoot(), of);
    // A rename or move of the original renames its thumbnail under this lock, after the file:
    // in between, the original is away but its thumbnail is not an orphan.
    const auto area_lock = LockArea(original.area, original.path);
    // A name made from a digest names no file itself: its file is the one it was made for.
    std::string original_folder, unused_name;
    SplitPath(original.path, &original_folder, &unused_name);
    if (!model::IsExist(original.path) &&
        !(IsDigestThumbName(name) && HasThumbOwner(original_folder, name))) {
      std::string disk;
      if (!ToDisk(access.path, &disk) || unlink(disk.c_str()) != 0)
        logger::Error("Delete thumb file[%s] error: %s", access.path, std::strerror(errno));
      return Answer(c, model::kCodeNotFound, model::kMsgFileNotFoundDots);
    }
  }
  std::string dir, unused;
  SplitPath(f.Path, &dir, &unused);
  f.Dir = dir;
  f.Size = info.size;
  f.ModTime = info.mod_time;
  f.Type = info.is_dir ? "dir" : model::GetFileType(name).type.String();
  Counts n{info.size, 0, 0};
  if (info.is_dir) {
    std::string disk;
    n = ToDisk(access.path, &disk) ? WalkFolder(disk, show_hidden != 0) : Counts{};
  }
  ordered_json data = db::ToJSON(f);
  data["size"] = n.size;
  data["files"] = n.files;
  data["dirs"] = n.dirs;
  model::ReplyData(c, std::move(data));
}

}  // namespace api::file

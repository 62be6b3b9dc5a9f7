/*
 * Answers the backup root commands by keeping two rows in the configuration database: the root in
 * effect and a planned one. A handler first checks the session, then the path, and only then
 * touches the database or the move task; each failed step answers the request and returns. "dir"
 * and "setdir" write rows here, while a move is handed to the system tasks and followed through
 * snapshots of its task.
 */
#include "server/api/sys/backup_dir.h"

#include <cstdint>
#include <string>

#include "server/api/session/session.h"
#include "server/api/sys/path_intake.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/safebox_keys.h"
#include "server/model/tables.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace api::sys {

namespace {

using nlohmann::ordered_json;
namespace system = service::system;

constexpr char kBackupRootTmpKey[] = "backup_root_dir_tmp";

model::Error Fail(int32_t code, const char* msg) { return model::NewError(code, msg); }

// Reads the Config row of key; *found is false when there is none.
model::Error ReadConfig(db::Database& handle, const char* key, conf::Config* row, bool* found) {
  model::Error err = db::First(handle.DB(), db::Query("`key` = ?", {key}), row);
  *found = !err;
  // A missing row is a normal result, so callers can tell "not set yet" from a database that can't
  // be read.
  if (err.Is(db::RecordNotFound())) return {};
  return err;
}

ordered_json FolderAnswer(const std::string& path, const std::string& tmppath,
                          const conf::Config& root) {
  return ordered_json{{"path", path},
                      {"tmppath", tmppath},
                      {"create_at", root.CreateAt},
                      {"update_at", root.UpdateAt}};
}

// The formatted absolute folder of "path"; false (answered -40002) when missing or refused.
bool FolderParam(http::Context& c, const model::HttpRequest& req, std::string* folder) {
  model::Param<std::string> p = req.ParamString("path");
  std::string cleaned;
  // A value that is no text and a path that is refused get the same answer.
  if (p.error || !CleanAbsolutePath(p.value, &cleaned)) {
    model::ReplyError(c, model::NewError(model::kCodeParam, model::InvalidParamText("path")));
    return false;
  }
  *folder = model::FormatDirPath(cleaned);
  return true;
}

// Makes root the server's backup root with its database folder, tables and keys. Their
// failures are logged only: the root is stored and the folders are made again when needed.
void ApplyNewRoot(const std::string& root) {
  // The root goes in first because the folder and the database made below lie under it.
  conf::SetBackupRoot(root);
  if (auto err = conf::initBackupDBDir())
    logger::Error("[SysAPI]", "Init backup db dir error:", err);
  if (auto err = model::InitBackupTables(conf::DBPath(conf::kBackupDB)))
    logger::Error("[SysAPI]", "Init backup tables error:", err);
  if (auto err = model::InitSafeboxClients(conf::DBPath(conf::kBackupDB))) {
    logger::Error("[SysAPI]", "Init safebox clients error:", err);
  }
}

// Bytes stored under the root; what the move will copy. A missing root holds nothing.
uint64_t statisticFile(const std::string& root) {
  const std::string disk = DiskPath(root);
  int64_t files = 0, folders = 0, bytes = 0;
  if (disk.empty() || utils::StatisticFile(disk, &files, &folders, &bytes)) return 0;
  // A negative sum must not reach the cast: as an unsigned number it would be huge and no disk
  // would have room for it.
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

bool HasRoomFor(const std::string& dest, uint64_t bytes) {
  uint64_t total = 0, avail = 0, free = 0;
  // Unreadable space lets the request go on; the move checks again.
  if (utils::GetDiskSpace(DiskPath(dest), &total, &avail, &free)) return true;
  // An exact fit is enough. The space compared is the available one, not the free one.
  return avail >= bytes;
}

void ReplyTask(http::Context& c, system::SystemTasks& tasks, const system::TaskPtr& task) {
  model::ReplyData(c, tasks.Snapshot(task).ToJSON());
}

}  // namespace

// Reads the root and, while none is stored, can also set it. The stored row is looked up first,
// since it decides whether a path in the request is a first setup or a refused change.
void BackupRootDirAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseAdminSession(req.Session, &c);
  if (!user) return;
  db::Database handle;
  if (!OpenConfigDB(c, &handle)) return;
  conf::Config root;
  bool has_root = false;
  if (ReadConfig(handle, conf::kBackupRootKey, &root, &has_root)) {
    model::ReplyError(c, Fail(model::kCodeDBQuery, model::kMsgQueryDB));
    return;
  }
  model::Param<std::string> p = req.ParamString("path");
  // A missing, empty or non-text path makes this a plain read: with "path" 5 the stored root is
  // simply shown.
  if (!p.error && !p.value.empty()) {
    // Checked before the path itself, so once a root is stored even a malformed path gets the
    // reconfigure refusal.
    if (has_root) {
      model::ReplyError(c, Fail(model::kCodeFailed, model::kMsgReconfigRoot));
      return;
    }
    std::string folder;
    if (!FolderParam(c, req, &folder)) return;
    root = conf::Config{};
    root.UserID = user->UserID;
    root.Key = conf::kBackupRootKey;
    root.Value = folder;
    // The row is stored before the root is applied; if storing fails, the running server keeps its
    // old state.
    if (auto err = db::Create(handle.DB(), root)) {
      model::ReplyError(c, model::NewError(model::kCodeFailed, err.msg()));
      return;
    }
    has_root = true;
    ApplyNewRoot(folder);
  }
  conf::Config tmp;
  bool has_tmp = false;
  // The plan is only extra information here, so a failed read shows it as empty instead of failing
  // the call.
  if (ReadConfig(handle, kBackupRootTmpKey, &tmp, &has_tmp)) has_tmp = false;
  const std::string path = has_root ? root.Value : "";
  logger::Info(">>> User init backup root dir:", path);
  if (!has_root) root = conf::Config{};
  model::ReplyData(c, FolderAnswer(path, has_tmp ? tmp.Value : "", root));
}

// Records a plan without changing the root in effect: the answer carries the stored root as "path"
// and the new folder as "tmppath".
void SetBackupRootDirAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseAdminSession(req.Session, &c);
  if (!user) return;
  std::string folder;
  if (!FolderParam(c, req, &folder)) return;
  // The comparison uses the root the server is running with, not the stored row. While that is
  // empty, each path is refused.
  const std::string current = conf::BackupRoot();
  // The move's own comparison, so that no plan is recorded that the move would refuse.
  if (auto err = system::CheckBackupRootPaths(current, folder)) {
    model::ReplyError(c, err);
    return;
  }
  db::Database handle;
  if (!OpenConfigDB(c, &handle)) return;
  conf::Config tmp;
  bool has_tmp = false;
  if (ReadConfig(handle, kBackupRootTmpKey, &tmp, &has_tmp)) {
    model::ReplyError(c, Fail(model::kCodeDBOpen, model::kMsgOpenDB));
    return;
  }
  // One plan at a time: with "store2" recorded, a request for "store3" is refused and the first
  // plan stays.
  if (has_tmp) {
    model::ReplyError(c, Fail(model::kCodeRootNotInEffect, model::kMsgRootNotInEffect));
    return;
  }
  // Counting the stored bytes walks the whole root, so it comes after the cheaper checks.
  if (!HasRoomFor(folder, statisticFile(current))) {
    model::ReplyError(c, Fail(model::kCodeDiskFull, model::kMsgDiskFull));
    return;
  }
  tmp = conf::Config{};
  tmp.UserID = user->UserID;
  tmp.Key = kBackupRootTmpKey;
  tmp.Value = folder;
  if (auto err = db::Create(handle.DB(), tmp)) {
    model::ReplyError(c, model::NewError(model::kCodeFailed, err.msg()));
    return;
  }
  conf::Config root;
  bool has_root = false;
  if (ReadConfig(handle, conf::kBackupRootKey, &root, &has_root)) {
    model::ReplyError(c, Fail(model::kCodeDBOpen, model::kMsgOpenDB));
    return;
  }
  if (!has_root) root = conf::Config{};
  model::ReplyData(c, FolderAnswer(root.Value, folder, root));
}

void ModifyBackupRootDirAPI(http::Context& c, const model::HttpRequest& req,
                            system::SystemTasks& tasks) {
  const auto user = api::ParseAdminSession(req.Session, &c);
  if (!user) return;
  std::string folder;
  if (!FolderParam(c, req, &folder)) return;
  system::TaskPtr task;
  // On a refusal the task pointer may be set, and the caller then gets that task's state along
  // with the error. Without a task the data is null.
  if (auto err = tasks.ModifyBackupRootDir(user->UserID, folder, &task)) {
    model::HttpResponse r = model::HttpResponse::Fail(err);
    r.Data = task ? tasks.Snapshot(task).ToJSON() : ordered_json(nullptr);
    model::Reply(c, r);
    return;
  }
  // The move may still be working when this is sent. The new folder is answered at once, and the
  // empty row gives zero for both times.
  model::ReplyData(c, FolderAnswer(folder, "", conf::Config{}));
}

void ModifyBackupRootDirStatusAPI(http::Context& c, const model::HttpRequest& req,
                                  system::SystemTasks& tasks) {
  if (!api::ParseSession(req.Session, &c)) return;
  system::TaskPtr task = tasks.FindTask(system::kModBackupDirType);
  if (!task) {
    model::ReplyError(c, Fail(model::kCodeNotFound, model::kMsgTaskNotFound));
    return;
  }
  ReplyTask(c, tasks, task);
}

void ContinueModifyBackupRootDirAPI(http::Context& c, const model::HttpRequest& req,
                                    system::SystemTasks& tasks) {
  if (!api::ParseAdminSession(req.Session, &c)) return;
  system::TaskPtr task = tasks.FindTask(system::kModBackupDirType);
  if (!task) {
    model::ReplyError(c, Fail(model::kCodeNotFound, model::kMsgTaskNotFound));
    return;
  }
  // Only a stopped move is resumed. A task in another state, such as a running one, is just
  // answered as it stands.
  const int32_t status = tasks.Snapshot(task).Status;
  if (status == system::kStatusPaused || status == system::kStatusInterrupted ||
      status == system::kStatusFailed) {
    model::Error err = tasks.RecoverModifyBackupRootDir(task);
    // A continuation that lost the race to another one finds the task running: answer it.
    if (err && err.code() != model::kCodeModifyingRoot) {
      model::ReplyError(c, err);
      return;
    }
  }
  // A fresh snapshot is taken, since the one read above may predate the resumption.
  ReplyTask(c, tasks, task);
}

}  // namespace api::sys

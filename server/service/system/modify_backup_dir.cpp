// The backup-root move: every server folder under the old root S is copied to the same place
// under the new root D, the old folders are deleted, then the stored root is switched.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/service/event/events.h"
#include "server/service/system/disk.h"
#include "server/service/system/file_copy.h"
#include "server/service/system/internal.h"
#include "server/utils/utils.h"

namespace service::system {

namespace {

// Ten MiB, the piece size given to CopyContents. Length grows once per piece, and a progress event
// can go out only then: a 25 MiB file counts as 10, 20 and 25 MiB.
constexpr size_t kPieceSize = 10485760;
constexpr char kBackupRootTmpKey[] = "backup_root_dir_tmp";

// Changes the task record only. Storing it and sending the last event happen in
// modifyBackupRootDir after RunMove has returned, so a caller has to stop its work after this
// call.
void Fail(SystemTasks& tasks, const TaskPtr& task, model::Error err) {
  tasks.Update(task, [&](model::SystemTask& t) {
    t.Status = kStatusFailed;
    t.Error = std::move(err);
  });
}

// *last_event: when the run's latest event went out, which paces the progress events.
void pushBackupEvent(SystemTasks& tasks, const TaskPtr& task, int64_t* last_event) {
  logger::Info("push backup event ...");
  internal::PublishEvent(service::event::BackupDirMoveEvent(tasks.Snapshot(task)));
  *last_event = tasks.Now();
}

// The path cleaned, its existing part resolved through symlinks; compared byte for byte.
std::string Resolve(const std::string& disk_path) {
  // Folds ".." by text before the disk is asked, so "/t/x/../root" becomes "/t/root" even when x
  // does not exist.
  std::filesystem::path p = std::filesystem::path(disk_path).lexically_normal();
  std::filesystem::path rest;
  // Moves the last name from p to rest until realpath succeeds. With /t/link pointing to /t/root
  // and no folder "new", "/t/link/new" fails once, rest becomes "new", "/t/link" gives "/t/root",
  // and the result is "/t/root/new".
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf)) {
      std::filesystem::path out = buf;
      if (!rest.empty()) out /= rest;
      std::string s = out.lexically_normal().string();
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      return s;
    }
    // Nothing is left to strip at "/" or at an empty path; without this stop the loop would not
    // end.
    if (!p.has_relative_path()) return p.string();
    rest = rest.empty() ? p.filename() : p.filename() / rest;
    p = p.parent_path();
  }
}

// Size and Total from S; true when D's file system has room for Size bytes (a failed query
// counts as room).
bool prepareCopy(SystemTasks& tasks, const TaskPtr& task) {
  model::ModifyBackupDirInfo info = *tasks.Snapshot(task).Content;
  int64_t files = 0, folders = 0, bytes = 0;
  // When the count fails both numbers become 0. The room check below then passes whatever is free,
  // and AddLength has to guard its division by Size.
  if (utils::StatisticFile(disk::ToDisk(info.SrcPath), &files, &folders, &bytes)) {
    files = bytes = 0;
  }
  // Total and Size are set anew by each start, while Length and Count go on from the run before.
  // After a continuation Length can therefore be larger than Size.
  tasks.Update(task, [&](model::SystemTask& t) {
    t.Content->Total = static_cast<uint64_t>(files);
    t.Content->Size = static_cast<uint64_t>(bytes);
  });
  uint64_t avail = 0;
  if (tasks.Files().Available(disk::ToDisk(info.DestPath), &avail) < 0) return true;
  // Exactly Size free bytes are enough; one byte less refuses the move.
  return avail >= static_cast<uint64_t>(bytes);
}

// Creates path with its missing parents. The new root and its ancestors may be reached through
// links (the owner chose them); below the root a link is never taken for a folder.
int MakeDirs(FileSystem& fs, const std::string& path, unsigned mode, const std::string& root) {
  struct stat st;
  // Comparing lengths is enough because the recursion only climbs from a path under root: what is
  // longer lies below the root, what is as long or shorter is the root or an ancestor. Calling
  // this with a path outside the root would break that.
  bool at_or_above_root = path.size() <= root.size();
  int found = at_or_above_root ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // An existing folder is kept with the mode it has. Below the root lstat shows a link as a link,
  // so it ends here with ENOTDIR even when it points to a folder.
  if (found == 0) return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
  // Climbs until a folder exists, then creates downwards as the calls return. The parent of "/" is
  // "/" itself, which is why the recursion also stops when parent equals path.
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty() && parent != path) {
    // Parents of a private folder are ordinary server folders.
    if (int rc = MakeDirs(fs, parent, 0750, root); rc < 0) return rc;
  }
  int rc = fs.MakeDir(path, mode);
  return rc == -EEXIST ? 0 : rc;
}

// Copies the listed folders one after another for a single run. Move sets the mode for its tree,
// Walk goes down the folders, and CopyFile with AddLength keeps the task's path, counts and
// progress. It deletes nothing under the old root; RunMove does that once all copies are made.
class Mover {
 public:
  Mover(SystemTasks& tasks, const TaskPtr& task, std::string src, std::string dest,
        int64_t* last_event)
      : tasks_(tasks),
        task_(task),
        src_(std::move(src)),
        dest_(std::move(dest)),
        last_event_(last_event) {}

  // P (disk) copied under D; private trees (the database folder) get owner-only modes.
  model::Error Move(const std::string& path, bool private_tree) {
    logger::Debug("## Move backup files from [%s] to [%s]", path, dest_);
    // Has to be set before Walk or CopyData, which take their modes from it; otherwise a tree
    // would get the modes of the one moved before.
    private_ = private_tree;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // A listed folder that is gone counts as moved. A continuation depends on this: the index
      // still lists folders that the earlier run copied and deleted.
      if (errno == ENOENT) return {};
      return model::NewError(model::kCodeFailed, internal::ErrnoText("lstat", path, errno));
    }
    std::string target = Target(path);
    if (S_ISDIR(st.st_mode)) return Walk(path, target);
    if (!S_ISREG(st.st_mode)) return Skip(path);
    // A listed path may be a plain file. No Walk has created its folder then, so the parents are
    // made here.
    std::string parent = std::filesystem::path(target).parent_path().string();
    if (int rc = MakeDirs(tasks_.Files(), parent, 0750, dest_); rc < 0) {
      return model::NewError(model::kCodeFailed, internal::ErrnoText("mkdir", parent, -rc));
    }
    return CopyFile(path, target);
  }

 private:
  // Swaps the root in front of the path, cutting by length without a check, so path must start
  // with src_. From /old to /new, /old/backup/u1 becomes /new/backup/u1. A root of "/" already
  // ends in the separator and gets its own branch, or the result would hold a double or a missing
  // slash.
  std::string Target(const std::string& path) const {
    if (src_ == "/") return disk::Join(dest_, path.substr(1));
    return dest_ == "/" ? path.substr(src_.size()) : dest_ + path.substr(src_.size());
  }

  // Reports success, so a link or FIFO does not stop the move. Neither Count nor Length grows,
  // which leaves Count below Total for such entries if those were counted.
  model::Error Skip(const std::string& path) {
    logger::Error("[SysService]", "Skip file that is not regular:", internal::Virtual(path));
    return {};
  }

  // Uses Update as a read under the task lock; the record is not changed.
  bool Paused() {
    bool paused = false;
    tasks_.Update(task_, [&](model::SystemTask& t) { paused = t.Status == kStatusPaused; });
    return paused;
  }

  // Goes depth first and creates the target folder before its content, so empty folders arrive
  // too. The first error ends the whole walk.
  model::Error Walk(const std::string& dir, const std::string& target) {
    // A pause leaves as an error, and RunMove turns it into the failed status. The work goes on
    // only through a continuation, which starts again from the folder list.
    if (Paused()) return model::NewError(model::kCodeFailed, "Task paused");
    if (int rc = MakeDirs(tasks_.Files(), target, private_ ? 0700 : 0750, dest_); rc < 0) {
      return model::NewError(model::kCodeFailed, internal::ErrnoText("mkdir", target, -rc));
    }
    // Asked for once per folder, so a tree of 200 folders spends about 10 s here.
    tasks_.Sleep(std::chrono::milliseconds(50));
    std::vector<std::string> names;
    if (int rc = disk::ListDir(dir, &names); rc < 0) {
      return model::NewError(model::kCodeFailed, internal::ErrnoText("open", dir, -rc));
    }
    for (const auto& n : names) {
      std::string q = disk::Join(dir, n);
      struct stat st;
      // Unlike in Move, an entry that vanished after it was listed is an error here, since its
      // content would be missing from the copy.
      if (::lstat(q.c_str(), &st) != 0) {
        return model::NewError(model::kCodeFailed, internal::ErrnoText("lstat", q, errno));
      }
      model::Error err;
      if (S_ISDIR(st.st_mode)) {
        err = Walk(q, disk::Join(target, n));
      } else if (S_ISREG(st.st_mode)) {
        // Looked at before each file but not within one: a pause during a large file takes effect
        // after that file.
        if (Paused()) return model::NewError(model::kCodeFailed, "Task paused");
        err = CopyFile(q, disk::Join(target, n));
      } else {
        err = Skip(q);
      }
      // Only the text goes up; the code becomes kCodeFailed. A file in use during the copy is thus
      // reported by its text alone.
      if (err) return model::NewError(model::kCodeFailed, err.msg());
    }
    return {};
  }

  void AddLength(uint64_t n) {
    // Now() is compared with the latest event of the run, the begin event included: after an event
    // at 100 the next piece counted at 103 or later sends one.
    bool due = tasks_.Now() >= *last_event_ + 3;
    tasks_.Update(task_, [&](model::SystemTask& t) {
      // Length grows for every piece, Progress only when an event is due.
      t.Content->Length += n;
      if (!due) return;
      uint64_t size = t.Content->Size;
      // The product is taken in 128 bits because Length * 100 could overflow 64. 20 MiB of 25 MiB
      // gives 80; the cap at 100 holds when a continuation has taken Length past Size.
      unsigned __int128 pct = size ? (unsigned __int128)t.Content->Length * 100 / size : 0;
      t.Progress = static_cast<int32_t>(std::min<unsigned __int128>(pct, 100));
    });
    if (due) pushBackupEvent(tasks_, task_, last_event_);
  }

  model::Error CopyFile(const std::string& from, const std::string& to) {
    // Set before the copy, so that a failed task names the file it stopped at. Count below rises
    // after a failed copy as well.
    tasks_.Update(task_,
                  [&](model::SystemTask& t) { t.Content->OptPath = internal::Virtual(from); });
    model::Error err = CopyData(from, to);
    tasks_.Update(task_, [&](model::SystemTask& t) { t.Content->Count += 1; });
    return err;
  }

  model::Error CopyData(const std::string& from, const std::string& to) {
    FileSystem& fs = tasks_.Files();
    // The source is opened before the old target is removed, so a source that cannot be opened
    // leaves an earlier copy in place.
    int in = fs.OpenRead(from);
    if (in < 0) return model::NewError(model::kCodeFailed, internal::ErrnoText("open", from, -in));
    std::string ignored;
    // The result is not needed: if something is still at the name, the exclusive creation below
    // fails and reports it.
    disk::RemoveTree(fs, to, &ignored);
    // Exclusive and without following links: the old target is gone, so whatever sits at the
    // name now was put there by someone else.
    int out = fs.CreateFile(to, private_ ? 0600 : 0640);
    if (out < 0) {
      fs.CloseFile(in);
      if (disk::IsBusy(-out)) return model::ErrFileInUse();
      return model::NewError(model::kCodeFailed, internal::ErrnoText("open", to, -out));
    }
    const CopyResult result = CopyContents(fs, in, from, out, to, kPieceSize,
                                           {nullptr, [this](uint64_t n) { AddLength(n); }});
    // Both files are closed before the result is looked at, so a failed copy leaks no descriptor.
    // A failed flush arrives in result as kSync. A half-written target stays and is replaced by
    // the next run.
    fs.CloseFile(in);
    fs.CloseFile(out);
    if (result.err != 0) return model::NewError(model::kCodeFailed, FailureText(result, from, to));
    return {};
  }

  // Names the side that failed: the source for a read, the target for a write or a flush.
  static std::string FailureText(const CopyResult& r, const std::string& from,
                                 const std::string& to) {
    switch (r.op) {
      case CopyResult::kRead:
        return internal::ErrnoText("read", from, r.err);
      case CopyResult::kWrite:
        return internal::ErrnoText("write", to, r.err);
      case CopyResult::kSync:
        return internal::ErrnoText("sync", to, r.err);
      default:
        return internal::ErrnoText("copy", from, r.err);
    }
  }

  SystemTasks& tasks_;
  TaskPtr task_;
  std::string src_;   // disk
  std::string dest_;  // disk
  // Points to a local of modifyBackupRootDir, which also sends the begin and end events, so all of
  // them share one pace.
  int64_t* last_event_;
  bool private_ = false;
};

// Stores the new root and drops the temporary key in one transaction, so neither change is seen
// without the other.
model::Error SwitchRoot(const std::string& dest) {
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) {
    return model::NewError(model::kCodeDBOpen, model::kMsgOpenDB);
  }
  db::Transaction tx;
  auto failed = [](const model::Error& e) { return model::NewError(model::kCodeFailed, e.msg()); };
  if (auto err = tx.Begin(handle.DB())) return failed(err);
  if (auto err = db::Update<conf::Config>(
          handle.DB(), db::Query("`key` = ?", {conf::kBackupRootKey}), {{"value", dest}})) {
    return failed(err);
  }
  if (auto err =
          db::Delete<conf::Config>(handle.DB(), db::Query("`key` = ?", {kBackupRootTmpKey}))) {
    return failed(err);
  }
  if (auto err = tx.Commit()) return failed(err);
  return {};
}

// Steps of the work; false once the task has failed.
bool RunMove(SystemTasks& tasks, const TaskPtr& task, int64_t* last_event) {
  // The order makes a failure recoverable: copy everything, delete the old folders except the
  // index, drop empty root folders, switch the stored root, then delete the old index. Until the
  // switch the old root stays in force.
  model::ModifyBackupDirInfo info = *tasks.Snapshot(task).Content;
  const std::string& s = info.SrcPath;
  const std::string& d = info.DestPath;
  // A failure to hide the folder is only logged; the move goes on.
  if (auto err = utils::HiddenFile(disk::ToDisk(d))) {
    logger::Error("Set backup dir attr hide error:", err);
  }
  std::vector<std::string> dirs;
  if (auto err = listBackupSubDirs(s, &dirs)) {
    logger::Error("[SysService]", "List backup sub dirs error:", err.msg());
    Fail(tasks, task, err);
    return false;
  }
  logger::Info("[SysService]", "Move backup files from [", s, "] to [", d, "]");
  Mover mover(tasks, task, disk::ToDisk(s), disk::ToDisk(d), last_event);
  // Works because s ends with the separator: "\vol\root\" gives "\vol\root\db". The listed path
  // must equal this text for the tree to get owner-only modes and to be kept until the switch.
  const std::string db_dir = s + "db";
  // Nothing is deleted until this loop has copied all folders, so a copy error leaves the old root
  // as it was.
  for (const auto& p : dirs) {
    if (auto err = mover.Move(disk::ToDisk(p), p == db_dir)) {
      logger::Error("[SysService]", "Move file [", p, "] error:", err.msg());
      Fail(tasks, task, model::NewError(model::kCodeFailed, err.msg()));
      return false;
    }
  }
  // Records the path that could not be deleted and passes err on with its own code, unlike the
  // copy errors above. A busy file therefore still reports the code for a file in use.
  auto fail_at = [&](const std::string& path, model::Error err) {
    tasks.Update(task, [&](model::SystemTask& t) { t.Content->OptPath = path; });
    Fail(tasks, task, std::move(err));
    return false;
  };
  // The old index goes only after the switch: until then a continuation (after a failure or a
  // crash) lists the folders from it, and a fresh empty one must never be copied over the new.
  for (const auto& p : dirs) {
    if (p == db_dir) continue;
    std::string failed;
    if (auto err = tasks.removeBackupDir(p, &failed)) return fail_at(failed, err);
  }
  std::string failed;
  // While the old index folder exists the root itself is not empty and stays; the second call,
  // after the switch, can remove it.
  if (auto err = internal::RemoveEmptyRootDirs(tasks.Files(), s, &failed)) {
    return fail_at(failed, err);
  }
  // If this fails, a continuation finds the deleted folders missing, which Move accepts, and comes
  // back to the switch.
  if (auto err = SwitchRoot(d)) {
    Fail(tasks, task, err);
    return false;
  }
  // The root in memory follows only after the commit, so a failed switch leaves both at the old
  // root.
  conf::SetBackupRoot(d);
  (void)conf::initBackupDBDir();
  // The data is whole under the new root in force: what is left of the old one only costs room.
  if (tasks.removeBackupDir(db_dir, &failed).ok()) {
    (void)internal::RemoveEmptyRootDirs(tasks.Files(), s, &failed);
  }
  tasks.Update(task, [](model::SystemTask& t) {
    t.Progress = 100;
    t.Status = kStatusDone;
    t.Error = {};
  });
  return true;
}

// The background work of a start and of a continuation. Success is read from the task's status,
// not from RunMove's result, and exceptions derived from std::exception end as a failed task.
void modifyBackupRootDir(SystemTasks& tasks, const TaskPtr& task) {
  int64_t last_event = 0;
  try {
    tasks.Update(task, [](model::SystemTask& t) {
      t.Progress = 0;
      t.Status = kStatusRunning;
    });
    (void)tasks.updateTaskToDB(task);
    pushBackupEvent(tasks, task, &last_event);
    RunMove(tasks, task, &last_event);
  } catch (const std::exception& e) {
    // Ending at -2 opens the gate; the stored task can be continued.
    logger::Error("[SysService]", "Modify backup root dir panic:", e.what());
    Fail(tasks, task, model::NewError(model::kCodeFailed, e.what()));
  }
  // The end time is set and stored for a failed run too. Only a finished task is popped; a failed
  // one stays stored, which blocks new moves and allows a continuation.
  tasks.Update(task, [&](model::SystemTask& t) { t.EndAt = tasks.Now(); });
  (void)tasks.updateTaskToDB(task);
  if (tasks.IsSuccess(task)) {
    if (auto err = tasks.popTask(task)) {
      logger::Error("[SysService]", "Pop system task error:", err);
    }
  }
  // Sent after the store and the pop, so a listener that reacts to the end event finds the task's
  // final state.
  pushBackupEvent(tasks, task, &last_event);
}

// Tells the two refusals apart: an interrupted or failed move waits for a continuation, whereas
// any other status counts as still going on.
model::Error ExistingMoveError(SystemTasks& tasks, const TaskPtr& task) {
  int32_t status = tasks.Snapshot(task).Status;
  if (status == kStatusInterrupted || status == kStatusFailed) {
    return model::NewError(model::kCodeModifyRootFailed, model::kMsgModifyRootFailed);
  }
  return model::NewError(model::kCodeModifyingRoot, model::kMsgModifyingRoot);
}

// Reads the stored root. A missing row is no error but gives the formatted empty path, which
// CheckPaths then judges; other query errors stop the request.
model::Error ReadOldRoot(std::string* src) {
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) {
    return model::NewError(model::kCodeDBOpen, model::kMsgOpenDB);
  }
  conf::Config row;
  model::Error err = db::First(handle.DB(), db::Query("`key` = ?", {conf::kBackupRootKey}), &row);
  if (err && !err.Is(db::RecordNotFound())) {
    return model::NewError(model::kCodeDBQuery, model::kMsgQueryDB);
  }
  *src = model::FormatDirPath(err ? "" : row.Value);
  return {};
}

model::Error CheckPaths(const std::string& src, const std::string& dest) {
  std::string s = Resolve(disk::ToDisk(src));
  std::string d = Resolve(disk::ToDisk(dest));
  if (s == d) return model::NewError(model::kCodeFailed, model::kMsgSamePath);
  // The added slash keeps siblings apart: with s = "/a/root", "/a/root/new" is refused and
  // "/a/root2" passes. "/" needs its own test because "//" would match no path. A new root above
  // the old one is allowed.
  if (s == "/" || d.rfind(s + "/", 0) == 0) {
    return model::NewError(model::kCodeFailed, model::kMsgSubPath);
  }
  return {};
}

}  // namespace

// Formats src only; dest goes in as the caller gives it.
model::Error CheckBackupRootPaths(const std::string& src, const std::string& dest) {
  return CheckPaths(model::FormatDirPath(src), dest);
}

// Refuses before anything is stored: an existing move, a bad path, equal or nested roots, too
// little room. Only then is the task pushed and the work started.
model::Error SystemTasks::ModifyBackupRootDir(const std::string& uid, const std::string& dest,
                                              TaskPtr* task) {
  *task = nullptr;
  if (TaskPtr existing = FindTask(kModBackupDirType)) {
    *task = existing;
    return ExistingMoveError(*this, existing);
  }
  std::string d = model::FormatDirPath(dest);
  // dest is tested for emptiness first. A virtual path has to begin with a backslash, so "a\b\" is
  // refused.
  if (dest.empty() || d[0] != '\\' || disk::ToDisk(d).empty()) {
    return model::NewError(model::kCodeParam, model::InvalidParamText("path"));
  }
  std::string s;
  if (auto err = ReadOldRoot(&s)) return err;
  if (auto err = CheckPaths(s, d)) return err;

  auto info = std::make_shared<model::ModifyBackupDirInfo>();
  info->TID = NewTID();
  info->SrcPath = s;
  info->DestPath = d;
  auto t = std::make_shared<model::SystemTask>();
  t->TID = info->TID;
  t->Name = kModBackupDirName;
  t->Type = kModBackupDirType;
  t->UserID = uid;
  t->Times = 1;
  t->Content = info;
  t->StartAt = Now();
  // Runs before pushTask, so that a move refused for lack of room leaves no task behind.
  if (!prepareCopy(*this, t)) return model::NewError(model::kCodeDiskFull, model::kMsgDiskFull);
  logger::Info(">>> User modify backup root dir:", Snapshot(t).Content->String());

  TaskPtr existing;
  // Another request may have pushed a move since FindTask above; it is handed back with the same
  // answer as an early find.
  if (auto err = pushTask(t, &existing)) {
    if (existing) {
      *task = existing;
      return ExistingMoveError(*this, existing);
    }
    return model::NewError(model::kCodeFailed, err.msg());
  }
  *task = t;
  // The lambda holds its own reference to the task but only a plain this, so the SystemTasks
  // object must outlive the work.
  StartWork([this, t] { modifyBackupRootDir(*this, t); });
  return {};
}

model::Error SystemTasks::RecoverModifyBackupRootDir(const TaskPtr& task) {
  // A stored move whose record was lost at start-up has nothing to continue from.
  if (!Snapshot(task).Content)
    return model::NewError(model::kCodeNotFound, model::kMsgTaskNotFound);
  if (!prepareCopy(*this, task)) return model::NewError(model::kCodeDiskFull, model::kMsgDiskFull);
  // Claimed in one hold of the lock, so that two continuations never run one task twice.
  bool running = false;
  Update(task, [&](model::SystemTask& t) {
    running = t.Status == kStatusQueued || t.Status == kStatusRunning;
    if (running) return;
    t.Times += 1;
    // Queued is set in the same hold as the test, so a second caller already sees the task as
    // taken.
    t.Status = kStatusQueued;
  });
  if (running) return model::NewError(model::kCodeModifyingRoot, model::kMsgModifyingRoot);
  logger::Info(">>> User continue modify backup root dir:", Snapshot(task).Content->String());
  StartWork([this, task] { modifyBackupRootDir(*this, task); });
  return {};
}

}  // namespace service::system

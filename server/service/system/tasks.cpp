// The task list, its storage in the configuration database, the gate and the background threads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/service/event/hub.h"
#include "server/service/system/internal.h"
#include "server/utils/utils.h"

namespace service::system {

namespace {

// A move task's row and its progress record, copied under the lock.
struct Stored {
  // Copying a task copies only its Content pointer, which still leads to the live record; hence
  // the separate info below, which can be read after the lock is released.
  model::SystemTask task;
  model::ModifyBackupDirInfo info;
  bool has_info = false;
};

// Called under the list's lock: copies the fields directly.
model::Error StoreNew(const TaskPtr& task) {
  db::Database handle;
  if (auto err = db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return err;
  // The inserts work on copies, so the live task keeps its old ids whenever a step before the
  // commit fails.
  model::SystemTask row = *task;
  model::ModifyBackupDirInfo info;
  if (task->Content) info = *task->Content;
  db::Transaction tx;
  if (auto err = tx.Begin(handle.DB())) return err;
  if (auto err = db::Create(handle.DB(), row)) return err;
  if (task->Content) {
    if (auto err = db::Create(handle.DB(), info)) return err;
  }
  if (auto err = tx.Commit()) return err;
  // The ids reach the live task only after the commit, so they name rows that are really stored.
  task->ID = row.ID;
  if (task->Content) task->Content->ID = info.ID;
  return {};
}

}  // namespace

// Background threads; joined by WaitBackgroundWork and when the tasks go.
class SystemTasks::Workers {
 public:
  ~Workers() { JoinAll(); }
  void Start(std::function<void()> work) {
    // The lock covers the start as well, so a thread is in the list before JoinAll can take the
    // list.
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }
  // Must not run on a thread of this list, which would then join itself.
  void JoinAll() {
    for (;;) {
      std::list<std::thread> threads;
      {
        // The list is emptied under the lock but joined without it, so that work still running can
        // call Start. The loop then goes round again for threads added meanwhile and ends on an
        // empty list.
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::thread> threads_;  // guarded by mutex_
};

namespace internal {

void PublishEvent(const service::event::EventMsg& msg) { service::event::Publish(msg); }

// Takes a positive errno, while the FileSystem calls return it negated: a result of -2 is passed
// as 2 and reads "No such file or directory".
std::string ErrnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + Virtual(path) + ": " + std::strerror(err);
}

// A path that to_virtual cannot convert comes back as the disk path, so a message always has some
// path to show.
std::string Virtual(const std::string& disk) {
  std::string v;
  if (utils::to_virtual(disk, &v)) return disk;
  return v;
}

}  // namespace internal

FileSystem& DefaultFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

bool IsModifyBackupDir(const model::SystemTask& task) { return task.Type == kModBackupDirType; }

// Reads the system clock, not the hooks, so a fixed test clock does not make ids repeat; the
// random part separates ids made at the same clock reading.
std::string NewTID() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return utils::MD5(std::to_string(ns) + "@" + utils::RandomString(12));
}

SystemTasks::SystemTasks(FileSystem* fs, Hooks hooks)
    : fs_(fs != nullptr ? fs : &DefaultFileSystem()),
      hooks_(std::move(hooks)),
      workers_(std::make_unique<Workers>()) {}

// The work uses the list and the seams: it ends before they go.
SystemTasks::~SystemTasks() { workers_->JoinAll(); }

// The lock is not recursive: fn must not call Snapshot, FindTask or another member that takes it,
// or the thread blocks on itself.
void SystemTasks::Update(const TaskPtr& task, const std::function<void(model::SystemTask&)>& fn) {
  std::lock_guard lock(mutex_);
  fn(*task);
}

int64_t SystemTasks::Now() {
  if (hooks_.now) return hooks_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemTasks::Sleep(std::chrono::milliseconds d) {
  if (hooks_.sleep) return hooks_.sleep(d);
  std::this_thread::sleep_for(d);
}

void SystemTasks::StartWork(std::function<void()> work) { workers_->Start(std::move(work)); }

void SystemTasks::WaitBackgroundWork() { workers_->JoinAll(); }

// Paused, done, interrupted and failed tasks stay listed without counting here. A move loaded as
// -1 after a restart therefore leaves the gate open until it is continued.
bool SystemTasks::ListedRunning(const char* type) {
  std::lock_guard lock(mutex_);
  for (const auto& t : tasks_) {
    if (t->Type == type && (t->Status == kStatusQueued || t->Status == kStatusRunning)) return true;
  }
  return false;
}

TaskPtr SystemTasks::FindTask(const std::string& type) {
  std::lock_guard lock(mutex_);
  for (const auto& t : tasks_) {
    if (t->Type == type) return t;
  }
  return nullptr;
}

model::SystemTask SystemTasks::Snapshot(const TaskPtr& task) {
  std::lock_guard lock(mutex_);
  model::SystemTask copy = *task;
  // The record is shared with the live task; the copy gets its own.
  if (task->Content) copy.Content = std::make_shared<model::ModifyBackupDirInfo>(*task->Content);
  return copy;
}

bool SystemTasks::IsRunning(const TaskPtr& task) {
  std::lock_guard lock(mutex_);
  return task->Status == kStatusQueued || task->Status == kStatusRunning;
}

bool SystemTasks::IsSuccess(const TaskPtr& task) {
  std::lock_guard lock(mutex_);
  return task->Status == kStatusDone;
}

bool SystemTasks::IsModifyBackupDir() { return ListedRunning(kModBackupDirType); }
bool SystemTasks::IsUnbindDevice() { return ListedRunning(kUnbindDeviceType); }

model::Error SystemTasks::CheckSystemTask() {
  if (IsModifyBackupDir()) {
    return model::NewError(model::kCodeModifyingRoot, model::kMsgGateModifyingRoot);
  }
  if (IsUnbindDevice()) return model::NewError(model::kCodeUnbinding, model::kMsgUnbinding);
  return {};
}

// The lock is held from the search through the store to the append, so two callers cannot both
// find the type free. A listed task blocks a new one whatever its status, even done or failed.
model::Error SystemTasks::pushTask(const TaskPtr& task, TaskPtr* existing) {
  std::lock_guard lock(mutex_);
  for (const auto& t : tasks_) {
    if (t->Type == task->Type) {
      if (existing) *existing = t;
      return model::Error::Plain("System task exists: " + t->String());
    }
  }
  // The member function of the same name hides the free one inside this class, so the namespace
  // has to be spelled out.
  if (system::IsModifyBackupDir(*task)) {
    if (auto err = StoreNew(task)) return err;
  }
  tasks_.push_back(task);
  return {};
}

// Matches by TID, not by pointer, so a copy from Snapshot also finds its listed task. The lock is
// kept to the end, which keeps the iterator valid across the database work.
model::Error SystemTasks::popTask(const TaskPtr& task) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.begin();
  while (it != tasks_.end() && (*it)->TID != task->TID) ++it;
  if (!system::IsModifyBackupDir(*task)) {
    if (it != tasks_.end()) tasks_.erase(it);
    return {};
  }
  db::Database handle;
  if (auto err = db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return err;
  if (it == tasks_.end()) return {};
  db::Transaction tx;
  if (auto err = tx.Begin(handle.DB())) return err;
  // The task row and its progress record carry the same tid, so one condition serves both deletes.
  db::Query by_tid("`tid` = ?", {task->TID});
  if (auto err = db::Delete<model::SystemTask>(handle.DB(), by_tid)) return err;
  if (auto err = db::Delete<model::ModifyBackupDirInfo>(handle.DB(), by_tid)) return err;
  if (auto err = tx.Commit()) return err;
  // Comes after the commit, so a failed delete leaves the task both listed and able to be popped
  // again.
  tasks_.erase(it);
  return {};
}

model::Error SystemTasks::updateTaskToDB(const TaskPtr& task) {
  db::Database handle;
  if (auto err = db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return err;
  Stored s;
  {
    // Only the copying holds the lock; the saves run without it, so gate checks and snapshots do
    // not wait for the disk.
    std::lock_guard lock(mutex_);
    s.task = *task;
    if (task->Content) {
      s.info = *task->Content;
      s.has_info = true;
    }
  }
  model::Error first = db::Save(handle.DB(), s.task);
  if (system::IsModifyBackupDir(s.task) && s.has_info) {
    // The progress record is saved even when the task row failed, and the first of the two errors
    // is the one returned.
    model::Error err = db::Save(handle.DB(), s.info);
    if (first.ok()) first = err;
  }
  // The ids the database gave go back into the live task.
  Update(task, [&](model::SystemTask& t) {
    t.ID = s.task.ID;
    if (t.Content && s.has_info) t.Content->ID = s.info.ID;
  });
  return first;
}

// Meant to run once, at start-up: it appends the stored rows without looking for tasks already
// listed.
void SystemTasks::SystemTaskService() {
  std::lock_guard lock(mutex_);
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return;
  std::vector<model::SystemTask> rows;
  if (auto err = db::Find(handle.DB(), db::Query().Order("`id`"), &rows)) {
    logger::Error("Read system tasks error:", err);
  } else {
    for (auto& r : rows) tasks_.push_back(std::make_shared<model::SystemTask>(std::move(r)));
  }
  for (const auto& t : tasks_) {
    if (!system::IsModifyBackupDir(*t)) continue;
    auto info = std::make_shared<model::ModifyBackupDirInfo>();
    model::Error err = db::First(handle.DB(), db::Query("`tid` = ?", {t->TID}), info.get());
    if (err.ok()) {
      t->Content = std::move(info);
      // No thread works on the task after a restart, so a stored 1 becomes -1 here, in memory
      // only; the row keeps its old status until the next save.
      t->Status = kStatusInterrupted;
      logger::Info(">>> Read interrupt system modify backup dir task:", t->String());
    } else {
      // Without the record the source and destination paths are unknown, so the move is marked
      // failed, not interrupted.
      t->Status = kStatusFailed;
      logger::Error("Query system modify backup dir task info error:", err);
    }
  }
}

}  // namespace service::system

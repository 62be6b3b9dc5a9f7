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

struct State {
  std::vector<TaskPtr> tasks;  // guarded by Mutex()
};

State& state() {
  static State s;
  return s;
}

// Background threads; joined by WaitBackgroundWork and when the process ends.
class Workers {
 public:
  ~Workers() { JoinAll(); }
  void Start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void JoinAll() {
    for (;;) {
      std::list<std::thread> threads;
      {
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

Workers& workers() {
  static Workers w;
  return w;
}

struct Seams {
  std::mutex mutex;
  FileSystem* fs = nullptr;  // guarded by mutex
  Hooks hooks;               // guarded by mutex
};

Seams& seams() {
  static Seams s;
  return s;
}

PosixFileSystem& posix() {
  static PosixFileSystem fs;
  return fs;
}

// A move task's row and its progress record, copied under the lock.
struct Stored {
  model::SystemTask task;
  model::ModifyBackupDirInfo info;
  bool has_info = false;
};

Stored Copy(const TaskPtr& task) {
  Stored s;
  std::lock_guard lock(internal::Mutex());
  s.task = *task;
  if (task->Content) {
    s.info = *task->Content;
    s.has_info = true;
  }
  return s;
}

bool ListedRunning(const char* type) {
  std::lock_guard lock(internal::Mutex());
  for (const auto& t : state().tasks) {
    if (t->Type == type && (t->Status == kStatusQueued || t->Status == kStatusRunning)) return true;
  }
  return false;
}

// Writes the stored copy's row and record back into the live task (ids the database gave).
void TakeIds(const TaskPtr& task, const Stored& s) {
  internal::Update(task, [&](model::SystemTask& t) {
    t.ID = s.task.ID;
    if (t.Content && s.has_info) t.Content->ID = s.info.ID;
  });
}

model::Error StoreNew(const TaskPtr& task) {
  db::Database handle;
  if (auto err = db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return err;
  // Called under Mutex(): copy the fields directly.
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
  task->ID = row.ID;
  if (task->Content) task->Content->ID = info.ID;
  return {};
}

}  // namespace

namespace internal {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

void Update(const TaskPtr& task, const std::function<void(model::SystemTask&)>& fn) {
  std::lock_guard lock(Mutex());
  fn(*task);
}

int64_t Now() {
  {
    std::lock_guard lock(seams().mutex);
    if (seams().hooks.now) return seams().hooks.now();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Sleep(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> sleep;
  {
    std::lock_guard lock(seams().mutex);
    sleep = seams().hooks.sleep;
  }
  if (sleep) return sleep(d);
  std::this_thread::sleep_for(d);
}

FileSystem& Fs() {
  std::lock_guard lock(seams().mutex);
  return seams().fs ? *seams().fs : posix();
}

void StartWork(std::function<void()> work) {
  // What the work uses is made before the thread list, so it outlives the list's final join.
  (void)Fs();
  (void)Now();
  workers().Start(std::move(work));
}

void PublishEvent(const service::event::EventMsg& msg) { service::event::Publish(msg); }

std::string ErrnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + Virtual(path) + ": " + std::strerror(err);
}

std::string Virtual(const std::string& disk) {
  std::string v;
  if (utils::to_virtual(disk, &v)) return disk;
  return v;
}

}  // namespace internal

TaskPtr FindTask(const std::string& type) {
  std::lock_guard lock(internal::Mutex());
  for (const auto& t : state().tasks) {
    if (t->Type == type) return t;
  }
  return nullptr;
}

model::SystemTask Snapshot(const TaskPtr& task) {
  std::lock_guard lock(internal::Mutex());
  model::SystemTask copy = *task;
  // The record is shared with the live task; the copy gets its own.
  if (task->Content) copy.Content = std::make_shared<model::ModifyBackupDirInfo>(*task->Content);
  return copy;
}

bool IsRunning(const TaskPtr& task) {
  std::lock_guard lock(internal::Mutex());
  return task->Status == kStatusQueued || task->Status == kStatusRunning;
}

bool IsSuccess(const TaskPtr& task) {
  std::lock_guard lock(internal::Mutex());
  return task->Status == kStatusDone;
}

bool IsModifyBackupDir(const model::SystemTask& task) { return task.Type == kModBackupDirType; }

bool IsModifyBackupDir() { return ListedRunning(kModBackupDirType); }
bool IsUnbindDevice() { return ListedRunning(kUnbindDeviceType); }

model::Error CheckSystemTask() {
  if (IsModifyBackupDir()) {
    return model::NewError(model::kCodeModifyingRoot, model::kMsgGateModifyingRoot);
  }
  if (IsUnbindDevice()) return model::NewError(model::kCodeUnbinding, model::kMsgUnbinding);
  return {};
}

model::Error pushTask(const TaskPtr& task, TaskPtr* existing) {
  std::lock_guard lock(internal::Mutex());
  for (const auto& t : state().tasks) {
    if (t->Type == task->Type) {
      if (existing) *existing = t;
      return model::Error::Plain("System task exists: " + t->String());
    }
  }
  if (IsModifyBackupDir(*task)) {
    if (auto err = StoreNew(task)) return err;
  }
  state().tasks.push_back(task);
  return {};
}

model::Error popTask(const TaskPtr& task) {
  std::lock_guard lock(internal::Mutex());
  auto& tasks = state().tasks;
  auto it = tasks.begin();
  while (it != tasks.end() && (*it)->TID != task->TID) ++it;
  if (!IsModifyBackupDir(*task)) {
    if (it != tasks.end()) tasks.erase(it);
    return {};
  }
  db::Database handle;
  if (auto err = db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return err;
  if (it == tasks.end()) return {};
  db::Transaction tx;
  if (auto err = tx.Begin(handle.DB())) return err;
  db::Query by_tid("`tid` = ?", {task->TID});
  if (auto err = db::Delete<model::SystemTask>(handle.DB(), by_tid)) return err;
  if (auto err = db::Delete<model::ModifyBackupDirInfo>(handle.DB(), by_tid)) return err;
  if (auto err = tx.Commit()) return err;
  tasks.erase(it);
  return {};
}

model::Error updateTaskToDB(const TaskPtr& task) {
  db::Database handle;
  if (auto err = db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return err;
  Stored s = Copy(task);
  model::Error first = db::Save(handle.DB(), s.task);
  if (IsModifyBackupDir(s.task) && s.has_info) {
    model::Error err = db::Save(handle.DB(), s.info);
    if (first.ok()) first = err;
  }
  TakeIds(task, s);
  return first;
}

void SystemTaskService() {
  std::lock_guard lock(internal::Mutex());
  db::Database handle;
  if (db::OpenSQLite(conf::DBPath(conf::kConfigDB), &handle)) return;
  std::vector<model::SystemTask> rows;
  if (auto err = db::Find(handle.DB(), db::Query().Order("`id`"), &rows)) {
    logger::Error("Read system tasks error:", err);
  } else {
    for (auto& r : rows) state().tasks.push_back(std::make_shared<model::SystemTask>(std::move(r)));
  }
  for (const auto& t : state().tasks) {
    if (!IsModifyBackupDir(*t)) continue;
    auto info = std::make_shared<model::ModifyBackupDirInfo>();
    model::Error err = db::First(handle.DB(), db::Query("`tid` = ?", {t->TID}), info.get());
    if (err.ok()) {
      t->Content = std::move(info);
      t->Status = kStatusInterrupted;
      logger::Info(">>> Read interrupt system modify backup dir task:", t->String());
    } else {
      t->Status = kStatusFailed;
      logger::Error("Query system modify backup dir task info error:", err);
    }
  }
}

std::string NewTID() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  return utils::MD5(std::to_string(ns) + "@" + utils::RandomString(12));
}

void WaitBackgroundWork() { workers().JoinAll(); }

void SetFileSystemForTesting(FileSystem* fs) {
  std::lock_guard lock(seams().mutex);
  seams().fs = fs;
}

void SetHooksForTesting(Hooks hooks) {
  std::lock_guard lock(seams().mutex);
  seams().hooks = std::move(hooks);
}

void ResetForTesting() {
  std::lock_guard lock(internal::Mutex());
  state().tasks.clear();
}

}  // namespace service::system

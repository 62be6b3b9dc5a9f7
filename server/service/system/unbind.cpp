// Unbinding the device: every session ends; with clean, the server's folders under the backup
// root, the avatars and the configuration are wiped first.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/tables.h"
#include "server/service/event/events.h"
#include "server/service/system/disk.h"
#include "server/service/system/internal.h"

namespace service::system {

namespace {

// Publishes the task as it stands at the moment of the call, so the state must be updated first.
// With clean the event reaches all users, without it only the one who asked.
void pushUnbindEvent(SystemTasks& tasks, const TaskPtr& task, bool clean) {
  internal::PublishEvent(service::event::UnbindEvent(tasks.Snapshot(task), clean));
}

// No configured root and a root missing on disk both count as nothing to remove, and the wipe goes
// on. Another listing error, or the first folder that cannot be removed, ends the cleaning with
// that error and leaves the remaining folders in place.
model::Error cleanBackup(SystemTasks& tasks) {
  const std::string root = conf::BackupRoot();
  std::vector<std::string> dirs;
  model::Error err = root.empty() ? model::ErrFileNotFound() : listBackupSubDirs(root, &dirs);
  if (err.code() == model::kCodeNotFound) {
    logger::Info("[SysService]", "Backup root dir is not exist, ignore !");
    return {};
  }
  if (err) {
    logger::Error("[SysService]", "List backup sub dirs error:", err.msg());
    return err;
  }
  for (const auto& p : dirs) {
    if (auto e = tasks.removeBackupDir(p)) return e;
  }
  std::string failed;
  // Comes last, because the root cannot be empty while the server's folders are still in it.
  return internal::RemoveEmptyRootDirs(tasks.Files(), root, &failed);
}

// Logs before the error is moved into the task. The end time and the closing event are left to
// cleanData, which handles them for both outcomes.
void Fail(SystemTasks& tasks, const TaskPtr& task, model::Error err, const char* log_text) {
  logger::Error("[SysService]", log_text, err.msg());
  tasks.Update(task, [&](model::SystemTask& t) {
    t.Status = kStatusFailed;
    t.Error = std::move(err);
  });
}

// The wipe; false once the task has failed.
bool Wipe(SystemTasks& tasks, const TaskPtr& task) {
  logger::Info("[SysService]", "Wait all database close ...");
  // Waits at most 10 s for open database handles, pausing through tasks.Sleep so that tests can
  // replace the clock; after that the wipe goes on.
  db::WaitAllDBClosed(10, [&tasks](std::chrono::milliseconds d) { tasks.Sleep(d); });
  logger::Info("[SysService]", "Clean backup root dir ...");
  // The folders go before the configuration, since the root's path is read from it. In the
  // opposite order the root would read as empty and the files would stay on disk, and a retry
  // after a failure here could not find them either.
  if (auto err = cleanBackup(tasks)) {
    Fail(tasks, task, err, "Clean backup root dir error:");
    return false;
  }
  logger::Info("[SysService]", "Clean sys config ...");
  if (auto err = conf::Clean()) {
    Fail(tasks, task, model::NewError(model::kCodeFailed, err.msg()), "Clean sys config error:");
    return false;
  }
  logger::Info("[SysService]", "Clean sys tables ...");
  if (auto err = model::CleanConfigTables(conf::Config::DBPath(), conf::Config::Schema().def())) {
    Fail(tasks, task, model::NewError(model::kCodeDBOpen, err.msg()), "Clean sys tables error:");
    return false;
  }
  logger::Info("[SysService]", "Reinit sys tables ...");
  // The server keeps running on this database after the wipe, so the emptied tables must be usable
  // again.
  if (auto err = model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def())) {
    Fail(tasks, task, model::NewError(model::kCodeDBOpen, err.msg()), "Reinit sys tables error:");
    return false;
  }
  return true;
}

// The body of the background work, for a first run and for a retry. Each run publishes two events,
// one when it starts and one when it ends; a run without clean sends them about 1 s and 3 s after
// the request.
void cleanData(SystemTasks& tasks, const TaskPtr& task, bool clean) {
  try {
    tasks.Sleep(std::chrono::seconds(1));
    tasks.Update(task, [](model::SystemTask& t) {
      t.Status = kStatusRunning;
      t.Progress = 0;
    });
    pushUnbindEvent(tasks, task, clean);
    // When Wipe returns false it has already marked the task failed, so nothing more is set here.
    if (!clean || Wipe(tasks, task)) {
      tasks.Sleep(std::chrono::seconds(2));
      tasks.Update(task, [](model::SystemTask& t) {
        t.Progress = 100;
        t.Status = kStatusDone;
        // A retry reuses the task, so the error of the failed run has to be cleared.
        t.Error = {};
      });
    }
  } catch (const std::exception& e) {
    // Ending at -2 opens the gate; the owner may ask again.
    logger::Error("[SysService]", "Unbind device task panic:", e.what());
    tasks.Update(task, [&](model::SystemTask& t) {
      t.Status = kStatusFailed;
      t.Error = model::NewError(model::kCodeFailed, e.what());
    });
  }
  // Set for success and failure alike, and before the closing event so that its snapshot carries
  // the end time.
  tasks.Update(task, [&](model::SystemTask& t) { t.EndAt = tasks.Now(); });
  pushUnbindEvent(tasks, task, clean);
  // A failed task stays listed, which is how the next request finds it for a retry, and the
  // sessions stay so that the owner can still make that request.
  if (!tasks.IsSuccess(task)) return;
  (void)tasks.popTask(task);
  sessions::Clean();
  logger::Info("[SysService]", "User start unbind device success:", tasks.Snapshot(task).String());
}

// The answer to an unbind task already listed. A failed one is claimed for a retry (queued again
// in the same hold of the lock, so that two retries cannot both start it) and answers none.
model::Error ExistingUnbindError(SystemTasks& tasks, const TaskPtr& task) {
  model::Error err;
  tasks.Update(task, [&](model::SystemTask& t) {
    if (t.Status == kStatusQueued || t.Status == kStatusRunning) {
      err = model::NewError(model::kCodeUnbinding, model::kMsgUnbinding);
    } else if (t.Status == kStatusDone) {
      err = model::NewError(model::kCodeUnbound, model::kMsgUnbound);
    } else {
      // Only the status changes: the times count stays as it was, and the old error remains until
      // the new run succeeds.
      t.Status = kStatusQueued;
    }
  });
  return err;
}

}  // namespace

// Returns once the work is started, not when it is finished. On a refusal *task still points to
// the task in the way, or is null if the new one could not be stored. A retry uses the clean flag
// of this request, not that of the failed run.
model::Error SystemTasks::UnbindDevice(const std::string& uid, bool clean, TaskPtr* task) {
  *task = FindTask(kUnbindDeviceType);
  if (*task) {
    if (auto err = ExistingUnbindError(*this, *task)) return err;
    logger::Info("[SysService]", "Retry unbind device task ...");
  } else {
    auto t = std::make_shared<model::SystemTask>();
    t->TID = NewTID();
    t->Name = kUnbindDeviceName;
    t->Type = kUnbindDeviceType;
    t->UserID = uid;
    t->Times = 1;
    t->StartAt = Now();
    TaskPtr existing;
    // Another request may have pushed its task since FindTask above; the push then fails with that
    // task in existing, and it is treated as if it had been found at once.
    if (auto err = pushTask(t, &existing)) {
      *task = existing;
      if (!existing) return model::NewError(model::kCodeFailed, err.msg());
      if (auto e = ExistingUnbindError(*this, existing)) return e;
      logger::Info("[SysService]", "Retry unbind device task ...");
    } else {
      *task = t;
      logger::Info("[SysService]", "User start unbind device:", Snapshot(t).String());
    }
  }
  // The work keeps its own reference, as the caller's pointer may be gone before it runs.
  TaskPtr t = *task;
  StartWork([this, t, clean] { cleanData(*this, t, clean); });
  return {};
}

}  // namespace service::system

// Copy and move jobs as clients follow them: the FileTask record and the process-wide task table
// (newest first, at most 10 kept where finished ones can go), with the list, count, cancel and
// delete operations of POST file/task and the daily cleaning of finished tasks.
//
// Threads: a task is shared by the table and the job running it. The job writes its counters and
// state (atomics) and adds failed paths (AddFailed) while requests read them; every other field is
// filled before the task enters the table and read-only afterwards. Every table operation holds the
// table's lock for its run, never while copying or waiting on a database.
#ifndef SERVER_SERVICE_TASK_FILE_TASK_H_
#define SERVER_SERVICE_TASK_FILE_TASK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/model/file_area.h"

namespace service::system {
class FileSystem;
}
namespace utils {
class StopSignal;
}

namespace service::task {

// Task states.
inline constexpr int8_t kStateCreated = 0;
inline constexpr int8_t kStateRunning = 1;
inline constexpr int8_t kStateCancelled = 3;  // also the mark of a deleted task
inline constexpr int8_t kStateDone = 4;
inline constexpr int8_t kStateFailed = -1;

// Finished tasks go this long (seconds, strictly more) after their end.
inline constexpr int64_t kTaskKeepSeconds = 86400;
// The table is trimmed back to this many tasks where finished ones allow it.
inline constexpr size_t kMaxFileTasks = 10;

// A source accepted for the job.
struct ChildrenTask {
  std::string Path;  // as requested
  std::string Dev;   // the absolute path, each element as its folder lists it; not written
  bool CanLink = false;
  int64_t Size = 0;   // bytes of the file, or of every file below the folder
  int64_t Total = 0;  // files: 1 for a file, those at any depth below a folder
  // Resolved once at the job's start, used by every check and by the copy itself; not written:
  std::string Target;      // the absolute path the entry is written to (before a free name)
  std::string Real;        // Dev on disk with the links of its folders resolved
  std::string TargetReal;  // Target so
};

// A source refused before the start, or a path the job refused on its way.
struct FailedChildrenTask {
  std::string Path;
  int32_t Errno = 0;
  std::string Errmsg;
};

struct FileTask {
  int64_t ID = 0;
  std::string UserID;
  std::string UUID;
  std::string Username;
  std::string PID;
  std::string Client;
  std::string Type;  // "cp" or "mv"
  std::vector<std::string> Paths;
  std::vector<FailedChildrenTask> FailedPaths;  // guarded by failed_mutex once listed
  std::vector<ChildrenTask> CheckedPaths;
  bool CanLink = false;  // not written
  std::string ToDir;
  model::FileArea ToArea;
  std::string ToDev;  // the destination folder's absolute path with one "\"; not written
  model::FileArea FromArea;
  int32_t Overwrite = 0;
  int64_t Size = 0;
  int64_t Total = 0;
  std::atomic<int32_t> ErrCode{0};
  int64_t CreateAt = 0;
  // The disk the job's copies go through (the server's system tasks' file system); null: the
  // real disk. Must outlive the job.
  service::system::FileSystem* Files = nullptr;
  // The stop the job heeds between entries and pieces; null: the server's (utils::ServerStop).
  // Must outlive the job.
  const utils::StopSignal* Stop = nullptr;

  // Written by the job (and State by cancel) while the task is listed.
  std::atomic<int64_t> Length{0};
  std::atomic<int64_t> Count{0};
  std::atomic<int8_t> State{kStateCreated};
  std::atomic<int64_t> Speed{0};
  std::atomic<int64_t> StartAt{0};
  std::atomic<int64_t> EndAt{0};

  bool Active() const {
    const int8_t s = State.load();
    return s >= 0 && s <= 2;
  }
  bool Cancelled() const { return State.load() == kStateCancelled; }

  // Adds a failed path while the task is listed.
  void AddFailed(FailedChildrenTask failed);
  mutable std::mutex failed_mutex;

  // The record with the keys clients read, "failed" and "checked_paths" null when empty; each
  // atomic is read once.
  nlohmann::ordered_json ToJSON() const;
  std::string String() const;
};

// Area rule of list and count: 1 keeps tasks touching the safebox, 2 those that do not, any
// other value keeps all.
bool AreaMatches(const FileTask& task, int32_t area);

// Unix seconds; tests inject their own.
using NowFunc = std::function<int64_t()>;
int64_t UnixNow();

// The table. The process has one (the functions below); tests make their own.
class FileTaskTable {
 public:
  // Adds at the front; over kMaxFileTasks, finished tasks go from the oldest end.
  void Push(std::shared_ptr<FileTask> task);
  // Tasks of the caller (uuid, and uid unless empty) of the given type (types when not empty,
  // else type) passing the area rule, newest first, as JSON taken under the lock.
  std::vector<nlohmann::ordered_json> List(const std::string& uid, const std::string& uuid,
                                           const std::string& type,
                                           const std::vector<std::string>& types,
                                           int32_t area) const;
  // Absent types or states do not filter; present ones (even empty) must hold the task's.
  int64_t Count(const std::string& uid, const std::string& uuid,
                const std::optional<std::vector<std::string>>& types,
                const std::optional<std::vector<int32_t>>& states, int32_t area) const;
  // "cancel": state 3 on active tasks; "delete": state 3 and out of the table. Tasks of other
  // callers and unknown pids are skipped.
  void Control(const std::string& uid, const std::string& uuid,
               const std::vector<std::string>& pids, const std::string& cmd);
  // Removes finished tasks that ended more than a day before now.
  void Clean(int64_t now);

  std::shared_ptr<FileTask> Find(const std::string& pid) const;
  size_t Size() const;
  void Clear();

 private:
  void TrimLocked();

  mutable std::mutex taskMutex;
  std::vector<std::shared_ptr<FileTask>> taskList;  // newest first; guarded by taskMutex
};

FileTaskTable& ProcessFileTasks();

void PushFileTask(std::shared_ptr<FileTask> task);
std::vector<nlohmann::ordered_json> ListFileTask(const std::string& uid, const std::string& uuid,
                                                 const std::string& type,
                                                 const std::vector<std::string>& types,
                                                 int32_t area);
int64_t CountFileTask(const std::string& uid, const std::string& uuid,
                      const std::optional<std::vector<std::string>>& types,
                      const std::optional<std::vector<int32_t>>& states, int32_t area);
void ControlFileTasks(const std::string& uid, const std::string& uuid,
                      const std::vector<std::string>& pids, const std::string& cmd);
// The process table's cleaning at `now` (the system clock when null); never throws.
void cleanFileTask(const NowFunc& now = nullptr);

}  // namespace service::task

#endif  // SERVER_SERVICE_TASK_FILE_TASK_H_

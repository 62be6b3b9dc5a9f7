/*
 * Holds the copy and move jobs that clients follow and answers their requests to list, count,
 * cancel and delete them. The free functions pass each request to one table shared by the process,
 * whose methods take taskMutex, while the jobs change their tasks through atomics without that
 * lock. Where both locks are needed, taskMutex is taken first and failed_mutex inside it, through
 * ToJSON; code that took them in the other order could deadlock. Finished tasks leave in two ways,
 * by trimming when a push makes the table too long and by age in Clean.
 */
#include "server/service/task/file_task.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "server/lib/logger/logger.h"

namespace service::task {

using nlohmann::ordered_json;

// The atomics are read one after another while the job may be running, so the counters can come
// from slightly different moments.
nlohmann::ordered_json FileTask::ToJSON() const {
  // The state before the failed paths: a job adds them before it ends, so a record that shows
  // the job ended shows every reason it failed.
  const int state = State.load();
  // Starts as null and becomes an array at the first push_back, so a task without failed paths
  // shows null and not an empty array.
  ordered_json failed = nullptr;
  {
    std::lock_guard<std::mutex> lock(failed_mutex);
    for (const FailedChildrenTask& f : FailedPaths) {
      failed.push_back({{"path", f.Path}, {"errno", f.Errno}, {"errmsg", f.Errmsg}});
    }
  }
  ordered_json checked = nullptr;
  for (const ChildrenTask& c : CheckedPaths) {
    checked.push_back(
        {{"path", c.Path}, {"can_link", c.CanLink}, {"size", c.Size}, {"total", c.Total}});
  }
  return ordered_json{{"id", ID},
                      {"uid", UserID},
                      {"uuid", UUID},
                      {"username", Username},
                      {"pid", PID},
                      {"client", Client},
                      {"type", Type},
                      {"paths", Paths},
                      {"failed", std::move(failed)},
                      {"checked_paths", std::move(checked)},
                      {"to_dir", ToDir},
                      {"to_area", ToArea.Int()},
                      {"from_area", FromArea.Int()},
                      {"overwrite", Overwrite},
                      {"size", Size},
                      {"len", Length.load()},
                      {"total", Total},
                      {"count", Count.load()},
                      {"state", state},
                      {"err_code", ErrCode.load()},
                      {"speed", Speed.load()},
                      {"create_at", CreateAt},
                      {"start_at", StartAt.load()},
                      {"end_at", EndAt.load()}};
}

void FileTask::AddFailed(FailedChildrenTask failed) {
  std::lock_guard<std::mutex> lock(failed_mutex);
  FailedPaths.push_back(std::move(failed));
}

std::string FileTask::String() const { return ToJSON().dump(); }

// One end in the safebox is enough. A copy from the safebox to another area passes for area 1 and
// not for area 2, and it passes for any other value, such as 0.
bool AreaMatches(const FileTask& task, int32_t area) {
  const bool safebox = task.FromArea == model::kAreaSafebox || task.ToArea == model::kAreaSafebox;
  if (area == 1) return safebox;
  if (area == 2) return !safebox;
  return true;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// The uuid must match in every case; an empty uid accepts any user's tasks under that uuid.
bool CallerMatches(const FileTask& task, const std::string& uid, const std::string& uuid) {
  return task.UUID == uuid && (uid.empty() || task.UserID == uid);
}

}  // namespace

// The new task goes to index 0, so trimming, which walks from the back, reaches it last.
void FileTaskTable::Push(std::shared_ptr<FileTask> task) {
  std::lock_guard<std::mutex> lock(taskMutex);
  taskList.insert(taskList.begin(), std::move(task));
  if (taskList.size() > kMaxFileTasks) {
    logger::Debug("PushFileTask len is MAX, do clean");
    TrimLocked();
  }
}

// The caller must hold taskMutex, which is not recursive, so locking it again here would hang.
// With 11 tasks of which those at indexes 5 and 9 are finished, index 10 is active and skipped, 9
// is removed, and the loop ends at 10 tasks with 5 still there.
void FileTaskTable::TrimLocked() {
  // From the oldest end; active tasks stay whatever the size.
  for (size_t i = taskList.size(); i-- > 0 && taskList.size() > kMaxFileTasks;) {
    if (taskList[i]->Active()) continue;
    logger::Info("Remove expired file task:", taskList[i]->String());
    // Erasing shifts only the later elements, which have been visited already, so counting the
    // index down misses none.
    taskList.erase(taskList.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::vector<nlohmann::ordered_json> FileTaskTable::List(const std::string& uid,
                                                        const std::string& uuid,
                                                        const std::string& type,
                                                        const std::vector<std::string>& types,
                                                        int32_t area) const {
  std::vector<ordered_json> out;
  std::lock_guard<std::mutex> lock(taskMutex);
  for (const auto& task : taskList) {
    if (!CallerMatches(*task, uid, uuid) || !AreaMatches(*task, area)) continue;
    // A non-empty types replaces type entirely: types {"cp"} with type "mv" lists copies. With
    // types empty, type must be equal, so an empty type does not mean all.
    const bool type_ok = types.empty()
                             ? task->Type == type
                             : std::find(types.begin(), types.end(), task->Type) != types.end();
    if (type_ok) out.push_back(task->ToJSON());
  }
  return out;
}

int64_t FileTaskTable::Count(const std::string& uid, const std::string& uuid,
                             const std::optional<std::vector<std::string>>& types,
                             const std::optional<std::vector<int32_t>>& states,
                             int32_t area) const {
  int64_t n = 0;
  std::lock_guard<std::mutex> lock(taskMutex);
  for (const auto& task : taskList) {
    if (!CallerMatches(*task, uid, uuid) || !AreaMatches(*task, area)) continue;
    // A list that is present but empty matches nothing and gives 0, unlike in List, where empty
    // types fall back to type.
    if (types && std::find(types->begin(), types->end(), task->Type) == types->end()) continue;
    // Read once into a local, so the whole search compares one value even if the job changes its
    // state meanwhile.
    const int32_t state = task->State.load();
    if (states && std::find(states->begin(), states->end(), state) == states->end()) continue;
    ++n;
  }
  return n;
}

void FileTaskTable::Control(const std::string& uid, const std::string& uuid,
                            const std::vector<std::string>& pids, const std::string& cmd) {
  std::lock_guard<std::mutex> lock(taskMutex);
  for (const std::string& pid : pids) {
    // Looks for the pid alone and checks the caller afterwards. An unknown pid or another caller's
    // task is passed over without an error, and the remaining pids are still handled.
    const auto it = std::find_if(taskList.begin(), taskList.end(),
                                 [&pid](const auto& t) { return t->PID == pid; });
    if (it == taskList.end() || !CallerMatches(**it, uid, uuid)) continue;
    if (cmd == "cancel") {
      // When the exchange fails it writes the current value into state, and the range is tested
      // again. If the job goes from 1 to 4 in between, the exchange fails, state becomes 4, the
      // loop ends and the task stays done. A spurious failure only causes another round.
      int8_t state = (*it)->State.load();
      // A job may finish between the load and the store: only an active state is replaced.
      while (state >= 0 && state <= 2 &&
             !(*it)->State.compare_exchange_weak(state, kStateCancelled)) {
      }
    } else if (cmd == "delete") {
      (*it)->State.store(kStateCancelled);
      // Drops only the table's reference. A job still holding the task sees the cancelled state
      // through its own. The iterator is invalid from here on, but each pid starts a new search.
      taskList.erase(it);
    }
  }
}

void FileTaskTable::Clean(int64_t now) {
  std::lock_guard<std::mutex> lock(taskMutex);
  if (taskList.empty()) return;
  logger::Info("Clean file task, list len:", static_cast<int64_t>(taskList.size()));
  std::erase_if(taskList, [now](const std::shared_ptr<FileTask>& task) {
    // An end exactly 86400 s ago is kept and one 86401 s ago goes. EndAt must be in Unix seconds
    // like now for this to hold. A cancelled task with no end time written has EndAt 0 and so
    // counts as long expired.
    if (task->Active() || now - task->EndAt.load() <= kTaskKeepSeconds) return false;
    logger::Info("Remove expired file task:", task->String());
    return true;
  });
}

// The returned pointer shares ownership, so the task stays valid even if it is deleted or trimmed
// right afterwards. Null means that no listed task has this pid.
std::shared_ptr<FileTask> FileTaskTable::Find(const std::string& pid) const {
  std::lock_guard<std::mutex> lock(taskMutex);
  for (const auto& task : taskList) {
    if (task->PID == pid) return task;
  }
  return nullptr;
}

size_t FileTaskTable::Size() const {
  std::lock_guard<std::mutex> lock(taskMutex);
  return taskList.size();
}

void FileTaskTable::Clear() {
  std::lock_guard<std::mutex> lock(taskMutex);
  taskList.clear();
}

FileTaskTable& ProcessFileTasks() {
  // Built at the first call; the language makes this initialisation happen once even when several
  // threads arrive together.
  static FileTaskTable table;
  return table;
}

void PushFileTask(std::shared_ptr<FileTask> task) { ProcessFileTasks().Push(std::move(task)); }

std::vector<nlohmann::ordered_json> ListFileTask(const std::string& uid, const std::string& uuid,
                                                 const std::string& type,
                                                 const std::vector<std::string>& types,
                                                 int32_t area) {
  return ProcessFileTasks().List(uid, uuid, type, types, area);
}

int64_t CountFileTask(const std::string& uid, const std::string& uuid,
                      const std::optional<std::vector<std::string>>& types,
                      const std::optional<std::vector<int32_t>>& states, int32_t area) {
  return ProcessFileTasks().Count(uid, uuid, types, states, area);
}

void ControlFileTasks(const std::string& uid, const std::string& uuid,
                      const std::vector<std::string>& pids, const std::string& cmd) {
  ProcessFileTasks().Control(uid, uuid, pids, cmd);
}

void cleanFileTask(const NowFunc& now) {
  try {
    // The time is taken before the table is locked, so an injected clock never runs under
    // taskMutex.
    ProcessFileTasks().Clean(now ? now() : UnixNow());
  } catch (const std::exception& e) {
    // An exception from the clock or from the cleaning ends in the log, so the caller is not
    // interrupted by it.
    logger::Error("File task cleaning panic:", e.what());
  }
}

}  // namespace service::task

// The file service's housekeeping: the periodic cleaning of finished file tasks and of old
// operation history, the media pass at start-up, and the scan that deletes stale upload files.
// Periods come from the settings ("file_clean_interval", "upload_scan_interval"); each step takes
// its clock, so tests run them at any moment.
#ifndef SERVER_SERVICE_TASK_HOUSEKEEPING_H_
#define SERVER_SERVICE_TASK_HOUSEKEEPING_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/base/error.h"

namespace service::task {

using TimeFunc = std::function<std::chrono::system_clock::time_point()>;

// Upload temp files untouched for more than this long (seconds) are deleted.
inline constexpr int64_t kUploadKeepSeconds = 86400;

// Local midnight of today minus 7 calendar days, in Unix seconds.
int64_t OperationCutoff(std::chrono::system_clock::time_point now);

// Deletes the operation history rows updated at or before OperationCutoff(now) (the system
// clock when null) and logs the outcome. A database that cannot be opened is left for the next
// run. Never throws.
void cleanFileOperation(const TimeFunc& now = nullptr);

// Deletes every non-folder entry below "<backup root>\uploadcache\" whose modification time lies
// more than a day before now; folders stay. Failed deletions are ignored; an entry that cannot
// be examined ends the walk. Never throws.
void scanAndDeleteTmpFiles(const TimeFunc& now = nullptr);

// Removes what an earlier run of the server left half-written: form spill folders
// ("brevane-form-*") in the upload cache and in the work folder's tmp, last changed before
// `started` (Unix seconds). This run's own are newer and stay. Links are never followed. Part
// files are left to the part journals (utils::PartJournal), which remove only the very files the
// server made: any other file of that name is a user's. Never throws.
void removeLeftovers(int64_t started);

// Sweeps the journal of plain copies (<work folder>/parts, utils::PartJournal) again, so that a
// part whose folder was away at the start (a disk mounted later) goes within a scan period
// rather than at the next start. This run's entries stay. Never throws.
void SweepPartJournal();

// Calls a step on a thread of its own: after `first`, then every `period`, until stopped (the
// destructor stops and joins it).
class Ticker {
 public:
  Ticker() = default;
  ~Ticker() { Stop(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // The step gets the tick number, 1 for the first. A second Start does nothing.
  void Start(std::chrono::milliseconds first, std::chrono::milliseconds period,
             std::function<void(int64_t)> step);
  void Stop();

 private:
  bool Wait(std::chrono::milliseconds d);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;  // guarded by mutex_
  bool stop_ = false;     // guarded by mutex_
  std::thread thread_;
};

// The cleaning's tick plan: tasks on every tick, history on the first and every sixth after.
bool CleansHistoryOnTick(int64_t tick);

// Starts the media pass and the cleaning timer; once per process.
void FileService();
// Starts the upload-file scan: first one period after start, then every period; once per process.
// The leftovers of earlier runs go at once, and again with every scan.
void CleanUploadTmpFiles();

}  // namespace service::task

#endif  // SERVER_SERVICE_TASK_HOUSEKEEPING_H_

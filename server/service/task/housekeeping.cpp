/*
 * Runs the server's background cleaning on timer threads. FileService and CleanUploadTmpFiles read
 * the intervals once, then start static Tickers whose steps call the cleaning functions. Those
 * defined here do their work inside Guarded, so a failed run is logged and the next tick still
 * comes. The folder walks check the server's stop signal between entries, which keeps the join in
 * Ticker::Stop short.
 */
#include "server/service/task/housekeeping.h"

#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/settings/settings.h"
#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/records.h"
#include "server/service/task/file_task.h"
#include "server/service/task/media_pass.h"
#include "server/utils/part_journal.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace service::task {

namespace {

// With the default 600-second cleaning interval, history is cleaned about once an hour.
constexpr int64_t kHistoryEveryTicks = 6;

std::chrono::system_clock::time_point Now(const TimeFunc& now) {
  return now ? now() : std::chrono::system_clock::now();
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Each step logs an unexpected failure and lets its timer go on.
template <class F>
void Guarded(F&& step) {
  // An exception that left a Ticker's thread function would end the whole process.
  try {
    step();
  } catch (const std::exception& e) {
    logger::Error("File task cleaning panic:", e.what());
  } catch (...) {
    logger::Error("File task cleaning panic:", "unknown");
  }
}

struct Intervals {
  std::chrono::seconds clean{600};
  std::chrono::seconds scan{7200};
};

// If the settings cannot be loaded, the defaults of 10 minutes and 2 hours stay in force.
Intervals ReadIntervals() {
  Intervals out;
  platform::settings::Settings s;
  std::string error;
  if (platform::settings::Load("", &s, &error)) {
    out.clean = std::chrono::seconds(s.file_clean_interval);
    out.scan = std::chrono::seconds(s.upload_scan_interval);
  }
  return out;
}

}  // namespace

// For 2024-05-10 15:00 the day becomes 3 and the result is 2024-05-03 00:00. For 3 May it becomes
// -4, which mktime turns into 26 April.
int64_t OperationCutoff(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_mday -= 7;  // calendar days: mktime carries over months and daylight saving
  // Lets mktime work out daylight saving for the target day; today's flag could put the result an
  // hour off midnight.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

void cleanFileOperation(const TimeFunc& now) {
  Guarded([&] {
    const int64_t cutoff = OperationCutoff(Now(now));
    db::Database h;
    if (model::Error err = db::OpenSQLite(conf::DBPath(conf::kBackupDB), &h); err) return;
    model::Error err =
        db::Delete<model::FileOperation>(h.DB(), db::Query("`update_at` <= ?", {cutoff}));
    if (err) {
      logger::Error("Clean expire file operation records error:", err);
    } else {
      logger::Info("Clean expire file operation records success");
    }
  });
}

void scanAndDeleteTmpFiles(const TimeFunc& now) {
  Guarded([&] {
    const std::string root = conf::BackupRoot();
    if (root.empty()) return;
    std::string disk;
    if (utils::to_disk(root + "uploadcache\\", &disk).ok() == false) return;
    struct stat st {};
    // lstat, so a link standing in for the cache folder is not walked.
    if (lstat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const int64_t now_s = UnixSeconds(Now(now));
    char* roots[] = {disk.data(), nullptr};
    // FTS_PHYSICAL reports links themselves instead of following them. FTS_NOCHDIR leaves the
    // working directory alone, which all threads of the process share.
    FTS* fts = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (fts == nullptr) return;
    while (FTSENT* e = fts_read(fts)) {
      if (utils::ServerStop().stopping()) break;  // the next scan goes on
      // Must come before the age check: for these entries fts_statp may hold no valid data.
      if (e->fts_info == FTS_ERR || e->fts_info == FTS_DNR || e->fts_info == FTS_NS) {
        logger::Error("Scan upload tmp files error:", std::strerror(e->fts_errno));
        break;
      }
      // Folders are skipped on both visits, before and after their contents, so emptied ones
      // remain.
      if (e->fts_info == FTS_D || e->fts_info == FTS_DP || e->fts_info == FTS_DC) continue;
      if (now_s - static_cast<int64_t>(e->fts_statp->st_mtime) > kUploadKeepSeconds) {
        if (unlink(e->fts_accpath) == 0) logger::Info("Delete upload tmp file:", e->fts_path);
      }
    }
    fts_close(fts);
  });
}

namespace {

// Removes, below a folder (disk), the entries `leftover` picks that changed before `started`;
// a picked folder goes with everything in it. max_depth 0 walks the whole tree.
template <class Pick>
void SweepBelow(std::string disk, int64_t started, int max_depth, Pick leftover) {
  struct stat st {};
  if (disk.empty() || lstat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  char* roots[] = {disk.data(), nullptr};
  FTS* fts = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (fts == nullptr) return;
  while (FTSENT* e = fts_read(fts)) {
    if (utils::ServerStop().stopping()) break;  // the next start sweeps again
    // A folder is judged on the visit before its contents, and the starting folder itself is never
    // a candidate.
    if (e->fts_info == FTS_DP || e->fts_level == 0) continue;
    // Times are whole seconds, so an entry changed in the very second of `started` counts as this
    // run's and stays.
    const bool old = e->fts_statp != nullptr && e->fts_statp->st_mtime < started;
    if (e->fts_info == FTS_D) {
      if (old && leftover(e->fts_name, true)) {
        std::error_code ec;
        std::filesystem::remove_all(e->fts_accpath, ec);  // never follows links below it
        logger::Info("Remove leftover folder:", e->fts_path);
        // The folder's contents were just removed, so fts must not try to descend into it.
        fts_set(fts, e, FTS_SKIP);
      } else if (max_depth > 0 && e->fts_level >= max_depth) {
        // At max_depth 1, direct children are still examined but not entered.
        fts_set(fts, e, FTS_SKIP);
      }
      continue;
    }
    // FTS_F means regular files, so links are left in place.
    if (e->fts_info == FTS_F && old && leftover(e->fts_name, false) && unlink(e->fts_accpath) == 0)
      logger::Info("Remove leftover file:", e->fts_path);
  }
  fts_close(fts);
}

bool IsSpillFolder(std::string_view name, bool folder) {
  return folder && name.starts_with("brevane-form-");
}

}  // namespace

void removeLeftovers(int64_t started) {
  Guarded([&] {
    // The two places are independent: without a backup root, the work folder's tmp is still swept.
    const std::string root = conf::BackupRoot();
    std::string disk;
    // Part files are not swept by their name: one the server made is on a part journal, which
    // removes that very file; any other of that name is a user's.
    if (!root.empty() && utils::to_disk(root, &disk).ok())
      SweepBelow(utils::JoinPath(disk, "uploadcache"), started, 1, IsSpillFolder);
    const std::string work = conf::GetCacheConf().Workdir;
    if (!work.empty()) SweepBelow(utils::JoinPath(work, "tmp"), started, 1, IsSpillFolder);
  });
}

void SweepPartJournal() {
  Guarded([] {
    const std::string work = conf::GetCacheConf().Workdir;
    if (!work.empty()) utils::PartJournal(utils::JoinPath(work, utils::kPartJournalFolder)).Sweep();
  });
}

// Ticks 1, 7 and 13 qualify. The lower bound matters because a tick of -5 would also leave
// remainder 0.
bool CleansHistoryOnTick(int64_t tick) { return tick >= 1 && (tick - 1) % kHistoryEveryTicks == 0; }

void Ticker::Start(std::chrono::milliseconds first, std::chrono::milliseconds period,
                   std::function<void(int64_t)> step) {
  // Held until thread_ is assigned; the new thread needs the same mutex in its first Wait, so no
  // step runs before that.
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this, first, period, step = std::move(step)] {
    if (!Wait(first)) return;
    for (int64_t tick = 1;; ++tick) {
      // Runs without the mutex, so Stop can set its flag meanwhile. The period counts from the end
      // of a step, so steps never overlap.
      step(tick);
      if (!Wait(period)) return;
    }
  });
}

// True when the full time passed, false once stopped. The predicate also covers spurious wake-ups
// and a stop set before the wait began.
bool Ticker::Wait(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stop_; });
}

void Ticker::Stop() {
  {
    // Setting the flag under the mutex keeps the waiter from missing the notification between its
    // check and its sleep. The lock must be released before the join, since the thread needs it to
    // leave Wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Waits for a step in progress, so a step must not call Stop itself. The check permits a second
  // Stop or one without a Start.
  if (thread_.joinable()) thread_.join();
}

void FileService() {
  // Stopped and joined at process exit.
  static Ticker cleaner;
  const Intervals iv = ReadIntervals();
  logger::Info("Start file task service ...");
  StartMediaPass();
  cleaner.Start(iv.clean, iv.clean, [](int64_t tick) {
    cleanFileTask();
    if (CleansHistoryOnTick(tick)) cleanFileOperation();
  });
}

void CleanUploadTmpFiles() {
  static Ticker scanner;
  static Ticker leftovers;
  const Intervals iv = ReadIntervals();
  // Called once at start-up, before any request: whatever is older is an earlier run's.
  const int64_t started = UnixSeconds(std::chrono::system_clock::now());
  scanner.Start(iv.scan, iv.scan, [](int64_t) { scanAndDeleteTmpFiles(); });
  // A zero first wait sweeps at once, while the scanner waits a full period. `started` is captured
  // by value because the thread outlives this call.
  leftovers.Start(std::chrono::milliseconds(0), iv.scan, [started](int64_t tick) {
    removeLeftovers(started);
    // The start's own sweep runs before the API serves.
    if (tick > 1) SweepPartJournal();
  });
}

}  // namespace service::task

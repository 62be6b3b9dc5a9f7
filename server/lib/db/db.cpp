/*
 * Opens and closes SQLite files and keeps a process-wide count of the handles in use. OpenSQLite
 * raises the count once a file is open, and Close lowers it after releasing the handle. Moves pass
 * a handle on without touching the count. WaitAllDBClosed polls that count.
 */
#include "server/lib/db/db.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <utility>

#include "server/lib/logger/logger.h"

namespace db {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::atomic<int32_t> count{0};
std::atomic<bool> logged{false};

// Statement trace while logging is on: the unexpanded text, so bound values (keys, tokens)
// never reach the log.
int TraceStatement(unsigned type, void*, void* stmt, void* elapsed_ns) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  // For SQLITE_TRACE_PROFILE, SQLite passes the statement and a pointer to its run time as a
  // 64-bit number of nanoseconds.
  auto ns = std::chrono::nanoseconds(*static_cast<sqlite3_int64*>(elapsed_ns));
  logger::Info("|", ns, sql ? sql : "");
  return 0;
}

}  // namespace

// The source's pointer is null after the move, so its destructor finds nothing to close and the
// handle is uncounted once.
Database::Database(Database&& other) noexcept
    : name_(std::move(other.name_)), db_(std::move(other.db_)) {}

Database& Database::operator=(Database&& other) noexcept {
  // Without this check a self-move would close the handle it is meant to keep.
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    db_ = std::move(other.db_);
  }
  return *this;
}

Database::~Database() { Close(); }

void Database::Close() {
  if (!db_) return;
  // sqlite3_close refuses while statements are open; SQLiteCpp would only assert, so check first
  // and keep the handle counted, as a failed close must.
  if (sqlite3_next_stmt(db_->getHandle(), nullptr) != nullptr) {
    logger::Error("#### Close database error:", "unable to close due to unfinalized statements");
    return;
  }
  db_.reset();
  count.fetch_sub(1);
}

model::Error OpenSQLite(const std::string& path, Database* out) {
  std::unique_ptr<SQLite::Database> handle;
  try {
    handle = std::make_unique<SQLite::Database>(
        path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOFOLLOW, kBusyTimeoutMs);
  } catch (const std::exception& e) {
    logger::Error("Open SQLite[" + path + "] error: " + e.what());
    return model::Error::Plain(e.what());
  }
  // Reached only when the constructor did not throw, so the failure path has no count to undo.
  count.fetch_add(1);
  if (logged.load()) {
    sqlite3_trace_v2(handle->getHandle(), SQLITE_TRACE_PROFILE, TraceStatement, nullptr);
  }
  *out = Database();
  out->name_ = path;
  out->db_ = std::move(handle);
  return {};
}

int32_t OpenCount() { return count.load(); }

void SetLogged(bool on) { logged.store(on); }

void WaitAllDBClosed(int32_t seconds, const SleepFn& sleep) {
  // 3 seconds give 30 steps, 0 or -3 give 10. Widening before the multiplication keeps a large
  // value from overflowing 32 bits.
  int64_t steps = seconds >= 1 ? int64_t{seconds} * 10 : 10;
  while (steps > 0 && count.load() > 0) {
    if (sleep) {
      sleep(kWaitStep);
    } else {
      std::this_thread::sleep_for(kWaitStep);
    }
    --steps;
  }
}

}  // namespace db

// Opening and closing the server's SQLite files, and the process-wide count of open handles.
//
// A handle belongs to the task that opened it and is closed by that task, as a rule when its
// request handler or job returns; handles are never shared between threads or kept between
// requests. The count lets the unbind clean-up wait until every handle is closed.
#ifndef SERVER_LIB_DB_DB_H_
#define SERVER_LIB_DB_DB_H_

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/base/error.h"

namespace db {

// One open database file. Movable, not copyable; the destructor closes a handle still open.
class Database {
 public:
  Database() = default;
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // The path the handle was opened with.
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return db_ != nullptr; }
  // The handle for queries; only valid while open.
  SQLite::Database& DB() { return *db_; }

  // Closes the handle and uncounts it. A failure (statements still open on the handle) is logged
  // as "#### Close database error:" and leaves the handle open and counted.
  void Close();

 private:
  friend model::Error OpenSQLite(const std::string& path, Database* out);

  std::string name_;
  std::unique_ptr<SQLite::Database> db_;
};

// Opens (creating when missing) the SQLite file at `path`, read-write, never through a symlink,
// with a busy time-out of 5000 ms, and counts the handle. The empty path opens a private
// temporary database. On failure logs "Open SQLite[<path>] error: <text>", returns the error
// and leaves *out and the count untouched.
model::Error OpenSQLite(const std::string& path, Database* out);

// Number of handles opened by OpenSQLite and not yet closed.
int32_t OpenCount();

// Statement logging for handles opened afterwards; start-up turns it off, which is the default.
// Only the statement text with its placeholders is logged, never the bound values.
void SetLogged(bool on);

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// Waits while handles are open: at most seconds x 10 steps of 100 ms (10 steps when seconds < 1),
// returning as soon as the count is 0 (at once when it is 0 on entry). `sleep` replaces the real
// sleep, so that tests can count the steps.
void WaitAllDBClosed(int32_t seconds, const SleepFn& sleep = nullptr);

}  // namespace db

#endif  // SERVER_LIB_DB_DB_H_

/*
 * Checks opening, closing, counting and waiting on real SQLite files in temporary folders. The
 * count belongs to the process, so the tests compare it with a value read beforehand or require it
 * to be 0, and they rely on each Database leaving scope to restore it. Failures are checked
 * through the returned error and the captured log. The lock test needs a second process, for which
 * ShellLock runs the sqlite3 shell.
 */
#include "server/lib/db/db.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "server/lib/db/db_testing.h"
#include "server/lib/db/mapper.h"

namespace db {
namespace {

using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;

TEST(OpenSQLiteTest, CountsOpenHandlesUntilClosed) {
  TempDir dir;
  int32_t before = OpenCount();
  Database a, b;
  ASSERT_TRUE(OpenSQLite(dir / "a.db", &a).ok());
  ASSERT_TRUE(OpenSQLite(dir / "a.db", &b).ok());
  EXPECT_EQ(OpenCount(), before + 2);
  EXPECT_EQ(a.Name(), dir / "a.db");
  a.Close();
  a.Close();  // a second close is a no-op, not a second uncount
  EXPECT_EQ(OpenCount(), before + 1);
  {
    // Moving hands the handle over, so the count stays the same here and drops once when the inner
    // scope destroys the new owner.
    Database moved = std::move(b);
    EXPECT_EQ(OpenCount(), before + 1);
  }
  EXPECT_EQ(OpenCount(), before);
}

TEST(OpenSQLiteTest, MissingFolderFailsLogsPathAndLeavesCount) {
  TempDir dir;
  std::string path = dir / "missing/x.db";
  int32_t before = OpenCount();
  Database db;
  // Capture has to start before the call, or the line logged by the failing open would be missed.
  LogCapture log;
  model::Error err = OpenSQLite(path, &db);
  EXPECT_TRUE(err);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(OpenCount(), before);
  EXPECT_NE(log.Text().find("Open SQLite[" + path + "] error: " + err.msg()), std::string::npos)
      << log.Text();
}

TEST(OpenSQLiteTest, EmptyPathIsATemporaryDatabaseWithoutTables) {
  Database db;
  ASSERT_TRUE(OpenSQLite("", &db).ok());
  model::Error err = Exec(db.DB(), "SELECT * FROM tb_confs");
  ASSERT_TRUE(err);
  EXPECT_NE(err.msg().find("no such table"), std::string::npos) << err.msg();
}

TEST(OpenSQLiteTest, RefusesASymlinkAndLeavesItsTargetAlone) {
  TempDir dir;
  {
    // The inner scope closes the database, so the bytes read next are the finished file.
    Database db;
    ASSERT_TRUE(OpenSQLite(dir / "real.db", &db).ok());
    ASSERT_TRUE(Exec(db.DB(), "CREATE TABLE t (x integer)").ok());
  }
  std::string before = ReadFile(dir / "real.db");
  std::filesystem::create_symlink(dir / "real.db", dir / "link.db");
  Database db;
  LogCapture log;
  EXPECT_TRUE(OpenSQLite(dir / "link.db", &db));
  EXPECT_EQ(ReadFile(dir / "real.db"), before);
}

TEST(OpenSQLiteTest, GarbageFileFailsOnFirstUseAndStaysUntouched) {
  TempDir dir;
  std::string garbage(3000, 'G');
  testing::WriteFile(dir / "junk.db", garbage);
  Database db;
  model::Error err = OpenSQLite(dir / "junk.db", &db);
  // SQLite may read the file header only at the first query, so the open itself can succeed on
  // garbage. Either step may report the error, but one of them must.
  if (err.ok()) {
    bool exists = false;
    err = TableExists(db.DB(), "tb_confs", &exists);
    db.Close();
  }
  EXPECT_TRUE(err);
  EXPECT_EQ(ReadFile(dir / "junk.db"), garbage);
}

TEST(DatabaseCloseTest, OpenStatementMakesCloseFailAndKeepsCount) {
  Database db;
  ASSERT_TRUE(OpenSQLite("", &db).ok());
  int32_t open = OpenCount();
  {
    // A prepared statement counts as open even though it is never stepped. It is finalized at the
    // end of this scope, after which the same Close succeeds.
    SQLite::Statement stmt(db.DB(), "SELECT 1");
    LogCapture log;
    db.Close();
    EXPECT_NE(log.Text().find("#### Close database error:"), std::string::npos);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(OpenCount(), open);
  }
  db.Close();
  EXPECT_FALSE(db.IsOpen());
  EXPECT_EQ(OpenCount(), open - 1);
}

// Holds the database in an exclusive transaction from the sqlite3 shell, as another process.
class ShellLock {
 public:
  // Starts the shell with its input and output on pipes and waits for its answer. When a pipe, the
  // fork or the shell fails, held_ stays false, which the test checks before going on.
  explicit ShellLock(const std::string& path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // If the child kept this write end, the shell would never see the end of its own input and
      // the destructor would wait forever.
      close(in[1]);
      close(out[0]);
      execlp("sqlite3", "sqlite3", "-batch", path.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit leaves without running the exit handlers and stream
      // flushes copied from the test process.
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    std::string cmd = "BEGIN EXCLUSIVE;\nSELECT 'held';\n";
    if (write(to_, cmd.data(), cmd.size()) < 0) return;
    char buf[16] = {};
    // The read blocks until the shell prints, and the SELECT comes after the BEGIN, so the
    // constructor does not return before the shell has got past the BEGIN. Reading one byte less
    // than the buffer keeps the text zero-terminated.
    held_ = read(from_, buf, sizeof buf - 1) > 0 && std::string(buf).starts_with("held");
  }
  ~ShellLock() {
    if (pid_ <= 0) return;
    close(to_);  // end of input ends the shell, and its transaction with it
    close(from_);
    int status;
    waitpid(pid_, &status, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool held_ = false;
};

TEST(OpenSQLiteTest, WriterGivesUpWithDatabaseIsLockedAfterTheBusyTimeOut) {
  TempDir dir;
  Database db;
  ASSERT_TRUE(OpenSQLite(dir / "l.db", &db).ok());
  ASSERT_TRUE(Exec(db.DB(), "CREATE TABLE t (x integer)").ok());
  ShellLock lock(dir / "l.db");
  ASSERT_TRUE(lock.held());
  auto start = std::chrono::steady_clock::now();
  model::Error err = Exec(db.DB(), "INSERT INTO t VALUES (1)");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_NE(err.msg().find("database is locked"), std::string::npos) << err.msg();
  // The bound is lower than the 5000 ms time-out to leave slack for timing, yet high enough to
  // show that the writer did wait.
  EXPECT_GE(waited, std::chrono::milliseconds(4000));
}

TEST(WaitAllDBClosedTest, StepsOf100msBoundedBySeconds) {
  struct Case {
    const char* name;
    int32_t seconds;
    bool open;
    int close_at_step;  // 0: never
    int want_steps;
  };
  const Case cases[] = {
      {"zero seconds wait ten steps", 0, true, 0, 10},
      {"negative seconds wait ten steps", -3, true, 0, 10},
      {"ten seconds wait a hundred", 10, true, 0, 100},
      {"a close stops at the next check", 10, true, 3, 3},
      {"nothing open never sleeps", 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Database of the previous case is destroyed at the end of its round, so each case starts
    // from 0.
    ASSERT_EQ(OpenCount(), 0);
    Database db;
    if (c.open) {
      ASSERT_TRUE(OpenSQLite("", &db).ok());
    }
    int steps = 0;
    WaitAllDBClosed(c.seconds, [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::milliseconds(100));
      // steps is at least 1 here, so a close_at_step of 0 never matches. With 3, the third sleep
      // closes the handle and the loop's next check ends the wait after 3 steps.
      if (++steps == c.close_at_step) db.Close();
    });
    EXPECT_EQ(steps, c.want_steps);
  }
}

}  // namespace
}  // namespace db

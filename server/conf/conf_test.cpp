/*
 * Runs the configuration code against real folders and SQLite files under a temporary folder. The
 * fixture resets the process-wide records before each test, and StoreRoot plants the database row
 * that InitBackupDir reads. The tests follow the start-up order: first the folders and the empty
 * database, then the backup root and its database, and finally Clean, which undoes part of this.
 * Results are checked both through the getters and on disk.
 */
#include "server/conf/conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/db/db_testing.h"
#include "server/lib/db/mapper.h"

namespace conf {
namespace {

namespace fs = std::filesystem;
using db::testing::LogCapture;
using db::testing::TempDir;

// Uses lstat so that a symlink shows its own mode, and the mask drops the file type bits. A
// missing path gives 0, which differs from each mode expected in these tests.
mode_t Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The virtual form of a disk folder, with its trailing backslash.
std::string Virtual(std::string disk) {
  for (char& c : disk) {
    if (c == '/') c = '\\';
  }
  return disk + "\\";
}

// The records outlive a single test, so SetUp replaces them all. MakeCacheConf also empties the
// backup database folder, which clearing the root alone would leave in place.
class ConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = tmp_ / "brevane";
    SetCacheConf(MakeCacheConf(work_));
    SetLogConf(MakeLogConf(work_));
    SetBackupRoot("");
  }

  // Stores a backup root row in a fresh configuration database.
  void StoreRoot(const std::string& value) {
    // InitCacheDir has to run first, since it creates the folder and the file that are opened
    // next.
    ASSERT_TRUE(InitCacheDir().ok());
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(DBPath(kConfigDB), &h).ok());
    ASSERT_TRUE(db::CreateTable(h.DB(), Config::Schema().def()).ok());
    Config row;
    row.UserID = "admin";
    row.Key = kBackupRootKey;
    row.Value = value;
    ASSERT_TRUE(db::Create(h.DB(), row).ok());
  }

  TempDir tmp_;
  std::string work_;
};

TEST_F(ConfTest, HttpLogSwitchFollowsTheLogConf) {
  LogConf log = MakeLogConf(work_);
  // Switches in both directions, so a flag that could only be turned on would fail at the last
  // step.
  for (bool on : {false, true, false}) {
    log.EnableHttp = on;
    SetLogConf(log);
    EXPECT_EQ(HttpLogEnabled(), on);
    EXPECT_EQ(GetLogConf().EnableHttp, on);
  }
}

TEST_F(ConfTest, InitCacheDirCreatesPrivateFoldersOnceAndLeavesThemAlone) {
  ASSERT_TRUE(InitCacheDir().ok());
  const std::map<std::string, mode_t> want = {
      {work_, 0750},
      {work_ + "/db", 0700},
      {work_ + "/db/pellory_varnek_v1.db", 0600},
      {work_ + "/avatar", 0750},
      {work_ + "/log", 0750},
  };
  // Creating or removing an entry changes a folder's modification time. Equal times after the
  // second call therefore show that nothing was made again inside these folders, and that the
  // database file was not written.
  std::map<std::string, struct timespec> mtimes;
  for (const auto& [path, mode] : want) {
    EXPECT_EQ(Mode(path), mode) << path;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    mtimes[path] = st.st_mtim;
  }
  // InitCacheDir only creates the file; SQLite has written no header to it yet.
  EXPECT_EQ(fs::file_size(work_ + "/db/pellory_varnek_v1.db"), 0u);

  ASSERT_TRUE(InitCacheDir().ok());
  for (const auto& [path, before] : mtimes) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mtim.tv_sec, before.tv_sec) << path;
    EXPECT_EQ(st.st_mtim.tv_nsec, before.tv_nsec) << path;
  }
}

TEST_F(ConfTest, InitCacheDirRefusesASymlinkInPlaceOfTheDatabase) {
  fs::create_directories(work_ + "/db");
  db::testing::WriteFile(tmp_ / "target", "precious");
  fs::create_symlink(tmp_ / "target", work_ + "/db/pellory_varnek_v1.db");
  // An Error converts to true when it holds a failure, so this expects a refusal, the opposite of
  // ok(). The next check shows that the link's target was not written.
  EXPECT_TRUE(InitCacheDir());
  EXPECT_EQ(db::testing::ReadFile(tmp_ / "target"), "precious");
}

TEST_F(ConfTest, DBPathNamesTheTwoDatabases) {
  const std::string config = work_ + "/db/pellory_varnek_v1.db";
  // Names other than "db_backup", even the empty one, fall through to the configuration database.
  for (const char* name : {"db_config", "abc", ""}) EXPECT_EQ(DBPath(name), config) << name;
  EXPECT_EQ(DBPath("db_backup"), "");

  SetBackupRoot(Virtual(tmp_ / "b"));
  ASSERT_TRUE(initBackupDBDir().ok());
  EXPECT_EQ(DBPath("db_backup"), tmp_ / "b/db/varnek_backup_v1.db");
  EXPECT_EQ(GetCacheConf().BackupDBDir, tmp_ / "b/db");
  EXPECT_EQ(DBPath("db_config"), config);

  // What the model is handed: the root as stored and both files, read afresh at each call.
  model::DataPaths now = CurrentPaths();
  EXPECT_EQ(now.backup_root, Virtual(tmp_ / "b"));
  EXPECT_EQ(now.config_db, config);
  EXPECT_EQ(now.backup_db, tmp_ / "b/db/varnek_backup_v1.db");
  // Clearing the root leaves the backup database folder alone, so backup_db still names the old
  // file below.
  SetBackupRoot("");
  now = CurrentPaths();
  EXPECT_EQ(now.backup_root, "");
  EXPECT_EQ(now.backup_db, tmp_ / "b/db/varnek_backup_v1.db");
}

// The key table as stored databases hold it: its statement, an empty value left to the column's
// default, and no times stamped by the record itself.
TEST_F(ConfTest, ConfigTableKeepsItsStoredShape) {
  ASSERT_TRUE(InitCacheDir().ok());
  db::Database h;
  ASSERT_TRUE(db::OpenSQLite(DBPath(kConfigDB), &h).ok());
  ASSERT_TRUE(db::CreateTable(h.DB(), Config::Schema().def()).ok());
  EXPECT_EQ(h.DB().execAndGet("SELECT sql FROM sqlite_master WHERE name = 'tb_confs'").getString(),
            "CREATE TABLE `tb_confs` (`id` integer primary key autoincrement,`uid` varchar(64) "
            "NOT NULL,`key` varchar(64) NOT NULL UNIQUE,`value` varchar(512) NOT NULL DEFAULT "
            "'',`create_at` bigint DEFAULT 0,`update_at` bigint DEFAULT 0)");

  Config c;
  c.Key = kBackupRootKey;
  ASSERT_TRUE(db::Create(h.DB(), c).ok());
  c.Value = "\\srv\\b\\";
  ASSERT_TRUE(db::Save(h.DB(), c).ok());
  // Joins three columns into one text, so a single comparison covers the saved value and both time
  // columns, which hold 0.
  EXPECT_EQ(h.DB()
                .execAndGet("SELECT quote(value) || '|' || create_at || '|' || update_at "
                            "FROM tb_confs")
                .getString(),
            "'\\srv\\b\\'|0|0");
  Config blank;
  blank.Key = "other";
  ASSERT_TRUE(db::Create(h.DB(), blank).ok());
  // quote() writes an empty text as '' and a null as NULL, so this tells the two apart.
  EXPECT_EQ(h.DB().execAndGet("SELECT quote(value) FROM tb_confs WHERE key = 'other'").getString(),
            "''");
}

TEST_F(ConfTest, InitBackupDirWithoutStoredRootSucceedsWithNoRoot) {
  ASSERT_TRUE(InitCacheDir().ok());
  {
    // The inner block ends the handle's life before InitBackupDir opens the same file. The table
    // exists but holds no row, which is the case under test.
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(DBPath(kConfigDB), &h).ok());
    ASSERT_TRUE(db::CreateTable(h.DB(), Config::Schema().def()).ok());
  }
  EXPECT_TRUE(InitBackupDir().ok());
  EXPECT_EQ(BackupRoot(), "");
  EXPECT_EQ(DBPath(kBackupDB), "");
}

TEST_F(ConfTest, InitBackupDirPreparesTheBackupDatabaseEveryRun) {
  const std::string root = Virtual(tmp_ / "r1");
  StoreRoot(root);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The root is cleared in each run, so the value seen afterwards must have come from the
    // database row. The second run also meets an existing folder and file and has to succeed and
    // log just as the first did.
    SetBackupRoot("");
    LogCapture log;
    ASSERT_TRUE(InitBackupDir().ok());
    EXPECT_EQ(BackupRoot(), root);
    const std::string file = tmp_ / "r1/db/varnek_backup_v1.db";
    EXPECT_EQ(Mode(tmp_ / "r1/db"), 0700u);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_NE(log.Text().find("Init backup db file success: " + file), std::string::npos)
        << log.Text();
  }
}

TEST_F(ConfTest, InitBackupDirRefusesRootsThatAreNotAbsoluteDiskFolders) {
  // The first two fail the test for a leading slash or backslash. The other two pass it and are
  // refused by the path conversion: one names a host, the other holds a control character.
  for (const char* bad : {"D:\\Backup\\", "backup\\", "\\\\host\\share\\", "\\srv\\a\x01\\"}) {
    SCOPED_TRACE(bad);
    // Each value gets its own work folder, because the key column is unique and a second row with
    // the same key would be rejected.
    TempDir fresh;
    SetCacheConf(MakeCacheConf(fresh / "brevane"));
    SetLogConf(MakeLogConf(fresh / "brevane"));
    SetBackupRoot("");
    StoreRoot(bad);
    model::Error err = InitBackupDir();
    ASSERT_TRUE(err);
    EXPECT_NE(err.msg().find("backup_root_dir"), std::string::npos) << err.msg();
    // The root is checked before it is published, so a refused one never shows up here.
    EXPECT_EQ(BackupRoot(), "");
  }
}

TEST_F(ConfTest, CleanForgetsTheRootAndEmptiesAvatarsWithoutFollowingLinks) {
  SetBackupRoot(Virtual(tmp_ / "r1"));
  // Works before InitCacheDir because it needs only the root and creates its own folder.
  ASSERT_TRUE(initBackupDBDir().ok());
  ASSERT_TRUE(InitCacheDir().ok());
  fs::create_directories(tmp_ / "elsewhere");
  db::testing::WriteFile(tmp_ / "elsewhere/keep.jpg", "x");
  db::testing::WriteFile(work_ + "/avatar/u1_abcdefgh_me.jpg", "avatar");
  // The link leads to a folder with a file in it; if removal descended through the link, keep.jpg
  // would be lost.
  fs::create_symlink(tmp_ / "elsewhere", work_ + "/avatar/link");

  ASSERT_TRUE(Clean().ok());
  EXPECT_EQ(BackupRoot(), "");
  EXPECT_EQ(GetCacheConf().BackupDBDir, tmp_ / "r1/db");
  EXPECT_TRUE(fs::is_directory(work_ + "/avatar"));
  // InitCacheDir makes the folder again at the end of Clean, so it exists but holds neither the
  // picture nor the link.
  EXPECT_TRUE(fs::is_empty(work_ + "/avatar"));
  EXPECT_EQ(db::testing::ReadFile(tmp_ / "elsewhere/keep.jpg"), "x");
  EXPECT_TRUE(fs::exists(work_ + "/db/pellory_varnek_v1.db"));
}

}  // namespace
}  // namespace conf

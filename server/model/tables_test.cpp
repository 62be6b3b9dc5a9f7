/*
 * Runs the table operations of both databases on real files and then looks at those files from
 * outside: Shell runs SQL on them, ReadFile compares raw bytes, and LogCapture collects the
 * messages logged while it lives. Tests that need a backup database call UseBackupRoot first;
 * without it BackupDB() is the empty path. InitBackupTables comes before the upgrade or the
 * version functions, because it creates the tables they read.
 */
#include "server/model/tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "server/lib/db/db.h"
#include "server/lib/db/db_testing.h"
#include "server/lib/db/mapper.h"
#include "server/model/model_testing.h"

namespace model {
namespace {

using db::testing::LogCapture;
using db::testing::ReadFile;
using db::testing::WriteFile;

class TablesTest : public testing::ServerFolders {};

TEST_F(TablesTest, SchemaOfBothDatabasesMatchesTheGoldenText) {
  UseBackupRoot();
  ASSERT_TRUE(InitConfigTables(ConfigDB(), Keys()).ok());
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  std::string script = ReadFile(Testdata("schema.sql"));
  // One script runs on both files, and the headings keep equal-looking parts of the two results
  // apart.
  std::string got = "-- configuration database\n" + Shell(ConfigDB(), script) +
                    "-- backup database\n" + Shell(BackupDB(), script);
  const std::string golden = Testdata("schema.golden");
  // With the variable set, the golden file is rewritten before it is read back, so the comparison
  // below then passes for whatever schema the code produced.
  if (std::getenv("BREVANE_UPDATE_GOLDEN")) WriteFile(golden, got);
  EXPECT_EQ(got, ReadFile(golden));
}

TEST_F(TablesTest, InitConfigTablesCreatesTheFourTables) {
  LogCapture log;
  ASSERT_TRUE(InitConfigTables(ConfigDB(), Keys()).ok());
  // The whole list is compared, so a surplus table fails the test just as a missing one does.
  EXPECT_EQ(Tables(ConfigDB()), "modify_backup_dir_infos\nsystem_tasks\ntb_confs\ntb_share_dirs\n");
  EXPECT_NE(log.Text().find("Init config db success: " + ConfigDB()), std::string::npos);
}

TEST_F(TablesTest, NewBackupRootStartsAtVersionTwoAndNeedsNoUpgrade) {
  UseBackupRoot();
  {
    // The inner block ends this capture before the second one starts, so the upgrade's message is
    // looked for in its own log.
    LogCapture log;
    ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
    EXPECT_NE(log.Text().find("Create db config success: VERSION -> 2"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("Init backup db success: " + BackupDB()), std::string::npos);
  }
  EXPECT_EQ(Tables(BackupDB()),
            "tb_backup_clients\ntb_backup_files\ntb_clients\ntb_db_configs\ntb_file_operations\n"
            "tb_safebox_clients\ntb_upload_files\n");
  EXPECT_EQ(Shell(BackupDB(), "SELECT value FROM tb_db_configs WHERE key='VERSION';"), "2\n");

  // A dump holds schema and rows, so equal dumps show that the upgrade stopped at its version
  // check, before its update of the indexed files.
  std::string before = Shell(BackupDB(), ".dump");
  LogCapture log;
  ASSERT_TRUE(upgradeDBVer1ToVer2(BackupDB()).ok());
  EXPECT_NE(log.Text().find("Backup db version is v2, no needs to upgrade !"), std::string::npos);
  EXPECT_EQ(Shell(BackupDB(), ".dump"), before);

  // A second start finds every table and writes nothing.
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  EXPECT_EQ(Shell(BackupDB(), ".dump"), before);
}

TEST_F(TablesTest, WithoutBackupRootBackupStepsLogAndSucceed) {
  LogCapture log;
  EXPECT_TRUE(InitBackupTables(BackupDB()).ok());
  EXPECT_TRUE(upgradeDBVer1ToVer2(BackupDB()).ok());
  std::string text = log.Text();
  size_t first = text.find("Init backup tables failed: backup db path nil");
  ASSERT_NE(first, std::string::npos);
  // Both calls log the same words. Searching again from one character past the first hit proves
  // that there are two messages, not one found twice.
  EXPECT_NE(text.find("Init backup tables failed: backup db path nil", first + 1),
            std::string::npos);
}

TEST_F(TablesTest, CleanConfigTablesDropsWhatExistsAndInitRecreatesAll) {
  ASSERT_TRUE(InitConfigTables(ConfigDB(), Keys()).ok());
  // One table is already gone when the cleaning starts, so this drop must not stop the other
  // three.
  Shell(ConfigDB(), "DROP TABLE tb_share_dirs;");
  EXPECT_TRUE(CleanConfigTables(ConfigDB(), Keys()).ok());
  EXPECT_EQ(Tables(ConfigDB()), "");
  ASSERT_TRUE(InitConfigTables(ConfigDB(), Keys()).ok());
  EXPECT_EQ(Tables(ConfigDB()), "modify_backup_dir_infos\nsystem_tasks\ntb_confs\ntb_share_dirs\n");
}

TEST_F(TablesTest, MigratingIndexedFilesAddsMd5AndItsIndexKeepingRows) {
  UseBackupRoot();
  // An older layout: it lacks md5 and gbk_album, has only the uid index, and carries a legacy
  // column that the migration must keep.
  Shell(BackupDB(),
        "CREATE TABLE tb_backup_files (id integer primary key autoincrement, uid varchar(64) NOT "
        "NULL, uuid varchar(256) NOT NULL, client varchar(32) NOT NULL DEFAULT '', path "
        "varchar(512) NOT NULL UNIQUE, dir varchar(512) NOT NULL, name varchar(256) NOT NULL, "
        "type varchar(16) NOT NULL, legacy text);"
        "CREATE INDEX idx_file_uid ON tb_backup_files(uid);"
        "INSERT INTO tb_backup_files (uid, uuid, path, dir, name, type, legacy) VALUES "
        "('u1', 'd1', 'backup\\d1\\a.jpg', 'backup\\d1', 'a.jpg', 'pic', 'kept');");
  LogCapture log;
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  EXPECT_NE(log.Text().find("Upgrade tb_backup_files success !"), std::string::npos);
  // quote() prints an empty string as '' and a null as NULL, so this shows that md5 was filled
  // with the former. The unquoted gbk_album at the end of the row would print as nothing in either
  // case.
  EXPECT_EQ(Shell(BackupDB(),
                  "SELECT uid, path, legacy, quote(md5), gbk_album FROM "
                  "tb_backup_files;"),
            "u1|backup\\d1\\a.jpg|kept|''|\n");
  // Origin 'c' selects indexes made by CREATE INDEX and leaves out the automatic one behind the
  // UNIQUE path column.
  EXPECT_EQ(Shell(BackupDB(),
                  "SELECT name FROM pragma_index_list('tb_backup_files') "
                  "WHERE origin='c' ORDER BY name;"),
            "idx_file_md5\nidx_file_type\nidx_file_uid\nidx_file_uuid\n");
}

TEST_F(TablesTest, GarbageDatabaseFilesFailWithoutBeingTouched) {
  // These bytes lack the SQLite file header. SQLite reads the header only when first needed, so
  // the failure shows up at table creation, as the logged text confirms, and not at opening.
  const std::string garbage(4096, '\x5a');
  WriteFile(ConfigDB(), garbage);
  {
    LogCapture log;
    // An Error converts to true when it holds a failure, so EXPECT_TRUE without ok() expects the
    // call to fail.
    EXPECT_TRUE(InitConfigTables(ConfigDB(), Keys()));
    EXPECT_NE(log.Text().find("Create table error:"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(ReadFile(ConfigDB()), garbage);

  UseBackupRoot();
  WriteFile(BackupDB(), garbage);
  EXPECT_TRUE(InitBackupTables(BackupDB()));
  EXPECT_TRUE(upgradeDBVer1ToVer2(BackupDB()));
  // One comparison after both calls is enough: a write by either would have changed the bytes.
  EXPECT_EQ(ReadFile(BackupDB()), garbage);
}

TEST_F(TablesTest, VersionReadsAsADecimalNumberElseZero) {
  UseBackupRoot();
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  struct Case {
    const char* value;  // nullptr: no row
    int32_t version;
    bool ok;
  };
  // The number must take up the whole text, so "2x" fails and does not read as 2. The last value
  // is above the int32 maximum of 2147483647 and must give 0, not a truncated number.
  const Case cases[] = {{"2", 2, true},      {"1", 1, true},           {"-3", -3, true},
                        {"abc", 0, false},   {"2x", 0, false},         {"", 0, false},
                        {nullptr, 0, false}, {"99999999999", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "no row");
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    // Removes the row left by InitBackupTables or the previous case; the nullptr case then stays
    // without one.
    ASSERT_TRUE(db::Exec(h.DB(), "DELETE FROM tb_db_configs").ok());
    if (c.value) {
      ASSERT_TRUE(DBConfigCreateOrUpdate(h, "VERSION", c.value).ok());
    }
    // Starts at a value no case expects, so a failing query passes only if it really stores 0.
    int32_t version = 7;
    model::Error err = DBConfigQueryVersion(h, &version);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(err.ok(), c.ok) << err.msg();
  }
}

TEST_F(TablesTest, CreateOrUpdateSetsAnExistingKey) {
  UseBackupRoot();
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  db::Database h;
  ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
  LogCapture log;
  // InitBackupTables has already stored "2" under this key, so the call takes the update path.
  ASSERT_TRUE(DBConfigCreateOrUpdate(h, "VERSION", "3").ok());
  EXPECT_NE(log.Text().find("Update db config success: VERSION -> 3"), std::string::npos);
  // The count of 1 rules out a second row for the key, and max() lets the value be read in the
  // same aggregate query.
  EXPECT_EQ(Shell(BackupDB(), "SELECT count(*), max(value) FROM tb_db_configs;"), "1|3\n");
}

}  // namespace
}  // namespace model

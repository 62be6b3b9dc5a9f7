#include <gtest/gtest.h>

#include "server/lib/db/db_testing.h"
#include "server/model/model_testing.h"
#include "server/model/tables.h"

namespace model {
namespace {

using db::testing::LogCapture;
using db::testing::ReadFile;

constexpr char kKeptBackupColumns[] =
    "SELECT id, uid, uuid, dir, name, size, files, dirs, is_delete, create_at, update_at "
    "FROM tb_backup_clients ORDER BY id;";

class UpgradeTest : public testing::ServerFolders {
 protected:
  // A version-1 database under a fresh backup root, as start-up finds it before the upgrade.
  void BuildVersion1(const std::string& extra_sql = "") {
    UseBackupRoot();
    ASSERT_EQ(Shell(BackupDB(), ReadFile(Testdata("backup_v1_schema.sql")) +
                                    ReadFile(Testdata("backup_v1.sql")) + extra_sql),
              "");
    ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  }
  std::string Query(const std::string& sql) { return Shell(BackupDB(), sql); }
};

TEST_F(UpgradeTest, Version1MovesDeviceDescriptionsIntoClients) {
  BuildVersion1();
  const std::string kept_before = Query(kKeptBackupColumns);
  LogCapture log;
  ASSERT_TRUE(upgradeDBVer1ToVer2(BackupDB()).ok());

  // One client row per device; a display name known already is not wiped by an empty old one.
  EXPECT_EQ(Query("SELECT uuid, client, client_name, display_name, dsp_name_index FROM "
                  "tb_clients ORDER BY uuid;"),
            "d1|android|Pixel|Phone|1\n"
            "d2|ios|iPad|Tablet|0\n");
  EXPECT_EQ(Query("SELECT cuid IN ('u1', 'u2') FROM tb_clients WHERE uuid='d1';"), "1\n");
  EXPECT_EQ(Query("SELECT cuid FROM tb_clients WHERE uuid='d2';"), "u1\n");

  // Backup rows keep their own columns and lose the device ones.
  EXPECT_EQ(Query(kKeptBackupColumns), kept_before);
  EXPECT_EQ(Query("SELECT group_concat(name) FROM pragma_table_info('tb_backup_clients');"),
            "id,uid,uuid,dir,name,size,files,dirs,is_delete,create_at,update_at\n");
  EXPECT_EQ(Query("SELECT name, \"unique\" FROM pragma_index_list('tb_backup_clients') "
                  "WHERE origin='c';"),
            "unique_client_uid_uuid|1\n");
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'tb_v1_%';"), "0\n");

  // Files take their device's kind unless they have one; a device no table knows keeps ''.
  EXPECT_EQ(Query("SELECT name, uuid, client FROM tb_backup_files ORDER BY name;"),
            "a.jpg|d1|android\n"
            "b.mp3|d1|android\n"
            "c.doc|d1|pc\n"
            "d.jpg|d2|ios\n"
            "e.jpg|d9|\n");
  EXPECT_EQ(Query("SELECT value FROM tb_db_configs WHERE key='VERSION';"), "2\n");
  EXPECT_NE(log.Text().find("Upgrade tb_backup_clients success !"), std::string::npos);
  EXPECT_NE(log.Text().find("Upgrade tb_backup_clients.client success !"), std::string::npos);
  EXPECT_NE(log.Text().find("Create/Update db config VERSION to v2 success"), std::string::npos);

  // The next start sees version 2 and leaves everything alone.
  const std::string after = Query(".dump");
  ASSERT_TRUE(upgradeDBVer1ToVer2(BackupDB()).ok());
  EXPECT_EQ(Query(".dump"), after);
}

TEST_F(UpgradeTest, FailedRebuildLeavesBothTablesAsTheyWere) {
  // Without the unique index, two rows of one user and device get in; the version-2 table
  // refuses them, so the rebuild fails after the client rows were already merged.
  BuildVersion1(
      "DROP INDEX unique_client_uid_uuid;"
      "INSERT INTO tb_backup_clients (uid, uuid, client, dir, name) "
      "VALUES ('u1', 'd1', 'android', 'backup\\d1', 'd1');");
  const std::string dump = ".dump tb_backup_clients\n.dump tb_clients\n";
  const std::string before = Query(dump);
  LogCapture log;
  model::Error err = upgradeDBVer1ToVer2(BackupDB());
  ASSERT_TRUE(err);
  EXPECT_NE(err.msg().find("UNIQUE"), std::string::npos) << err.msg();
  EXPECT_NE(log.Text().find("Alter table `tb_backup_clients` error: " + err.msg()),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(Query(dump), before);
  EXPECT_EQ(Query("SELECT value FROM tb_db_configs WHERE key='VERSION';"), "1\n");
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'tb_v1_%';"), "0\n");
}

TEST_F(UpgradeTest, Version2WithoutItsVersionRowOnlyGetsTheRowBack) {
  UseBackupRoot();
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  Query(
      "INSERT INTO tb_clients (uuid, cuid, client, client_name, display_name, dsp_name_index) "
      "VALUES ('d1', 'u1', 'android', 'Pixel', 'Phone', 2);"
      "INSERT INTO tb_backup_clients (uid, uuid, dir, name, create_at) "
      "VALUES ('u2', 'd1', 'backup\\d1', 'd1', 5);"
      "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type) VALUES "
      "('u1', 'd1', 'android', 'backup\\d1\\a', 'backup\\d1', 'a', 'file'),"
      "('u1', 'd7', '', 'backup\\d7\\b', 'backup\\d7', 'b', 'file');"
      "DELETE FROM tb_db_configs;");
  const std::string others =
      ".dump tb_clients\n.dump tb_backup_clients\n.dump tb_backup_files\n"
      ".dump tb_safebox_clients\n.dump tb_upload_files\n.dump tb_file_operations\n";
  const std::string before = Query(others);
  ASSERT_TRUE(upgradeDBVer1ToVer2(BackupDB()).ok());
  EXPECT_EQ(Query("SELECT value FROM tb_db_configs WHERE key='VERSION';"), "2\n");
  EXPECT_EQ(Query(others), before);
}

}  // namespace
}  // namespace model

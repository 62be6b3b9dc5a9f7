// A server folder layout for the table and upgrade tests: a work folder with its configuration
// database, and on demand a backup root with its backup database.
#ifndef SERVER_MODEL_MODEL_TESTING_H_
#define SERVER_MODEL_MODEL_TESTING_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/conf/conf.h"
#include "server/lib/db/db_testing.h"

namespace model::testing {

class ServerFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::SetCacheConf(conf::MakeCacheConf(tmp_ / "brevane"));
    conf::SetLogConf(conf::MakeLogConf(tmp_ / "brevane"));
    conf::SetBackupRoot("");
    ASSERT_TRUE(conf::InitCacheDir().ok());
  }
  void TearDown() override {
    conf::SetBackupRoot("");
    conf::SetCacheConf({});
  }

  // Sets a backup root under the temporary folder and makes its empty database.
  void UseBackupRoot() {
    std::string root = tmp_ / "root";
    for (char& c : root) {
      if (c == '/') c = '\\';
    }
    conf::SetBackupRoot(root + "\\");
    ASSERT_TRUE(conf::initBackupDBDir().ok());
  }

  std::string ConfigDB() const { return conf::DBPath(conf::kConfigDB); }
  std::string BackupDB() const { return conf::DBPath(conf::kBackupDB); }

  // The sqlite3 shell's answer to a script on one of the databases.
  std::string Shell(const std::string& db, const std::string& script) {
    return db::testing::Sqlite3(db, script);
  }

  // Names of the tables a database holds, one per line, sorted.
  std::string Tables(const std::string& db) {
    return Shell(db,
                 "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                 "ORDER BY name;");
  }

  static std::string Testdata(const std::string& name) {
    // From the build, not __FILE__: a compiler cache may record a relative source path.
    return (std::filesystem::path(BREVANE_SOURCE_DIR) / "server/model/testdata" / name).string();
  }

  db::testing::TempDir tmp_;
};

}  // namespace model::testing

#endif  // SERVER_MODEL_MODEL_TESTING_H_

// A server folder layout set in the process's configuration, for tests of code that reads its
// paths from conf: a work folder with its configuration database, and on demand a backup root
// with its backup database.
#ifndef SERVER_CONF_CONF_TESTING_H_
#define SERVER_CONF_CONF_TESTING_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/conf/conf.h"
#include "server/lib/db/db_testing.h"

namespace conf::testing {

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

  db::testing::TempDir tmp_;
};

}  // namespace conf::testing

#endif  // SERVER_CONF_CONF_TESTING_H_

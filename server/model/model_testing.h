// A server folder layout for the table and upgrade tests: a work folder with its configuration
// database, and on demand a backup root with its backup database. The model takes these paths
// from its caller, so the fixture hands them over itself (Paths(), ConfigDB(), BackupDB()).
#ifndef SERVER_MODEL_MODEL_TESTING_H_
#define SERVER_MODEL_MODEL_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/base/data_paths.h"
#include "server/lib/db/db_testing.h"
#include "server/lib/db/mapper.h"

namespace model::testing {

// The configuration's key table ("tb_confs") as its owner declares it, column for column: the
// model creates and drops it with its own tables, and the golden schema text holds it too. The
// configuration's own test pins the statement it declares.
struct KeyRow {
  int64_t ID = 0;
  std::string UserID;
  std::string Key;
  std::string Value;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;

  static const db::Table<KeyRow>& Schema() {
    using db::kAutoKey, db::kNotNull, db::kUnique;
    static const db::Table<KeyRow> t =
        db::Table<KeyRow>("tb_confs")
            .Column(&KeyRow::ID, {"id", "integer", kAutoKey})
            .Column(&KeyRow::UserID, {"uid", "varchar(64)", kNotNull})
            .Column(&KeyRow::Key, {"key", "varchar(64)", kNotNull | kUnique})
            .Column(&KeyRow::Value, {"value", "varchar(512)", kNotNull, "''"})
            .Column(&KeyRow::CreateAt, {"create_at", "bigint", 0, "0"})
            .Column(&KeyRow::UpdateAt, {"update_at", "bigint", 0, "0"});
    return t;
  }
};

class ServerFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_ / "brevane/db");
    paths_.config_db = tmp_ / "brevane/db/config.db";
  }

  // Sets a backup root under the temporary folder and makes its database folder.
  void UseBackupRoot() {
    std::string root = tmp_ / "root";
    std::filesystem::create_directories(root + "/db");
    paths_.backup_db = root + "/db/backup.db";
    for (char& c : root) {
      if (c == '/') c = '\\';
    }
    paths_.backup_root = root + "\\";
  }
  // Forgets the backup root; the backup database keeps its path, as after an unbind.
  void DropBackupRoot() { paths_.backup_root.clear(); }

  const DataPaths& Paths() const { return paths_; }
  std::string Root() const { return paths_.backup_root; }
  std::string ConfigDB() const { return paths_.config_db; }
  std::string BackupDB() const { return paths_.backup_db; }
  static const db::TableDef& Keys() { return KeyRow::Schema().def(); }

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
  DataPaths paths_;
};

}  // namespace model::testing

#endif  // SERVER_MODEL_MODEL_TESTING_H_

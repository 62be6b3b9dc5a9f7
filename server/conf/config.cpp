/*
 * Maps the key and value record to its SQLite table and names the database file that holds it.
 */
#include "server/conf/config.h"

#include "server/conf/conf.h"

namespace conf {

// Built once on first use and kept until exit, so the references given out here and by TableName()
// stay valid.
const db::Table<Config>& Config::Schema() {
  using db::kAutoKey, db::kNotNull, db::kUnique;
  // Defaults are SQL text, hence the quoted "''".
  static const db::Table<Config> t =
      db::Table<Config>("tb_confs")
          .Column(&Config::ID, {"id", "integer", kAutoKey}, "id")
          .Column(&Config::UserID, {"uid", "varchar(64)", kNotNull}, "uid")
          .Column(&Config::Key, {"key", "varchar(64)", kNotNull | kUnique}, "key")
          .Column(&Config::Value, {"value", "varchar(512)", kNotNull, "''"}, "value")
          .Column(&Config::CreateAt, {"create_at", "bigint", 0, "0"}, "create_at")
          .Column(&Config::UpdateAt, {"update_at", "bigint", 0, "0"}, "update_at");
  return t;
}

std::string Config::DBPath() { return conf::DBPath(kConfigDB); }

}  // namespace conf

// The configuration database's key and value record (table "tb_confs"). Keys in use:
// "backup_root_dir" and "backup_root_dir_tmp".
#ifndef SERVER_CONF_CONFIG_H_
#define SERVER_CONF_CONFIG_H_

#include <cstdint>
#include <string>

#include "server/lib/db/mapper.h"

namespace conf {

struct Config {
  int64_t ID = 0;
  std::string UserID;
  std::string Key;
  std::string Value;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;

  static const db::Table<Config>& Schema();
  static const std::string& TableName() { return Schema().name(); }
  // Path of the configuration database.
  static std::string DBPath();
  std::string String() const { return db::String(*this); }
};

}  // namespace conf

#endif  // SERVER_CONF_CONFIG_H_

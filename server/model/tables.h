// The tables of both databases: creating the missing ones, the backup database's schema version,
// its upgrade from version 1 to 2, and emptying the configuration database for the unbind wipe.
//
// Each operation without a db::Database argument opens the database file it is given (the
// caller reads it from the configuration: conf::DBPath) and closes it before it returns. Start-up
// calls InitConfigTables, InitBackupTables and upgradeDBVer1ToVer2 in that order; without a backup
// root (an empty backup database path) the last two log
// "Init backup tables failed: backup db path nil" and succeed.
#ifndef SERVER_MODEL_TABLES_H_
#define SERVER_MODEL_TABLES_H_

#include <cstdint>
#include <string>

#include "server/base/error.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"

namespace model {

// The "VERSION" this build writes into "tb_db_configs".
inline constexpr int32_t kBackupDBVersion = 2;

// Creates the missing tables of the configuration database at path: the configuration's own key
// table ("tb_confs", declared by its owner), system_tasks, modify_backup_dir_infos,
// "tb_share_dirs".
model::Error InitConfigTables(const std::string& path, const db::TableDef& keys);

// Creates the missing tables of the backup database (writing "VERSION" "2" with a new
// "tb_backup_clients") and migrates an existing "tb_backup_files".
model::Error InitBackupTables(const std::string& path);

// Moves a backup database of version 1 (or 0: no readable "VERSION") to version 2 in one
// transaction: one "tb_clients" row per device, "tb_backup_clients" rebuilt without the device
// columns; then fills the client kind of indexed files. A failure before the commit leaves the
// database as it was.
model::Error upgradeDBVer1ToVer2(const std::string& path);

// Creates the key's "tb_db_configs" row or sets its value.
model::Error DBConfigCreateOrUpdate(db::Database& handle, const std::string& key,
                                    const std::string& value);

// The "VERSION" value as a decimal number; any error (no row, not a number) gives 0 with it.
model::Error DBConfigQueryVersion(db::Database& handle, int32_t* version);

// Drops the four configuration tables (keys as for InitConfigTables), each independently; only an
// open failure is returned.
model::Error CleanConfigTables(const std::string& path, const db::TableDef& keys);

}  // namespace model

#endif  // SERVER_MODEL_TABLES_H_

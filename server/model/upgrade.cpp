// The backup database's move from schema version 1, where every "tb_backup_clients" row carried
// its device's description, to version 2, where "tb_clients" keeps it once per device.
#include <algorithm>
#include <string>
#include <vector>

#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/utils/utils.h"

namespace model {
namespace {

constexpr char kBackupClientIndex[] = "unique_client_uid_uuid";

// The columns a version-2 backup-client row keeps, copied as they are.
constexpr char kKeptColumns[] =
    "`id`,`uid`,`uuid`,`dir`,`name`,`size`,`files`,`dirs`,`is_delete`,`create_at`,`update_at`";

// Fills the client kind of indexed files from their device. Files of a device without a
// "tb_clients" row keep '': the sub-select would give NULL, which the NOT NULL column refuses.
constexpr char kFillFileClient[] =
    "UPDATE `tb_backup_files` SET `client` = (SELECT `client` FROM `tb_clients` WHERE "
    "`tb_clients`.`uuid` = `tb_backup_files`.`uuid`) WHERE `tb_backup_files`.`client` = '' "
    "AND uuid IN (SELECT uuid FROM tb_clients);";

// Folds one version-1 row (one per device) into the device's "tb_clients" row.
model::Error MergeClient(SQLite::Database& db, const OldBackupClient& row) {
  model::Client client;
  model::Error err = db::First(db, db::Query("`uuid` = ?", {row.UUID}), &client);
  if (err.Is(db::RecordNotFound())) {
    client = model::Client();
    client.UUID = row.UUID;
    client.CreatorID = row.UserID;
    client.ClientKind = row.ClientKind;
    client.ClientName = row.ClientName;
    client.DisplayName = row.DisplayName;
    client.DspNameIndex = row.DspNameIndex;
    client.AllDelete = row.IsDelete;
    return db::Create(db, client);
  }
  if (err) return err;
  client.CreatorID = row.UserID;
  // A description already known for the device is not wiped by an empty old one.
  if (!row.ClientKind.empty()) client.ClientKind = row.ClientKind;
  if (!row.ClientName.empty()) client.ClientName = row.ClientName;
  if (!row.DisplayName.empty()) client.DisplayName = row.DisplayName;
  client.DspNameIndex = row.DspNameIndex;
  client.AllDelete = row.IsDelete;
  return db::Save(db, client);
}

// Rebuilds "tb_backup_clients" in the version-2 layout, keeping every row's kept columns.
model::Error RebuildBackupClients(SQLite::Database& db) {
  const std::string table = BackupClient::TableName();
  const std::string old = "tb_v1_" + utils::RandomString(6) + "_backup_clients";
  if (auto err = db::Exec(db, "ALTER TABLE " + db::Quote(table) + " RENAME TO " + db::Quote(old))) {
    return err;
  }
  // The renamed table keeps its unique index under the same name, which the new table needs.
  if (auto err = db::Exec(db, "DROP INDEX IF EXISTS " + db::Quote(kBackupClientIndex))) return err;
  if (auto err = db::CreateTable(db, BackupClient::Schema().def())) return err;
  if (auto err = db::Exec(db, "INSERT INTO " + db::Quote(table) + " (" + kKeptColumns +
                                  ") SELECT " + kKeptColumns + " FROM " + db::Quote(old))) {
    return err;
  }
  return db::DropTable(db, old);
}

// Merges the device descriptions and rebuilds the backup-client table in one transaction.
model::Error MergeAndRebuild(SQLite::Database& db) {
  db::Transaction tx;
  if (auto err = tx.Begin(db)) return err;
  std::vector<OldBackupClient> rows;
  if (auto err =
          db::Find(db, db::Query().Group("`uuid`").Order("`id` ASC, `is_delete` ASC"), &rows)) {
    return err;
  }
  for (const OldBackupClient& row : rows) {
    if (auto err = MergeClient(db, row)) {
      tx.Rollback();
      logger::Error("Merge backup tables to client error:", err);
      return err;
    }
  }
  if (auto err = RebuildBackupClients(db)) {
    tx.Rollback();
    logger::Error("Alter table `tb_backup_clients` error:", err);
    return err;
  }
  if (auto err = tx.Commit()) {
    logger::Error("Commit upgrade table error:", err);
    return err;
  }
  return {};
}

// A failed version write is only a warning: the next start runs the upgrade again.
void WriteVersion(db::Database& handle) {
  if (auto err = DBConfigCreateOrUpdate(handle, "VERSION", std::to_string(kBackupDBVersion))) {
    logger::Warn("Create/Update db config VERSION to v2 error:", err);
  } else {
    logger::Info("Create/Update db config VERSION to v2 success");
  }
}

}  // namespace

model::Error upgradeDBVer1ToVer2(const std::string& path) {
  if (path.empty()) {
    logger::Info("Init backup tables failed: backup db path nil");  // no backup root yet
    return {};
  }
  db::Database handle;
  if (auto err = db::OpenSQLite(path, &handle)) return err;
  SQLite::Database& db = handle.DB();

  int32_t version = 0;
  if (DBConfigQueryVersion(handle, &version)) version = 0;
  if (version >= kBackupDBVersion) {
    logger::Info("Backup db version is v" + std::to_string(version) + ", no needs to upgrade !");
    return {};
  }

  std::vector<std::string> columns;
  if (auto err = db::TableColumns(db, BackupClient::TableName(), &columns)) return err;
  if (!columns.empty()) {
    // A version-2 table whose version row went missing has no device columns to merge; reading
    // it in the version-1 layout would fail, or overwrite the devices with empty values.
    bool version1 = std::find(columns.begin(), columns.end(), "client") != columns.end();
    if (version1) {
      if (auto err = MergeAndRebuild(db)) return err;
    }
    WriteVersion(handle);
    if (version1) logger::Info("Upgrade tb_backup_clients success !");
  }

  if (auto err = db::Exec(db, kFillFileClient)) {
    logger::Error("Upgrade tb_backup_clients.client error:", err);
    return err;
  }
  logger::Info("Upgrade tb_backup_clients.client success !");
  return {};
}

}  // namespace model

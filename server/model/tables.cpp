/*
 * Creates the tables of the configuration and backup databases, keeps the backup database's
 * version row, and drops the configuration tables. The functions that take a path open their own
 * handle, while the DBConfig functions work on one the caller has opened. Existing tables are left
 * as they are, except the file table, which is migrated to its present schema. The version is
 * written only when the backup-client table is new, so an older database keeps the number that
 * DBConfigQueryVersion reads.
 */
#include "server/model/tables.h"

#include <charconv>
#include <string_view>

#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/records.h"

namespace model {
namespace {

// Shared by the writer and the reader of the version row; changing it would hide the version in
// existing databases.
constexpr char kVersionKey[] = "VERSION";

// Creates the table unless it exists; *created tells which happened.
model::Error CreateIfMissing(SQLite::Database& db, const db::TableDef& def,
                             bool* created = nullptr) {
  bool exists = false;
  if (auto err = db::TableExists(db, def.name, &exists)) return err;
  // Set before the table is made and not touched when the lookup fails, so a caller must check the
  // returned error before relying on it.
  if (created) *created = !exists;
  if (exists) return {};
  return db::CreateTable(db, def);
}

model::Error CreateTableFailed(model::Error err) {
  logger::Error("Create table error:", err);
  return err;
}

// Go's strconv.Atoi for a 32-bit result: an optional sign, then decimal digits only.
model::Error ParseVersion(const std::string& text, int32_t* out) {
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so a leading one is cut off: "+7" is read as
  // 7. A lone "+" is kept and fails below.
  if (digits.size() > 1 && digits[0] == '+') digits.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be used up: "2x" stops at the x, and "3000000000" is out of range for 32
  // bits. In these cases *out keeps its old value.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return model::Error::Plain("Invalid version number: \"" + text + "\"");
  }
  *out = v;
  return {};
}

}  // namespace

// The definition of the key table comes from the caller, the others from the record schemas. The
// first failure ends the run, but tables made before it stay, and a repeated call skips them.
model::Error InitConfigTables(const std::string& path, const db::TableDef& keys) {
  db::Database handle;
  if (auto err = db::OpenSQLite(path, &handle)) {
    logger::Error("Open sqlite database error:", err);
    return err;
  }
  for (const db::TableDef* def :
       {&keys, &SystemTask::Schema().def(), &ModifyBackupDirInfo::Schema().def(),
        &ShareDir::Schema().def()}) {
    if (auto err = CreateIfMissing(handle.DB(), *def)) return CreateTableFailed(err);
  }
  logger::Info("Init config db success:", path);
  return {};
}

model::Error InitBackupTables(const std::string& path) {
  if (path.empty()) {
    logger::Info("Init backup tables failed: backup db path nil");  // no backup root yet
    return {};
  }
  db::Database handle;
  if (auto err = db::OpenSQLite(path, &handle)) {
    logger::Error("Open sqlite database error:", err);
    return err;
  }
  SQLite::Database& db = handle.DB();
  // Must come before the version is written below, since DBConfigCreateOrUpdate looks in this
  // table.
  if (auto err = CreateIfMissing(db, DBConfig::Schema().def())) return CreateTableFailed(err);
  if (auto err = CreateIfMissing(db, Client::Schema().def())) return CreateTableFailed(err);
  bool created = false;
  if (auto err = CreateIfMissing(db, BackupClient::Schema().def(), &created)) {
    return CreateTableFailed(err);
  }
  // A new backup-client table means a new database, which starts at the current version.
  if (created) {
    if (auto err = DBConfigCreateOrUpdate(handle, kVersionKey, std::to_string(kBackupDBVersion))) {
      return err;
    }
  }
  if (auto err = CreateIfMissing(db, SafeboxClient::Schema().def())) return CreateTableFailed(err);

  bool files_exist = false;
  if (auto err = db::TableExists(db, File::TableName(), &files_exist)) {
    return CreateTableFailed(err);
  }
  // Unlike the other tables, an existing file table is not simply kept: MigrateTable runs on it at
  // each call, while a missing one is created directly from the schema.
  if (files_exist) {
    if (auto err = db::MigrateTable(db, File::Schema().def())) {
      logger::Error("Auto migrate table error:", err);
      return err;
    }
    logger::Info("Upgrade tb_backup_files success !");
  } else if (auto err = db::CreateTable(db, File::Schema().def())) {
    return CreateTableFailed(err);
  }

  if (auto err = CreateIfMissing(db, FileUpload::Schema().def())) return CreateTableFailed(err);
  if (auto err = CreateIfMissing(db, FileOperation::Schema().def())) return CreateTableFailed(err);
  logger::Info("Init backup db success:", path);
  return {};
}

// Looks the key up first, then inserts or updates, so calling it again with the same key changes
// the row instead of adding one.
model::Error DBConfigCreateOrUpdate(db::Database& handle, const std::string& key,
                                    const std::string& value) {
  SQLite::Database& db = handle.DB();
  DBConfig row;
  model::Error err = db::First(db, db::Query("`key` = ?", {key}), &row);
  // Only "not found" leads to an insert. Any other error is returned below, as it does not tell
  // whether the key exists.
  if (err.Is(db::RecordNotFound())) {
    // Starts from a blank record, so that nothing the failed lookup may have left in row gets
    // inserted.
    row = DBConfig();
    row.Key = key;
    row.Value = value;
    if (auto create = db::Create(db, row)) {
      logger::Error("Create db config error:", create);
      return create;
    }
    logger::Info("Create db config success:", key, "->", value);
    return {};
  }
  if (err) {
    logger::Error("Query db config error:", err);
    return err;
  }
  // Names only the value column and filters by key, so the row keeps its id and creation time.
  if (auto update = db::Update<DBConfig>(db, db::Query("`key` = ?", {key}), {{"value", value}})) {
    logger::Error("Update db config error:", update);
    return update;
  }
  logger::Info("Update db config success:", key, "->", value);
  return {};
}

model::Error DBConfigQueryVersion(db::Database& handle, int32_t* version) {
  *version = 0;
  DBConfig row;
  // A database without a version row returns the not-found error here, with *version already 0;
  // callers can tell it from a stored 0 by the error.
  if (auto err = db::First(handle.DB(), db::Query("`key` = ?", {kVersionKey}), &row)) {
    return err;
  }
  return ParseVersion(row.Value, version);
}

// Only a failure to open the file is reported. The result of each drop is discarded, so success
// does not prove that the tables are gone.
model::Error CleanConfigTables(const std::string& path, const db::TableDef& keys) {
  db::Database handle;
  if (auto err = db::OpenSQLite(path, &handle)) return err;
  // Each drop stands alone: a missing table stays missing and the others still go.
  for (const std::string* table : {&keys.name, &ShareDir::TableName(), &SystemTask::TableName(),
                                   &ModifyBackupDirInfo::TableName()}) {
    (void)db::DropTable(handle.DB(), *table);
  }
  return {};
}

}  // namespace model

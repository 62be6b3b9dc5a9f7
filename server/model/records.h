// The stored records of both databases, each with its table declaration (server/lib/db/mapper.h),
// its JSON form and its small methods. The configuration database holds ShareDir, SystemTask
// and ModifyBackupDirInfo (and the configuration's own key table); the backup database holds the
// others. The callers name the database file they open (conf::DBPath).
//
// Virtual paths (AbsPath, RelPath) use backslashes and join with exactly one between parts.
// Times are Unix seconds. Meyue, Salt, Psd and Key are secrets: no JSON or String form shows them.
#ifndef SERVER_MODEL_RECORDS_H_
#define SERVER_MODEL_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/lib/db/mapper.h"

namespace model {

// Common methods of a stored record R with its table.
template <class R>
struct StoredRecord {
  static const std::string& TableName() { return R::Schema().name(); }
  nlohmann::ordered_json ToJSON() const { return db::ToJSON(static_cast<const R&>(*this)); }
  // The record's JSON text; "{}" when it cannot be written.
  std::string String() const { return db::String(static_cast<const R&>(*this)); }
};

// ---- Configuration database ----

// A folder the owner shares.
struct ShareDir : StoredRecord<ShareDir> {
  int64_t ID = 0;
  std::string UserID;
  std::string Path;
  std::string Name;
  std::string Type;
  int64_t Size = 0;
  int64_t Files = 0;
  int64_t Dirs = 0;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;
  int8_t FileDelete = 0;  // not stored

  static const db::Table<ShareDir>& Schema();
};

// The progress record of a backup-root move.
struct ModifyBackupDirInfo : StoredRecord<ModifyBackupDirInfo> {
  int64_t ID = 0;
  std::string TID;
  std::string SrcPath;
  std::string DestPath;
  std::string OptPath;  // not stored
  uint64_t Size = 0;
  uint64_t Length = 0;
  uint64_t Total = 0;
  uint64_t Count = 0;

  static const db::Table<ModifyBackupDirInfo>& Schema();
};

using SysTaskType = std::string;

// A long system task (backup-root move, unbind).
struct SystemTask : StoredRecord<SystemTask> {
  int64_t ID = 0;
  std::string TID;
  std::string Name;
  SysTaskType Type;
  std::string UserID;
  int32_t Times = 0;
  int32_t Status = 0;
  int32_t Progress = 0;
  std::shared_ptr<ModifyBackupDirInfo> Content;  // not stored; JSON null when none
  model::Error Error;                            // not stored; JSON null when none
  int64_t StartAt = 0;
  int64_t EndAt = 0;

  static const db::Table<SystemTask>& Schema();
};

// ---- Backup database ----

// Key and value of the backup database itself; the key in use is "VERSION".
struct DBConfig : StoredRecord<DBConfig> {
  int64_t ID = 0;
  std::string Key;
  std::string Value;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;

  static const db::Table<DBConfig>& Schema();
};

// A client device's description.
struct DeviceDescription {
  std::string ClientKind;  // the client column: "android", "ios", "pc", ...
  std::string ClientName;
  std::string DisplayName;
  int32_t DspNameIndex = 0;
};

// A client's folder under the backup root, with its counters.
struct ClientFolder {
  std::string Dir;
  std::string Name;
  int64_t Size = 0;
  int64_t Files = 0;
  int64_t Dirs = 0;
  int8_t IsDelete = 0;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;
};

// One client device, whoever backs it up.
struct Client : StoredRecord<Client>, DeviceDescription {
  int64_t ID = 0;
  std::string UUID;
  std::string CreatorID;
  int8_t AllDelete = 0;

  static const db::Table<Client>& Schema();
  const std::string& UniqueDisplayName() const { return DisplayName; }
};

// One user's backup of one client device; its folder is <root>\backup\<Name>.
struct BackupClient : StoredRecord<BackupClient>, ClientFolder {
  int64_t ID = 0;
  std::string UserID;
  std::string UUID;

  static const db::Table<BackupClient>& Schema();
  // "<backup root>\backup\<Name>" and "backup\<Name>", virtual; backup_root in its stored form.
  std::string AbsPath(std::string_view backup_root) const;
  std::string RelPath() const;
};

// The version-1 layout of "tb_backup_clients", read only by the upgrade.
struct OldBackupClient : DeviceDescription, ClientFolder {
  int64_t ID = 0;
  std::string UserID;
  std::string UUID;

  static const db::Table<OldBackupClient>& Schema();
  static const std::string& TableName() { return Schema().name(); }
};

// One client device's safebox; its folder is <root>\safebox\<Name>.
struct SafeboxClient : StoredRecord<SafeboxClient>, ClientFolder {
  int64_t ID = 0;
  std::string UserID;
  std::string UUID;
  std::string Meyue;  // the wrapped safebox key: never in JSON, logs or answers

  static const db::Table<SafeboxClient>& Schema();
  std::string AbsPath(std::string_view backup_root) const;
  std::string RelPath() const;
};

// One indexed file of the backup or safebox area; Path is relative to the backup root.
struct File : StoredRecord<File> {
  int64_t ID = 0;
  std::string UserID;
  std::string UUID;
  std::string Client;
  std::string Path;
  std::string Dir;
  std::string Name;
  std::string GBKName;
  std::string Type;
  int64_t Size = 0;
  int8_t Hidden = 0;
  std::string MD5;
  int64_t Duration = 0;
  int64_t CreateTime = 0;
  int64_t ModTime = 0;
  int64_t UploadTime = 0;
  int64_t ShootTime = 0;
  int8_t Star = 0;
  std::string SrcDir;
  std::string AlbumName;
  std::string GBKAlbum;
  std::string Artist;
  std::string GBKArtist;
  int8_t FileArea = 0;
  int8_t UserDelete = 0;  // not stored
  int8_t FileDelete = 0;  // not stored

  static const db::Table<File>& Schema();
  bool IsHidden() const { return Hidden == 1; }
};

// One row of the file operation history.
struct FileOperation : StoredRecord<FileOperation> {
  int64_t ID = 0;
  std::string UserID;
  std::string UUID;
  int64_t FileID = 0;
  std::string FileType;
  std::string Action;
  std::string Tag;
  std::string Client;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;

  static const db::Table<FileOperation>& Schema();
};

// One resumable upload.
struct FileUpload : StoredRecord<FileUpload> {
  int64_t ID = 0;
  std::string PID;
  std::string UUID;
  std::string UserID;
  std::string Name;
  int64_t Size = 0;
  int64_t Length = 0;
  std::string Dir;
  std::string Compress;
  std::string Overwrite;
  std::string TmpName;
  std::string TmpPath;
  std::string AbsDir;
  int32_t FileArea = 0;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;
  int64_t EndAt = 0;
  std::string ParamJSON;
  std::map<std::string, std::string> Params;  // not stored
  std::string Action;
  std::string Client;

  static const db::Table<FileUpload>& Schema();
};

// ---- Joined and outside records ----

// A backup and the Client of the same uuid, side by side.
struct BackupClientInfo : BackupClient, model::Client {
  using BackupClient::AbsPath;
  using BackupClient::RelPath;
  using model::Client::UniqueDisplayName;
  // uid, uuid, name, udelete, create_at, update_at, client, client_name, display_name.
  nlohmann::ordered_json ToJSON() const;
  std::string String() const;
};

// A safebox and its Client; the same JSON keys as BackupClientInfo.
struct SafeboxClientInfo : SafeboxClient, model::Client {
  using model::Client::UniqueDisplayName;
  using SafeboxClient::AbsPath;
  using SafeboxClient::RelPath;
  nlohmann::ordered_json ToJSON() const;
  std::string String() const;
};

// A client's safebox as the cloud keeps it. Salt, Psd and Key are secrets.
struct SrvClientSafebox {
  std::string UUID;
  std::string SN;
  std::string UserID;
  std::string Salt;
  std::string Key;  // never in JSON
  std::string Psd;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;

  // From the cloud's JSON (uuid, sn, uid, salt, psd, create_at, update_at); missing keys stay "".
  static SrvClientSafebox FromJSON(const nlohmann::json& j);
  // For log lines: uuid, sn, uid, create_at and update_at only; "{}" when it cannot be written.
  std::string String() const;
};

}  // namespace model

#endif  // SERVER_MODEL_RECORDS_H_

// The process-wide records that start-up fills (build, device, folders, log), the backup root,
// the paths of the two databases and the creation of the folders and empty database files.
//
// Start-up sets the records before any request is served; afterwards they are only read, except
// the build version, the backup root and the backup database folder, which live under the
// package lock (Mutex()) together with the cloud server record. Getters return copies.
//
// Paths: the folder records and DBPath hold disk paths. The backup root keeps its stored form,
// the virtual one: backslashes and one trailing "\" ("\srv\b\" is the disk folder /srv/b).
#ifndef SERVER_CONF_CONF_H_
#define SERVER_CONF_CONF_H_

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "server/base/data_paths.h"
#include "server/base/error.h"

namespace conf {

inline constexpr char kBrand[] = "Varnek";
inline constexpr char kVersion[] = "1.0.0.5";
inline constexpr char kBuildTime[] = "2021-01-29";

inline constexpr char kConfigDBName[] = "pellory_varnek_v1.db";
inline constexpr char kBackupDBName[] = "varnek_backup_v1.db";
// The one database name DBPath treats as the backup database; any other is the configuration's.
inline constexpr char kBackupDB[] = "db_backup";
inline constexpr char kConfigDB[] = "db_config";
// Key of the Config row holding the backup root.
inline constexpr char kBackupRootKey[] = "backup_root_dir";

struct Build {
  std::string Brand;    // "brand"
  std::string Product;  // "product"
  std::string Model;    // "model"
  std::string Version;  // "version"
  int32_t VerNO = 0;    // "verno"
  std::string Time;     // "time"

  nlohmann::ordered_json ToJSON() const;
};

// A copy of *b; nullptr gives an empty record.
Build Copy(const Build* b);

struct Device {
  std::string SN;   // "sn"
  std::string Mac;  // "mac"

  nlohmann::ordered_json ToJSON() const;
};

// The folder record.
struct CacheConf {
  std::string Workdir;      // "workdir"
  std::string ConfigDBDir;  // "config_db_dir": <work>/db
  std::string BackupDBDir;  // "backup_db_dir": "" until a backup root is known
  std::string AvatarDir;    // "avatar_dir": <work>/avatar

  nlohmann::ordered_json ToJSON() const;
};

struct LogConf {
  std::string Dir;          // "dir": <work>/log
  bool EnableHttp = false;  // "http": one log line per HTTP request

  nlohmann::ordered_json ToJSON() const;
};

// The records as start-up fills them for a work folder.
CacheConf MakeCacheConf(const std::string& workdir);
LogConf MakeLogConf(const std::string& workdir);

// The package lock over the cloud server record, the build version, the backup root and the
// backup database folder. The accessors below take it themselves; hold it only inside conf.
std::mutex& Mutex();

void SetBuild(const Build& b);
Build GetBuild();
void SetBuildVersion(const std::string& version);
void SetDevice(const Device& d);
Device GetDevice();
void SetCacheConf(const CacheConf& c);
CacheConf GetCacheConf();
void SetLogConf(const LogConf& l);
LogConf GetLogConf();
// GetLogConf().EnableHttp, without the lock and the copy: it is asked on every request.
bool HttpLogEnabled();

// The backup root in its stored form; "" when none is set.
std::string BackupRoot();
// Sets the root; a non-empty root gets one trailing "\" when it has none.
void SetBackupRoot(const std::string& root);

// "db_backup": the backup database file, "" while the backup database folder is empty. Any
// other name: the configuration database file.
std::string DBPath(std::string_view name);

// The backup root and both database files as they stand now, for the model's calls.
model::DataPaths CurrentPaths();

// True when the path's status can be read.
bool IsExist(const std::string& path);

// Creates, each only when missing: the work folder (0750), the configuration database folder
// (0700), an empty configuration database (0600), the avatar and log folders (0750). Returns the
// first failure; an existing database path that is not a regular file (a symlink) is refused.
model::Error InitCacheDir();

// Loads the backup root from the configuration database and prepares the backup database
// folder. No stored root is success. A stored root that is not absolute, or that the path pair
// refuses, is an error naming "backup_root_dir".
model::Error InitBackupDir();

// For the current backup root: sets the backup database folder to <root>/db, creates it (0700)
// with an empty database (0600) and logs "Init backup db file success: <path>". No root: nothing.
model::Error initBackupDBDir();

// Forgets the backup root (the backup database folder keeps its value), removes the avatar folder
// with everything in it (symlinks removed, never followed) and runs InitCacheDir.
model::Error Clean();

}  // namespace conf

#endif  // SERVER_CONF_CONF_H_

/*
 * Keeps the process-wide settings in one State behind one mutex and turns them into folders and
 * empty database files on disk. Start-up has to set the folder and log records before
 * InitCacheDir, which in turn creates the configuration database that InitBackupDir opens.
 * InitBackupDir checks the stored root, publishes it and leaves initBackupDBDir to derive the
 * backup folder from it. The mutex is not recursive, so functions needing several records call the
 * getters one after another without holding it.
 */
#include "server/conf/conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/files/files.h"
#include "server/conf/config.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace conf {
namespace {

constexpr mode_t kDirMode = 0750;
constexpr mode_t kDBDirMode = 0700;
constexpr mode_t kDBFileMode = 0600;

// Each access to these fields happens with Mutex() held; state() itself takes no lock.
struct State {
  Build build;
  Device device;
  CacheConf cache;
  LogConf log;
  std::string backup_root;
};

// Built on the first call, so even a caller running during static initialization finds it
// constructed.
State& state() {
  static State s;
  return s;
}

// Takes the error number as an argument because MakeDirs gets its own as a return value, not
// through errno.
model::Error ErrnoError(const std::string& what, const std::string& path, int err) {
  return model::Error::Plain(what + " " + path + ": " + std::strerror(err));
}

// Creates the folder and its missing parents; the parents get the usual folder mode, the folder
// itself `mode`. An existing folder is left as it is.
model::Error MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return model::Error::Plain("mkdir: empty path");
  std::string failed;
  // An errno failure is reported with the path the helper puts in `failed`, which need not be
  // `path`.
  const int err = common::files::MakeDirs(path, {.mode = mode, .parent_mode = kDirMode}, &failed);
  if (err == common::files::kNotAFolder) {
    return model::Error::Plain("mkdir " + path + ": not a directory");
  }
  return err == 0 ? model::Error() : ErrnoError("mkdir", failed, err);
}

// Creates an empty database file unless one exists. Never follows a symlink: one in its place
// is refused rather than letting SQLite write through it later.
model::Error MakeEmptyFile(const std::string& path) {
  // O_EXCL makes the existence test and the creation one step. With O_CREAT it also fails with
  // EEXIST on a symlink, even a dangling one, so links reach the lstat check below.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDBFileMode);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  if (errno != EEXIST) return ErrnoError("create", path, errno);
  struct stat st;
  // lstat describes the link itself; stat would describe its target and let a link to a regular
  // file pass.
  if (lstat(path.c_str(), &st) != 0) return ErrnoError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return model::Error::Plain("create " + path + ": not a regular file");
  return {};
}

// The disk folder of a stored backup root; the root must be absolute and acceptable to the path
// pair (no drive letter, no "\\host").
model::Error BackupRootDisk(const std::string& root, std::string* disk) {
  // "D:\Backup\" stops here because it starts with "D", while "\\host\share\" passes this test and
  // is left for to_disk to refuse.
  if (root.empty() || (root[0] != '\\' && root[0] != '/')) {
    return model::Error::Plain(std::string("Invalid ") + kBackupRootKey +
                               ": not an absolute path: " + root);
  }
  std::string out;
  if (model::Error err = utils::to_disk(root, &out)) {
    return model::Error::Plain(std::string("Invalid ") + kBackupRootKey + ": " + err.msg());
  }
  *disk = out;
  return {};
}

}  // namespace

nlohmann::ordered_json Build::ToJSON() const {
  return {{"brand", Brand},     {"product", Product}, {"model", Model},
          {"version", Version}, {"verno", VerNO},     {"time", Time}};
}

Build Copy(const Build* b) { return b ? *b : Build(); }

nlohmann::ordered_json Device::ToJSON() const { return {{"sn", SN}, {"mac", Mac}}; }

nlohmann::ordered_json CacheConf::ToJSON() const {
  return {{"workdir", Workdir},
          {"config_db_dir", ConfigDBDir},
          {"backup_db_dir", BackupDBDir},
          {"avatar_dir", AvatarDir}};
}

nlohmann::ordered_json LogConf::ToJSON() const { return {{"dir", Dir}, {"http", EnableHttp}}; }

// The backup folder starts empty, which DBPath answers with an empty path until initBackupDBDir
// fills it in.
CacheConf MakeCacheConf(const std::string& workdir) {
  return {workdir, utils::JoinPath(workdir, "db"), "", utils::JoinPath(workdir, "avatar")};
}

LogConf MakeLogConf(const std::string& workdir) { return {utils::JoinPath(workdir, "log"), true}; }

std::mutex& Mutex() {
  static std::mutex mu;
  return mu;
}

void SetBuild(const Build& b) {
  std::lock_guard lock(Mutex());
  state().build = b;
}

Build GetBuild() {
  std::lock_guard lock(Mutex());
  return state().build;
}

// Changes the one field under a single lock; GetBuild followed by SetBuild could overwrite another
// thread's change to the rest.
void SetBuildVersion(const std::string& version) {
  std::lock_guard lock(Mutex());
  state().build.Version = version;
}

void SetDevice(const Device& d) {
  std::lock_guard lock(Mutex());
  state().device = d;
}

Device GetDevice() {
  std::lock_guard lock(Mutex());
  return state().device;
}

void SetCacheConf(const CacheConf& c) {
  std::lock_guard lock(Mutex());
  state().cache = c;
}

CacheConf GetCacheConf() {
  std::lock_guard lock(Mutex());
  return state().cache;
}

namespace {
// state().log.EnableHttp, stored with it under the lock.
std::atomic<bool> http_log_enabled{LogConf{}.EnableHttp};
}  // namespace

void SetLogConf(const LogConf& l) {
  std::lock_guard lock(Mutex());
  state().log = l;
  // Stored while the lock is held, so two concurrent calls cannot leave the flag of one beside the
  // record of the other. Relaxed order is enough because the flag announces no other data.
  http_log_enabled.store(l.EnableHttp, std::memory_order_relaxed);
}

bool HttpLogEnabled() { return http_log_enabled.load(std::memory_order_relaxed); }

LogConf GetLogConf() {
  std::lock_guard lock(Mutex());
  return state().log;
}

std::string BackupRoot() {
  std::lock_guard lock(Mutex());
  return state().backup_root;
}

void SetBackupRoot(const std::string& root) {
  std::string r = root;
  // "\srv\b" becomes "\srv\b\"; an empty root stays empty, since that means no root.
  if (!r.empty() && r.back() != '\\') r += '\\';
  std::lock_guard lock(Mutex());
  state().backup_root = r;
}

std::string DBPath(std::string_view name) {
  CacheConf c = GetCacheConf();
  if (name == kBackupDB)
    return c.BackupDBDir.empty() ? "" : utils::JoinPath(c.BackupDBDir, kBackupDBName);
  return utils::JoinPath(c.ConfigDBDir, kConfigDBName);
}

model::DataPaths CurrentPaths() { return {BackupRoot(), DBPath(kConfigDB), DBPath(kBackupDB)}; }

bool IsExist(const std::string& path) { return utils::IsExist(path); }

model::Error InitCacheDir() {
  CacheConf c = GetCacheConf();
  if (auto err = MakeDirs(c.Workdir, kDirMode)) return err;
  // The folder must come before the database file, because open creates no missing folders.
  if (auto err = MakeDirs(c.ConfigDBDir, kDBDirMode)) return err;
  if (auto err = MakeEmptyFile(DBPath(kConfigDB))) return err;
  if (auto err = MakeDirs(c.AvatarDir, kDirMode)) return err;
  return MakeDirs(GetLogConf().Dir, kDirMode);
}

model::Error initBackupDBDir() {
  std::string root = BackupRoot();
  if (root.empty()) return {};
  std::string disk;
  if (auto err = BackupRootDisk(root, &disk)) return err;
  std::string dir = utils::JoinPath(disk, "db");
  {
    // DBPath below reads the folder back from the record, so it is stored first. The block
    // releases the lock before that call, which takes the same mutex again.
    std::lock_guard lock(Mutex());
    state().cache.BackupDBDir = dir;
  }
  if (auto err = MakeDirs(dir, kDBDirMode)) return err;
  std::string path = DBPath(kBackupDB);
  if (auto err = MakeEmptyFile(path)) return err;
  logger::Info("Init backup db file success:", path);
  return {};
}

model::Error InitBackupDir() {
  db::Database handle;
  if (auto err = db::OpenSQLite(DBPath(kConfigDB), &handle)) return err;
  Config row;
  model::Error err = db::First(handle.DB(), db::Query("`key` = ?", {kBackupRootKey}), &row);
  // A missing row is tested before the general error, as it only means that no root was ever
  // stored.
  if (err.Is(db::RecordNotFound())) return {};
  if (err) return err;
  std::string disk;
  // Checked before SetBackupRoot, so a bad stored value leaves the current root unchanged.
  if (auto bad = BackupRootDisk(row.Value, &disk)) return bad;
  SetBackupRoot(row.Value);
  return initBackupDBDir();
}

model::Error Clean() {
  SetBackupRoot("");
  std::error_code ec;
  // remove_all unlinks symlinks it meets instead of descending into their targets.
  std::filesystem::remove_all(GetCacheConf().AvatarDir, ec);
  // A missing avatar folder is no error for remove_all, so Clean also works before the first
  // InitCacheDir. The configuration database is not deleted.
  if (ec) return model::Error::Plain("remove " + GetCacheConf().AvatarDir + ": " + ec.message());
  return InitCacheDir();
}

}  // namespace conf

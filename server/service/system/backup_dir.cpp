// Listing and deleting the server's folders under a backup root, shared by the move and the wipe.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/service/system/disk.h"
#include "server/service/system/internal.h"
#include "server/utils/utils.h"

namespace service::system {

namespace {

// A stored folder name that would leave its area, or name it whole, never reaches the disk.
bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set of slash, backslash and NUL; without it the set
  // would end after the backslash. A NUL inside a name would cut the path short at c_str().
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Appends root + area + Name for each row of R with an acceptable name. A bad name is logged and
// skipped, so one odd row does not stop the listing, while a failed query does.
template <class R>
model::Error AppendRows(db::Database& handle, const std::string& root, const char* area,
                        std::vector<std::string>* dirs) {
  std::vector<R> rows;
  if (db::Find(handle.DB(), db::Query(), &rows)) {
    return model::NewError(model::kCodeDBQuery, model::kMsgQueryDB);
  }
  for (const R& r : rows) {
    if (!SafeName(r.Name)) {
      logger::Error("[SysService]", "Skip backup sub dir with invalid name:", area, r.Name);
      continue;
    }
    dirs->push_back(root + area + r.Name);
  }
  return {};
}

}  // namespace

namespace disk {

// Closing slashes are cut because lstat on a link's path with a slash at the end would follow the
// link. "/a/b/" becomes "/a/b"; the size check keeps "/" whole.
std::string ToDisk(const std::string& virtual_path) {
  std::string out;
  if (utils::to_disk(virtual_path, &out)) return "";
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool IsBusy(int err) { return err == EBUSY || err == ETXTBSY; }

int ListDir(const std::string& path, std::vector<std::string>* names) {
  // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since RemoveTree's
  // lstat.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // fdopendir owns fd only when it succeeds, so fd is closed here, with errno saved first
    // because close may change it.
    int err = errno;
    ::close(fd);
    return -err;
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is zeroed before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names->push_back(std::move(n));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err) return -err;
  std::sort(names->begin(), names->end());
  return 0;
}

// Works depth first, since rmdir needs an empty folder. lstat describes a link itself, so a link
// is unlinked and its target stays. The first failure ends the walk with the remaining entries in
// place, and the call that met it sets *failed.
int RemoveTree(FileSystem& fs, const std::string& path, std::string* failed) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    *failed = path;
    return -errno;
  }
  if (!S_ISDIR(st.st_mode)) {
    int rc = fs.Unlink(path);
    if (rc < 0 && rc != -ENOENT) *failed = path;
    return rc == -ENOENT ? 0 : rc;
  }
  std::vector<std::string> names;
  if (int rc = ListDir(path, &names); rc < 0) {
    *failed = path;
    return rc;
  }
  for (const auto& n : names) {
    if (int rc = RemoveTree(fs, Join(path, n), failed); rc < 0) return rc;
  }
  int rc = fs.RemoveDir(path);
  if (rc < 0 && rc != -ENOENT) *failed = path;
  return rc == -ENOENT ? 0 : rc;
}

int RemoveIfEmpty(FileSystem& fs, const std::string& path) {
  int rc = fs.RemoveDir(path);
  // A folder with content may be reported as ENOTEMPTY or EEXIST, so both count as "stays";
  // ENOTDIR leaves a non-folder alone.
  if (rc == -ENOENT || rc == -ENOTEMPTY || rc == -EEXIST || rc == -ENOTDIR) return 0;
  return rc;
}

}  // namespace disk

model::Error listBackupSubDirs(const std::string& root, std::vector<std::string>* dirs) {
  dirs->clear();
  std::string r = model::FormatDirPath(root);
  std::string disk_root = disk::ToDisk(r);
  struct stat st;
  if (disk_root.empty() || ::lstat(disk_root.c_str(), &st) != 0) return model::ErrFileNotFound();
  std::string path = conf::DBPath(conf::kBackupDB);
  db::Database handle;
  if (path.empty() || db::OpenSQLite(path, &handle)) {
    return model::NewError(model::kCodeDBOpen, model::kMsgOpenDB);
  }
  if (auto err = AppendRows<model::BackupClient>(handle, r, "backup\\", dirs)) return err;
  if (auto err = AppendRows<model::SafeboxClient>(handle, r, "safebox\\", dirs)) return err;
  // Added without a look at the disk; RemoveTree takes a missing path as success.
  for (const char* name : {"thumb\\", "uploadcache", "db"}) dirs->push_back(r + name);
  return {};
}

model::Error SystemTasks::removeBackupDir(const std::string& path, std::string* failed) {
  std::string failed_disk;
  int rc = disk::RemoveTree(Files(), disk::ToDisk(path), &failed_disk);
  if (rc == 0) return {};
  std::string text = internal::ErrnoText("remove", failed_disk, -rc);
  logger::Error("[SysService]", "Delete src dir [", path, "] error:", text);
  if (failed) *failed = failed_disk.empty() ? "" : internal::Virtual(failed_disk);
  // A busy file gets its own error, so callers can tell it from other failures, which carry the
  // errno text.
  if (disk::IsBusy(-rc)) return model::ErrFileInUse();
  return model::NewError(model::kCodeFailed, text);
}

namespace internal {

model::Error RemoveEmptyRootDirs(FileSystem& fs, const std::string& root, std::string* failed) {
  // The root comes last, since it can only be empty once the two areas in it are gone.
  for (const std::string& p : {root + "backup\\", root + "safebox\\", root}) {
    std::string path = disk::ToDisk(p);
    int rc = disk::RemoveIfEmpty(fs, path);
    // A root that is a mount point cannot go, but it is empty now: nothing of ours is left.
    if (rc == -EBUSY && p == root) rc = 0;
    if (rc < 0) {
      std::string text = ErrnoText("remove", path, -rc);
      logger::Error("[SysService]", "Delete src dir [", p, "] error:", text);
      *failed = p;
      return disk::IsBusy(-rc) ? model::ErrFileInUse() : model::NewError(model::kCodeFailed, text);
    }
  }
  return {};
}

}  // namespace internal

}  // namespace service::system

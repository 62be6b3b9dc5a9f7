// Facts about files and folders. Walks never follow symlinks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

model::Error SysError(const char* op, const std::string& path) {
  return model::Error::Plain(std::string(op) + " " + path + ": " + std::strerror(errno));
}

// Opens a folder for reading without following a symlink in its last component.
DIR* OpenDir(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) close(fd);
  return dir;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool IsExist(const std::string& path) {
  // lstat: a dangling symlink is a name that exists, and creating over it would follow it.
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || errno == EEXIST;
}

model::Error HiddenFile(const std::string& /*path*/) { return {}; }

model::Error GetDiskSpace(const std::string& path, uint64_t* total, uint64_t* avail,
                          uint64_t* free) {
  if (path.empty() || path[0] != '/') return model::Error::Plain("Invalid dir path");
  // A folder about to be made is asked about through its nearest existing ancestor.
  std::string probe = path;
  struct statvfs vfs;
  while (statvfs(probe.c_str(), &vfs) != 0) {
    const size_t last = probe.find_last_not_of('/');
    if ((errno != ENOENT && errno != ENOTDIR) || last == std::string::npos) {
      return SysError("statvfs", probe);
    }
    probe.resize(last + 1);
    const size_t slash = probe.rfind('/');  // found: the path is absolute
    probe.resize(slash == 0 ? 1 : slash);
  }
  *total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  *avail = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  return {};
}

bool HasRoomFor(const std::string& folder, uint64_t bytes) {
  uint64_t total = 0, avail = 0, free = 0;
  return !GetDiskSpace(folder, &total, &avail, &free).ok() || avail >= bytes;
}

bool IsEmptyDir(const std::string& path) {
  DIR* dir = OpenDir(path);
  if (!dir) return true;  // unreadable counts as empty, as the walk reports only its failure
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    if (!IsDotOrDotDot(entry->d_name)) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

model::Error StatisticFile(const std::string& path, int64_t* files, int64_t* folders,
                           int64_t* bytes, bool skip_parts) {
  *files = *folders = *bytes = 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return SysError("lstat", path);
  if (!S_ISDIR(st.st_mode)) {
    *files = 1;
    *bytes = st.st_size;
    return {};
  }
  // An explicit stack: deep trees must not exhaust the call stack or descriptors.
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    const std::string dir_path = std::move(pending.back());
    pending.pop_back();
    DIR* dir = OpenDir(dir_path);
    if (!dir) continue;  // counted already, but cannot be entered
    const int dfd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (IsDotOrDotDot(entry->d_name)) continue;
      if (fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (skip_parts && IsPartFileName(entry->d_name) && PartJournal::Holds(st)) continue;
      if (S_ISDIR(st.st_mode)) {
        ++*folders;
        pending.push_back(dir_path + "/" + entry->d_name);
      } else {
        ++*files;
        *bytes += st.st_size;
      }
    }
    closedir(dir);
  }
  return {};
}

std::string FormatFileSize(int64_t size) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  if (size >= 1024) {
    while (unit < 5 && size >= (int64_t{1} << (10 * (unit + 1)))) ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f%s",
                static_cast<double>(size) / static_cast<double>(int64_t{1} << (10 * unit)),
                kUnits[unit]);
  return buf;
}

}  // namespace utils

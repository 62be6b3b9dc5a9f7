/*
 * Deletes a file or a whole folder tree, and keeps a list of what would not go so that a later run
 * can finish the job. DeleteDirectory hands a folder to DeleteContent, which empties it from the
 * deepest level up, working relative to open directory descriptors. What stays behind goes through
 * DeleteAtNextStart into a text file with one path per line. RunPendingDeletes takes that file
 * over and tries each path once.
 */
#include "updater/delete_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>
#include <sstream>
#include <vector>

#include "updater/log.h"
#include "updater/utils.h"

namespace updater {

namespace {

constexpr char kPendingList[] = "skelder.pending-delete";

// The temporary folder as first seen in the process: where files in use are moved to.
const std::string& AsideDir() {
  // Never freed, so the reference stays valid even while other statics are destroyed at exit.
  static const std::string* dir = new std::string(GetTempDir());
  return *dir;
}

int RandomSuffix() {
  std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
  return std::uniform_int_distribution<int>(0, 9999)(generator);
}

// Path and newline go out in one O_APPEND write, so entries from several processes are added at
// the end instead of overwriting each other.
void AppendLine(const std::string& file, const std::string& line) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    SKELDER_LOG(kLogError, "cannot list %s for deletion", line.c_str());
  }
  close(fd);
}

// Everything inside the folder open at `dir_fd`, whose path is `dir` (ending with "/").
void DeleteContent(int dir_fd, const std::string& dir) {
  // On success the stream owns dir_fd and closedir closes it, so the descriptor stays usable for
  // the calls below; only the failure path closes it by hand.
  DIR* d = fdopendir(dir_fd);
  if (d == nullptr) {
    close(dir_fd);
    return;
  }
  // Names are collected first because deleting entries during a readdir walk leaves it unspecified
  // what the walk returns.
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = dir + name;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) DeleteContent(sub, path + "/");
      // Tried even when the folder could not be opened, since an empty one can still be removed.
      // The recursion has already listed the inner folders, so they stand before their parent in
      // the list, the order in which rmdir can succeed.
      if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) DeleteAtNextStart(path);
      continue;
    }
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) continue;
    if (AsideDir().empty()) continue;
    const std::string aside = AsideDir() + name + std::to_string(RandomSuffix());
    // A rename works only within one filesystem. When it fails the file stays, so its folder
    // cannot be removed and is listed instead.
    if (renameat(dir_fd, name.c_str(), AT_FDCWD, aside.c_str()) == 0) DeleteAtNextStart(aside);
  }
  closedir(d);
}

}  // namespace

std::string PendingDeleteListPath() {
  const std::string dir = GetTempDir();
  return dir.empty() ? "" : dir + kPendingList;
}

void DeleteAtNextStart(const std::string& path) {
  const std::string list = PendingDeleteListPath();
  // A path with a line break would be read back as two entries, so it is not listed.
  if (!list.empty() && path.find('\n') == std::string::npos) AppendLine(list, path);
}

void RunPendingDeletes() {
  const std::string list = PendingDeleteListPath();
  if (list.empty()) return;
  // Taken over by rename, so that entries another process adds meanwhile wait for the next run.
  const std::string taken = list + "." + std::to_string(getpid());
  if (rename(list.c_str(), taken.c_str()) != 0) return;
  std::istringstream lines(ReadFileBytes(taken));
  unlink(taken.c_str());
  std::string path;
  while (std::getline(lines, path)) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
}

bool DeleteDirectory(const std::string& path) {
  AsideDir();
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    std::string dir = path;
    // The path has at least one character here: lstat fails with ENOENT on an empty one.
    if (dir.back() != '/') dir += '/';
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) DeleteContent(fd, dir);
    if (rmdir(dir.c_str()) == 0) return true;
    DeleteAtNextStart(dir);
    return false;
  }
  if (unlink(path.c_str()) == 0) return true;
  // The new name is in the same folder, so no filesystem border is crossed. The result is true
  // because the path itself is free again, though the content remains until the list is run.
  const std::string aside = path + ".delete";
  if (rename(path.c_str(), aside.c_str()) == 0) {
    DeleteAtNextStart(aside);
    return true;
  }
  return false;
}

}  // namespace updater

#include "server/api/file/disk_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "server/model/file_type.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

namespace fs = std::filesystem;

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The one name of `names` that lower-cases as `name` does; "" for none or several.
std::string OneFolded(const std::vector<std::string>& names, const std::string& name) {
  const std::string folded = model::LowerText(name);
  std::string found;
  for (const std::string& n : names) {
    if (model::LowerText(n) != folded) continue;
    if (!found.empty()) return "";
    found = n;
  }
  return found;
}

// The name under which the folder lists the entry that `name` finds in it.
std::string ListedName(const std::string& folder, const std::string& name) {
  std::string other = model::UpperText(name);
  if (other == name) other = model::LowerText(name);
  if (other == name) return name;  // no letter that has a case
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return name;
  struct stat found {};
  struct stat st {};
  // Where the other case finds nothing, the folder tells cases apart: the name is its own.
  if (fstatat(dir, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
    close(dir);
    return name;
  }
  DIR* d = fdopendir(dir);
  if (d == nullptr) {
    close(dir);
    return name;
  }
  std::vector<std::string> same, all;
  while (const dirent* e = readdir(d)) {
    const std::string listed = e->d_name;
    if (listed == name) {
      closedir(d);
      return name;
    }
    if (listed == "." || listed == "..") continue;
    all.push_back(listed);
    if (e->d_ino == found.st_ino && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(st, found)) {
      same.push_back(listed);
    }
  }
  closedir(d);
  if (same.size() == 1) return same.front();
  // Several: hard links of one file; none: the inode numbers follow the name looked up.
  const std::string folded = OneFolded(same.empty() ? all : same, name);
  return folded.empty() ? name : folded;
}

// The nearest existing folder at or above `folder`.
fs::path ExistingFolder(fs::path folder) {
  std::error_code ec;
  while (!fs::is_directory(folder, ec) && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  return folder;
}

}  // namespace

std::string ListedPath(const std::string& resolved) {
  const fs::path path(resolved);
  fs::path out = path.root_path();
  for (const fs::path& element : path.relative_path()) {
    out /= ListedName(out.string(), element.string());
  }
  return out.string();
}

std::vector<bool> NamesTakenEarlier(const std::string& folder,
                                    const std::vector<std::string>& names) {
  std::vector<bool> taken(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i && !taken[i]; ++j) taken[i] = names[j] == names[i];
  }
  // A part name: listings never show it.
  const fs::path scratch = ExistingFolder(folder) / utils::PartFileName();
  if (mkdir(scratch.c_str(), 0700) != 0) return taken;
  const int dir = open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<std::string> made;
  for (size_t i = 0; dir >= 0 && i < names.size(); ++i) {
    if (taken[i]) continue;
    const int fd =
        openat(dir, names[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      made.push_back(names[i]);
    } else if (errno == EEXIST) {
      taken[i] = true;
    }
  }
  for (const std::string& name : made) unlinkat(dir, name.c_str(), 0);
  if (dir >= 0) close(dir);
  rmdir(scratch.c_str());
  return taken;
}

}  // namespace api::file

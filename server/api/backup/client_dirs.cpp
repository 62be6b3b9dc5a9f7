#include "server/api/backup/client_dirs.h"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

#include "server/conf/conf.h"
#include "server/model/file_area.h"
#include "server/utils/utils.h"

namespace api::backup {

bool IsClientFolderName(std::string_view name) { return model::IsFolderName(name); }

ClientDirs DirsOf(const std::string& uuid) {
  const std::string root = conf::BackupRoot();
  if (root.empty()) return {};
  return {model::PathJoin({root, "backup", uuid}), model::PathJoin({root, "safebox", uuid}),
          model::PathJoin({root, "thumb", "backup", uuid}),
          model::PathJoin({root, "thumb", "safebox", uuid})};
}

std::string BackupAreaDir() {
  const std::string root = conf::BackupRoot();
  return root.empty() ? "" : model::PathJoin({root, "backup"});
}

std::string SafeboxAreaDir() {
  const std::string root = conf::BackupRoot();
  return root.empty() ? "" : model::PathJoin({root, "safebox"});
}

model::Error MakeDirAll(const std::string& virtual_path) {
  std::string disk;
  if (virtual_path.empty()) return model::Error::Plain("mkdir: empty path");
  if (model::Error err = utils::to_disk(virtual_path, &disk)) return err;
  if (disk.empty() || disk[0] != '/')
    return model::Error::Plain("mkdir " + disk + ": not absolute");
  for (size_t i = 1; i <= disk.size(); ++i) {
    if (i < disk.size() && disk[i] != '/') continue;
    const std::string part = disk.substr(0, i);
    if (mkdir(part.c_str(), 0750) != 0 && errno != EEXIST) {
      return model::Error::Plain("mkdir " + part + ": " + std::generic_category().message(errno));
    }
  }
  struct stat st;
  if (stat(disk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return model::Error::Plain("mkdir " + disk + ": not a directory");
  }
  return {};
}

}  // namespace api::backup

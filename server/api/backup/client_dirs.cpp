/*
 * Turns a device uuid into its folders below the backup root and creates folders on disk. Paths
 * are built in virtual form and translated to a disk path only in MakeDirAll. An unset root
 * travels through as empty strings, which MakeDirAll then refuses.
 */
#include "server/api/backup/client_dirs.h"

#include <errno.h>
#include <sys/stat.h>

#include <system_error>

#include "common/files/files.h"
#include "server/conf/conf.h"
#include "server/model/file_area.h"
#include "server/utils/utils.h"

namespace api::backup {

bool IsClientFolderName(std::string_view name) { return model::IsFolderName(name); }

ClientDirs DirsOf(const std::string& uuid) {
  const std::string root = conf::BackupRoot();
  // Without this return the joins would yield paths that lack a root but are not empty, and the
  // empty-path check in MakeDirAll would miss them.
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
  // A relative result would be created below the process's working directory, so it is refused.
  if (disk.empty() || disk[0] != '/')
    return model::Error::Plain("mkdir " + disk + ": not absolute");
  std::string failed;
  const int err = common::files::MakeDirs(disk, {}, &failed);
  // Tested before the general case because this result has its own wording and is not looked up as
  // a system error number.
  if (err == common::files::kNotAFolder) {
    return model::Error::Plain("mkdir " + disk + ": not a directory");
  }
  if (err != 0) {
    return model::Error::Plain("mkdir " + failed + ": " + std::generic_category().message(err));
  }
  return {};
}

}  // namespace api::backup

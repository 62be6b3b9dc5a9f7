// A client device's folders under the backup root, and the test a device uuid must pass before
// it names any of them.
#ifndef SERVER_API_BACKUP_CLIENT_DIRS_H_
#define SERVER_API_BACKUP_CLIENT_DIRS_H_

#include <string>
#include <string_view>

#include "server/base/error.h"

namespace api::backup {

// True for a plain folder name: not empty, not "." or "..", no "\", "/" or ":", no control
// character, valid UTF-8. A uuid failing it names no device.
bool IsClientFolderName(std::string_view name);

// The absolute virtual folders of one device; all empty while no backup root is set.
struct ClientDirs {
  std::string Backup;        // <root>\backup\<uuid>
  std::string Safebox;       // <root>\safebox\<uuid>
  std::string BackupThumb;   // <root>\thumb\backup\<uuid>
  std::string SafeboxThumb;  // <root>\thumb\safebox\<uuid>
};
ClientDirs DirsOf(const std::string& uuid);

// The "dir" columns of the records: <root>\backup and <root>\safebox, without a closing "\".
// Empty while no backup root is set.
std::string BackupAreaDir();
std::string SafeboxAreaDir();

// mkdir -p of a virtual path, 0750 for each folder made; "mkdir <path>: <reason>" on failure. An
// empty path is refused, so a missing root never makes a folder in the working directory.
model::Error MakeDirAll(const std::string& virtual_path);

}  // namespace api::backup

#endif  // SERVER_API_BACKUP_CLIENT_DIRS_H_

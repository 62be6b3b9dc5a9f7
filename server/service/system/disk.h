// Disk helpers of the move and the wipe. Nothing here follows a symlink; results are 0 or -errno.
#ifndef SERVER_SERVICE_SYSTEM_DISK_H_
#define SERVER_SERVICE_SYSTEM_DISK_H_

#include <string>
#include <vector>

#include "server/service/system/system.h"

namespace service::system::disk {

// Disk form of a virtual path without a closing "/" (except "/" itself); "" when refused.
std::string ToDisk(const std::string& virtual_path);
std::string Join(const std::string& dir, const std::string& name);

// The errors Linux gives for a file another process holds.
bool IsBusy(int err);

// Entry names of a folder, sorted; the folder itself is opened without following a link.
int ListDir(const std::string& path, std::vector<std::string>* names);

// Deletes path with everything under it through the file-system seam; a missing path is
// success. On failure *failed names the path that could not go.
int RemoveTree(FileSystem& fs, const std::string& path, std::string* failed);

// rmdir: a folder that holds anything, or is missing, stays without error.
int RemoveIfEmpty(FileSystem& fs, const std::string& path);

}  // namespace service::system::disk

#endif  // SERVER_SERVICE_SYSTEM_DISK_H_

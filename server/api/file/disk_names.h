// Names as the file system compares them. A case-blind disk (exFAT, vfat, a casefolded ext4
// folder) finds an entry under any case of its name, so two paths that differ as bytes may name
// one item: the checks that keep a job from writing over its own sources ask the file system.
// Paths here are disk paths.
#ifndef SERVER_API_FILE_DISK_NAMES_H_
#define SERVER_API_FILE_DISK_NAMES_H_

#include <string>
#include <vector>

namespace api::file {

// The resolved path (existing, no links, no "." or "..") with each element under the name its
// folder lists it by. Where a folder tells cases apart the element stays as given; so does one
// whose listed name cannot be told (none or several that fit). Entries are matched by identity
// (device and inode) and, on a disk whose inode numbers follow the name looked up (some FUSE
// drivers), by the name lower-cased.
std::string ListedPath(const std::string& resolved);

// For each name, whether the file system of `folder` (or of its nearest existing parent) finds
// it as an earlier name of the list: byte-equal names always, and names it folds together. Asked
// of the file system itself, by creating the names in a hidden scratch folder there that goes
// again at once; where that cannot be made, names compare as bytes.
std::vector<bool> NamesTakenEarlier(const std::string& folder,
                                    const std::vector<std::string>& names);

}  // namespace api::file

#endif  // SERVER_API_FILE_DISK_NAMES_H_

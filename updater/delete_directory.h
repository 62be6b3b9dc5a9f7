// Removing an old package (a file, or a folder with its content) even when part of it cannot go
// now: what cannot be deleted is moved aside and listed for deletion at the next initialise.
#ifndef UPDATER_DELETE_DIRECTORY_H_
#define UPDATER_DELETE_DIRECTORY_H_

#include <string>

namespace updater {

// Removes `path`: a file (a symlink counts as one and is never followed), or a folder with all
// its content. A file that cannot be deleted is renamed aside (to "<name>.delete" when `path`
// itself is the file, to the temporary folder with a random number after its name when it lies
// in the folder) and listed; folders that cannot be removed are listed. A missing path is left
// alone. Returns whether `path` is gone.
bool DeleteDirectory(const std::string& path);

// Lists `path` for deletion at the next initialise (in the private temporary folder).
void DeleteAtNextStart(const std::string& path);

// Deletes what the list names (files unlinked, folders removed when empty) and empties it.
void RunPendingDeletes();

// The list's path; "" without a private temporary folder.
std::string PendingDeleteListPath();

}  // namespace updater

#endif  // UPDATER_DELETE_DIRECTORY_H_

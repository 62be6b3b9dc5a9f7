// Names as the file system compares them. A case-blind disk (exFAT, vfat, a casefolded ext4
// folder) finds an entry under any case of its name, so two paths that differ as bytes may name
// one item: a job asks the file system once, at its start, what each of its paths names, and
// every check and the operation itself then use that one answer. Paths here are disk paths.
#ifndef SERVER_API_FILE_DISK_NAMES_H_
#define SERVER_API_FILE_DISK_NAMES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/error.h"

namespace api::file {

// What one path names, as resolved at a job's start.
struct DiskPath {
  std::string path;  // as the job writes it: each existing element as its folder lists it
  std::string real;  // the same with the links of its folders resolved: what checks compare
  bool exists = false;
};

// The names one job sees. Each folder is read at most once, the first time a name in it can only
// be told from its listing; the answers hold for the job's life, whatever changes on the disk
// meanwhile. Not shared between threads.
class DiskNames {
 public:
  DiskNames();
  ~DiskNames();
  DiskNames(const DiskNames&) = delete;
  DiskNames& operator=(const DiskNames&) = delete;

  // Resolves `disk`. The elements up to `kept` (a prefix of disk, such as the backup root, whose
  // spelling the index rows hold) stay as given in `path`; an element that does not exist is
  // appended as given, with the rest; the last element is never followed, but for a `disk` that
  // ends in "/" (a folder, as a destination is). Where the file system
  // cannot tell which listed entry an element names (several fit, none does, a lookup fails),
  // an error: the job must refuse, never guess.
  [[nodiscard]] model::Error Resolve(const std::string& disk, const std::string& kept,
                                     DiskPath* out);

 private:
  struct Listing;
  // The listed name of `name` in `folder`; *found false (and name as given) when it is not there.
  // Asked of the disk (LookUp) once per job.
  model::Error Name(const std::string& folder, const std::string& name, std::string* listed,
                    bool* found);
  // `disk` from `kept` on, as listed.
  model::Error Listed(const std::string& disk, const std::string& kept, std::string* out,
                      bool* exists);
  Listing* Read(int dir, const std::string& folder);

  model::Error LookUp(const std::string& folder, const std::string& name, std::string* listed,
                      bool* found);
  // realpath(3) of a folder, kept; false (errno set) when it fails.
  bool RealPath(const std::string& path, std::string* out);

  struct Answer {
    std::string listed;
    bool found = false;
  };
  std::unordered_map<std::string, std::unique_ptr<Listing>> folders_;
  std::unordered_map<std::string, Answer> names_;      // by folder, "\0" and name
  std::unordered_map<std::string, std::string> real_;  // realpath of folders
};

// Whether two lookups (lstat) found one entry: the same device and inode, or, on a disk whose
// inode numbers follow the name looked up (exfat-fuse), the same type, size and modification time.
bool SameFound(const struct stat& a, const struct stat& b);

// The folder, in the work folder, of the same-name probe's journal.
inline constexpr char kProbeJournal[] = "probes";

// The message of a job refused because a name cannot be told on its disk.
inline constexpr char kMsgNameUndecided[] = "Name cannot be told apart on this disk";

// Whether the file system of `folder` (or of its nearest existing parent) finds each name as an
// earlier name of the list: byte-equal names always, and names it folds together. Asked of the
// file system itself, by creating the names in a hidden scratch folder there that goes again at
// once. The scratch folder is noted first in the journal folder `journal` (when not empty) so that
// a start after a crash removes it (RemoveProbeLeftovers). Any failure but "exists" is an error
// (ENOSPC: the disk is full): nothing is compared by guess.
[[nodiscard]] model::Error NamesTakenEarlier(const std::string& folder,
                                             const std::vector<std::string>& names,
                                             const std::string& journal, std::vector<bool>* taken);

// Removes the scratch folders of earlier runs that `journal` lists, as the part journal sweeps
// its parts (never through a link; an entry whose folder is away stays for a later sweep).
void RemoveProbeLeftovers(const std::string& journal);

}  // namespace api::file

#endif  // SERVER_API_FILE_DISK_NAMES_H_

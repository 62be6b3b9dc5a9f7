// The file written beside its target under a temporary name and renamed into place once whole.
#ifndef COMMON_FILES_PART_FILE_H_
#define COMMON_FILES_PART_FILE_H_

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace common::files {

// What a rename does to a file already under the target name.
enum class Replace {
  kYes,  // the target is replaced in one step
  kNo,   // the rename fails with EEXIST and both names stay as they were
};

// Renames `from` to `to` (paths, or names in the folder `dir`). With Replace::kNo on a file
// system without no-replace renames, a hard link takes the name instead (it fails on an existing
// name just the same), and where there are no hard links either, a rename after a last look.
// Returns 0 or the errno (also left in errno).
int Rename(const std::string& from, const std::string& to, Replace how, int dir = AT_FDCWD);

struct PartFileOptions {
  int dir = AT_FDCWD;         // the folder the names are in; the caller keeps it open
  mode_t mode = 0640;         // of the temporary Create makes
  bool ignore_umask = false;  // give it exactly `mode` whatever the umask
};

// A temporary file beside its target that takes the target's name only when committed: readers
// of the target see the old file or the whole new one, and a write that fails or is given up
// leaves the target as it was. Whatever the object made (or was told of by Claim) is removed
// when it is destroyed uncommitted. One thread at a time.
//
// Methods returning int give 0 or the errno of the failed step, also left in errno.
class PartFile {
 public:
  // `name` is the temporary's path, or its name in options.dir. Six trailing "X" are replaced
  // by random letters and digits when Create makes the file. Nothing is made yet.
  explicit PartFile(std::string name, const PartFileOptions& options = {});
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Makes the temporary and opens it for writing: always a new file, never through a link.
  int Create();
  // The temporary was made under name() by another writer: it is removed like one Create made.
  void Claim() { owned_ = true; }

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }
  bool committed() const { return committed_; }

  // Writes every byte at the end of what was written (WriteAll); false with errno set.
  bool Write(const void* data, size_t n);
  bool Write(std::string_view data) { return Write(data.data(), data.size()); }
  // Flushes the temporary to disk: through the descriptor when open, otherwise by opening the
  // name (never through a link), for a file written through another handle.
  int Sync();
  // Closes the descriptor. A failed close may have lost data: do not commit then.
  int Close();
  // Closes the descriptor, then renames the temporary to `target` (a path, or a name in the same
  // folder) as Rename does. After a failure the temporary stays for another try.
  int Commit(const std::string& target, Replace how);
  // Closes and removes the temporary now, as the destructor would.
  void Abandon();

 private:
  std::string name_;
  PartFileOptions options_;
  int fd_ = -1;
  bool owned_ = false;
  bool committed_ = false;
};

}  // namespace common::files

#endif  // COMMON_FILES_PART_FILE_H_

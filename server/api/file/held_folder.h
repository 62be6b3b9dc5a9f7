// A folder a copy or move job opened once, with no link followed, and acts in through its
// descriptor: every read, create, rename and removal of the job names an entry relative to one of
// these, never a path that the disk could lead elsewhere meanwhile. A path is kept only for
// messages, rows and the check that the folder still stands where it was opened.
#ifndef SERVER_API_FILE_HELD_FOLDER_H_
#define SERVER_API_FILE_HELD_FOLDER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace api::file {

// Whether two looks found one item: the same device and inode.
inline bool SameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The one way the file layer opens a path without following a link. An absolute `path` (with
// `dir` AT_FDCWD) is resolved from "/", a relative one below the open folder `dir` and never out
// of it (an absolute one there is refused, EXDEV): openat2 with
// RESOLVE_NO_SYMLINKS (and RESOLVE_BENEATH below `dir`) where the kernel takes it, else one element
// at a time with O_NOFOLLOW (an old kernel: ENOSYS, a filter: EPERM, unknown flags: EINVAL). A
// ".." element is refused (EXDEV), "." and empty ones are skipped. O_CLOEXEC is added. The
// descriptor, or -1 with errno set (ELOOP: a link on the way or at the end; ENOTDIR: a file).
int OpenNoLinks(int dir, const std::string& path, int flags, mode_t mode = 0);
// Opens the folder `path` as OpenNoLinks does with `flags` (O_DIRECTORY added), making each missing
// folder on the way (0750) one at a time.
int OpenMakingFolders(int dir, const std::string& path, int flags);

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Opens the folder at `real`, an absolute disk path with no link in it (links resolved when the
  // job was checked), from "/" without following any link: openat2 with RESOLVE_NO_SYMLINKS
  // where the kernel has it, else one element at a time with O_NOFOLLOW. 0 or the errno (ELOOP:
  // a link stands on the way now, ENOTDIR: a file). With `make`, missing folders on the way are
  // made (0750), one at a time.
  static int Open(const std::string& real, HeldFolder* out, bool make = false);

  // The folder `name` in this one, opened without following a link; 0 or the errno.
  int Child(const std::string& name, HeldFolder* out) const;
  // Makes the folder `name` in this one (mode 0750) and opens it; 0 or the errno (EEXIST when
  // something stands under the name, or took it between the two steps).
  int MakeChild(const std::string& name, HeldFolder* out) const;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The disk path it was opened at.
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const;
  // `name` reached through the descriptor (/proc/self/fd/N/name), for the calls that take a path:
  // it leads into this very folder wherever it went.
  std::string Through(const std::string& name) const;

  // Whether the folder still stands at its path: opened there again with no link followed, the
  // very folder (device and inode) is found.
  bool InPlace() const;

  // The entry `name` in this folder, not followed; 0 or the errno.
  int Stat(const std::string& name, struct stat* st) const;
  // Opens the regular file `name` for reading, never through a link and without blocking on a
  // FIFO; -1 with errno set (EINVAL: not a regular file). `st` receives its status.
  int OpenRead(const std::string& name, struct stat* st) const;
  // The names in the folder ("." and ".." left out) in byte order; 0 or the errno.
  int List(std::vector<std::string>* names) const;
  // Removes `name` with everything below it; links go themselves, never what they point to.
  // With `expect`, only when `name` is that very item (its device and inode), else EEXIST.
  // 0 or the errno of what stayed.
  int RemoveTree(const std::string& name, const struct stat* expect = nullptr) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace api::file

#endif  // SERVER_API_FILE_HELD_FOLDER_H_

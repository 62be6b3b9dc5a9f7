// File helpers shared by the server, the helper libraries and the update library.
#ifndef COMMON_FILES_FILES_H_
#define COMMON_FILES_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace common::files {

// Writes all `n` bytes, going on after short writes and EINTR. False with errno set when a write
// fails (EIO when the file takes no more bytes).
bool WriteAll(int fd, const void* data, size_t n);

// Appends what is left of `fd` to `out` up to the end of the file, going on after short reads and
// EINTR. Returns 0, or the errno of the read that failed (also left in errno); what was read
// before it stays in `out`.
int ReadAll(int fd, std::string* out);

// Opens a regular file for reading without following a link at its name and without blocking on
// a FIFO that has no writer. Returns the descriptor (blocking reads), or -1 with errno set:
// EISDIR for a folder, EINVAL for anything else that is not a regular file. `st`, when given,
// receives the open file's status.
int OpenRegularRead(const std::string& path, struct stat* st = nullptr);

struct MakeDirsOptions {
  mode_t mode = 0750;         // the folder itself, when it is made
  mode_t parent_mode = 0750;  // missing parents made on the way
  bool ignore_umask = false;  // give each folder made its mode whatever the umask
};

// What MakeDirs returns when every mkdir went well but no folder (or link to one) stands at the
// path afterwards; callers word it as "not a directory".
inline constexpr int kNotAFolder = -1;

// Creates `path` and its missing parents; existing folders are left as they are. Returns 0, the
// errno of the mkdir that failed (with its path in `failed` when given), or kNotAFolder (with
// `path` in `failed`).
int MakeDirs(const std::string& path, const MakeDirsOptions& options = {},
             std::string* failed = nullptr);

}  // namespace common::files

#endif  // COMMON_FILES_FILES_H_

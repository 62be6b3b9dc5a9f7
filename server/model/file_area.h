// The four file areas, the virtual paths that name items in them, the client folders under the
// backup root, free names, and the path access rule every file handler applies.
//
// Virtual paths use "\" ("backup\<uuid>\a.jpg", "\srv\share\a.jpg"), and so do the absolute paths
// returned here: the backup root is kept in that form too. utils::to_disk converts them at the
// system calls. Names compare byte for byte; nothing folds case.
//
// Everything here may be called from any thread. Functions that need the backup root (in its
// stored form, "" when none is set) or a database take them from the caller, who reads them from
// the configuration at that call: the root may move while the server runs.
#ifndef SERVER_MODEL_FILE_AREA_H_
#define SERVER_MODEL_FILE_AREA_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "server/base/data_paths.h"
#include "server/model/user.h"

namespace model {

class FileArea {
 public:
  constexpr FileArea() = default;
  constexpr explicit FileArea(int32_t value) : value_(value) {}

  constexpr int32_t Int() const { return value_; }
  constexpr bool IsBackupFile() const { return value_ == 0; }
  friend constexpr bool operator==(FileArea a, FileArea b) = default;

 private:
  int32_t value_ = 0;
};

inline constexpr FileArea kAreaBackup{0};   // "backup\<uuid>\..." below the backup root
inline constexpr FileArea kAreaShare{1};    // an absolute path inside a shared folder
inline constexpr FileArea kAreaSafebox{2};  // "safebox\<uuid>\..." below the backup root
inline constexpr FileArea kAreaThumb{3};    // "thumb\..." below the backup root

// Lexical cleaning of a "\" path: "/" becomes "\", repeated separators collapse, "." goes, ".."
// removes the element before it (kept at the start of a relative path, dropped at a root), a
// trailing separator goes except on a root, an empty result is ".". A leading "X:" or "\\" is
// kept as it is, so that the access rule can refuse those forms.
std::string CleanPath(std::string_view path);

// The parts joined with one "\" between them (empty parts skipped), then cleaned.
std::string PathJoin(std::initializer_list<std::string_view> parts);

// CleanPath, plus one trailing "\" when the given path ended with "\" (a trailing "/" is not
// kept).
std::string ClearPath(std::string_view path);

// Every "/" turned into "\" and one "\" added when the path does not end with one; "" gives "\".
std::string FormatDirPath(std::string_view path);

struct ExpandedPath {
  FileArea area;
  std::string path;  // absolute for areas 0, 2, 3 while a backup root is set
};

// The area of a virtual path and its absolute path. Never fails: a text that names no area is a
// shared-folder path, returned cleaned.
ExpandedPath ExpandPath(std::string_view backup_root, std::string_view virtual_path);

// For areas 0 and 2, the path relative to the backup root; otherwise, or when there is no
// relative form, the path unchanged.
std::string RelativePath(std::string_view backup_root, FileArea area, std::string_view abs_path);

// The second element of the cleaned path (the client uuid of a backup or safebox path); "" when
// it has fewer than two.
std::string FileUUID(std::string_view virtual_path);

// What the disk says about an item; symlinks are described, never followed.
struct FileStat {
  bool is_dir = false;
  bool is_regular = false;
  int64_t size = 0;
  int64_t mod_time = 0;     // Unix seconds
  int64_t create_time = 0;  // birth time, 0 when the file system keeps none
};

// True when the path's status can be read (a dangling symlink exists too); *info, when given,
// then describes it. Any error, a path the path pair refuses included, gives false.
bool IsExist(const std::string& path, FileStat* info = nullptr);

struct UniqueName {
  std::string name;
  std::string path;
};

// "<base>_<n><ext>", the base cut short (never inside a UTF-8 character) where the whole would
// pass the 255 bytes a file system takes in a name; an extension too long to leave room for the
// number is taken as part of the base.
std::string NumberedName(std::string_view base, std::string_view ext, int64_t n);
// NumberedName for the name split at its last ".".
std::string NumberedName(std::string_view name, int64_t n);

// The first free NumberedName(base, ext, n) in folder, counting from n. Nothing is reserved: two
// callers may be given the same name.
UniqueName UniquePath(std::string_view folder, std::string_view base, std::string_view ext,
                      int64_t n);

// UniquePath from 1 for the name split at its last "." ("a.txt" -> "a_1.txt", ".profile" ->
// "_1.profile"). The name itself is never returned.
UniqueName GenUniquePath(std::string_view folder, std::string_view name);

// True for a plain folder name: not empty, not "." or "..", no "\", "/" or ":", no control
// character, valid UTF-8. A uid or uuid failing it names no folder.
bool IsFolderName(std::string_view name);

// <backup root>\uploadcache\<uid>; "" for a uid that is not a plain folder name.
std::string UserUploadCacheDir(std::string_view backup_root, std::string_view uid);

// True when an absolute backup, safebox or thumbnail path reaches its place below the backup root
// without crossing a symlink: no element but the last may be one, and the last only when it does
// not lead to a folder. Elements that do not exist yet pass; a path outside the root fails. The
// root itself may be reached through links.
bool CrossesNoLink(std::string_view backup_root, std::string_view abs_path);

// The default folders of a client kind ("android", "ios", "win"; any other kind gets none) in
// the given absolute folders; an empty folder is left alone, and so is everything while no
// backup root is set. Folders are made 0750 with their parents; failures are skipped.
void CreateDefaultDir(std::string_view backup_root, std::string_view kind,
                      std::string_view backup_dir, std::string_view safebox_dir);
void CreateThumbDir(std::string_view backup_root, std::string_view kind,
                    std::string_view backup_thumb_dir, std::string_view safebox_thumb_dir);

struct PathAccess {
  FileArea area;
  std::string path;  // the absolute path, as ExpandPath gives it
  bool ok = false;
};

// The path access rule:
// - backup, safebox and thumbnail paths need a backup root;
// - a safebox path, and the thumbnails of one, are open to the safebox's owner (a record in
//   tb_safebox_clients) and to the "server" login; "thumb\" itself, which holds every
//   safebox's thumbnails, only to "server"; other thumbnail paths are open;
// - a shared-folder path must begin with exactly one "\" (no drive, no network share). For any
//   login but "server" it must, once symlinks are resolved, be a stored shared folder or lie
//   below one (or be a shared file), and must not be or lie below the backup root;
// - backup paths are open;
// - a backup, safebox or thumbnail path that crosses a symlink below the backup root is refused
//   for everyone (CrossesNoLink).
// A database that cannot be read refuses. The root and both databases come from paths.
PathAccess CheckPathAccess(const DataPaths& paths, const User& user, std::string_view virtual_path);

}  // namespace model

#endif  // SERVER_MODEL_FILE_AREA_H_

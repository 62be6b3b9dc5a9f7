// Thumbnail files: their names, their place in the backup root's "thumb" tree, the choice of what
// a thumbnail download sends, and the thumbnail that follows a renamed file. The server draws no
// thumbnails; clients upload them. Paths here use "\" like the virtual paths.
#ifndef SERVER_API_FILE_THUMBNAIL_H_
#define SERVER_API_FILE_THUMBNAIL_H_

#include <string>
#include <string_view>

#include "server/base/error.h"

namespace http {
class Context;
}

namespace api::file {

// ".tb_min_<name>.jpg" / ".tb_mid_<name>.jpg" for the size words "min" and "mid" (blanks around
// the word ignored), ".tb_<name>.jpg" for any other word; as stored (ThumbStoredName).
std::string GenThumbnailName(std::string_view name, std::string_view size);

// The longest name a file system takes for one folder entry.
inline constexpr size_t kMaxStoredName = 255;
// The longest thumbnail name a client may send: the name of a file of kMaxStoredName bytes with
// ".tb_min_" and ".jpg" around it.
inline constexpr size_t kMaxThumbName = kMaxStoredName + 12;

// The name a thumbnail named `name` is stored under: the name itself, or, when it is longer than
// a file system takes (the thumbnail of a file whose own name is near 255 bytes), ".tb_" + the
// SHA-256 of the name in hex + ".jpg". Every place that names a thumbnail (upload, download,
// rename, copy, move, delete, attributes) goes through it, so both ends find one file.
std::string ThumbStoredName(std::string_view name);

// True for a stored name made from a digest by ThumbStoredName.
bool IsDigestThumbName(std::string_view stored);

// True when a file in the folder (an absolute path) has a thumbnail stored under `stored`, of any
// size word; false when none has or the folder cannot be read.
bool HasThumbOwner(const std::string& folder, std::string_view stored);

// The file's folder joined with GenThumbnailName of its name.
std::string GenThumbnailPath(std::string_view path, std::string_view size);

// The unsized thumbnail's absolute path in the thumbnail tree; "" while no backup root is set.
std::string ThumbPath(std::string_view virtual_path);

// The thumbnail tree's absolute path with one trailing "\"; "" while no backup root is set.
std::string ThumbTree();

// The absolute path with its first backup-root prefix replaced by the thumbnail tree's; unchanged
// when it holds none or no backup root is set.
std::string ThumbMirror(std::string path);

// False for a path in the thumbnail tree that crosses a symlink there (model::CrossesNoLink): a
// planted link must not carry a thumbnail's rename, copy or removal outside the tree. A path
// outside the tree (a thumbnail beside a file outside the backup root) is not the tree's to judge.
bool ThumbReachable(const std::string& thumb_path);

// False when the thumbnail is absent, or empty and untouched for 120 s or more (it is then
// removed). A status that cannot be read for another reason counts as present.
bool IsThumbExist(const std::string& thumb_path);

// The absolute path of what a thumbnail download sends for the file at virtual_path: its
// thumbnail of that size word, or a picture of at most 102400 bytes itself (never a safebox file,
// whose stored bytes are encrypted). Errors: "Thumbnail not found", "Notify generate thumbnail".
model::Error GenFileThumbnail(const std::string& uid, const std::string& virtual_path,
                              const std::string& size, std::string* out);

// Moves the unsized thumbnail of a renamed file (absolute paths); failures are only logged.
void RenameFileThumbnail(const std::string& uid, const std::string& old_path,
                         const std::string& new_path);

// GET /file/thumbnail?session=&path=&size=
void RouterDownloadThumbAPI(http::Context& c);

}  // namespace api::file

#endif  // SERVER_API_FILE_THUMBNAIL_H_

// The users' pictures: one file per user in the avatar folder, named
// "<uid>_<8 random [0-9A-Za-z]>_<picture name>". A user's picture is the first regular file, in
// byte order of names, that begins with the user's id and "_"; symlinks, folders and other
// entries are never listed, chosen, replaced or served.
#ifndef SERVER_API_USER_AVATAR_H_
#define SERVER_API_USER_AVATAR_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/error.h"

namespace http {
class Context;
class FormFileReader;
struct ApiHandlers;
}  // namespace http

namespace api::user {

// Names of the regular files of the folder in byte order; false (and nothing) when the folder
// cannot be read.
bool ListAvatarFiles(const std::string& dir, std::vector<std::string>* names);

// The name of uid's picture in the folder; false when it has none (or cannot be read).
bool FindAvatar(const std::string& dir, const std::string& uid, std::string* name);

// The picture name of a "name" field: its last element split at "/" and at "\" (may be empty).
// A name with a control character or invalid UTF-8 is refused.
model::Error PictureName(std::string_view field, std::string* name);

// `attachment; filename="<name>"` with "\" and the quote escaped and control characters dropped.
std::string AttachmentDisposition(std::string_view name);

// Stores in as uid's picture file_name in dir: the content goes to a temporary file in
// tmp_dir (the same file system as dir) and is renamed in when complete; only then is uid's
// previous picture removed. On any failure the partial file is removed, the previous picture
// stays, and the error carries -40000 with the failure's text. *path is the new file.
model::Error SaveAvatar(http::FormFileReader& in, const std::string& dir,
                        const std::string& tmp_dir, const std::string& uid,
                        const std::string& file_name, std::string* path);

// The largest picture taken. Clients show it small, and a phone that sends a full-size photo
// from its camera unscaled sends at most about 15 MB (JPEG, 50 megapixels); 20 MiB takes that
// with room, while a body far past it is no picture and must not fill the work folder, which
// lies on the system disk.
inline constexpr size_t kMaxAvatarBytes = 20 << 20;

// POST /v1/user/avatar (behind the system-task gate): multipart "session", "file", "name". A
// picture past kMaxAvatarBytes is refused (400, -40000), by its declared length before it is
// read or as soon as more has come; so is one the work folder has no room for (400, -42025;
// utils::HasRoomFor). Nothing of a refused one stays.
void RouterSetAvatarAPI(http::Context& c);
// GET /v1/user/avatar: "session" (query, else the cookie) and "uid" (default the session's
// user); the picture as an attachment with byte ranges.
void RouterGetAvatarAPI(http::Context& c);

// Puts the two handlers into their slots of the route table.
void BindAvatarAPIs(http::ApiHandlers* handlers);

}  // namespace api::user

#endif  // SERVER_API_USER_AVATAR_H_

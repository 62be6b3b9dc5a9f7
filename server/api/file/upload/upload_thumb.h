// POST file/uploadthumb: a client stores a thumbnail that it made itself, under the server's
// thumbnail names, in the backup root's "thumb" tree mirroring the folder of the file.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_THUMB_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_THUMB_H_

#include <cstddef>

namespace http {
class Context;
}

namespace api::file {

// The largest thumbnail taken. A client's thumbnail is a small JPEG (tens to a few hundred
// kilobytes); 16 MiB takes even a client that sends a full-size photo as its own thumbnail,
// while a body far past it is no thumbnail and must not fill the backup disk.
inline constexpr size_t kMaxThumbBytes = 16 << 20;

// Multipart form: "todir" (the virtual folder of the thumbnailed file), "name" (the thumbnail's
// file name), "session", and the file field "file". Checks run in that order, then the path
// access rule on "todir". A bad "todir" or "name" and a bad session answer 200 (-40002,
// -40001); everything else that fails answers 400. A thumbnail of that name is replaced. The
// system-task gate runs before the handler.
// Before the form is read: no room for the thumbnail in the work folder (where the form spills
// it) and the thumbnail tree answers 400 (-42025). A thumbnail past kMaxThumbBytes is refused
// (400, -40000) once that much has come. Only the first "file" part is kept: other file parts
// are read and dropped. A refused request keeps the old thumbnail and leaves nothing behind.
void RouterUploadThumbAPI(http::Context& c);

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_THUMB_H_

// POST file/uploadthumb: a client stores a thumbnail that it made itself, under the server's
// thumbnail names, in the backup root's "thumb" tree mirroring the folder of the file.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_THUMB_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_THUMB_H_

namespace http {
class Context;
}

namespace api::file {

// Multipart form: "todir" (the virtual folder of the thumbnailed file), "name" (the thumbnail's
// file name), "session", and the file field "file". Checks run in that order, then the path
// access rule on "todir". A bad "todir" or "name" and a bad session answer 200 (-40002,
// -40001); everything else that fails answers 400. A thumbnail of that name is replaced. The
// system-task gate runs before the handler.
void RouterUploadThumbAPI(http::Context& c);

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_THUMB_H_

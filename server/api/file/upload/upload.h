// POST file/upload: resumable uploads into the backup, shared-folder and safebox areas.
//
// A first request (no "pid") carries "session", "name", "size", "todir", the optional
// "compress", "overwrite", "uuid", "action", the media fields, and the first part in the file
// field "file"; each later request carries "pid", "offset" and the next part. The part streams
// into the upload's temporary file as it arrives, once the fields it needs have come; a file
// part sent before them is spilled under "uploadcache" first. Parts of one upload are written
// one after the other: a second part for the same pid waits for the first.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_H_

#include <cstdint>

namespace http {
class Context;
}

namespace api::file {

// The route's handler; the system-task gate runs before it. Every error answers 400.
void RouterUploadFileAPI(http::Context& c);

// Loads the stored upload records into the list, on the caller's thread. Called once at
// start-up; the server gives it a thread of its own that ends with the server.
void InitFileUploads();

// Bounds the disk room taken by file parts that come before any session or pid: uploads of one
// peer address spilling at once, and bytes of all of them together. Past either the request is
// refused with the session error. Called once at start-up.
void SetAnonymousSpillLimits(unsigned per_address, int64_t total_bytes);

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_H_

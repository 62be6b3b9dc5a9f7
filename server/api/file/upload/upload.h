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

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/api/file/upload/spill_gate.h"
#include "server/api/file/upload/upload_list.h"
#include "server/api/file/upload/upload_rules.h"
#include "server/base/error.h"

namespace http {
class Context;
}

namespace service::system {
class FileSystem;
}

namespace api::file {

struct UploadOptions {
  // The free-space check of a first request and of each unpacked archive entry; empty: statvfs
  // through utils::GetDiskSpace.
  DiskSpaceQuery disk_space;
  // Bound the disk room taken by file parts that come before any session or pid, on every route
  // together (see FormSpillRule): requests of one peer address spilling at once, and bytes of
  // all of them. Past either an upload is refused with the session error.
  unsigned spill_per_address = 4;
  int64_t spill_total_bytes = int64_t{256} << 20;
  // The disk operations of a finished upload copied to another file system; null: the real disk.
  service::system::FileSystem* files = nullptr;
};

// The uploads of one server: its list of unfinished uploads and its room for early file parts.
// Safe from any thread; it must outlive the route that serves through it.
class FileUploads {
 public:
  explicit FileUploads(UploadOptions options = {});

  // The route's handler; the system-task gate runs before it. Every error answers 400.
  void Serve(http::Context& c);

  // Loads the stored upload records into the list, on the caller's thread, and removes the
  // temporary files that no upload can finish (see UploadList::Load). Called once at start-up;
  // the server gives it a thread of its own that ends with the server.
  void Load() { list_.Load(started_); }

  UploadList& list() { return list_; }

  // The rule on the spill files of any other route's form read whole: the same room for
  // senders not known (a "session" field of a signed-in member before the file part), shared
  // with this route's.
  std::unique_ptr<http::SpillRule> FormSpillRule(const http::Context& c);

 private:
  const UploadOptions options_;
  // Temporary files older than this were left by an earlier run.
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  UploadList list_;
  SpillGate spills_;
};

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_H_

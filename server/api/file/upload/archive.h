// Unpacking of uploaded tar and zip archives into the upload's target folder.
#ifndef SERVER_API_FILE_UPLOAD_ARCHIVE_H_
#define SERVER_API_FILE_UPLOAD_ARCHIVE_H_

#include <string>

#include "server/api/file/upload/upload_rules.h"
#include "server/base/error.h"
#include "server/model/records.h"
#include "server/utils/stop_signal.h"

namespace api::file {

struct UnpackOptions {
  // Free space of the target's file system; empty: statvfs.
  DiskSpaceQuery disk_space;
  // Ends the unpacking between entries and between blocks of one; null: utils::ServerStop().
  const utils::StopSignal* stop = nullptr;
  // The target folder's disk path with its links resolved when the upload began (empty: resolved
  // now); opened with no link followed.
  std::string real_dir;
};

// Unpack upload.TmpPath (a plain tar archive, or a zip archive) into upload.AbsDir, entries in
// archive order. A target that exists is replaced when upload.Overwrite is exactly "1", else the
// entry takes a free name beside it. Each file is written under a hidden part name beside its
// target and renamed into place once whole: an entry that fails leaves no part file, and what was
// under its name stays as it was. Folders must be listed before the files in them. An entry
// whose name leads outside AbsDir, through ".." or through a link already on disk, ends the
// unpacking with an error; what was unpacked before stays. Links in the archive are written as
// regular files with their (possibly empty) content. The temporary file is left alone: the
// caller deletes it. Blocks: pauses 100 ms after each folder and 5 ms after each file.
//
// Each entry must leave the uploads' free-space reserve (KeepsReserve) by its declared size
// before it starts and by every block before it is written; past it the unpacking ends with the
// disk-space error (-42025), and the entry being written leaves nothing. A stop ends the
// unpacking at the next entry or block with an error, as a failed entry does.
model::Error DecompressTarFile(const model::FileUpload& upload, const UnpackOptions& options = {});
model::Error DecompressZipFile(const model::FileUpload& upload, const UnpackOptions& options = {});

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_ARCHIVE_H_

// Putting an upload's file in place: the empty file of a zero-size upload, and the temporary file
// of a finished one, under the free-name and overwrite rules. An existing file is replaced by
// renaming over it, so that a failed rename leaves it intact; only a folder in the way is deleted
// first. Without overwrite the free name is claimed by a rename (or create) that never replaces,
// so uploads of one name finishing together each keep their own file. Every step acts through the
// upload's folder, opened once with no link followed where the upload's start found it: a link
// put on the way meanwhile is never followed. Index rows are changed after the disk.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_STORE_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_STORE_H_

#include <string>

#include "server/base/error.h"
#include "server/model/records.h"
#include "server/service/system/system.h"

namespace api::file {

// The message of an upload whose folder no longer stands where it was when the upload began (a
// folder on the way swapped for a link or a file): nothing is placed there. A folder that is
// gone answers "Rename tmp file error", as a failed rename does.
inline constexpr char kMsgUploadFolderMoved[] = "Upload folder moved while uploading";

// The disk path of the upload's folder (AbsDir) with every link resolved as it stands now; ""
// when it cannot be resolved. The file is placed there later with no link followed.
std::string ResolveUploadDir(const model::FileUpload& u);

// Makes the folder of an upload's first part: its deepest standing folder resolved once (checked
// again where it resolved, for a shared folder), the rest made below it with no link followed.
// *real: the folder's path with no link in it, where the file is placed later. -40000
// kMsgUploadFolderMoved when a link put on the way leads elsewhere, else -40000
// "Create upload target dir error".
model::Error MakeUploadDir(const model::FileUpload& u, std::string* real);

// The folder of an upload reloaded after a restart, which kept no resolved path: the checks of
// its start are made again on its folder as it stands now, so that a link put on the way while
// the server was down leads only where they allow, then it is resolved once (*real) and checked
// again where it resolved. -40000 kMsgUploadFolderMoved when they refuse it, -40000 "Rename tmp
// file error" when it cannot be resolved (gone).
model::Error RecheckUploadDir(const model::FileUpload& u, std::string* real);

// Renames from to to (disk paths; to's folder opened once, no link followed after it is
// resolved); across file systems, copies to a temporary name beside `to` through the copy jobs'
// loop on `files`, syncs it, renames it over `to` and removes `from`. A failure leaves `from` and
// `to` as they were.
model::Error MoveFile(const std::string& from, const std::string& to,
                      service::system::FileSystem& files = service::system::DefaultFileSystem());

// Creates the empty file AbsDir\Name (record->Name may change to a free name) in the folder
// `real_dir` (ResolveUploadDir's, resolved now when empty), opened with no link followed. With
// Overwrite "1" an existing file is truncated and a folder deleted first (failure: -40000
// "Overwrite exist file error"). A failure to create the file is only logged. Indexes the file,
// except thumbnail names. A link or a file on the way: -40000 kMsgUploadFolderMoved.
model::Error StoreEmptyFile(model::FileUpload* u, const std::string& real_dir = "");

// Renames the temporary file to AbsDir\Name (record->Name may change to a free name) and indexes
// it, except thumbnail names. The folder is `real_dir` (as for StoreEmptyFile), opened once with
// no link followed; every step after acts through it. Errors: -40000 kMsgUploadFolderMoved (a
// link or a file on the way), -40000 "Overwrite exist file error" (a folder in the way
// could not be deleted), -40000 "Rename tmp file error"; the temporary file then stays. A copy
// across file systems goes through `files`, as MoveFile's does, under a part name noted on the
// journal from its making.
model::Error PlaceUpload(model::FileUpload* u,
                         service::system::FileSystem& files = service::system::DefaultFileSystem(),
                         const std::string& real_dir = "");

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_STORE_H_

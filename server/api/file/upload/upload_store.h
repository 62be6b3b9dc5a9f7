// Putting an upload's file in place: the empty file of a zero-size upload, and the temporary file
// of a finished one, under the free-name and overwrite rules. An existing file is replaced by
// renaming over it, so that a failed rename leaves it intact; only a folder in the way is deleted
// first. Without overwrite the free name is claimed by a rename (or create) that never replaces,
// so uploads of one name finishing together each keep their own file. Index rows are changed
// after the disk.
#ifndef SERVER_API_FILE_UPLOAD_UPLOAD_STORE_H_
#define SERVER_API_FILE_UPLOAD_UPLOAD_STORE_H_

#include <string>

#include "server/base/error.h"
#include "server/model/records.h"
#include "server/service/system/system.h"

namespace api::file {

// Renames from to to (disk paths); across file systems, copies to a temporary name beside `to`
// through the copy jobs' loop on `files`, syncs it, renames it over `to` and removes `from`. A
// failure leaves `from` and `to` as they were.
model::Error MoveFile(const std::string& from, const std::string& to,
                      service::system::FileSystem& files = service::system::DefaultFileSystem());

// Creates the empty file AbsDir\Name (record->Name may change to a free name). With Overwrite "1"
// an existing file is truncated and a folder deleted first (failure: -40000 "Overwrite exist file
// error"). A failure to create the file is only logged. Indexes the file, except thumbnail names.
model::Error StoreEmptyFile(model::FileUpload* u);

// Renames the temporary file to AbsDir\Name (record->Name may change to a free name) and indexes
// it, except thumbnail names. Errors: -40000 "Overwrite exist file error" (a folder in the way
// could not be deleted), -40000 "Rename tmp file error"; the temporary file then stays. A copy
// across file systems goes through `files`, as MoveFile's does.
model::Error PlaceUpload(model::FileUpload* u,
                         service::system::FileSystem& files = service::system::DefaultFileSystem());

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_UPLOAD_STORE_H_

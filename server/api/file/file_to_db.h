// The backup index writer: turns a completed upload into its row of "tb_files", with the media
// values of its type, and records the upload in the operation history for the backup area.
#ifndef SERVER_API_FILE_FILE_TO_DB_H_
#define SERVER_API_FILE_FILE_TO_DB_H_

#include "server/base/error.h"
#include "server/model/records.h"

namespace api::file {

// Indexes the stored file of `upload` (its final path is AbsDir + Name); uploads into the backup
// area also get a history row. Callers skip thumbnail names (".tb_") and unpacked archives.
// Fails, leaving no new row, when the file cannot be examined, the backup database cannot be
// opened or the insert fails; a row already holding the same virtual path is kept as it was.
model::Error FileToDB(const model::FileUpload& upload);

}  // namespace api::file

#endif  // SERVER_API_FILE_FILE_TO_DB_H_

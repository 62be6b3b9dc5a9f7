// The file operation history: rows of "tb_file_operations" written for uploads into and
// downloads from the backup area, grouped through their tag, and the "operation" methods.
#ifndef SERVER_API_FILE_HISTORY_H_
#define SERVER_API_FILE_HISTORY_H_

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <functional>
#include <string>

#include "server/base/error.h"
#include "server/model/http_request.h"
#include "server/model/records.h"
#include "server/model/user.h"

namespace http {
class Context;
}

namespace api::file {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Records one operation on `file` (a row of the backup index) on the caller's open handle of the
// backup database. An empty action records nothing. Tags follow the local time of `clock`
// (the system clock when null). A database failure is returned; nothing is undone.
model::Error SaveFileOperation(SQLite::Database& db, const std::string& uid,
                               const std::string& uuid, const std::string& action,
                               const std::string& client, const model::File& file,
                               const Clock& clock = nullptr);

// The download recorder: looks up the backup-area file of `virtual_path` in the index and records
// the operation; failures are logged only.
void RecordDownload(const model::User& user, const std::string& virtual_path,
                    const std::string& action, const std::string& client);

// "operation" commands; each checks the session and works on the rows of the caller's device.
void ListOperationDateAPI(http::Context& c, const model::HttpRequest& req);
void ListOperationGroupAPI(http::Context& c, const model::HttpRequest& req);
void ListOperationFileAPI(http::Context& c, const model::HttpRequest& req);
void RemoveOperationGroupAPI(http::Context& c, const model::HttpRequest& req);
void CleanOperationGroupAPI(http::Context& c, const model::HttpRequest& req);

}  // namespace api::file

#endif  // SERVER_API_FILE_HISTORY_H_

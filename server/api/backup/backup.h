// The backup route group: devices register as backup clients ("new"), come back ("info"), are
// listed ("list") and renamed ("update"). Behind the system-task gate (the route table applies
// it). Every method needs a live session; the device records live in the backup database.
#ifndef SERVER_API_BACKUP_BACKUP_H_
#define SERVER_API_BACKUP_BACKUP_H_

#include <map>
#include <string>

#include "server/base/error.h"
#include "server/model/http_request.h"

namespace http {
class Context;
struct ApiHandlers;
}  // namespace http

namespace api::backup {

// POST /backup of both route groups: envelope, then "method"; an unknown method is answered 404
// with -40004 "Reqeust not found".
void RouterBackupAPIs(http::Context& c);

// "new": the device record (made by the first user), the user's backup record and folders;
// answers the backup record and starts the safebox recovery for the uuid.
void AddNewBackupAPI(http::Context& c, const model::HttpRequest& req);
// "info": the user's backup of the uuid with its device, clearing both removal flags.
void GetBackupInfoAPI(http::Context& c, const model::HttpRequest& req);
// "list": each device once (its newest backup record), newest first; "udelete" is the device's
// flag. "client" (a text or a list) keeps only those kinds.
void ListBackupInfoAPI(http::Context& c, const model::HttpRequest& req);
// "update": renames a device, telling the cloud what changed. Only the administrator and users
// who back the device up may rename it.
void UpdateBackupInfoAPI(http::Context& c, const model::HttpRequest& req);

// POST v2 nas/client/info with "uuid" and each change ("client_name", "display_name").
model::Error updateClientInfoToServer(const std::string& uuid,
                                      const std::map<std::string, std::string>& changes);

// Puts RouterBackupAPIs into its slot of the route table.
void BindBackupAPIs(http::ApiHandlers* handlers);

}  // namespace api::backup

#endif  // SERVER_API_BACKUP_BACKUP_H_

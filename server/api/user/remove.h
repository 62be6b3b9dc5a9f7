// The user methods that take data away: "delete" removes devices' backups and safeboxes (the
// folders, index rows and cloud records) and can mark a user's remaining backups as removed;
// "unbind" starts the server core's unbind task. Not behind the system-task gate.
#ifndef SERVER_API_USER_REMOVE_H_
#define SERVER_API_USER_REMOVE_H_

#include <string>
#include <vector>

#include "server/base/error.h"
#include "server/model/http_request.h"
#include "server/service/system/system.h"

namespace http {
class Context;
}

namespace api::user {

using service::system::SystemTasks;

// "delete": a user may remove his own data, the administrator any other user's. A device uuid
// that is not a plain folder name names no device and is skipped. A non-administrator may name
// only devices he backs up or keeps a safebox of. Folders are removed first (a failure stops
// the request with the rows untouched), then the rows, then the cloud is told; the target's and
// the removed records' owners' sessions end.
// Folders go through tasks' file system, as the system tasks' deletes do.
void DeleteUserAPI(http::Context& c, const model::HttpRequest& req, SystemTasks& tasks);

// "unbind": administrator only; "clean" 0 marks the administrator's backups removed, 1 also
// wipes the server's data; the answer is success whatever the task's start reports.
void UnbindDeviceAPI(http::Context& c, const model::HttpRequest& req, SystemTasks& tasks);

// POST v2 nas/client/remove with "uid" and one "uuid" per device, in order.
model::Error removeClientToServer(const std::string& uid, const std::vector<std::string>& uuids);

}  // namespace api::user

#endif  // SERVER_API_USER_REMOVE_H_

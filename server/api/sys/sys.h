// The sys route group: what the server says about itself (serial number, version, the cloud
// server record, the space of the backup root's file system) and, through the same dispatcher,
// the backup-root and share commands. Not behind the system-task gate.
#ifndef SERVER_API_SYS_SYS_H_
#define SERVER_API_SYS_SYS_H_

#include "server/http/context.h"
#include "server/model/http_request.h"

namespace http {
struct ApiHandlers;
}  // namespace http

namespace service::system {
class SystemTasks;
}

namespace api::sys {

// POST /sys of both route groups: parses the envelope and dispatches on "method" and, for
// "backup" and "share", on the text parameter "cmd" (exact case). Anything not in the table,
// or a "cmd" that is missing or not a text, is answered 404 with -40004 "Reqeust not found".
// The backup-root move commands run on tasks, which must outlive the router.
http::HandlerFunc SysRouter(service::system::SystemTasks* tasks);

// "sn": the device record {"sn", "mac"}. No session needed.
void GetDeviceSNAPI(http::Context& c, const model::HttpRequest& req);
// "version" / "getversion": the device and build records merged flat. No session needed.
void GetVersionAPI(http::Context& c, const model::HttpRequest& req);
// "server": the cloud server record without the application id and key; -43100 until the
// start-up fetch has succeeded. No session needed.
void GetServerInfoAPI(http::Context& c, const model::HttpRequest& req);
// "space": total, available and used bytes of the file system holding the backup root (or its
// nearest existing ancestor); -43004 with the error's text when there is no root or the space
// cannot be read. Needs a live session.
void GetSpaceInfoAPI(http::Context& c, const model::HttpRequest& req);

// Puts SysRouter(tasks) into its slot of the route table.
void BindSysAPIs(http::ApiHandlers* handlers, service::system::SystemTasks* tasks);

}  // namespace api::sys

#endif  // SERVER_API_SYS_SYS_H_

// The safebox route group: each device creates its safebox ("new"), whose password goes to the
// maker's cloud and whose derived key text is kept in the backup database; "list" and "info" show
// them. Behind the system-task gate (the route table applies it). The device is always the
// session's own.
#ifndef SERVER_API_SAFEBOX_SAFEBOX_H_
#define SERVER_API_SAFEBOX_SAFEBOX_H_

#include <string>

#include "server/base/error.h"
#include "server/model/http_request.h"

namespace http {
class Context;
struct ApiHandlers;
}  // namespace http

namespace api::safebox {

// POST /safebox of both route groups: envelope, then "method"; an unknown method is answered 404
// with -40004 "Reqeust not found".
void RouterSafeboxAPIs(http::Context& c);

// "new": the session's device gets its safebox. Every session needs a device uuid that is a
// plain folder name (-41111 otherwise). Until the commit a failure leaves no record, folder or
// key; the answer never holds the password, key text or folder.
void CreateSafeboxAPI(http::Context& c, const model::HttpRequest& req);
// "list": every user's safeboxes for the desktop program on this PC, else the user's own.
void ListSafeboxInfoAPI(http::Context& c, const model::HttpRequest& req);
// "info": the safebox of the session's device.
void GetSafeboxInfoAPI(http::Context& c, const model::HttpRequest& req);

// POST v2 nas/client/safebox with "uuid", "uid" and "pd" = the password.
model::Error updateSafeboxToServer(const std::string& uuid, const std::string& uid,
                                   const std::string& password);

// Puts RouterSafeboxAPIs into its slot of the route table.
void BindSafeboxAPIs(http::ApiHandlers* handlers);

}  // namespace api::safebox

#endif  // SERVER_API_SAFEBOX_SAFEBOX_H_

// The user route group: sign-in of every client with its cloud account token ("access"), the
// users' avatar pictures ("info"), and removal of users' data and of the PC's binding ("delete",
// "unbind", remove.h). Not behind the system-task gate.
#ifndef SERVER_API_USER_USER_H_
#define SERVER_API_USER_USER_H_

#include <cstdint>
#include <string>

#include "server/base/error.h"
#include "server/http/context.h"
#include "server/model/http_request.h"
#include "server/model/user.h"

namespace service::system {
class SystemTasks;
}

namespace api::user {

// The data of the cloud's device/access answer: the user's keys at the top level, then "client",
// "expires_in" and "m2m".
struct SrvUser {
  model::User User;
  std::string SrvClient;  // "client": "android", "ios", "win", "mac" or "server"
  int64_t ExpiresIn = 0;  // "expires_in", seconds
  model::M2M M2M;         // "m2m"

  std::string String() const;  // JSON text, "{}" when it cannot be written
};

// POST /user of both route groups: parses the envelope and dispatches on "method"; an unknown
// method is answered 404 with -40004 "Reqeust not found". "delete" and "unbind" work through
// tasks, which must outlive the router.
http::HandlerFunc UserRouter(service::system::SystemTasks* tasks);

// "access": a live session of the token answers at once (unless "server" is "always");
// otherwise the cloud checks the token and a session is stored for its lifetime.
void AccessToServerAPI(http::Context& c, const model::HttpRequest& req);

// "info": the avatar files of every user ("user": "all") or of the session's own user, as user
// records holding only uid and avatar.
void GetUserInfoAPI(http::Context& c, const model::HttpRequest& req);

// Reads the cloud's answer to a token check: the user on status 200 with result true; the
// cloud's own error on result false; -40001 for 401, -40003 for 403, -40000 otherwise (another
// status, a reply that cannot be read, result true without a user or false without an error).
model::Error ReadAccessReply(long status, const std::string& body, SrvUser* out);

// Checks the token with the cloud (POST v1 device/access) and starts remote access when the
// answer carries a session for it.
model::Error verifyTokenToServer(const std::string& token, SrvUser* out);

}  // namespace api::user

#endif  // SERVER_API_USER_USER_H_

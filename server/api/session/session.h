// The session gate every API handler opens with: the session table decides, this answers.
#ifndef SERVER_API_SESSION_SESSION_H_
#define SERVER_API_SESSION_SESSION_H_

#include <memory>
#include <string>

#include "server/http/context.h"
#include "server/http/form.h"
#include "server/model/user.h"

namespace api {

// The user of a live session. Without one, answers c (when given) 200 with -40001
// "Invalid session '<token>'" and returns null.
std::shared_ptr<const model::User> ParseSession(const std::string& token, http::Context* c);
// As ParseSession, and a user who is not the administrator is answered -40003
// "Permission denied" (when c is given) and null is returned.
std::shared_ptr<const model::User> ParseAdminSession(const std::string& token, http::Context* c);

// Whether the form's "session" field names a live session: its sender is a signed-in member.
bool NamesMember(const http::Form& form);
// That member's user id, "" when the field names no live session.
std::string MemberOf(const http::Form& form);

}  // namespace api

#endif  // SERVER_API_SESSION_SESSION_H_

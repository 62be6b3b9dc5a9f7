/*
 * Turns the session table's verdict on a token into either a user or an answered refusal, so a
 * handler that gets null has only to return. The form checks ask the same table but write no
 * answer.
 */
#include "server/api/session/session.h"

#include <utility>

#include "server/lib/sessions/sessions.h"
#include "server/model/http_request.h"

namespace api {

namespace {

std::shared_ptr<const model::User> Answer(sessions::Verdict verdict, http::Context* c) {
  if (!verdict.user && c != nullptr) model::ReplyError(*c, verdict.error);
  return std::move(verdict.user);
}

}  // namespace

std::shared_ptr<const model::User> ParseSession(const std::string& token, http::Context* c) {
  return Answer(sessions::CheckSession(token), c);
}

std::shared_ptr<const model::User> ParseAdminSession(const std::string& token, http::Context* c) {
  return Answer(sessions::CheckAdminSession(token), c);
}

bool NamesMember(const http::Form& form) { return !MemberOf(form).empty(); }

std::string MemberOf(const http::Form& form) {
  const std::string session = form.Value("session");
  // A form without the field is a non-member before the table is asked.
  if (session.empty()) return {};
  const auto user = sessions::CheckSession(session).user;
  return user ? user->UserID : std::string();
}

}  // namespace api

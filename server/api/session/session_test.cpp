/*
 * Runs both session gates over one table of tokens, each case twice: with a request to answer,
 * then with null, where the returned pointer alone tells the outcome.
 */
#include "server/api/session/session.h"

#include <gtest/gtest.h>

#include "server/http/testing.h"
#include "server/lib/sessions/sessions.h"

namespace api {
namespace {

model::User MakeUser(const std::string& uid, int8_t admin) {
  model::User u;
  u.UserID = uid;
  u.Admin = admin;
  return u;
}

TEST(SessionGateTest, AnswersTheRefusalOnlyWhenGivenARequest) {
  // The two users differ in Admin: 1 passes the administrator check below, 2 is refused by it.
  sessions::Save("admin", MakeUser("a", 1), 0);
  sessions::Save("member", MakeUser("m", 2), 0);
  struct Case {
    const char* token;
    bool admin_check;
    const char* answer;  // nullptr: the user comes back and nothing is written
  };
  // The token is echoed in the message, so "<x>" must come back with its brackets escaped. An
  // unknown token under the administrator check gets -40001, not -40003, because the session is
  // judged before the role.
  const Case cases[] = {
      {"", false, R"({"result":false,"error":{"code":-40001,"msg":"Invalid session ''"}})"},
      {"<x>", false,
       R"({"result":false,"error":{"code":-40001,"msg":"Invalid session '\u003cx\u003e'"}})"},
      {"member", false, nullptr},
      {"member", true, R"({"result":false,"error":{"code":-40003,"msg":"Permission denied"}})"},
      {"admin", true, nullptr},
      {"nobody", true,
       R"({"result":false,"error":{"code":-40001,"msg":"Invalid session 'nobody'"}})"},
  };
  for (const Case& c : cases) {
    http::TestContext t(http::TestRequest{});
    const auto user =
        c.admin_check ? ParseAdminSession(c.token, &t.ctx()) : ParseSession(c.token, &t.ctx());
    if (c.answer == nullptr) {
      EXPECT_NE(user, nullptr) << c.token;
      EXPECT_FALSE(t->Written()) << c.token;
    } else {
      EXPECT_EQ(user, nullptr) << c.token;
      EXPECT_EQ(t->ResponseStatus(), 200);
      EXPECT_EQ(t->ResponseBody(), c.answer) << c.token;
    }
    // Leaving out the context must not change the verdict.
    const auto quiet =
        c.admin_check ? ParseAdminSession(c.token, nullptr) : ParseSession(c.token, nullptr);
    EXPECT_EQ(quiet == nullptr, c.answer != nullptr) << c.token;
  }
}

}  // namespace
}  // namespace api

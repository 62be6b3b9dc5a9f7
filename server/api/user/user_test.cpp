/*
 * Tests the user routes from two sides: ReadAccessReply is called directly with made-up cloud
 * replies, while the handlers are reached through Post, which sends a whole envelope through
 * UserRouter and hands back status and body. Sessions and the avatar folder are not passed to
 * Post; tests put them in place with sessions::Save and conf::SetCacheConf before posting. Several
 * answers are compared as whole strings, so key order and escaping count as well as values.
 */
#include "server/api/user/user.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "server/conf/conf.h"
#include "server/http/testing.h"
#include "server/lib/sessions/sessions.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace api::user {
namespace {

using nlohmann::json;

TEST(ReadAccessReplyTest, EveryOutcomeOfTheCloudCheck) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    int32_t code;  // 0: accepted
    const char* msg;
  };
  // An open fragment without braces, so that an accepted reply can add its own keys after it.
  const std::string user = R"("id":9,"uid":"12","uuid":"dev","admin":1,"login_client":"x")";
  // A null msg leaves the text unchecked where only the code matters. The out-of-range code
  // 4294967296 is 2^32: cut to int32_t it would become 0, the code of a plain error, so the reply
  // must be refused with -40000 instead.
  const Case cases[] = {
      {"accepted", 200,
       R"({"result":true,"data":{)" + user + R"(,"client":"android","expires_in":2}})", 0, ""},
      {"401", 401, "{}", -40001, "Invalid access token"},
      {"403", 403, "{}", -40003, "Permission denied"},
      {"500", 500, "{}", -40000, "Http error: 500"},
      {"cloud refusal passed on", 200, R"({"result":false,"error":{"code":1234,"msg":"m"}})", 1234,
       "m"},
      {"not JSON", 200, "<html>", -40000, nullptr},
      {"result true without data", 200, R"({"result":true})", -40000, nullptr},
      {"result false without error", 200, R"({"result":false})", -40000, nullptr},
      {"data is a list", 200, R"({"result":true,"data":[]})", -40000, nullptr},
      {"admin as text", 200, R"({"result":true,"data":{"uid":"12","admin":"1"}})", -40000, nullptr},
      {"expires_in as text", 200, R"({"result":true,"data":{"uid":"12","expires_in":"7200"}})",
       -40000, nullptr},
      {"m2m not a record", 200, R"({"result":true,"data":{"uid":"12","m2m":"x"}})", -40000,
       nullptr},
      {"code out of range", 200, R"({"result":false,"error":{"code":4294967296,"msg":"m"}})",
       -40000, nullptr},
  };
  for (const Case& c : cases) {
    SrvUser u;
    const model::Error e = ReadAccessReply(c.status, c.body, &u);
    // Code 0 alone does not prove success, since a plain error has it too; in the accepted case
    // the empty text checked below rules out a plain error with a message.
    EXPECT_EQ(e.code(), c.code) << c.name << ": " << e.msg();
    if (c.msg != nullptr) {
      EXPECT_EQ(e.msg(), c.msg) << c.name;
    }
    if (c.code != 0) {
      EXPECT_TRUE(e) << c.name;
    }
  }

  // The table checks only the returned error; here the filled record is checked, with an m2m part
  // that the table's accepted reply lacks.
  SrvUser u;
  ASSERT_TRUE(
      ReadAccessReply(200,
                      R"({"result":true,"data":{)" + user +
                          R"(,"client":"server","expires_in":30,"m2m":{"sid":"s","domain":"d"}}})",
                      &u)
          .ok());
  // The reply has both id 9 and uid "12"; UserID must come from uid.
  EXPECT_EQ(u.User.UserID, "12");
  EXPECT_EQ(u.User.Admin, 1);
  EXPECT_EQ(u.SrvClient, "server");
  EXPECT_EQ(u.ExpiresIn, 30);
  EXPECT_EQ(u.M2M.Domain, "d");
}

// Posts an envelope to the user group and returns the answer's status and body.
std::pair<int, std::string> Post(const std::string& body) {
  http::TestRequest r;
  r.target = "/quorrelapi/v1/user";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  http::TestContext t(r);
  // Must outlive the router, which is a temporary in the next statement.
  service::system::SystemTasks tasks;
  UserRouter (&tasks)(t.ctx());
  return {t->ResponseStatus(), t->ResponseBody()};
}

model::User Member(const std::string& uid, int8_t admin, const std::string& client) {
  model::User u;
  u.UserID = uid;
  u.Admin = admin;
  u.LoginClient = client;
  return u;
}

// An unknown method gives 404, while the bad token gives 200 with the error in the body. The token
// 5 is a number, and the answer names 'session', not 'token'.
TEST(UserRoutesTest, UnknownMethodsAndMissingTokens) {
  EXPECT_EQ(Post(R"({"method":"zzz"})"),
            std::make_pair(
                404, std::string(
                         R"({"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}})")));
  EXPECT_EQ(
      Post(R"({"method":"access","params":{"token":5}})"),
      std::make_pair(
          200, std::string(
                   R"({"result":false,"error":{"code":-40002,"msg":"Invalid param 'session'"}})")));
  EXPECT_EQ(Post(R"({"method":"info","session":"<x>"})").second,
            R"({"result":false,"error":{"code":-40001,"msg":"Invalid session '\u003cx\u003e'"}})");
}

TEST(UserRoutesTest, ALiveSessionAnswersAccessWithoutTheCloud) {
  // No cloud is configured here: reaching it would fail the request.
  sessions::Save("T-live", Member("12", 1, "android"), 0);
  // User 13 is no administrator and has the client "server"; the last check expects this pair to
  // be refused although the session is live.
  sessions::Save("T-desk", Member("13", 0, "server"), 0);
  const auto [status, body] = Post(R"({"method":"access","params":{"token":"T-live"}})");
  EXPECT_EQ(status, 200);
  const json answer = json::parse(body);
  EXPECT_EQ(answer["data"]["session"], "T-live");
  EXPECT_EQ(answer["data"]["user"]["uid"], "12");

  EXPECT_EQ(json::parse(Post(R"({"method":"access","session":"T-live"})").second)["result"], true)
      << "an envelope session without a token is the token";
  EXPECT_EQ(
      Post(R"({"method":"access","params":{"token":"T-desk"}})").second,
      R"({"result":false,"error":{"code":-41010,"msg":"Windows client login user is not admin"}})");
}

// Gives each test its own folder with two avatar files, and a live session S12 for user 12, who is
// not an administrator. One uid is the beginning of the other, so matching files by bare prefix
// would mix up the owners.
class AvatarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test runs that overlap in time apart.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("avatars_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const char* name : {"123_bbbbbbbb_b.png", "12_aaaaaaaa_a.png"}) {
      std::ofstream(dir_ / name) << "png";
    }
    conf::CacheConf cache;
    cache.AvatarDir = dir_.string();
    conf::SetCacheConf(cache);
    sessions::Save("S12", Member("12", 0, "android"), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The value is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  json Info(const std::string& which) {
    return json::parse(
        Post(R"({"method":"info","session":"S12","params":{"user":")" + which + R"("}})").second);
  }
  std::string Wire(const std::string& name) {
    std::string out;
    // ASSERT_TRUE would not compile here, as it returns without a value from a function that must
    // return a string.
    EXPECT_TRUE(utils::to_virtual((dir_ / name).string(), &out).ok());
    return out;
  }

  std::filesystem::path dir_;
};

// The order is that of the file names, not of the uids: the names first differ at the third byte,
// 0x33 against 0x5F, so 123 comes first although "12" sorts before "123".
TEST_F(AvatarTest, AllListsEveryFileWithItsOwnerInByteOrder) {
  const json answer = Info("all");
  ASSERT_EQ(answer["data"].size(), 2u);
  EXPECT_EQ(answer["data"][0]["uid"], "123");  // "3" sorts before "_"
  EXPECT_EQ(answer["data"][1]["uid"], "12");
  EXPECT_EQ(answer["data"][1]["avatar"], Wire("12_aaaaaaaa_a.png"));
  EXPECT_EQ(answer["data"][0]["id"], 0);
  EXPECT_EQ(answer["data"][0]["nickname"], "");
  EXPECT_EQ(answer["data"][0]["admin"], 0);
}

TEST_F(AvatarTest, OwnUserGetsOnlyItsFileAndNoFolderGivesAnEmptyList) {
  const json mine = Info("mine");
  ASSERT_EQ(mine["data"].size(), 1u);
  EXPECT_EQ(mine["data"][0]["uid"], "12");

  // TearDown removes the folder again, which does no harm: remove_all on a missing path just
  // returns 0.
  std::filesystem::remove_all(dir_);
  EXPECT_EQ(Post(R"({"method":"info","session":"S12","params":{"user":"all"}})").second,
            R"({"result":true,"data":[]})");
}

}  // namespace
}  // namespace api::user

/*
 * Sends requests through the group's router on a test context and checks status and body, often
 * byte for byte. Post makes one request with a router and SystemTasks of its own, so no task state
 * passes between calls. Configuration and sessions live outside the fixture, so SetUp stores the
 * device, build and session that the expected answers rely on, and the backup root is cleared
 * before and after each test.
 */
#include "server/api/sys/sys.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <string>
#include <utility>

#include "common/testing/testing.h"
#include "server/conf/conf.h"
#include "server/http/testing.h"
#include "server/lib/sessions/sessions.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace api::sys {
namespace {

using nlohmann::json;

// Compared byte for byte, so the spelling has to match what the server sends.
constexpr char kNotFound[] =
    R"({"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}})";

std::pair<int, std::string> Post(const std::string& body) {
  http::TestRequest r;
  r.target = "/quorrelapi/v1/sys";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body;
  http::TestContext t(r);
  service::system::SystemTasks tasks;
  // SysRouter returns the handler and the second call runs it. The answer is read right
  // afterwards, so worker routes have to finish within the call here too.
  SysRouter (&tasks)(t.ctx());
  return {t->ResponseStatus(), t->ResponseBody()};
}

class SysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::SetDevice({"SN-FIXTURE-1", "aa:bb:cc:dd:ee:ff"});
    conf::SetBuild({"Varnek", "Brevane", "X1", "1.0.0.5", 1000005, "2021-01-29"});
    // An empty root means none is set, which the session-and-root test relies on.
    conf::SetBackupRoot("");
    model::User u;
    u.UserID = "12";
    sessions::Save("S12", u, 0);
  }
  void TearDown() override { conf::SetBackupRoot(""); }
};

TEST_F(SysTest, DispatchMatchesMethodsAndCommandsExactly) {
  const std::pair<int, std::string> not_found{404, kNotFound};
  // Wrong case, a "cmd" that is a number, a missing "cmd" and an unknown method all have to end in
  // the same 404.
  for (const char* body : {
           R"({"method":"Version"})",
           R"({"method":"SN"})",
           R"({"method":"backup","params":{"cmd":5}})",
           R"({"method":"backup"})",
           R"({"method":"backup","params":{"cmd":"DIR"}})",
           R"({"method":"share"})",
           R"({"method":"share","params":{"cmd":"List"}})",
           R"({"method":"nope"})",
       }) {
    EXPECT_EQ(Post(body), not_found) << body;
  }
  // A body that is not JSON fails before any route is looked up, so it gets 200 with a parameter
  // error instead of the 404.
  const auto [status, body] = Post("{");
  EXPECT_EQ(status, 200);
  const json bad = json::parse(body);
  EXPECT_EQ(bad["error"]["code"], -40002);
  EXPECT_FALSE(bad["error"]["msg"].get<std::string>().empty());
}

TEST_F(SysTest, SerialAndVersionNeedNoSession) {
  EXPECT_EQ(Post(R"({"method":"sn"})").second,
            R"({"result":true,"data":{"sn":"SN-FIXTURE-1","mac":"aa:bb:cc:dd:ee:ff"}})");
  const std::string version = Post(R"({"method":"version"})").second;
  EXPECT_EQ(version, R"({"result":true,"data":{"sn":"SN-FIXTURE-1","mac":"aa:bb:cc:dd:ee:ff",)"
                     R"("brand":"Varnek","product":"Brevane","model":"X1","version":"1.0.0.5",)"
                     R"("verno":1000005,"time":"2021-01-29"}})");
  // The unknown session "nobody" changes nothing, which shows that the route does not look at it.
  EXPECT_EQ(Post(R"({"method":"getversion","session":"nobody"})").second, version);
}

TEST_F(SysTest, ServerRecordIsRefusedUntilFetched) {
  // No fetch runs in this process, so the record is never prepared.
  EXPECT_EQ(Post(R"({"method":"server"})").second,
            R"({"result":false,"error":{"code":-43100,"msg":"Server info not prepared"}})");
}

TEST_F(SysTest, SpaceNeedsASessionAndARoot) {
  // Both the session and the root are bad here; the session error has to win, so the session is
  // checked first.
  EXPECT_EQ(Post(R"({"method":"space","session":"zzz"})").second,
            R"({"result":false,"error":{"code":-40001,"msg":"Invalid session 'zzz'"}})");
  EXPECT_EQ(Post(R"({"method":"space","session":"S12"})").second,
            R"({"result":false,"error":{"code":-43004,"msg":"Invalid dir path"}})");
}

TEST_F(SysTest, SpaceOfTheRootsFileSystemOrItsNearestExistingParent) {
  common::testing::TempDir temp;
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(temp.path().c_str(), &vfs), 0);
  // f_blocks counts units of f_frsize bytes: 1000 blocks of 4096 make 4096000. The cast widens the
  // value before the product can overflow.
  const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  // The second root does not exist; its nearest existing ancestor is the temporary folder, so both
  // must report the same total.
  for (const std::string& root : {temp.path(), temp.path() + "/not/made/yet"}) {
    SCOPED_TRACE(root);
    std::string wire;
    // The configuration holds the root in the server's own path form, so the disk path is
    // converted first.
    ASSERT_TRUE(utils::to_virtual(root, &wire).ok());
    conf::SetBackupRoot(wire);
    const json answer = json::parse(Post(R"({"method":"space","session":"S12"})").second);
    ASSERT_EQ(answer["result"], true) << answer.dump();
    const auto& d = answer["data"];
    EXPECT_EQ(d["total"].get<uint64_t>(), total);
    // Available space can change between the two queries, so used is checked against the figures
    // of the same answer and not against vfs.
    EXPECT_EQ(d["used"].get<uint64_t>(),
              d["total"].get<uint64_t>() - d["available"].get<uint64_t>());
    EXPECT_LE(d["available"].get<uint64_t>(), total);
  }
}

}  // namespace
}  // namespace api::sys

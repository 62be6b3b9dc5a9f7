/*
 * Checks the pure parts of the backup group: the folder name test, the SQL placeholder text and
 * the judging of cloud replies. Replies are passed in as status and body, so neither a network nor
 * a database is needed. The two table-driven tests print the failing input next to the mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/api/backup/client_dirs.h"
#include "server/api/backup/client_info.h"
#include "server/api/backup/cloud.h"

namespace api::backup {
namespace {

// SQL text and "%" are accepted because the uuid reaches queries as a bound value; only its use as
// a folder name matters here. "..." is an ordinary name, unlike "." and "..". The last refusals
// cover control characters, including tab and 0x7f, and bytes that are not valid UTF-8.
TEST(ClientFolderNameTest, RefusesWhatCouldLeaveTheDeviceFolder) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"dev-a", true},  {"x'); DROP TABLE tb_clients;--", true},
      {"a%", true},     {"图片", true},
      {"", false},      {".", false},
      {"..", false},    {"../x", false},
      {"a/b", false},   {"a\\b", false},
      {"c:x", false},   {std::string("a\x01", 2), false},
      {"a\x7f", false}, {"\xff\xfe", false},
      {"a\tb", false},  {"...", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsClientFolderName(c.name), c.ok) << c.name;
}

// Zero must still give valid SQL: "IN (NULL)" is never true, so the query runs and returns no
// rows.
TEST(PlaceholdersTest, OneMarkPerValueAndNoneMatchesNothing) {
  EXPECT_EQ(Placeholders(0), "(NULL)");
  EXPECT_EQ(Placeholders(1), "(?)");
  EXPECT_EQ(Placeholders(3), "(?,?,?)");
}

TEST(CloudReplyTest, JudgesStatusBodyAndResult) {
  const CloudLog log{"r %d %s", "u %s", "f[%d]: %s", "s %d %s"};
  struct Case {
    long status;
    std::string body;
    int code;  // 0: success
    std::string msg;
  } cases[] = {
      {200, R"({"result":true,"data":{"a":1}})", 0, ""},
      {200, R"({"result":false,"error":{"code":1234,"msg":"x"}})", 1234, "x"},
      {200, R"({"result":false})", -40000, "cloud refused without an error"},
      {500, R"({"result":true})", -40000, "Http error: 500"},
      {200, "<html>not json</html>", -40000, ""},
      {200, "[1]", -40000, "reply is not a JSON object"},
      {200, R"({"data":{}})", -40000, "reply has no result"},
  };
  for (const Case& c : cases) {
    nlohmann::json data;
    const model::Error err = ReadCloudReply(c.status, c.body, log, &data);
    EXPECT_EQ(err.code(), c.code) << c.body;
    // An empty expected text means the message is not compared, as for the HTML body, where it is
    // the JSON parser's own wording.
    if (!c.msg.empty()) EXPECT_EQ(err.msg(), c.msg) << c.body;
    if (c.code == 0) EXPECT_EQ(data, nlohmann::json({{"a", 1}}));
  }
}

// Parsing and freeing are iterative, but copying a value recurses once per level: a few
// megabytes of brackets from the cloud would overflow the thread's stack.
TEST(CloudReplyTest, DeeplyNestedDataIsHandedOverWithoutACopy) {
  // 1 << 18 is 262144 levels, which makes a body of a little over half a megabyte.
  constexpr size_t kDepth = 1 << 18;
  const std::string body =
      R"({"result":true,"data":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  nlohmann::json data;
  // An empty CloudLog holds null formats; a successful reply reaches just the response line, which
  // is skipped when null.
  ASSERT_TRUE(ReadCloudReply(200, body, CloudLog{}, &data).ok());
  // Looks at the outermost value only, since comparing the whole would itself recurse through the
  // levels.
  EXPECT_TRUE(data.is_array());
}

}  // namespace
}  // namespace api::backup

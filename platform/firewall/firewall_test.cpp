/*
 * Tests rule deletion on a real rules.json in a temporary folder. Put writes the file as raw text,
 * which allows broken JSON, and Get reads it back, so tests can compare what DeleteRule reports
 * with what it left on disk.
 */
#include "platform/firewall/firewall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testing/testing.h"

namespace platform::firewall {
namespace {

namespace fs = std::filesystem;

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before DeleteRule reads it.
  void Put(const std::string& text) { std::ofstream(root_ + "/rules.json") << text; }
  std::string Get() {
    std::ifstream in(root_ + "/rules.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  common::testing::TempDir temp_{"firewall_test"};
  std::string root_;
};

TEST_F(FirewallTest, DeletesOnlyTheExactName) {
  Put(R"([{"name": "m2m", "port": 1}, {"name": "M2M"}, {"name": "m2m "}, {"name": "ssh"},
          {"name": "m2m"}])");
  // Starts at -1 so that a count of 0 has to be written by the call.
  int deleted = -1;
  ASSERT_TRUE(DeleteRule(root_, "m2m", &deleted).ok);
  EXPECT_EQ(deleted, 2);
  const std::string left = Get();
  EXPECT_NE(left.find("\"M2M\""), std::string::npos);
  EXPECT_NE(left.find("\"m2m \""), std::string::npos);
  EXPECT_NE(left.find("\"ssh\""), std::string::npos);
  ASSERT_TRUE(DeleteRule(root_, "m2m", &deleted).ok);
  EXPECT_EQ(deleted, 0);
}

TEST_F(FirewallTest, MissingFileHasNoRulesAndGarbageIsLeftAlone) {
  int deleted = -1;
  EXPECT_TRUE(DeleteRule(root_ + "/none", "m2m", &deleted).ok);
  EXPECT_EQ(deleted, 0);
  // In turn: an object instead of an array, a name that is no text, a cut-off document, and bytes
  // that are not JSON.
  for (const std::string garbage :
       {"{\"name\": \"m2m\"}", "[{\"name\": 1}]", "[{\"name\": \"m2m\"", "\x01\x02"}) {
    Put(garbage);
    const Status s = DeleteRule(root_, "m2m", &deleted);
    EXPECT_FALSE(s.ok) << garbage;
    EXPECT_NE(s.message.find("rules.json"), std::string::npos);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(Get(), garbage);
  }
  // The name has to be free, or create_symlink would throw. The link is refused as such, whatever
  // its target holds.
  fs::remove(root_ + "/rules.json");
  fs::create_symlink("/etc/hostname", root_ + "/rules.json");
  EXPECT_FALSE(DeleteRule(root_, "m2m", &deleted).ok);
}

TEST_F(FirewallTest, ASaveThatDiedLeavesNoObstacle) {
  // What a killed save left under the temporary name: a file, or a link planted there.
  std::ofstream(root_ + "/victim") << "kept";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    const std::string tmp = root_ + "/rules.json.tmp";
    if (link) {
      fs::create_symlink(root_ + "/victim", tmp);
    } else {
      std::ofstream(tmp) << "[{\"name\": \"half";
    }
    Put(R"([{"name": "m2m"}, {"name": "ssh"}])");
    int deleted = -1;
    ASSERT_TRUE(DeleteRule(root_, "m2m", &deleted).ok);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(Get().find("m2m"), std::string::npos);
    // symlink_status examines the name itself; a plain exists(tmp) would follow a leftover link
    // and report on its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
  }
  // Unchanged text here shows that the save replaced the planted link and did not write through
  // it.
  std::ifstream in(root_ + "/victim");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
}

}  // namespace
}  // namespace platform::firewall

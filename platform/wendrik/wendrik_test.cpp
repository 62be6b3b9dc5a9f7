/*
 * Drives the tracking library through its C interface and checks both the return values and the
 * JSON lines it writes. The Record environment writes the settings file and sets the variable
 * naming it before the first test runs, since the library looks only once. WendrikTest then resets
 * the library's flags and empties the shared record before each test, so line indexes in a test
 * count from its own first call.
 */
#include "platform/wendrik/wendrik.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The library reads its settings once per process: every test shares one record file and
// starts by emptying it.
class Record : public ::testing::Environment {
 public:
  // Must finish before any export is called: the first call fixes the record path for the whole
  // process.
  void SetUp() override {
    temp_ = std::make_unique<common::testing::TempDir>("wendrik_test");
    ASSERT_FALSE(temp_->path().empty());
    dir = temp_->path();
    path = dir / "record.jsonl";
    const fs::path settings = dir / "settings.json";
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the library can load them.
    std::ofstream(settings) << json{{"wendrik_record", path.string()}}.dump();
    chmod(settings.c_str(), 0600);
    setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  }
  void TearDown() override { temp_.reset(); }

  // Parsing throws on a broken line, so a split or merged record fails the test that reads it.
  static std::vector<json> Lines() {
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  // Returns the unparsed text, so a search covers the whole record whatever field a value might
  // land in.
  static std::string Raw() {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Static, because the framework owns the environment object and the tests have no pointer to it.
  static inline fs::path dir, path;

 private:
  std::unique_ptr<common::testing::TempDir> temp_;
};

class WendrikTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the truncation because finish writes a line of its own. It clears both flags,
    // which would otherwise carry over from the previous test.
    finish(1);
    std::ofstream(Record::path, std::ios::trunc);
  }
};

TEST_F(WendrikTest, StartSequenceIsRecordedInOrderWithTheTrackingState) {
  int window = 0;
  EXPECT_EQ(initialize(&window, u"ABCDEFGHIJKL", u"1.0.0.5", 1000005,
                       u"C:\\ProgramData\\Varnek\\Tessaly", u"PRELOAD", u"", 0, 0, 0),
            0);
  const char16_t* id = getDeviceID(-1);
  ASSERT_NE(id, nullptr);
  EXPECT_NE(id[0], u'\0');
  EXPECT_EQ(isTrackerInitialized(), 1);
  disableTrack();
  enableTrack();
  trackAppStart();
  trackAppStop();
  finish(1);
  EXPECT_EQ(isTrackerInitialized(), 0);

  const std::vector<json> lines = Record::Lines();
  std::vector<std::string> calls;
  std::vector<bool> tracking;
  for (const json& l : lines) {
    calls.push_back(l["call"]);
    tracking.push_back(l["tracking"]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"initialize", "getDeviceID", "isTrackerInitialized",
                                             "disableTrack", "enableTrack", "trackAppStart",
                                             "trackAppStop", "finish", "isTrackerInitialized"}));
  // Each value is the state after its call: the line of enableTrack is already true and that of
  // finish already false.
  EXPECT_EQ(tracking,
            (std::vector<bool>{false, false, false, false, true, true, true, false, false}));
  // The leading true stands for the window pointer being given, and 12 is the length of the key in
  // UTF-16 units.
  EXPECT_EQ(lines[0]["args"], json::parse(R"([true, 12, "1.0.0.5", 1000005,
      "C:\\ProgramData\\Varnek\\Tessaly", "PRELOAD", "", 0, 0, 0])"));
  EXPECT_EQ(lines[1]["args"], json::array({-1}));
  // The application key is a setting and never lands in the record.
  EXPECT_EQ(Record::Raw().find("ABCDEFGHIJKL"), std::string::npos);
}

TEST_F(WendrikTest, EventsCarryTheirPairsInOrderAndTheStateAtTheTime) {
  // The last text ends in a character outside the 16-bit range, so it reaches the library as a
  // surrogate pair and needs four bytes in UTF-8.
  const char16_t* pairs[] = {u"7", u"右键菜单", u"9", u"文件排序 \U0001F600"};
  // Tracking is still off, so the result is 1, but the event is written all the same.
  EXPECT_EQ(trackEvent2(u"srvaction", u"toolbar", 0, 1, 2, pairs), 1);
  enableTrack();
  EXPECT_EQ(trackEvent2(u"srvaction", u"toolbar", 0, 1, 2, pairs), 0);
  EXPECT_EQ(trackEvent2(u"srvview", u"list", 0, 1, 0, nullptr), 0);

  const std::vector<json> lines = Record::Lines();
  // Three events plus the enableTrack call, whose line sits at index 1.
  ASSERT_EQ(lines.size(), 4u);
  const json expected =
      json::parse(R"(["srvaction", "toolbar", 0, 1, 2, [["7", "右键菜单"], ["9", "文件排序 😀"]]])");
  EXPECT_EQ(lines[0]["args"], expected);
  EXPECT_FALSE(lines[0]["tracking"]);
  EXPECT_EQ(lines[2]["args"], expected);
  EXPECT_TRUE(lines[2]["tracking"]);
  EXPECT_EQ(lines[3]["args"], json::parse(R"(["srvview", "list", 0, 1, 0, []])"));
}

TEST_F(WendrikTest, BadArgumentsAreRefusedWithoutReadingThem) {
  EXPECT_EQ(initialize(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(isTrackerInitialized(), 0);
  // A count of 3 without an array must be refused before any entry is read; its line, at index 2,
  // keeps the 3 beside an empty list.
  EXPECT_EQ(trackEvent2(nullptr, nullptr, 0, 1, 3, nullptr), -1);
  EXPECT_EQ(trackEvent2(u"a", u"b", 0, 1, -1, nullptr), -1);
  // A lone surrogate is not UTF-16 text: it is written as the replacement character.
  const char16_t lone[] = {u'x', char16_t(0xD800), u'y', 0};
  const char16_t* pairs[] = {lone, u""};
  enableTrack();
  EXPECT_EQ(trackEvent2(u"a", u"b", 0, 1, 1, pairs), 0);

  const std::vector<json> lines = Record::Lines();
  // One line each for initialize and isTrackerInitialized, two refused events, enableTrack and the
  // accepted event, which is therefore index 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2]["args"], json::parse(R"(["", "", 0, 1, 3, []])"));
  EXPECT_EQ(lines[5]["args"][5], json::parse(R"([["x\ufffdy", ""]])"));
}

TEST_F(WendrikTest, CallsFromManyThreadsEachWriteOneWholeLine) {
  enableTrack();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      const char16_t* pairs[] = {u"7", u"右键菜单"};
      for (int i = 0; i < 200; ++i) trackEvent2(u"srvaction", u"toolbar", 0, 1, 1, pairs);
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads times 200 events, plus the enableTrack line, make 801. Lines also parses each one,
  // so interleaved writes would show up here.
  EXPECT_EQ(Record::Lines().size(), 801u);
}

}  // namespace

// The environment has to be registered before RUN_ALL_TESTS, which runs its SetUp ahead of the
// tests; the framework takes ownership and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Record);
  return RUN_ALL_TESTS();
}

/*
 * Drives the history from both ends: SaveFileOperation is called directly with a fixed clock, and
 * the "operation" methods are reached through posted requests. Both work on one backup database,
 * which the fixture also opens itself to add index rows and read the result back. Times are
 * offsets from a fixed midnight and the zone is set to UTC, so the expected tags can be written
 * out in full.
 */
#include "server/api/file/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/api/file/file_testing.h"

namespace api::file {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-03-10 00:00:00 UTC.
constexpr int64_t kDay = 1773100800;

class HistoryTest : public testing::FileServer {
 protected:
  void SetUp() override {
    // Tags and dates use local time, so the zone is fixed before the server starts and before any
    // time is formatted.
    setenv("TZ", "UTC", 1);
    tzset();
    FileServer::SetUp();
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h_).ok());
  }
  void TearDown() override {
    h_.Close();
    FileServer::TearDown();
  }

  // An index row of the backup area.
  model::File AddFile(const std::string& name, const std::string& type) {
    model::File f;
    f.UserID = "F";
    f.UUID = f_.UUID;
    f.Path = "backup\\u1\\" + name;
    f.Dir = "backup\\u1\\";
    f.Name = name;
    f.Type = type;
    EXPECT_TRUE(db::Create(h_.DB(), f).ok());
    return f;
  }

  // Records at seconds after kDay (plus ms milliseconds).
  void Save(const model::File& f, int64_t at, const std::string& action = "upload",
            const std::string& client = "android", const std::string& uuid = "", int64_t ms = 0) {
    // For example `at` 300 with `ms` 42 is 00:05:00.042 on the first day; the lambda below hands
    // out this one instant at every call.
    const auto when = system_clock::time_point(milliseconds((kDay + at) * 1000 + ms));
    const auto err = SaveFileOperation(h_.DB(), "F", uuid.empty() ? f_.UUID : uuid, action, client,
                                       f, [when] { return when; });
    ASSERT_TRUE(err.ok()) << err.msg();
  }

  // Returns the rows of all devices in the order they were inserted, which is what the indexes in
  // the tests rely on.
  std::vector<model::FileOperation> Rows() {
    std::vector<model::FileOperation> rows;
    EXPECT_TRUE(db::Find(h_.DB(), db::Query().Order("`id` asc"), &rows).ok());
    return rows;
  }

  // Refusals also arrive with status 200, so tests look for the error code in the body.
  json Op(const json& params) {
    json env = {{"method", "operation"}, {"session", testing::kTokenF}, {"params", params}};
    const auto [status, body] = Post(env.dump());
    EXPECT_EQ(status, 200) << body;
    return json::parse(body);
  }

  db::Database h_;
};

TEST_F(HistoryTest, PicturesGroupIntoBurstsWithinADay) {
  std::vector<model::File> pics;
  for (int i = 0; i < 6; ++i) pics.push_back(AddFile("p" + std::to_string(i) + ".jpg", "pic"));
  const int64_t t0 = 10 * 3600;  // 10:00:00
  Save(pics[0], t0);
  Save(pics[1], t0 + 300);
  Save(pics[2], t0 + 600);
  // The burst was last touched at t0 + 600 and the window now opens at t0 + 660, so this picture
  // misses it by a minute.
  Save(pics[3], t0 + 600 + 660);  // 11 minutes after the third
  Save(pics[4], 86400 - 120);     // 23:58
  // Only 300 seconds after the one before, so the date alone separates them.
  Save(pics[5], 86400 + 180);     // 00:03 the next day

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 6u);
  const std::string first = "upload_android_pic_2026-03-10T10-00-00";
  EXPECT_EQ(rows[0].Tag, first);
  EXPECT_EQ(rows[1].Tag, first);
  EXPECT_EQ(rows[2].Tag, first);
  EXPECT_EQ(rows[3].Tag, "upload_android_pic_2026-03-10T10-21-00");
  EXPECT_EQ(rows[4].Tag, "upload_android_pic_2026-03-10T23-58-00");
  EXPECT_EQ(rows[5].Tag, "upload_android_pic_2026-03-11T00-03-00");
  // Joining moves the whole burst to the time of its latest picture.
  EXPECT_EQ(rows[0].UpdateAt, kDay + t0 + 600);
  // Joining renews `update_at` but leaves the creation time as it was.
  EXPECT_EQ(rows[0].CreateAt, kDay + t0);
}

TEST_F(HistoryTest, BackupAddsARowPerUploadAndDocumentsGroupPerFile) {
  const model::File pic = AddFile("a.jpg", "pic");
  // The same picture twice: "backup" neither deletes nor joins, so both rows stay.
  Save(pic, 100, "backup");
  Save(pic, 200, "backup");
  const model::File doc = AddFile("d.txt", "doc");
  Save(doc, 300, "open", "ios", "", 42);
  Save(doc, 400, "open", "ios", "", 7);  // the same file again that day: one row, first tag
  Save(doc, 86400 + 5, "open", "ios");   // a new day, a new group
  Save(doc, 500, "");                    // no action: nothing

  const auto rows = Rows();
  // Six calls leave four rows: the repeated document replaced its first row and the empty action
  // wrote none.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Tag, "backup_android_pic_2026-03-10");
  EXPECT_EQ(rows[1].Tag, "backup_android_pic_2026-03-10");
  EXPECT_EQ(rows[2].Tag, "open_ios_2026-03-10T00-05-00.042");
  // "doc" is not one of the kinds kept by name, so it is stored as "file".
  EXPECT_EQ(rows[2].FileType, "file");
  EXPECT_EQ(rows[2].UpdateAt, kDay + 400);
  EXPECT_EQ(rows[3].Tag, "open_ios_2026-03-11T00-00-05.000");
}

// Action and client come from the client: LIKE wildcards in them must not reach other rows.
TEST_F(HistoryTest, WildcardsInActionOrClientLeaveOtherRowsAlone) {
  const model::File doc = AddFile("d.txt", "doc");
  Save(doc, 100, "open", "android", "other-device");
  // Unescaped, the delete's pattern "%_%_2026-03-10%" would match the row just written for the
  // same file.
  Save(doc, 200, "%", "%");
  // Here an unescaped "_" would match the "p" of "open" and delete the first row.
  Save(doc, 300, "o_en", "android");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].UUID, "other-device");
  EXPECT_EQ(rows[0].Tag, "open_android_2026-03-10T00-01-40.000");
  EXPECT_EQ(rows[2].Tag, "o_en_android_2026-03-10T00-05-00.000");
}

TEST_F(HistoryTest, MethodsWorkOnTheCallersDeviceRows) {
  const model::File pic = AddFile("a.jpg", "pic");
  const model::File doc = AddFile("d.txt", "doc");
  Save(pic, 100);
  Save(doc, 86400 + 100, "open");
  Save(AddFile("e.txt", "doc"), 86400 + 200, "open", "android", "other-device");

  // The latest day comes first, though it was saved last.
  EXPECT_EQ(Op({{"cmd", "date"}})["data"], json::array({"2026-03-11", "2026-03-10"}));

  const json group = Op({{"cmd", "group"}, {"date", "2026-03-10"}});
  ASSERT_EQ(group["data"].size(), 1u) << group;
  const std::string tag = group["data"][0]["tag"];
  EXPECT_EQ(tag, "upload_android_pic_2026-03-10T00-01-40");
  // Without a date the group command is refused as a bad parameter.
  EXPECT_EQ(Op({{"cmd", "group"}})["error"]["code"], -40002);

  // Page -1 reads from the start but is echoed as sent, and num 0 falls back to 100, hence one
  // page for one file.
  const json files = Op({{"cmd", "file"}, {"tag", tag}, {"page", -1}, {"num", 0}})["data"];
  EXPECT_EQ(files["total"], 1);
  EXPECT_EQ(files["page"], -1);
  EXPECT_EQ(files["pages"], 1);
  ASSERT_EQ(files["files"].size(), 1u);
  EXPECT_EQ(files["files"][0]["path"], "backup\\u1\\a.jpg");

  // No row has an empty tag, so the request succeeds and removes nothing.
  EXPECT_EQ(Op({{"cmd", "remove"}, {"tag", ""}}), json::parse(R"({"result":true,"data":{}})"));
  EXPECT_EQ(Rows().size(), 3u);
  // The tag may also come as an array, here with one element.
  Op({{"cmd", "remove"}, {"tag", json::array({tag})}});
  EXPECT_EQ(Op({{"cmd", "date"}})["data"], json::array({"2026-03-11"}));

  EXPECT_EQ(Op({{"cmd", "clean"}})["result"], true);
  EXPECT_EQ(Op({{"cmd", "date"}})["data"], json::array());
  EXPECT_EQ(Rows().size(), 1u) << "the other device keeps its row";
}

TEST_F(HistoryTest, SessionIsCheckedFirst) {
  // The date is missing too, but the session error is the one reported, so that check runs first.
  const auto [status, body] = Post(R"({"method":"operation","params":{"cmd":"group"}})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json::parse(body)["error"]["code"], -40001);
}

}  // namespace
}  // namespace api::file

// A server layout for the file route tests: work folder, backup root R with both databases and
// their tables, and live sessions for F (a family member on "android", safeboxes u1 and u3), G
// ("android", safebox u2) and A (the administrator on the PC, "server").
#ifndef SERVER_API_FILE_FILE_TESTING_H_
#define SERVER_API_FILE_FILE_TESTING_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "server/api/file/file.h"
#include "server/conf/conf.h"
#include "server/conf/conf_testing.h"
#include "server/conf/config.h"
#include "server/http/testing.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace api::file::testing {

inline constexpr char kTokenF[] = "T-file-F";
inline constexpr char kTokenG[] = "T-file-G";
inline constexpr char kTokenA[] = "T-file-A";

class FileServer : public conf::testing::ServerFolders {
 protected:
  void SetUp() override {
    conf::testing::ServerFolders::SetUp();
    UseBackupRoot();
    ASSERT_TRUE(model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()).ok());
    ASSERT_TRUE(model::InitBackupTables(conf::DBPath(conf::kBackupDB)).ok());
    f_ = Member("F", 0, "android");
    g_ = Member("G", 0, "android");
    a_ = Member("A", 1, "server");
    sessions::Save(kTokenF, f_, 0);
    sessions::Save(kTokenG, g_, 0);
    sessions::Save(kTokenA, a_, 0);
    AddSafebox("F", "u1", 10);
    AddSafebox("G", "u2", 20);
    AddSafebox("F", "u3", 30);
  }

  static model::User Member(const std::string& uid, int8_t admin, const std::string& client) {
    model::User u;
    u.UserID = uid;
    u.Admin = admin;
    u.LoginClient = client;
    return u;
  }

  // The disk path of a place below the backup root, and its virtual form.
  std::string RootDisk(const std::string& rel = "") const {
    return rel.empty() ? tmp_ / "root" : tmp_ / ("root/" + rel);
  }
  static std::string Wire(const std::string& disk) {
    std::string out;
    EXPECT_TRUE(utils::to_virtual(disk, &out).ok()) << disk;
    return out;
  }

  static void MakeFile(const std::string& disk, size_t size = 0) {
    std::filesystem::create_directories(std::filesystem::path(disk).parent_path());
    db::testing::WriteFile(disk, std::string(size, 'x'));
  }

  // Creates the row; create_at, when given, replaces the time the create hook stamped.
  template <class R>
  static void Insert(const std::string& db_path, R record, int64_t create_at = 0) {
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(db_path, &h).ok());
    ASSERT_TRUE(db::Create(h.DB(), record).ok()) << record.String();
    if (create_at != 0) {
      ASSERT_TRUE(
          db::Update<R>(h.DB(), db::Query("`id` = ?", {record.ID}), {{"create_at", create_at}})
              .ok());
    }
  }

  void AddSafebox(const std::string& uid, const std::string& uuid, int64_t create_at) {
    model::SafeboxClient box;
    box.UserID = uid;
    box.UUID = uuid;
    box.Meyue = "secret-key-text";
    box.Name = uuid;
    box.Size = 7;
    Insert(BackupDB(), box, create_at);
  }

  // Posts an envelope to POST /file and returns the status and the raw body.
  static std::pair<int, std::string> Post(const std::string& body, const std::string& cookie = "") {
    http::TestRequest r;
    r.target = "/quorrelapi/v1/file";
    r.headers = {{"Content-Type", "application/json"}};
    if (!cookie.empty()) r.headers.push_back({"Cookie", cookie});
    r.body = body;
    http::TestContext t(r);
    // An empty task list of its own; the jobs it starts copy through the real disk.
    service::system::SystemTasks tasks;
    FileRouter (&tasks)(t.ctx());
    return {t->ResponseStatus(), t->ResponseBody()};
  }

  // {"method":"list","session":token,"params":params} answered; the parsed body.
  static nlohmann::json List(const nlohmann::json& params, const std::string& token = kTokenF) {
    const auto [status, body] =
        Post(nlohmann::json{{"method", "list"}, {"session", token}, {"params", params}}.dump());
    EXPECT_EQ(status, 200) << body;
    return nlohmann::json::parse(body);
  }

  model::User f_, g_, a_;
};

}  // namespace api::file::testing

#endif  // SERVER_API_FILE_FILE_TESTING_H_

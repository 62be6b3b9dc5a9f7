/*
 * Checks that "delete" stops at the first folder it cannot remove and leaves the database rows
 * alone. The fixture builds a real database and real folders, saves an administrator's session
 * under the token "A" and sends requests through the user router. The system tasks run on a
 * FaultFs, which lets a test make the removal of one chosen folder fail.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/api/backup/client_dirs.h"
#include "server/api/user/user.h"
#include "server/conf/conf.h"
#include "server/conf/conf_testing.h"
#include "server/http/testing.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/records.h"
#include "server/model/tables.h"
#include "server/service/system/system_testing.h"

namespace api::user {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using service::system::testing::FaultFs;

// Device d1 of user "2", with a backup and a safebox, and all four of its folders.
class DeleteTest : public conf::testing::ServerFolders {
 protected:
  void SetUp() override {
    ServerFolders::SetUp();
    UseBackupRoot();
    ASSERT_TRUE(model::InitBackupTables(conf::DBPath(conf::kBackupDB)).ok());
    model::User admin;
    // The administrator is user 1 and the data belongs to user 2, because an administrator
    // deleting himself is refused before any folder is touched.
    admin.UserID = "1";
    admin.Admin = 1;
    sessions::Save("A", admin, 0);
  }
  void TearDown() override {
    tasks_.reset();
    ServerFolders::TearDown();
  }

  // Runs anew for every case, since a failing request has already removed some of the folders.
  void Build() {
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    model::BackupClient b;
    b.UserID = "2";
    // Data folders are found by name and thumb folders by uuid; equal values let every path in the
    // test end in d1.
    b.UUID = b.Name = "d1";
    ASSERT_TRUE(db::Create(h.DB(), b).ok());
    model::SafeboxClient s;
    s.UserID = "2";
    s.UUID = s.Name = "d1";
    s.Meyue = "k";
    ASSERT_TRUE(db::Create(h.DB(), s).ok());
    const backup::ClientDirs dirs = backup::DirsOf("d1");
    // The subfolder makes each folder non-empty, so its removal has to take the contents along.
    for (const std::string& d : {dirs.Backup, dirs.Safebox, dirs.BackupThumb, dirs.SafeboxThumb}) {
      ASSERT_TRUE(backup::MakeDirAll(d + "\\sub").ok()) << d;
    }
  }

  std::string Disk(const std::string& rel) const { return tmp_ / ("root/" + rel); }

  json Delete(json params) {
    http::TestRequest r;
    r.target = "/quorrelapi/v1/user";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json{{"method", "delete"}, {"session", "A"}, {"params", params}}.dump();
    http::TestContext t(r);
    router_(t.ctx());
    return json::parse(t->ResponseBody());
  }

  // Backups first, then safeboxes: one row of each gives "1/1" and a line break.
  std::string Rows() {
    return Shell(BackupDB(),
                 "SELECT (SELECT count(*) FROM tb_backup_clients) || '/' || "
                 "(SELECT count(*) FROM tb_safebox_clients);");
  }

  // Members are built in the order declared: tasks_ takes the address of fs_, and router_ takes
  // the pointer from tasks_, so this order must stay.
  FaultFs fs_;
  // Deletes go through the fault seam of the test's own task list.
  std::unique_ptr<service::system::SystemTasks> tasks_ =
      std::make_unique<service::system::SystemTasks>(&fs_);
  http::HandlerFunc router_ = UserRouter(tasks_.get());
};

TEST_F(DeleteTest, AFolderThatWillNotGoStopsTheRequestWithTheRowsKept) {
  // The cases follow the order in which RemoveFolders works, so each "gone" list is the folders of
  // the cases before it.
  struct Case {
    std::string folder;
    std::string msg;
    std::vector<std::string> gone;  // removed before the failure
  } cases[] = {
      {"backup/d1", "Delete backup dir failed", {}},
      {"thumb/backup/d1", "Delete backup thumb dir failed", {"backup/d1"}},
      {"safebox/d1", "Delete safebox failed", {"backup/d1", "thumb/backup/d1"}},
      {"thumb/safebox/d1",
       "Delete safebox thumb dir failed",
       {"backup/d1", "thumb/backup/d1", "safebox/d1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Without this the fault of the previous case would still stop the request at the earlier
    // folder.
    fs_.Clear();
    ASSERT_TRUE(db::testing::Sqlite3(BackupDB(),
                                     "DELETE FROM tb_backup_clients; "
                                     "DELETE FROM tb_safebox_clients;")
                    .empty());
    Build();
    fs_.Fail(FaultFs::kRemoveDir, "/" + c.folder, EACCES);
    const json answer =
        Delete({{"del_uid", "2"}, {"cmd", "del_uuid"}, {"del_uuid", json::array({"d1"})}});
    EXPECT_EQ(answer["error"], (json{{"code", -40000}, {"msg", c.msg}}));
    // Both rows still being there shows that the request ended before DeleteRows.
    EXPECT_EQ(Rows(), "1/1\n");
    EXPECT_TRUE(fs::exists(Disk(c.folder)));
    for (const std::string& g : c.gone) EXPECT_FALSE(fs::exists(Disk(g))) << g;
  }
}

}  // namespace
}  // namespace api::user

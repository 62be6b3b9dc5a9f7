/*
 * Drives the "backup" and "share" commands through the real router, with JSON requests against a
 * temporary folder tree and configuration database. Requests go out with disk paths, while answers
 * and rows are compared in the server's backslash form. Many tests then read the tables directly,
 * to show what a call stored and that a refused one left nothing behind.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/api/sys/sys.h"
#include "server/conf/conf_testing.h"
#include "server/conf/config.h"
#include "server/http/testing.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/tables.h"
#include "server/service/system/system.h"

namespace api::sys {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own folders, tables, router and two sessions: "A" is the administrator with
// user id 1, "P" an ordinary member with user id 2.
class BackupShareTest : public conf::testing::ServerFolders {
 protected:
  void SetUp() override {
    ServerFolders::SetUp();
    // The tables have to exist before the first request, because the handlers open this database
    // on each call.
    ASSERT_TRUE(model::InitConfigTables(conf::Config::DBPath(), conf::Config::Schema().def()).ok());
    tasks_ = std::make_unique<service::system::SystemTasks>();
    router_ = SysRouter(tasks_.get());
    model::User admin;
    admin.UserID = "1";
    admin.Admin = 1;
    sessions::Save("A", admin, 0);
    model::User phone;
    phone.UserID = "2";
    sessions::Save("P", phone, 0);
    // Only "store" is made up front; other names used as roots, such as "store2", start out
    // missing.
    fs::create_directories(Disk("store"));
  }
  void TearDown() override {
    tasks_.reset();  // its work ends before the folders go
    ServerFolders::TearDown();
  }

  std::string Disk(const std::string& name) const { return tmp_ / name; }
  // The server's form of a disk path.
  static std::string Wire(std::string disk) {
    for (char& c : disk) {
      if (c == '/') c = '\\';
    }
    return disk;
  }

  // Sends one command the way a client would. Refusals also have to arrive with HTTP 200, so the
  // outcome must be read from the body.
  json Post(const std::string& session, const std::string& method, json params) {
    http::TestRequest r;
    r.target = "/quorrelapi/v1/sys";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = json{{"method", method}, {"session", session}, {"params", params}}.dump();
    http::TestContext t(r);
    router_(t.ctx());
    EXPECT_EQ(t->ResponseStatus(), 200) << r.body;
    return json::parse(t->ResponseBody());
  }
  // Zero stands for an answer without an error.
  static int Code(const json& answer) {
    return answer.contains("error") ? answer["error"]["code"].get<int>() : 0;
  }
  // The result is the shell's text: columns joined by "|" and a line break after each row, so a
  // count of none reads "0\n".
  std::string Rows(const std::string& sql) { return Shell(ConfigDB(), sql); }

  std::unique_ptr<service::system::SystemTasks> tasks_;
  http::HandlerFunc router_;
};

TEST_F(BackupShareTest, DirSetsTheRootOnce) {
  json fresh = Post("A", "backup", {{"cmd", "dir"}});
  EXPECT_EQ(fresh["data"],
            (json{{"path", ""}, {"tmppath", ""}, {"create_at", 0}, {"update_at", 0}}));

  const std::string root = Wire(Disk("store")) + "\\";
  // The "/./" tail must vanish: the stored root is the plain folder with one closing backslash.
  json set = Post("A", "backup", {{"cmd", "dir"}, {"path", Disk("store") + "/./"}});
  EXPECT_EQ(set["data"]["path"], root);
  EXPECT_EQ(
      Rows("SELECT uid, value, create_at, update_at FROM tb_confs WHERE key='backup_root_dir';"),
      "1|" + root + "|0|0\n");
  EXPECT_TRUE(fs::exists(Disk("store/db/varnek_backup_v1.db")));

  // With a root stored, a text path is a refused change, while the number 5 counts as no path and
  // reads the root.
  EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "dir"}, {"path", Disk("other")}})), -40000);
  EXPECT_EQ(Post("A", "backup", {{"cmd", "dir"}, {"path", 5}})["data"]["path"], root);
  EXPECT_EQ(Code(Post("P", "backup", {{"cmd", "dir"}})), -40003);
}

TEST_F(BackupShareTest, DirRefusesPathsOutsideTheServersForm) {
  // One path for each refused form: relative, drive letter, network share and a control character.
  // All three commands must turn them down alike.
  for (const json& path : {json("store"), json("C:/x"), json("\\\\host\\s"), json("/a\u0001b")}) {
    EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "dir"}, {"path", path}})), -40002) << path;
    EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "setdir"}, {"path", path}})), -40002) << path;
    EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "chdir"}, {"path", path}})), -40002) << path;
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM tb_confs;"), "0\n");
}

TEST_F(BackupShareTest, SetdirRefusesTheRootItsSubPathsAndASecondPlan) {
  ASSERT_EQ(Code(Post("A", "backup", {{"cmd", "setdir"}, {"path", Disk("store2")}})), -40000)
      << "no root: every path is a sub path";
  ASSERT_EQ(Code(Post("A", "backup", {{"cmd", "dir"}, {"path", Disk("store")}})), 0);
  // The link proves that paths are compared by the folder they reach, not by their text: "link" is
  // the root itself and "link/sub" lies inside it.
  fs::create_directory_symlink(Disk("store"), Disk("link"));
  struct Case {
    std::string path;
    std::string msg;
  } cases[] = {
      {Disk("store"), "New path can't be same as old path"},
      {Disk("store") + "/./", "New path can't be same as old path"},
      {Disk("link"), "New path can't be same as old path"},
      {Disk("store/sub"), "Can't set to sub path"},
      {Disk("store/x/../sub"), "Can't set to sub path"},
      {Disk("link/sub"), "Can't set to sub path"},
  };
  for (const Case& c : cases) {
    json a = Post("A", "backup", {{"cmd", "setdir"}, {"path", c.path}});
    EXPECT_EQ(a["error"]["msg"], c.msg) << c.path;
  }
  json ok = Post("A", "backup", {{"cmd", "setdir"}, {"path", Disk("store2")}});
  EXPECT_EQ(ok["data"]["tmppath"], Wire(Disk("store2")) + "\\");
  EXPECT_EQ(Post("A", "backup", {{"cmd", "dir"}})["data"]["tmppath"], Wire(Disk("store2")) + "\\");
  EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "setdir"}, {"path", Disk("store3")}})), -43014);
  // The role is checked before the path and the plan, so a member gets -40003 even though a plan
  // is already recorded.
  for (const char* cmd : {"setdir", "chdir", "chdir_continue"}) {
    EXPECT_EQ(Code(Post("P", "backup", {{"cmd", cmd}, {"path", Disk("store4")}})), -40003) << cmd;
  }
}

TEST_F(BackupShareTest, SetdirNeedsRoomForTheStoredBytes) {
  ASSERT_EQ(Code(Post("A", "backup", {{"cmd", "dir"}, {"path", Disk("store")}})), 0);
  // A sparse file counts its full size, as the move copies it.
  struct statvfs st;
  ASSERT_EQ(::statvfs(Disk("store").c_str(), &st), 0);
  std::ofstream(Disk("store/huge")).close();
  // The file is made 1 GiB larger than the space available to ordinary users, so it can't fit on
  // the same disk. Truncating upward sets the size without writing that much data.
  const uint64_t avail = uint64_t{st.f_bavail} * st.f_frsize;
  ASSERT_EQ(::truncate(Disk("store/huge").c_str(), static_cast<off_t>(avail + (1u << 30))), 0);
  EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "setdir"}, {"path", Disk("store2")}})), -42025);
  EXPECT_EQ(Rows("SELECT count(*) FROM tb_confs WHERE key='backup_root_dir_tmp';"), "0\n");
}

TEST_F(BackupShareTest, MoveStatusWithoutTaskAndRefusedChdir) {
  // The member gets "not found" rather than "denied", which shows that following a move needs no
  // administrator.
  EXPECT_EQ(Code(Post("P", "backup", {{"cmd", "chdir_status"}})), -40004);
  EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "chdir_continue"}})), -40004);
  // Unlike "dir", "chdir" has no reading mode, so a number, an empty text and null are all
  // invalid.
  for (const json& path : {json(5), json(""), json(nullptr)}) {
    EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "chdir"}, {"path", path}})), -40002) << path;
  }
  ASSERT_EQ(Code(Post("A", "backup", {{"cmd", "dir"}, {"path", Disk("store")}})), 0);
  json sub = Post("A", "backup", {{"cmd", "chdir"}, {"path", Disk("store/x/../sub")}});
  EXPECT_EQ(sub["error"]["msg"], "Can't set to sub path");
  EXPECT_FALSE(sub["result"].get<bool>());
  // No move exists yet, so the refusal has no task to carry.
  EXPECT_TRUE(sub["data"].is_null());
  EXPECT_EQ(tasks_->FindTask(service::system::kModBackupDirType), nullptr);
}

TEST_F(BackupShareTest, ChdirMovesAndAnswersTheNewRoot) {
  ASSERT_EQ(Code(Post("A", "backup", {{"cmd", "dir"}, {"path", Disk("store")}})), 0);
  json a = Post("A", "backup", {{"cmd", "chdir"}, {"path", Disk("new")}});
  EXPECT_EQ(a["data"], (json{{"path", Wire(Disk("new")) + "\\"},
                             {"tmppath", ""},
                             {"create_at", 0},
                             {"update_at", 0}}));
  // The answer comes before the work is done; reading the row without waiting would race with the
  // move.
  tasks_->WaitBackgroundWork();
  // A finished move leaves no task behind, so its status reads the same as if none had been
  // started.
  EXPECT_EQ(Code(Post("A", "backup", {{"cmd", "chdir_status"}})), -40004);
  EXPECT_EQ(Rows("SELECT value FROM tb_confs WHERE key='backup_root_dir';"),
            Wire(Disk("new")) + "\\\n");
}

TEST_F(BackupShareTest, ShareAddListDelete) {
  fs::create_directories(Disk("Photos"));
  std::ofstream(Disk("a.JPG")) << "12345";
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", Disk("Photos")}})), 0);
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", Disk("a.JPG")}, {"name", "Trip"}})),
            0);
  // The closing slash makes no difference: this is the folder added first, and a second entry is
  // refused.
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", Disk("Photos/")}})), -40005);

  json list = Post("P", "share", {{"cmd", "list"}})["data"];
  ASSERT_EQ(list.size(), 2u);
  // Shared folders end in a backslash and shared files do not.
  const std::string photos = Wire(Disk("Photos")) + "\\";
  EXPECT_EQ(list[0]["path"], photos);
  EXPECT_EQ(list[0]["name"], "Photos");
  EXPECT_EQ(list[0]["type"], "dir");
  EXPECT_EQ(list[0]["fdelete"], 0);
  EXPECT_FALSE(list[0].contains("size"));
  EXPECT_EQ(list[1]["path"], Wire(Disk("a.JPG")));
  // The type is found despite the upper-case extension. The given name "Trip" replaces the file
  // name, whereas the folder above took its own.
  EXPECT_EQ(list[1]["type"], "pic");
  EXPECT_EQ(list[1]["name"], "Trip");
  // The five bytes written above are kept as the size.
  EXPECT_EQ(Rows("SELECT size FROM tb_share_dirs WHERE name='Trip';"), "5\n");

  // A share whose folder is gone stays listed and is only flagged, so the entry can still be
  // deleted.
  fs::remove_all(Disk("Photos"));
  EXPECT_EQ(Post("A", "share", {{"cmd", "list"}})["data"][0]["fdelete"], 1);
  // Deleting a path that was never shared counts as success.
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "del"}, {"path", Disk("never")}})), 0);
  // With the folder gone from disk, its path without the closing backslash matches no row and both
  // shares remain. The exact stored text, sent next, removes it.
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "del"}, {"path", Disk("Photos")}})), 0);
  EXPECT_EQ(Post("A", "share", {{"cmd", "list"}})["data"].size(), 2u);
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "del"}, {"path", photos}})), 0);
  EXPECT_EQ(Post("A", "share", {{"cmd", "list"}})["data"].size(), 1u);
  EXPECT_EQ(Code(Post("P", "share", {{"cmd", "add"}, {"path", Disk("a.JPG")}})), -40003);
  EXPECT_EQ(Code(Post("P", "share", {{"cmd", "del"}, {"path", Disk("a.JPG")}})), -40003);
}

TEST_F(BackupShareTest, ShareAddStopsAtTheFirstMissingPath) {
  fs::create_directories(Disk("x"));
  fs::create_directories(Disk("y"));
  fs::create_directory_symlink(Disk("x"), Disk("link"));
  // Paths are added in order and earlier ones are kept: "x" is stored, "missing" ends the call,
  // and "y" is not reached.
  json paths = {Disk("x"), Disk("missing"), Disk("y")};
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", paths}})), -40004);
  // A link to an existing folder is answered as missing.
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", Disk("link")}})), -40004);
  EXPECT_EQ(Rows("SELECT name FROM tb_share_dirs;"), "x\n");
  // An empty text is accepted, unlike the empty list below.
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", ""}})), 0);
  for (const json& bad : {json::array(), json(5), json("rel"), json("C:/x")}) {
    json a = Post("A", "share", {{"cmd", "add"}, {"path", bad}});
    EXPECT_EQ(a["error"]["msg"], "Invalid param 'area/path'") << bad;
  }
}

TEST_F(BackupShareTest, ShareTextsAreMatchedLiterally) {
  // These names hold characters with a meaning in SQL: a quote, and the pattern signs "%" and "_".
  for (const char* name : {"it's", "100%", "a_b"}) fs::create_directories(Disk(name));
  // The number in the list is passed over and the three texts after it are still added.
  json paths = {5, Disk("it's"), Disk("100%"), Disk("a_b")};
  ASSERT_EQ(Code(Post("A", "share", {{"cmd", "add"}, {"path", paths}})), 0);
  // Read as patterns, "%" would match many paths and "a%b" would match "a_b"; all three rows must
  // survive.
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "del"}, {"path", Wire(Disk("%"))}})), 0);
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "del"}, {"path", Wire(Disk("a%b")) + "\\"}})), 0);
  EXPECT_EQ(Rows("SELECT count(*) FROM tb_share_dirs;"), "3\n");
  EXPECT_EQ(Code(Post("A", "share", {{"cmd", "del"}, {"path", Disk("it's")}})), 0);
  EXPECT_EQ(Rows("SELECT name FROM tb_share_dirs ORDER BY id;"), "100%\na_b\n");
}

}  // namespace
}  // namespace api::sys

/*
 * Runs the unbinding of the device through UnbindDevice, follows its events with a Collector, and
 * then checks what remains of the sessions, avatars, backup folders and configuration rows. The
 * fixture saves one session and one avatar, so a plain unbinding can be told from a wipe by what
 * is left. Pauses are replaced through NewTasks and disk errors are injected through fs_. The work
 * runs in the background, so results are read only after WaitBackgroundWork.
 */
#include <cerrno>

#include "server/base/codes.h"
#include "server/http/testing.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/user.h"
#include "server/service/system/system_testing.h"

namespace service::system {
namespace {

using nlohmann::json;
using testing::Collector;
using testing::Finished;
using testing::SystemTest;
namespace fs = std::filesystem;

class UnbindTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    // Sessions are shared by the whole process; they are cleared before and after each test so
    // that a token of one test is not seen by the next.
    sessions::Clean();
    model::User u;
    u.UserID = "uid1";
    sessions::Save("token-1", u, 0);
    Write(conf::GetCacheConf().AvatarDir + "/uid1.png", 10);
  }
  void TearDown() override {
    sessions::Clean();
    SystemTest::TearDown();
  }

  // Needs both waits: the closing event is published before the task is popped and the sessions
  // are cleared, so a check made right after the event could still see them.
  TaskPtr Unbind(bool clean, Collector* events) {
    TaskPtr task;
    model::Error err = tasks_->UnbindDevice("uid1", clean, &task);
    EXPECT_TRUE(err.ok()) << err.msg();
    events->WaitFor(Finished);
    tasks_->WaitBackgroundWork();
    return task;
  }

  // Prints one line per table. "0\n0\n0\n0\n" therefore means that all four tables are empty and
  // also that they exist, since a missing one would give an error.
  std::string ConfigCounts() {
    return db::testing::Sqlite3(ConfigDB(),
                                "SELECT count(*) FROM tb_confs; SELECT count(*) FROM system_tasks;"
                                "SELECT count(*) FROM modify_backup_dir_infos;"
                                "SELECT count(*) FROM tb_share_dirs;");
  }
};

TEST_F(UnbindTest, WithoutCleanOnlyEndsTheSessionsAfterThePauses) {
  NewTasks({});  // the real clock and pauses
  BuildRoot(10);
  Collector mine("uid1"), other("uid2");
  auto start = std::chrono::steady_clock::now();
  TaskPtr task;
  ASSERT_TRUE(tasks_->UnbindDevice("uid1", false, &task).ok());
  TaskPtr again;
  // Falls into the first pause of 1 s, while the task is queued, so it is refused but still gets
  // the task already under way.
  model::Error err = tasks_->UnbindDevice("uid1", false, &again);
  EXPECT_EQ(err.code(), model::kCodeUnbinding);
  EXPECT_EQ(err.msg(), "Is unbinding device");
  EXPECT_EQ(again, task);
  mine.WaitFor(Finished);
  tasks_->WaitBackgroundWork();

  std::vector<json> ev = mine.Events();
  std::vector<std::chrono::steady_clock::time_point> at = mine.Times();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["channel"], "user");
  EXPECT_EQ(ev[0]["action"], "unbind");
  EXPECT_EQ(ev[0]["uid"], "uid1");
  EXPECT_EQ(ev[0]["content"]["status"], 1);
  EXPECT_EQ(ev[0]["content"]["progress"], 0);
  EXPECT_EQ(ev[1]["content"]["status"], 3);
  EXPECT_EQ(ev[1]["content"]["progress"], 100);
  auto ms = [&](size_t i) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - start).count();
  };
  // Each after its pause; a loaded machine only makes them later.
  EXPECT_GE(ms(0), 1000);
  // Counted from the request: 1 s before the first event and 2 s before the second make 3000 ms.
  EXPECT_GE(ms(1), 3000);
  // Without clean, the other user hears nothing of it.
  EXPECT_TRUE(other.Events().empty());

  EXPECT_EQ(sessions::Get("token-1"), nullptr);
  EXPECT_TRUE(fs::exists(Root() + "/backup/u1/big.bin"));
  EXPECT_TRUE(fs::exists(conf::GetCacheConf().AvatarDir + "/uid1.png"));
  EXPECT_EQ(conf::BackupRoot(), Virtual(Root()));
  EXPECT_EQ(tasks_->FindTask(kUnbindDeviceType), nullptr);
}

TEST_F(UnbindTest, WithCleanWipesTheServerFoldersAndTheConfiguration) {
  BuildRoot(10);
  // The gate while the wipe runs, seen from inside its last pause.
  std::string gate_body;
  // Both variables are written by the background work and read only after it has been waited for,
  // so they need no lock.
  int waited_ms = 0;
  NewTasks({[this] { return clock_.load(); },
            [&](std::chrono::milliseconds d) {
              // The 2 s pause comes after the wipe, while the task still counts as running, so the
              // gate must answer that the device is being unbound. The opening pause of 1 s
              // matches neither branch; the shorter ones belong to the wait for open databases and
              // are added up.
              if (d == std::chrono::seconds(2)) {
                gate_body = tasks_->CheckSystemTask().String();
              } else if (d < std::chrono::seconds(1)) {
                waited_ms += static_cast<int>(d.count());
              }
            }});
  db::Database open_handle;  // another request's handle: waited for, at most 10 s
  ASSERT_TRUE(db::OpenSQLite(BackupDB(), &open_handle).ok());
  Collector other("uid2");
  TaskPtr task = Unbind(true, &other);
  open_handle.Close();

  std::vector<json> ev = other.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["uid"], "ALL");
  EXPECT_EQ(ev[1]["content"]["status"], 3);
  EXPECT_EQ(gate_body, R"({"code":-40110,"msg":"Is unbinding device"})");
  // The handle stays open until the unbinding is over, so the wait uses up its whole limit of 10
  // s, and the wipe still succeeds.
  EXPECT_EQ(waited_ms, 10000);

  for (const char* gone : {"backup", "safebox", "thumb", "uploadcache", "db"}) {
    EXPECT_FALSE(fs::exists(Root() + "/" + gone)) << gone;
  }
  // An entry in the root that is not one of the server's folders survives the wipe.
  EXPECT_TRUE(fs::exists(Root() + "/keep.txt"));
  EXPECT_TRUE(fs::is_empty(conf::GetCacheConf().AvatarDir));
  EXPECT_EQ(sessions::Get("token-1"), nullptr);
  EXPECT_EQ(conf::BackupRoot(), "");
  EXPECT_EQ(ConfigCounts(), "0\n0\n0\n0\n");
  EXPECT_EQ(tasks_->FindTask(kUnbindDeviceType), nullptr);
}

// The backup root is a mount point (its own removal answers busy): emptied, it is a wipe done.
TEST_F(UnbindTest, WithCleanARootThatIsAMountPointStaysAndTheWipeSucceeds) {
  BuildRoot(10, /*keep=*/false);
  // Set for the path with and without the final slash, so the fault applies whichever form is
  // passed.
  fs_.Fail(testing::FaultFs::kRemoveDir, Root(), EBUSY);
  fs_.Fail(testing::FaultFs::kRemoveDir, Root() + "/", EBUSY);
  Collector other("uid2");
  TaskPtr task = Unbind(true, &other);
  // The task has left the list by now, but the shared pointer keeps it readable.
  EXPECT_EQ(tasks_->Snapshot(task).Status, kStatusDone);
  EXPECT_EQ(other.Events().back()["content"]["status"], 3);
  EXPECT_TRUE(fs::is_empty(Root()));
  EXPECT_EQ(conf::BackupRoot(), "");
  EXPECT_EQ(sessions::Get("token-1"), nullptr);
}

TEST_F(UnbindTest, WithCleanAndNoRootTheConfigurationIsStillWiped) {
  StoreRoot("");  // rows to wipe, but no root in force
  db::testing::LogCapture log;
  Collector other("uid2");
  Unbind(true, &other);
  // The line comes from cleanBackup, which reports success when there is no root, so the
  // configuration steps still run.
  EXPECT_NE(log.Text().find("[SysService] Backup root dir is not exist, ignore !"),
            std::string::npos);
  EXPECT_EQ(other.Events().back()["content"]["status"], 3);
  EXPECT_EQ(ConfigCounts(), "0\n0\n0\n0\n");
  EXPECT_EQ(sessions::Get("token-1"), nullptr);
}

TEST_F(UnbindTest, AFileInUseFailsTheWipeAndARetryRunsWithItsOwnFlag) {
  BuildRoot(10);
  // One undeletable file is enough: the wipe stops there, before the configuration is touched.
  fs_.Fail(testing::FaultFs::kUnlink, "/backup/u1/big.bin", EBUSY);
  Collector mine("uid1");
  TaskPtr task = Unbind(true, &mine);
  model::SystemTask failed = tasks_->Snapshot(task);
  EXPECT_EQ(failed.Status, kStatusFailed);
  EXPECT_EQ(failed.Error.code(), model::kCodeFileInUse);
  // A failed task no longer holds the gate, yet it stays listed and the sessions stay valid, so
  // the owner can ask again.
  EXPECT_FALSE(tasks_->IsUnbindDevice());
  EXPECT_NE(sessions::Get("token-1"), nullptr);
  EXPECT_EQ(tasks_->FindTask(kUnbindDeviceType), task);

  fs_.Clear();
  db::testing::LogCapture log;
  TaskPtr again;
  ASSERT_TRUE(tasks_->UnbindDevice("uid1", false, &again).ok());
  EXPECT_EQ(again, task);
  // The collector still holds the closing event of the failed run, which Finished would accept, so
  // this waits for the done status itself.
  mine.WaitFor([](const json& e) { return e["content"]["status"] == 3; });
  tasks_->WaitBackgroundWork();
  EXPECT_NE(log.Text().find("[SysService] Retry unbind device task ..."), std::string::npos);
  std::vector<json> ev = mine.Events();
  EXPECT_EQ(ev.back()["uid"], "uid1");  // this request did not ask to clean
  EXPECT_EQ(ev.back()["content"]["times"], 1);
  // The retry came without clean, so the file that made the first run fail must still be there.
  EXPECT_TRUE(fs::exists(Root() + "/backup/u1/big.bin"));
  EXPECT_EQ(sessions::Get("token-1"), nullptr);
  EXPECT_EQ(tasks_->FindTask(kUnbindDeviceType), nullptr);
}

}  // namespace
}  // namespace service::system

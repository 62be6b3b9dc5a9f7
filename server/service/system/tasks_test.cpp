/*
 * Checks that the in-memory list of system tasks and the rows in the configuration database stay
 * in step. The push and pop tests change the list through tasks_ and compare FindTask with what
 * direct queries on ConfigDB() return, so a task present in one place only fails them. The
 * start-up tests work the other way round: they write rows by hand, call SystemTaskService and
 * look at what the list has loaded. The last test covers the form of the task ids.
 */
#include <thread>

#include "server/service/system/system_testing.h"

namespace service::system {
namespace {

using testing::NewTask;
using testing::SystemTest;

TEST_F(SystemTest, ConcurrentPushesStoreOneTaskAndRefuseTheOthersWithIt) {
  // Sized before the threads start, so each thread writes its own slot and no vector grows while
  // another thread uses it.
  std::vector<TaskPtr> tasks, existing(16);
  // Ints and not vector<bool>, whose packed bits would make writes to neighbouring elements a data
  // race.
  std::vector<int> ok(16, 0);
  for (int i = 0; i < 16; ++i) tasks.push_back(NewTask(kModBackupDirType, 0));
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes it; the vectors are captured by
    // reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] { ok[i] = tasks_->pushTask(tasks[i], &existing[i]).ok(); });
  }
  for (auto& t : threads) t.join();
  int winners = 0;
  TaskPtr winner;
  for (int i = 0; i < 16; ++i) {
    if (ok[i]) {
      ++winners;
      winner = tasks[i];
    }
  }
  // Stops the test here on a wrong count, because winner may be null and is dereferenced further
  // down.
  ASSERT_EQ(winners, 1);
  for (int i = 0; i < 16; ++i) {
    if (!ok[i]) {
      // Shared pointers compare by address: a refused push hands back the very task that won, not
      // an equal one.
      EXPECT_EQ(existing[i], winner);
    }
  }
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), winner);
  // The query prints one line per row, so equality with a single tid also proves that there is
  // just one row.
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT tid FROM system_tasks;"), winner->TID + "\n");
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT tid FROM modify_backup_dir_infos;"),
            winner->TID + "\n");
}

TEST_F(SystemTest, AFailedStoreLeavesTheListEmptyAndTheGateOpen) {
  // A row of the same type the list does not know: the unique type refuses the new one.
  db::testing::Sqlite3(ConfigDB(),
                       "INSERT INTO system_tasks(tid,name,type,uid) "
                       "VALUES('old','ModifyBackupRootDir','sys_ch_backup_dir','u');");
  TaskPtr existing;
  EXPECT_FALSE(tasks_->pushTask(NewTask(kModBackupDirType, 1), &existing).ok());
  // A refusal with no existing task tells the caller that storing failed and not that another task
  // is listed; UnbindDevice chooses its answer by this difference.
  EXPECT_EQ(existing, nullptr);
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
  EXPECT_FALSE(tasks_->IsModifyBackupDir());
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT count(*) FROM modify_backup_dir_infos;"),
            "0\n");
}

TEST_F(SystemTest, PopDeletesAMoveWithItsRecordAndIgnoresUnlistedTasks) {
  TaskPtr listed = NewTask(kModBackupDirType, 3);
  ASSERT_TRUE(tasks_->pushTask(listed).ok());
  TaskPtr unlisted = NewTask(kModBackupDirType, 3);
  unlisted->TID = "other";
  // Gives the stored rows the unlisted task's tid. A pop that deleted by tid without looking at
  // the list first would now bring the count to 0.
  db::testing::Sqlite3(
      ConfigDB(),
      "UPDATE system_tasks SET tid='other'; UPDATE modify_backup_dir_infos SET tid='other';");
  // Not in the list: the rows with its tid stay.
  EXPECT_TRUE(tasks_->popTask(unlisted).ok());
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(), "SELECT count(*) FROM system_tasks;"), "1\n");
  // The rows get their own tid back, so that popping the listed task has rows to delete.
  db::testing::Sqlite3(ConfigDB(), "UPDATE system_tasks SET tid='" + listed->TID +
                                       "'; UPDATE modify_backup_dir_infos SET tid='" + listed->TID +
                                       "';");
  EXPECT_TRUE(tasks_->popTask(listed).ok());
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
  EXPECT_EQ(db::testing::Sqlite3(ConfigDB(),
                                 "SELECT count(*) FROM system_tasks; SELECT count(*) FROM "
                                 "modify_backup_dir_infos;"),
            "0\n0\n");
}

TEST_F(SystemTest, StartUpTurnsAStoredMoveIntoInterruptedOrFailed) {
  struct Case {
    bool with_record;
    int status;
    const char* log;
  } cases[] = {{true, kStatusInterrupted, ">>> Read interrupt system modify backup dir task:"},
               {false, kStatusFailed, "Query system modify backup dir task info error:"}};
  // Both cases store the same running task at 40 percent. With its move record it must come back
  // interrupted, and without the record it must come back failed; the log text shows which way was
  // taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_record);
    // Each case begins with a new set of tasks, so what the first case loaded cannot satisfy the
    // checks of the second.
    NewTasks();
    db::testing::Sqlite3(ConfigDB(),
                         "DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;"
                         "INSERT INTO system_tasks(tid,name,type,uid,times,status,progress) "
                         "VALUES('t1','ModifyBackupRootDir','sys_ch_backup_dir','u',1,1,40);");
    if (c.with_record) {
      db::testing::Sqlite3(ConfigDB(),
                           "INSERT INTO modify_backup_dir_infos(tid,src_path,dest_path,size,length,"
                           "total,count) VALUES('t1','\\a\\','\\b\\',100,40,4,2);");
    }
    // Has to be in place before the start-up call, whose log lines it collects.
    db::testing::LogCapture log;
    tasks_->SystemTaskService();
    EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
    TaskPtr t = tasks_->FindTask(kModBackupDirType);
    ASSERT_NE(t, nullptr);
    model::SystemTask s = tasks_->Snapshot(t);
    EXPECT_EQ(s.Status, c.status);
    EXPECT_EQ(s.TID, "t1");
    EXPECT_EQ(s.Progress, 40);
    EXPECT_EQ(s.Content != nullptr, c.with_record);
    if (s.Content) {
      // The 40 comes from the record's length column, which proves that the content was read from
      // the second table.
      EXPECT_EQ(s.Content->Length, 40u);
    }
    EXPECT_FALSE(tasks_->IsModifyBackupDir());
  }
}

TEST_F(SystemTest, StartUpWithAnUnopenableConfigDatabaseLoadsNothing) {
  // A row that would otherwise be loaded, so the empty list at the end is due to the failed open
  // and not to an empty table.
  db::testing::Sqlite3(ConfigDB(),
                       "INSERT INTO system_tasks(tid,name,type,uid,status) "
                       "VALUES('t1','ModifyBackupRootDir','sys_ch_backup_dir','u',1);");
  std::filesystem::path db_path = ConfigDB();
  std::filesystem::rename(db_path, db_path.string() + ".away");
  std::filesystem::create_directory(db_path);  // a folder cannot be opened as a database
  tasks_->SystemTaskService();
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
  std::filesystem::remove(db_path);
}

TEST(NewTIDTest, IsLowerCaseHexMD5AndUnique) {
  std::string a = NewTID(), b = NewTID();
  EXPECT_EQ(a.size(), 32u);
  // Finding no character outside the set means that all 32 are lower-case hex digits, the length
  // of a 128-bit MD5 in hex.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace service::system

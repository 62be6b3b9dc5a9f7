/*
 * Runs whole backup-root moves on folders in a temporary directory and compares disk, stored rows,
 * events and the root in force afterwards. A typical case builds an old root, plants a fault or a
 * clock step in the fixture's file system, starts the move and waits for its end event. Refused
 * requests are called directly, since they start no work to wait for. Several cases then clear the
 * fault and continue the same task, to show that a failed move can be finished. Cases that loop
 * over a table reset the task list and the stored rows first, because a leftover task would refuse
 * the next move.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "server/base/codes.h"
#include "server/service/system/system_testing.h"

namespace service::system {
namespace {

using nlohmann::json;
using testing::Collector;
using testing::Finished;
using testing::SystemTest;
namespace fs = std::filesystem;

// Adds to the fixture what the moves share: the target, a reference copy of the old root, and
// helpers that start or continue a move and wait for it.
class MoveTest : public SystemTest {
 protected:
  std::string Dest() const { return tmp_ / "dest"; }
  std::string Before() const { return tmp_ / "before"; }

  // Copy of R taken before the move, to compare each listed folder with afterwards.
  void TakeCopy() { ASSERT_EQ(Run("cp -a '" + Root() + "' '" + Before() + "'"), 0); }
  // diff -r compares names and contents but not modes; the umask test looks at those.
  bool SameTree(const std::string& rel, const std::string& under) {
    return Run("diff -r '" + Before() + "/" + rel + "' '" + under + "/" + rel + "'") == 0;
  }
  // R exactly as before (nothing deleted, nothing added).
  bool RootIntact() { return Run("diff -r '" + Before() + "' '" + Root() + "'") == 0; }

  // Starts a move to dest and waits for its end.
  TaskPtr MoveTo(const std::string& dest, Collector* events) {
    // For moves that are expected to be accepted; the task may still end as failed. After the end
    // event the background work is awaited too, so that the checks do not run beside its last
    // steps.
    TaskPtr task;
    model::Error err = tasks_->ModifyBackupRootDir("uid1", Virtual(dest), &task);
    EXPECT_TRUE(err.ok()) << err.msg();
    events->WaitFor(Finished);
    tasks_->WaitBackgroundWork();
    return task;
  }

  // Counts what the move's own Size should hold, foreign files included.
  static uint64_t TreeBytes(const std::string& dir) {
    uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) n += e.file_size();
    }
    return n;
  }
  // Virtual form of a file's disk path.
  static std::string VFile(const std::string& disk) {
    // Virtual returns folder form with a closing separator, which a file's path in OptPath does
    // not have.
    std::string v = Virtual(disk);
    return v.substr(0, v.size() - 1);
  }

  std::string Config(const std::string& sql) { return db::testing::Sqlite3(ConfigDB(), sql); }

  // Continues the task and waits for its end: the task of the last event.
  json ContinueToEnd(const TaskPtr& task) {
    // A new collector sees only the continuation's events, so waiting for a finished event cannot
    // be satisfied by the end of the first run.
    Collector again("someone");
    EXPECT_TRUE(tasks_->RecoverModifyBackupRootDir(task).ok());
    again.WaitFor(Finished);
    tasks_->WaitBackgroundWork();
    const std::vector<json> ev = again.Events();
    // Without events the result is a null value, which fails the caller's comparison instead of
    // reading past an empty vector.
    return ev.empty() ? json() : ev.back()["content"];
  }
};

TEST_F(MoveTest, MovesEveryListedFolderAndSwitchesTheRoot) {
  BuildRoot();
  TakeCopy();
  // Taken before the move, while the files are still under the old root.
  const uint64_t size = TreeBytes(Root());
  // Each written piece takes two seconds of the task's clock.
  fs_.OnWrite([this] { clock_ += 2; });
  Collector events("someone");
  TaskPtr task = MoveTo(Dest(), &events);
  ASSERT_NE(task, nullptr);

  std::vector<json> ev = events.Events();
  ASSERT_GE(ev.size(), 3u);
  for (const json& e : ev) {
    EXPECT_EQ(e["channel"], "sys_backup");
    EXPECT_EQ(e["action"], "chdir");
    EXPECT_EQ(e["uid"], "ALL");
  }
  // The begin event comes from modifyBackupRootDir before RunMove, hence running at progress 0.
  EXPECT_EQ(ev.front()["content"]["status"], 1);
  EXPECT_EQ(ev.front()["content"]["progress"], 0);
  const json& last = ev.back()["content"];
  EXPECT_EQ(last["status"], 3);
  EXPECT_EQ(last["progress"], 100);
  EXPECT_EQ(last["error"], nullptr);
  // Everything but the foreign keep.txt was copied.
  EXPECT_EQ(last["content"]["count"].get<uint64_t>(), last["content"]["total"].get<uint64_t>() - 1);
  // keep.txt holds 4 bytes. It is counted in Size and Total but is in no listed folder, so Length
  // ends 4 short and Count one short while Progress is still set to 100.
  EXPECT_EQ(last["content"]["length"].get<uint64_t>(), size - 4);
  EXPECT_EQ(last["content"]["size"].get<uint64_t>(), size);
  EXPECT_EQ(last["content"]["src_path"], Virtual(Root()));
  EXPECT_EQ(last["content"]["dest_path"], Virtual(Dest()));
  // Pieces are written at t+2, t+4, ... after the begin event at t: an event is due at t+4
  // (big.bin's second piece), t+8 (a.jpg) and t+12 (the thumb), never closer than 3 s.
  std::vector<uint64_t> lengths;
  // Leaves out the first and the last event, which are the begin and the end.
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_EQ(ev[i]["content"]["status"], 1);
    lengths.push_back(ev[i]["content"]["content"]["length"].get<uint64_t>());
  }
  // big.bin brings 10, 20 and 25 MiB at t+2, t+4 and t+6. At t+6 only 2 s have passed since the
  // last event, so the next one goes out at t+8, after the 1000 bytes of a.jpg. The piece at t+10
  // is again too early, and t+12 reports both later files, 4096 and 100 bytes.
  EXPECT_EQ(lengths, (std::vector<uint64_t>{20u << 20, (25u << 20) + 1000,
                                            (25u << 20) + 1000 + 4096 + 100}));
  // Integer division as in AddLength, so both sides round down.
  EXPECT_EQ(ev[1]["content"]["progress"].get<uint64_t>(), (20u << 20) * 100 / size);

  for (const char* rel : {"backup/u1", "safebox/u2", "thumb", "uploadcache"}) {
    EXPECT_TRUE(SameTree(rel, Dest())) << rel;
    EXPECT_FALSE(fs::exists(Root() + "/" + rel)) << rel;
  }
  EXPECT_TRUE(fs::exists(Dest() + "/db/varnek_backup_v1.db"));
  // backup and safebox are parents of the listed folders, not listed themselves; they go because
  // they have become empty.
  EXPECT_FALSE(fs::exists(Root() + "/backup"));
  EXPECT_FALSE(fs::exists(Root() + "/safebox"));
  EXPECT_FALSE(fs::exists(Root() + "/db"));
  EXPECT_TRUE(fs::exists(Root() + "/keep.txt"));  // a foreign file keeps R

  EXPECT_EQ(Config("SELECT value FROM tb_confs WHERE key='backup_root_dir';"),
            Virtual(Dest()) + "\n");
  EXPECT_EQ(Config("SELECT count(*) FROM tb_confs WHERE key='backup_root_dir_tmp';"), "0\n");
  // A finished task is popped, and both of its rows go with it.
  EXPECT_EQ(
      Config("SELECT count(*) FROM system_tasks; SELECT count(*) FROM modify_backup_dir_infos;"),
      "0\n0\n");
  EXPECT_EQ(conf::BackupRoot(), Virtual(Dest()));
  EXPECT_EQ(conf::GetCacheConf().BackupDBDir, Dest() + "/db");
  // With the task gone from memory as well, a new move would be accepted.
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
}

// No write hook moves the clock here, so no piece comes 3 s after the begin event and no progress
// event is due.
TEST_F(MoveTest, BeginAndEndAreTheOnlyEventsOfAQuickMove) {
  BuildRoot(1000);
  Collector events("someone");
  MoveTo(Dest(), &events);
  std::vector<json> ev = events.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["content"]["status"], 1);
  EXPECT_EQ(ev[1]["content"]["status"], 3);
}

TEST_F(MoveTest, RootWithoutForeignFilesGoesToo) {
  // Without keep.txt the old root becomes empty once the index is deleted, and the second clean-up
  // after the switch removes it.
  BuildRoot(10, /*keep=*/false);
  Collector events("someone");
  MoveTo(Dest(), &events);
  EXPECT_FALSE(fs::exists(Root()));
  EXPECT_TRUE(fs::exists(Dest() + "/backup/u1/big.bin"));
}

// Moved backups must not become readable by other local users, whatever the umask.
TEST_F(MoveTest, MoveUnderUmaskZeroLeavesNothingOpenToOthers) {
  BuildRoot(10);
  // With a umask of 0 the modes passed on creation show up unchanged. The umask belongs to the
  // whole process, so it is put back before the checks.
  mode_t old = ::umask(0);
  Collector events("someone");
  MoveTo(Dest(), &events);
  ::umask(old);
  for (const auto& e : fs::recursive_directory_iterator(Dest())) {
    struct stat st;
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    // The last three bits are the rights of other users; the exact modes are compared below.
    EXPECT_EQ(st.st_mode & 07, 0u) << e.path();
    bool in_db = e.path().string().rfind(Dest() + "/db", 0) == 0;
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 0777, in_db ? 0700u : 0750u) << e.path();
    } else {
      EXPECT_EQ(st.st_mode & 0777, in_db ? 0600u : 0640u) << e.path();
    }
  }
  // The loop above would also pass if the index were missing, so its presence and mode are checked
  // by name.
  struct stat st;
  ASSERT_EQ(::stat((Dest() + "/db/varnek_backup_v1.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each refusal must leave the out pointer null, no task in memory and no row in the database.
TEST_F(MoveTest, RefusedMovesMakeNoTask) {
  BuildRoot(10);
  const std::string r = Root();
  fs::create_directories(r + "/sub");
  fs::create_directory_symlink(r, tmp_ / "link");
  ::mkdir((tmp_ / "file").c_str(), 0750);
  // The rows reach the old root in different ways: directly, through folders that do not exist yet
  // ("new/deeper"), through a ".." after a missing folder, and through a link. "link/sub" resolves
  // to root/sub and is nested, while "link" resolves to the root itself and is the same path. The
  // last two fail before any path is resolved.
  struct Case {
    std::string dest;  // virtual
    int code;
    std::string msg;
  } cases[] = {
      {Virtual(r), model::kCodeFailed, model::kMsgSamePath},
      {Virtual(r + "/sub"), model::kCodeFailed, model::kMsgSubPath},
      {Virtual(r + "/new/deeper"), model::kCodeFailed, model::kMsgSubPath},
      {Virtual(tmp_ / "x/../root/sub"), model::kCodeFailed, model::kMsgSubPath},
      {Virtual(tmp_ / "link/sub"), model::kCodeFailed, model::kMsgSubPath},
      {Virtual(tmp_ / "link"), model::kCodeFailed, model::kMsgSamePath},
      {"a\\b\\", model::kCodeParam, "Invalid param 'path'"},
      {"", model::kCodeParam, "Invalid param 'path'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    TaskPtr task;
    model::Error err = tasks_->ModifyBackupRootDir("uid1", c.dest, &task);
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(err.msg(), c.msg);
    EXPECT_EQ(task, nullptr);
    EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
  }
  EXPECT_EQ(Config("SELECT count(*) FROM system_tasks;"), "0\n");
}

// No root is built, so none is stored. The old root then resolves to "/", which CheckPaths refuses
// for any target that is not "/" itself.
TEST_F(MoveTest, WithoutAStoredRootEveryDestinationIsASubPath) {
  TaskPtr task;
  model::Error err = tasks_->ModifyBackupRootDir("uid1", Virtual(Dest()), &task);
  EXPECT_EQ(err.code(), model::kCodeFailed);
  EXPECT_EQ(err.msg(), model::kMsgSubPath);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
}

TEST_F(MoveTest, FreeSpaceMustHoldTheBytesOfTheOldRoot) {
  BuildRoot(1000);
  const uint64_t size = TreeBytes(Root());
  TaskPtr task;
  // One byte too little, counting keep.txt although it is never copied: the check compares the
  // bytes of the whole old root.
  fs_.SetAvailable(size - 1);
  model::Error err = tasks_->ModifyBackupRootDir("uid1", Virtual(Dest()), &task);
  EXPECT_EQ(err.code(), model::kCodeDiskFull);
  EXPECT_EQ(err.msg(), "Disk available space not enough");
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);

  fs_.SetAvailable(size);  // exactly enough
  // The refusal above left no task, so the same request can now run to its end.
  Collector events("someone");
  EXPECT_NE(MoveTo(Dest(), &events), nullptr);
  EXPECT_EQ(events.Events().back()["content"]["status"], 3);
}

// Queued and running answer that a move is going on, interrupted and failed that one needs
// attention. In each case the existing task is handed back.
TEST_F(MoveTest, AnExistingMoveTaskRefusesANewOne) {
  struct Case {
    int status;
    int code;
    const char* msg;
  } cases[] = {{0, -40120, "Is modifying backup root dir"},
               {1, -40120, "Is modifying backup root dir"},
               {-1, -40121, "Modify backup root dir interrupt or error"},
               {-2, -40121, "Modify backup root dir interrupt or error"}};
  BuildRoot(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh task list and emptied tables, since the task pushed in the previous round would
    // refuse this one.
    NewTasks();
    Config("DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;");
    auto t = std::make_shared<model::SystemTask>();
    t->TID = NewTID();
    t->Type = kModBackupDirType;
    t->Name = kModBackupDirName;
    t->UserID = "uid1";
    t->Status = c.status;
    t->Content = std::make_shared<model::ModifyBackupDirInfo>();
    t->Content->TID = t->TID;
    t->Content->SrcPath = Virtual(Root());
    t->Content->DestPath = Virtual(Dest());
    // Pushed directly, without starting work, so the status stays as the row sets it.
    ASSERT_TRUE(tasks_->pushTask(t).ok());
    TaskPtr task;
    model::Error err = tasks_->ModifyBackupRootDir("uid1", Virtual(Dest()), &task);
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(err.msg(), c.msg);
    EXPECT_EQ(task, t);
    if (c.status >= 0) {
      // A queued or running move is never continued a second time.
      EXPECT_EQ(tasks_->RecoverModifyBackupRootDir(t).code(), model::kCodeModifyingRoot);
      // Times still at 0 shows that the refused continuation did not claim the task.
      EXPECT_EQ(tasks_->Snapshot(t).Times, 0);
    }
  }
}

// Each fault hits the copy stage, before any deletion. The old root must therefore be unchanged
// and in force, and the task must be failed but stored.
TEST_F(MoveTest, ACopyFaultFailsTheTaskAndLeavesTheOldRootWhole) {
  BuildRoot(3000);
  TakeCopy();
  using Fs = testing::FaultFs;
  // The faults are planted both for the copy inside the kernel and for the one through a buffer,
  // as errors come back by different ways.
  struct Case {
    const char* name;
    bool buffered;
    std::function<void(Fs&)> plant;
    const char* text;
  };
  const auto read_error = [](Fs& f) { f.Fail(Fs::kRead, "/backup/u1/pics/2020/a.jpg", EIO); };
  const Case cases[] = {
      {"read error inside the kernel", false, read_error, "Input/output error"},
      {"read error through a buffer", true, read_error, "Input/output error"},
      {"full disk at the second file", false, [](Fs& f) { f.FailFile(Fs::kWrite, 2, ENOSPC); },
       "No space left on device"},
      {"full disk through a buffer", true, [](Fs& f) { f.FailFile(Fs::kWrite, 2, ENOSPC); },
       "No space left on device"},
      {"failed flush", false, [](Fs& f) { f.FailFile(Fs::kSync, 2, EIO); }, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTasks();
    Config("DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;");
    // Only the faults are cleared. The target folder keeps what the previous round copied, so
    // later rounds also replace leftovers.
    fs_.Clear();
    fs_.buffered_only = c.buffered;
    c.plant(fs_);
    Collector events("someone");
    TaskPtr task = MoveTo(Dest(), &events);
    model::SystemTask s = tasks_->Snapshot(task);
    EXPECT_EQ(s.Status, kStatusFailed);
    EXPECT_EQ(s.Error.code(), model::kCodeFailed);
    EXPECT_NE(s.Error.msg().find(c.text), std::string::npos) << s.Error.msg();
    // Only the read fault is tied to a path; the others hit the second file written, so the path
    // is not compared there.
    if (std::string(c.name).starts_with("read error")) {
      EXPECT_EQ(s.Content->OptPath, VFile(Root() + "/backup/u1/pics/2020/a.jpg"));
    }
    EXPECT_TRUE(RootIntact());
    // A failed move no longer counts as going on, though its task stays and refuses a new move.
    EXPECT_FALSE(tasks_->IsModifyBackupDir());
    EXPECT_EQ(events.Events().back()["content"]["status"], -2);
    EXPECT_EQ(events.Events().back()["content"]["error"]["code"], -40000);
    // The failed task stays stored, with its last state.
    EXPECT_EQ(Config("SELECT status FROM system_tasks;"), "-2\n");
    EXPECT_EQ(conf::BackupRoot(), Virtual(Root()));
  }
}

TEST_F(MoveTest, CopiesThroughABufferWhereTheKernelCannot) {
  BuildRoot(25u << 20);
  TakeCopy();
  // Forces the buffered copy. A 25 MiB file needs three pieces, so the joins between pieces are
  // compared too.
  fs_.buffered_only = true;
  Collector events("someone");
  MoveTo(Dest(), &events);
  EXPECT_EQ(events.Events().back()["content"]["status"], 3);
  for (const char* rel : {"backup/u1", "safebox/u2", "thumb"})
    EXPECT_TRUE(SameTree(rel, Dest())) << rel;
}

TEST_F(MoveTest, ADeleteErrorFailsWithFileInUseAndAContinuationCompletes) {
  BuildRoot(3000);
  fs_.Fail(testing::FaultFs::kUnlink, "/safebox/u2/blk/0001", EBUSY);
  Collector events("someone");
  TaskPtr task = MoveTo(Dest(), &events);
  model::SystemTask failed = tasks_->Snapshot(task);
  EXPECT_EQ(failed.Status, kStatusFailed);
  // The code survives because fail_at passes the delete error on as it is, while copy errors are
  // reduced to kCodeFailed.
  EXPECT_EQ(failed.Error.code(), model::kCodeFileInUse);
  EXPECT_EQ(failed.Error.msg(), model::kMsgFileInUse);
  EXPECT_EQ(failed.Content->OptPath, VFile(Root() + "/safebox/u2/blk/0001"));
  EXPECT_EQ(failed.Content->Length, failed.Content->Size - 4);  // all but keep.txt
  EXPECT_FALSE(tasks_->IsModifyBackupDir());
  EXPECT_EQ(conf::BackupRoot(), Virtual(Root()));

  // Continue: everything left is counted and copied again; Length and Count go on.
  fs_.Clear();
  // Three seconds per write makes each piece due, so the first piece already sends a progress
  // event.
  fs_.OnWrite([this] { clock_ += 3; });
  const uint64_t left = TreeBytes(Root());
  Collector again("someone");
  ASSERT_TRUE(tasks_->RecoverModifyBackupRootDir(task).ok());
  again.WaitFor(Finished);
  tasks_->WaitBackgroundWork();
  std::vector<json> ev = again.Events();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0]["content"]["status"], 1);
  EXPECT_EQ(ev[0]["content"]["times"], 2);
  // Size is now only what was left, while Length starts from the first run's total; the quotient
  // is above 100 and is capped.
  EXPECT_EQ(ev[1]["content"]["progress"], 100);  // Length had reached Size already
  const json& last = ev.back()["content"];
  EXPECT_EQ(last["status"], 3);
  EXPECT_EQ(last["times"], 2);
  // Left under the old root: the safebox, thumb, db and keep.txt.
  EXPECT_EQ(last["content"]["size"].get<uint64_t>(), left);
  EXPECT_EQ(last["content"]["length"].get<uint64_t>(), failed.Content->Length + left - 4);
  EXPECT_EQ(last["content"]["count"].get<uint64_t>(), failed.Content->Count + 3);
  EXPECT_TRUE(fs::exists(Dest() + "/safebox/u2/blk/0001"));
  EXPECT_EQ(conf::BackupRoot(), Virtual(Dest()));
  EXPECT_EQ(tasks_->FindTask(kModBackupDirType), nullptr);
}

TEST_F(MoveTest, TheOldIndexStaysUntilTheSwitchSoAContinuationStillListsEveryFolder) {
  BuildRoot(3000);
  // The last step before the switch fails, as a crash there would stop it.
  fs_.Fail(testing::FaultFs::kRemoveDir, "/root/backup", EBUSY);
  // The fault is planted with and without the closing slash, so it hits whichever form the removal
  // uses.
  fs_.Fail(testing::FaultFs::kRemoveDir, "/root/backup/", EBUSY);
  Collector events("someone");
  TaskPtr task = MoveTo(Dest(), &events);
  EXPECT_EQ(tasks_->Snapshot(task).Status, kStatusFailed);
  EXPECT_EQ(conf::BackupRoot(), Virtual(Root()));
  // The index has to outlive this failure, since the continuation reads its folder list from it.
  EXPECT_TRUE(fs::exists(Root() + "/db/varnek_backup_v1.db"));

  fs_.Clear();
  EXPECT_EQ(ContinueToEnd(task)["status"], 3);
  EXPECT_EQ(conf::BackupRoot(), Virtual(Dest()));
  // Both client names in the new index show that the real one was copied and not replaced by an
  // empty one.
  EXPECT_EQ(db::testing::Sqlite3(Dest() + "/db/varnek_backup_v1.db",
                                 "SELECT name FROM tb_backup_clients; "
                                 "SELECT name FROM tb_safebox_clients;"),
            "u1\nu2\n");
  EXPECT_TRUE(fs::exists(Dest() + "/backup/u1/big.bin"));
  EXPECT_FALSE(fs::exists(Root() + "/db"));
}

TEST_F(MoveTest, UnsafeRowNamesAreSkippedAndNothingOutsideTheRootIsTouched) {
  // The names are stored as client rows. Taken literally, backup\.. would be the old root itself.
  BuildRoot(10, true, {"..", "x/y", "a\\b"});
  testing::SystemTest::Write(tmp_ / "outside/x.txt", 3);
  db::testing::LogCapture log;
  Collector events("someone");
  MoveTo(Dest(), &events);
  EXPECT_EQ(events.Events().back()["content"]["status"], 3);
  EXPECT_NE(log.Text().find("Skip backup sub dir with invalid name: backup\\ .."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(tmp_ / "outside/x.txt"));
  EXPECT_TRUE(fs::exists(Root() + "/keep.txt"));
  // Following ".." would have copied the whole root and carried keep.txt to the target.
  EXPECT_FALSE(fs::exists(Dest() + "/keep.txt"));
  EXPECT_TRUE(fs::exists(Dest() + "/backup/u1/big.bin"));
}

TEST_F(MoveTest, SymlinksAreNeitherFollowedNorCopied) {
  BuildRoot(10);
  // One link to a folder and one to a file, both inside a listed folder, so Walk meets them and
  // not Move.
  fs::create_directory_symlink("/etc", Root() + "/backup/u1/etc");
  fs::create_symlink("/etc/hostname", Root() + "/backup/u1/host");
  Collector events("someone");
  MoveTo(Dest(), &events);
  EXPECT_EQ(events.Events().back()["content"]["status"], 3);
  // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
  // dangling link from none.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dest() + "/backup/u1/etc")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Dest() + "/backup/u1/host")));
  EXPECT_TRUE(fs::exists("/etc/hostname") || !fs::exists("/etc"));
}

// MakeDirs uses stat for the new root and above, lstat below. "via" is therefore accepted, while
// the link at backup/u1 gives ENOTDIR and fails the task.
TEST_F(MoveTest, TheNewRootMayLieBehindALinkButNothingBelowItIsFollowed) {
  BuildRoot(10);
  fs::create_directories(tmp_ / "real");
  fs::create_directory_symlink(tmp_ / "real", tmp_ / "via");
  // A link planted where a client folder goes must not carry the copy elsewhere.
  fs::create_directories(tmp_ / "real/dest/backup");
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", tmp_ / "real/dest/backup/u1");
  Collector events("someone");
  TaskPtr task = MoveTo(tmp_ / "via/dest", &events);
  EXPECT_EQ(tasks_->Snapshot(task).Status, kStatusFailed);
  // Nothing was written through the planted link.
  EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere"));

  // With the link gone the same task continues, and the path through "via" still leads to the real
  // folder.
  fs::remove(tmp_ / "real/dest/backup/u1");
  fs_.Clear();
  EXPECT_EQ(ContinueToEnd(task)["status"], 3);
  EXPECT_TRUE(fs::exists(tmp_ / "real/dest/backup/u1/big.bin"));
}

// What a file seen as regular can have become by the time its copy opens it.
struct Swap {
  // Also the name of the test instance, so it has to be a valid identifier and unique.
  const char* what;
  std::function<void(const std::string&)> swap;
  // Looked for inside the task's error text, which also carries the operation and the path.
  const char* error;
};

class SwappedSourceTest : public MoveTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(SwappedSourceTest, FailsTheTaskAndLeavesTheOldRoot) {
  BuildRoot(10);
  const std::string victim = Root() + "/thumb/u1/a.jpg";
  const auto swap = GetParam().swap;
  // Walk has already seen a regular file by lstat when the open comes. Swapping the file in this
  // hook puts the change exactly between the two steps.
  fs_.OnOpen([victim, swap](const std::string& path) {
    if (path == victim) swap(victim);
  });
  Collector events("someone");
  TaskPtr task = MoveTo(Dest(), &events);
  model::SystemTask s = tasks_->Snapshot(task);
  EXPECT_EQ(s.Status, kStatusFailed);
  EXPECT_NE(s.Error.msg().find(GetParam().error), std::string::npos) << s.Error.msg();
  EXPECT_NE(s.Content->OptPath.find("thumb\\u1\\a.jpg"), std::string::npos);
  // big.bin was copied before the failure, yet its source is still there, because deletion waits
  // for all copies.
  EXPECT_TRUE(fs::exists(Root() + "/backup/u1/big.bin"));
  EXPECT_EQ(conf::BackupRoot(), Virtual(Root()));
}

// The texts are those of ENOENT, EINVAL and ELOOP. The last shows that the open refuses a link
// instead of reading what it points to.
INSTANTIATE_TEST_SUITE_P(
    MoveTest, SwappedSourceTest,
    ::testing::Values(Swap{"removed", [](const std::string& p) { ::unlink(p.c_str()); },
                           "No such file or directory"},
                      // A FIFO nobody writes to held the task (and the server's stop) in its open.
                      Swap{"fifo",
                           [](const std::string& p) {
                             ::unlink(p.c_str());
                             ::mkfifo(p.c_str(), 0600);
                           },
                           "Invalid argument"},
                      Swap{"link",
                           [](const std::string& p) {
                             ::unlink(p.c_str());
                             ::symlink("/etc/hostname", p.c_str());
                           },
                           "Too many levels of symbolic links"}),
    [](const ::testing::TestParamInfo<Swap>& info) { return std::string(info.param.what); });

// The target cannot become a folder, either because a file has the name (ENOTDIR) or because
// creation is denied (EACCES). Both show only once the work has started, so a task exists and ends
// as failed.
TEST_F(MoveTest, AnUnusableDestinationFailsTheTaskAndDeletesNothing) {
  struct Case {
    const char* name;
    bool dest_is_file;
  } cases[] = {{"a file", true}, {"unwritable", false}};
  BuildRoot(10);
  TakeCopy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTasks();
    Config("DELETE FROM system_tasks; DELETE FROM modify_backup_dir_infos;");
    fs_.Clear();
    std::string dest = tmp_ / (std::string("d-") + (c.dest_is_file ? "file" : "ro"));
    if (c.dest_is_file) {
      Write(dest, 1);
    } else {
      // A planted fault also denies the creation when the tests run as root, whom folder modes
      // would not stop.
      fs_.Fail(testing::FaultFs::kMkdir, "/d-ro", EACCES);
    }
    Collector events("someone");
    TaskPtr task = MoveTo(dest, &events);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(tasks_->Snapshot(task).Status, kStatusFailed);
    EXPECT_EQ(tasks_->Snapshot(task).Error.code(), model::kCodeFailed);
    EXPECT_TRUE(RootIntact());
  }
}

}  // namespace
}  // namespace service::system

#include "server/api/file/copy_move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/api/file/file_testing.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/service/system/system.h"
#include "server/service/system/system_testing.h"
#include "server/service/task/file_task.h"
#include "server/utils/part_journal.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using service::task::kStateCancelled;
using service::task::kStateDone;

class CopyMoveTest : public testing::FileServer {
 protected:
  void TearDown() override {
    service::task::ProcessFileTasks().Clear();
    FileServer::TearDown();
  }

  static std::string Read(const std::string& disk) {
    std::ifstream in(disk, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& disk, const std::string& data) {
    fs::create_directories(fs::path(disk).parent_path());
    db::testing::WriteFile(disk, data);
  }

  // Runs a whole job synchronously as F on device u1.
  std::shared_ptr<FileTask> Run(const std::string& type, std::vector<std::string> paths,
                                const std::string& to_dir, int32_t overwrite = 0) {
    auto task = std::make_shared<FileTask>();
    task->UserID = "F";
    task->UUID = "u1";
    task->PID = type + ".test";
    task->Type = type;
    task->Paths = std::move(paths);
    task->ToDir = to_dir;
    task->Overwrite = overwrite;
    manageFiles(task);
    return task;
  }
};

TEST_F(CopyMoveTest, CopyFileOntoLongerFileLeavesNoTail) {
  Write(RootDisk("backup/u1/new.txt"), "new");
  Write(RootDisk("backup/u1/dst/new.txt"), std::string(100, 'o'));
  FileTask task;
  ASSERT_TRUE(copyFile({}, Wire(RootDisk("backup/u1/new.txt")),
                       Wire(RootDisk("backup/u1/dst/new.txt")), false, task)
                  .ok());
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/new.txt")), "new");
  EXPECT_EQ(task.Length, 3);
  EXPECT_EQ(task.Count, 1);
}

TEST_F(CopyMoveTest, CopyFileExclusiveNeverReplaces) {
  Write(RootDisk("a.txt"), "a");
  Write(RootDisk("b.txt"), "keep");
  FileTask task;
  EXPECT_FALSE(copyFile({}, Wire(RootDisk("a.txt")), Wire(RootDisk("b.txt")), true, task).ok());
  EXPECT_EQ(Read(RootDisk("b.txt")), "keep");
}

TEST_F(CopyMoveTest, CancelledCopyRemovesOnlyTheTargetItCreated) {
  Write(RootDisk("a.txt"), "abc");
  FileTask task;
  task.State = kStateCancelled;
  ASSERT_TRUE(copyFile({}, Wire(RootDisk("a.txt")), Wire(RootDisk("new.txt")), false, task).ok());
  EXPECT_FALSE(fs::exists(RootDisk("new.txt")));
  EXPECT_EQ(task.Count, 1);  // the file in progress counts as finished
  EXPECT_TRUE(fs::exists(RootDisk("a.txt")));
}

// Names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CopyMoveTest, StoppedOrFailedCopyLeavesTheExistingTargetWhole) {
  Write(RootDisk("backup/u1/src.txt"), "new content");
  Write(RootDisk("backup/u1/dst/src.txt"), "old content");
  FileTask cancelled;
  cancelled.State = kStateCancelled;
  ASSERT_TRUE(copyFile({}, Wire(RootDisk("backup/u1/src.txt")),
                       Wire(RootDisk("backup/u1/dst/src.txt")), false, cancelled)
                  .ok());
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/src.txt")), "old content");
  // A cipher run without a key fails before writing anything.
  FileTask failed;
  const Transfer encrypt{Transfer::Kind::kEncrypt, "", "no-such-device"};
  EXPECT_FALSE(copyFile(encrypt, Wire(RootDisk("backup/u1/src.txt")),
                        Wire(RootDisk("backup/u1/dst/src.txt")), false, failed)
                   .ok());
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/src.txt")), "old content");
  EXPECT_EQ(NamesIn(RootDisk("backup/u1/dst")), std::vector<std::string>{"src.txt"});
}

TEST_F(CopyMoveTest, PartNamesAreRecognised) {
  const std::string part = PartPathBeside(RootDisk("backup/u1/dst/a.jpg"));
  EXPECT_EQ(fs::path(part).parent_path(), fs::path(RootDisk("backup/u1/dst")));
  EXPECT_TRUE(IsPartName(fs::path(part).filename().string()));
  EXPECT_NE(part, PartPathBeside(RootDisk("backup/u1/dst/a.jpg")));
  for (const char* name : {".brevane-.part", ".brevane-x", "a.part", "x.brevane-1.part", ""})
    EXPECT_FALSE(IsPartName(name)) << name;
}

// An item of the part-file form that the server is not writing is a user's: copied and moved like
// any other, however old. Only a part the server has on its journal now is passed by.
TEST_F(CopyMoveTest, ATreeCopyTakesTheUsersPartNamedItemsAndPassesTheServersOwn) {
  Write(RootDisk("backup/u1/tree/a.txt"), "a");
  Write(RootDisk("backup/u1/tree/.brevane-half.part"), "the user's");
  Write(RootDisk("backup/u1/tree/.brevane-dir.part/in.txt"), "in");
  const timespec old[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, RootDisk("backup/u1/tree/.brevane-half.part").c_str(), old, 0), 0);
  const std::string live = utils::PartFileName();
  const int dir = open(RootDisk("backup/u1/tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  utils::PartJournal::Entry noted;
  ASSERT_TRUE(PlainPartJournal().Add(dir, live, &noted).ok());
  const int fd = openat(dir, live.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  ASSERT_TRUE(noted.Made(fd).ok());
  close(fd);
  close(dir);

  auto task = Run("cp", {"backup\\u1\\tree"}, "backup\\u1\\dst");
  EXPECT_EQ(task->State, kStateDone) << task->String();
  EXPECT_EQ(task->Total, 3) << task->String();
  EXPECT_EQ(NamesIn(RootDisk("backup/u1/dst/tree")),
            (std::vector<std::string>{".brevane-dir.part", ".brevane-half.part", "a.txt"}));
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/.brevane-half.part")), "the user's");
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/.brevane-dir.part/in.txt")), "in");

  task = Run("mv", {"backup\\u1\\tree"}, "backup\\u1\\moved");
  EXPECT_EQ(NamesIn(RootDisk("backup/u1/moved/tree")),
            (std::vector<std::string>{".brevane-dir.part", ".brevane-half.part", "a.txt"}));
  // The server's part being written stays where it is, and so does its folder.
  EXPECT_EQ(NamesIn(RootDisk("backup/u1/tree")), std::vector<std::string>{live});
}

TEST_F(CopyMoveTest, IntoItselfComparesResolvedPathsByteForByte) {
  fs::create_directories(RootDisk("pics/sub"));
  fs::create_directories(RootDisk("pics2"));
  fs::create_directories(RootDisk("Pics"));
  fs::create_directory_symlink(RootDisk("pics"), RootDisk("alias"));
  struct Case {
    const char* folder;
    const char* dest;
    bool into;
  } cases[] = {
      {"pics", "pics/", true},
      {"pics", "pics/sub/", true},
      {"pics", "pics/sub/missing/deeper/", true},
      {"pics", "pics2/", false},
      {"pics", "Pics/", false},
      {"pics", "", false},
      {"pics", "alias/sub/", true},  // a link must not route a folder into itself
      {"alias", "pics/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIntoItself(Wire(RootDisk(c.folder)), Wire(RootDisk(c.dest)) + "\\"), c.into)
        << c.folder << " -> " << c.dest;
  }
}

TEST_F(CopyMoveTest, TransferIsChosenPerEntryByAreaAndDevice) {
  using K = Transfer::Kind;
  struct Case {
    model::FileArea from;
    const char* from_uuid;
    model::FileArea to;
    const char* to_uuid;
    K want;
  } cases[] = {
      {model::kAreaBackup, "u1", model::kAreaBackup, "u1", K::kPlain},
      {model::kAreaShare, "", model::kAreaSafebox, "u1", K::kEncrypt},
      {model::kAreaSafebox, "u1", model::kAreaBackup, "u1", K::kDecrypt},
      {model::kAreaSafebox, "u1", model::kAreaSafebox, "u1", K::kPlain},
      {model::kAreaSafebox, "u1", model::kAreaSafebox, "u3", K::kReencrypt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseTransfer(c.from, c.from_uuid, c.to, c.to_uuid).kind, c.want)
        << c.from.Int() << c.from_uuid << "->" << c.to.Int() << c.to_uuid;
  }
}

TEST_F(CopyMoveTest, SpecialFilesInATreeAreSkippedAndCounted) {
  Write(RootDisk("backup/u1/tree/a.txt"), "a");
  ASSERT_EQ(mkfifo(RootDisk("backup/u1/tree/fifo").c_str(), 0600), 0);
  Write(tmp_ / "outside/secret.txt", "secret");
  fs::create_directory_symlink(tmp_ / "outside", RootDisk("backup/u1/tree/out"));
  auto task = Run("cp", {"backup\\u1\\tree"}, "backup\\u1\\dst");
  EXPECT_EQ(task->State, kStateDone) << task->String();
  EXPECT_EQ(task->Total, 3);
  EXPECT_EQ(task->Count, 3);
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/a.txt")), "a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(RootDisk("backup/u1/dst/tree/out"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(RootDisk("backup/u1/dst/tree/fifo"))));
  EXPECT_EQ(Read(tmp_ / "outside/secret.txt"), "secret");
}

TEST_F(CopyMoveTest, FileIntoItsOwnFolderKeepsSourceUnderOverwrite) {
  Write(RootDisk("backup/u1/a.txt"), "data");
  auto task = Run("cp", {"backup\\u1\\a.txt"}, "backup\\u1\\", 1);
  EXPECT_EQ(task->State, kStateDone) << task->String();
  EXPECT_EQ(Read(RootDisk("backup/u1/a.txt")), "data");
  EXPECT_EQ(Read(RootDisk("backup/u1/a_1.txt")), "data");
}

TEST_F(CopyMoveTest, MoveThatKeepsTheExistingTargetKeepsItsSource) {
  Write(RootDisk("backup/u1/a.txt"), "mine");
  Write(RootDisk("backup/u1/dst/a.txt"), "theirs");
  auto task = Run("mv", {"backup\\u1\\a.txt"}, "backup\\u1\\dst", -1);
  EXPECT_EQ(task->State, kStateDone) << task->String();
  EXPECT_EQ(task->Count, 1);
  EXPECT_EQ(Read(RootDisk("backup/u1/a.txt")), "mine");
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/a.txt")), "theirs");
}

TEST_F(CopyMoveTest, FolderIntoItselfFailsBeforeWriting) {
  fs::create_directories(RootDisk("backup/u1/pics/sub"));
  Write(RootDisk("backup/u1/pics/a.jpg"), "a");
  auto task = Run("cp", {"backup\\u1\\pics"}, "backup\\u1\\pics\\sub");
  EXPECT_EQ(task->State, service::task::kStateFailed);
  EXPECT_EQ(task->ToJSON()["failed"].dump(),
            R"([{"path":"backup\\u1\\pics","errno":-40003,"errmsg":"Permission denied"}])");
  EXPECT_TRUE(task->ToJSON()["checked_paths"].is_null());
  EXPECT_EQ(task->StartAt, 0);
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/pics/sub/pics")));
}

// Gives the stop (standing in for the server's) while the file named `at` is being copied.
class StopWhileCopying : public service::system::PosixFileSystem {
 public:
  StopWhileCopying(std::string at, utils::StopSignal& stop) : at_(std::move(at)), stop_(stop) {}
  int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                    size_t n) override {
    if (fs::path(from).filename() == at_) stop_.Stop();
    return PosixFileSystem::CopyRange(in, from, out, to, n);
  }

 private:
  std::string at_;
  utils::StopSignal& stop_;
};

// The job heeds a stop of its own: the process's stop, once given, stays given, and would end
// the jobs of every later test in this process.
TEST_F(CopyMoveTest, MoveCutShortByTheServerStopKeepsEverySourceNotMovedWhole) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    Write(RootDisk("backup/u1/pics/") + name, name);
  Write(RootDisk("backup/u1/z.txt"), "z");
  utils::StopSignal stop;
  StopWhileCopying files("b.jpg", stop);
  auto task = std::make_shared<FileTask>();
  task->UserID = "F";
  task->UUID = "u1";
  task->PID = "mv.test";
  task->Type = "mv";
  task->Paths = {"backup\\u1\\pics", "backup\\u1\\z.txt"};
  task->ToDir = "backup\\u1\\dst";
  task->Files = &files;
  task->Stop = &stop;
  fs::create_directories(RootDisk("backup/u1/dst"));
  manageFiles(task);

  EXPECT_EQ(task->State, service::task::kStateFailed) << task->String();
  // a.jpg was moved whole before the stop; b.jpg was copying and stays where it was, c.jpg and
  // z.txt were never started.
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/pics/a.jpg")), "a.jpg");
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/pics/a.jpg")));
  EXPECT_EQ(NamesIn(RootDisk("backup/u1/pics")), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  EXPECT_EQ(NamesIn(RootDisk("backup/u1/dst/pics")), std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(Read(RootDisk("backup/u1/z.txt")), "z");
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/dst/z.txt")));
}

// Puts a file (disk path, text) in place when the copy of the file named `at` begins, written
// beside it and renamed over its name as an upload does: a client putting something into the
// move's source while the job still runs.
class WriteWhileCopying : public service::system::PosixFileSystem {
 public:
  WriteWhileCopying(std::string at, std::string disk, std::string text)
      : at_(std::move(at)), disk_(std::move(disk)), text_(std::move(text)) {}
  int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                    size_t n) override {
    if (fs::path(from).filename() == at_ && !done_) {
      done_ = true;
      fs::create_directories(fs::path(disk_).parent_path());
      db::testing::WriteFile(disk_ + ".new", text_);
      fs::rename(disk_ + ".new", disk_);
    }
    return PosixFileSystem::CopyRange(in, from, out, to, n);
  }

 private:
  std::string at_, disk_, text_;
  bool done_ = false;
};

TEST_F(CopyMoveTest, MoveKeepsWhatAClientPutIntoItsSourceMeanwhile) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    const char* at;    // the copy during which the client writes
    const char* late;  // what it writes, under backup/u1
    const char* row;   // where z.txt's index row is in the end
  };
  const Case cases[] = {
      {"a folder the walk has passed",
       {"backup\\u1\\tree"},
       "b.jpg",
       "tree/d0/late.jpg",
       "backup\\u1\\z.txt"},
      {"a folder moved already",
       {"backup\\u1\\tree", "backup\\u1\\z.txt"},
       "z.txt",
       "tree/late.jpg",
       "backup\\u1\\dst\\z.txt"},
      {"a file moved already",
       {"backup\\u1\\y.txt", "backup\\u1\\z.txt"},
       "z.txt",
       "y.txt",
       "backup\\u1\\dst\\z.txt"},
      // The client's upload replaced the file under copy: the new file stays where the client
      // put it, with its row, and the job drops its copy of the bytes the client replaced (as
      // it must after a delete and an upload of the name, which look the same).
      {"the file under copy, replaced",
       {"backup\\u1\\z.txt"},
       "z.txt",
       "z.txt",
       "backup\\u1\\z.txt"},
      {"a file of a walked folder, replaced",
       {"backup\\u1\\tree"},
       "b.jpg",
       "tree/d1/b.jpg",
       "backup\\u1\\z.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(RootDisk("backup/u1"));
    Write(RootDisk("backup/u1/tree/d0/a.jpg"), "a");
    Write(RootDisk("backup/u1/tree/d1/b.jpg"), "b");
    Write(RootDisk("backup/u1/y.txt"), "y");
    Write(RootDisk("backup/u1/z.txt"), "z");
    fs::create_directories(RootDisk("backup/u1/dst"));
    Shell(BackupDB(), "DELETE FROM tb_backup_files;");
    model::File row;
    row.UserID = "F";
    row.UUID = "u1";
    row.Path = "backup\\u1\\z.txt";
    row.Dir = "backup\\u1\\";
    row.Name = "z.txt";
    Insert(BackupDB(), row);
    WriteWhileCopying files(c.at, RootDisk("backup/u1/") + c.late, "late");
    auto task = std::make_shared<FileTask>();
    task->UserID = "F";
    task->UUID = "u1";
    task->PID = "mv.test";
    task->Type = "mv";
    task->Paths = c.paths;
    task->ToDir = "backup\\u1\\dst";
    task->Files = &files;
    manageFiles(task);

    EXPECT_EQ(task->State, kStateDone) << task->String();
    EXPECT_EQ(Read(RootDisk("backup/u1/") + c.late), "late");
    // What the job moved is whole at the target and gone from the source.
    const std::string late = c.late;
    for (const std::string& p : c.paths) {
      const std::string name = fs::path(p.substr(p.rfind('\\') + 1)).string();
      if (name == "tree") {
        EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/d0/a.jpg")), "a");
        if (late == "tree/d1/b.jpg") {
          EXPECT_FALSE(fs::exists(RootDisk("backup/u1/dst/tree/d1/b.jpg")));
        } else {
          EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/d1/b.jpg")), "b");
        }
        if (late.rfind("tree/d1/", 0) != 0) EXPECT_FALSE(fs::exists(RootDisk("backup/u1/tree/d1")));
        EXPECT_FALSE(fs::exists(RootDisk("backup/u1/tree/d0/a.jpg")));
      } else if (name != fs::path(c.late).filename()) {
        EXPECT_FALSE(fs::exists(RootDisk("backup/u1/") + name));
      } else if (name == c.at) {
        EXPECT_FALSE(fs::exists(RootDisk("backup/u1/dst/") + name));
      } else {
        EXPECT_EQ(Read(RootDisk("backup/u1/dst/") + name), name.substr(0, 1));
      }
    }
    EXPECT_EQ(Shell(BackupDB(), "SELECT path FROM tb_backup_files;"), std::string(c.row) + "\n");
  }
}

// Runs `f` when the job's first file copy begins.
class AtFirstCopy : public service::system::PosixFileSystem {
 public:
  explicit AtFirstCopy(std::function<void()> f) : f_(std::move(f)) {}
  int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                    size_t n) override {
    if (f_) std::exchange(f_, nullptr)();
    return PosixFileSystem::CopyRange(in, from, out, to, n);
  }

 private:
  std::function<void()> f_;
};

// The regular files below a folder, by relative path, with their contents.
std::map<std::string, std::string> FilesIn(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), top).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A second client's job comes while the first one copies its first file. Jobs on overlapping
// trees end as if run one after the other; others run at once.
TEST_F(CopyMoveTest, JobsOnOverlappingTreesRunOneAfterTheOther) {
  using Files = std::map<std::string, std::string>;
  struct Job {
    const char* type;
    const char* from;  // below backup\u1
    const char* to;
  };
  struct Case {
    const char* what;
    Job first, second;
    bool at_once;  // the second ends while the first still copies
    int8_t second_state;
    Files want;
  };
  const Files a = {{"A/a.jpg", "a"}, {"A/sub/b.jpg", "b"}};
  const Files moved = {{"B/A/a.jpg", "a"}, {"B/A/sub/b.jpg", "b"}};
  const Case cases[] = {
      {"crossing moves, A into B and B into A",
       {"mv", "A", "B"},
       {"mv", "B", "A"},
       false,
       kStateDone,
       {{"A/B/A/a.jpg", "a"}, {"A/B/A/sub/b.jpg", "b"}, {"A/B/c.jpg", "c"}}},
      {"two moves of one folder",
       {"mv", "A", "B"},
       {"mv", "A", "C"},
       false,
       service::task::kStateFailed,
       moved},
      {"a copy of a folder being moved",
       {"mv", "A", "B"},
       {"cp", "A", "C"},
       false,
       service::task::kStateFailed,
       moved},
      {"a move into the folder being copied",
       {"cp", "A", "C"},
       {"mv", "B\\c.jpg", "A"},
       false,
       kStateDone,
       {{"A/a.jpg", "a"},
        {"A/sub/b.jpg", "b"},
        {"A/c.jpg", "c"},
        {"C/A/a.jpg", "a"},
        {"C/A/sub/b.jpg", "b"}}},
      {"two copies of one folder",
       {"cp", "A", "B"},
       {"cp", "A", "C"},
       true,
       kStateDone,
       {{"A/a.jpg", "a"},
        {"A/sub/b.jpg", "b"},
        {"B/A/a.jpg", "a"},
        {"B/A/sub/b.jpg", "b"},
        {"C/A/a.jpg", "a"},
        {"C/A/sub/b.jpg", "b"}}},
      {"moves of unrelated trees",
       {"mv", "A", "B"},
       {"mv", "D", "E"},
       true,
       kStateDone,
       {{"B/A/a.jpg", "a"}, {"B/A/sub/b.jpg", "b"}, {"E/D/d.jpg", "d"}}},
  };
  const auto job = [](const Job& j) {
    auto task = std::make_shared<FileTask>();
    task->UserID = "F";
    task->UUID = "u1";
    task->PID = std::string(j.type) + "." + j.from;
    task->Type = j.type;
    task->Paths = {std::string("backup\\u1\\") + j.from};
    task->ToDir = std::string("backup\\u1\\") + j.to;
    return task;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service::task::ProcessFileTasks().Clear();
    fs::remove_all(RootDisk("backup/u1"));
    for (const auto& [rel, data] : a) Write(RootDisk("backup/u1/") + rel, data);
    Write(RootDisk("backup/u1/B/c.jpg"), "c");
    Write(RootDisk("backup/u1/D/d.jpg"), "d");
    fs::create_directories(RootDisk("backup/u1/C"));
    fs::create_directories(RootDisk("backup/u1/E"));

    auto first = job(c.first), second = job(c.second);
    std::thread second_thread;
    bool second_ended = false;
    AtFirstCopy files([&] {
      second_thread = std::thread([second] { manageFiles(second); });
      // Until the second ends, or (where it must wait) sits in the table without having started.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        const int8_t state = second->State.load();
        second_ended =
            state != service::task::kStateCreated && state != service::task::kStateRunning;
        const bool waiting = state == service::task::kStateCreated && second->StartAt == 0 &&
                             service::task::ProcessFileTasks().Find(second->PID) != nullptr;
        if (second_ended || (waiting && !c.at_once)) break;
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the second job neither ended nor waited";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    first->Files = &files;
    manageFiles(first);
    second_thread.join();

    EXPECT_EQ(first->State, kStateDone) << first->String();
    EXPECT_EQ(second->State, c.second_state) << second->String();
    EXPECT_EQ(second_ended, c.at_once);
    Files want = c.want;
    if (std::string(c.first.from) != "B" && std::string(c.second.from) != "B" &&
        std::string(c.second.from).rfind("B\\", 0) != 0)
      want["B/c.jpg"] = "c";
    if (std::string(c.second.from) != "D") want["D/d.jpg"] = "d";
    EXPECT_EQ(FilesIn(RootDisk("backup/u1")), want);
  }
}

// A job that replaces an indexed file (or folder) leaves no row describing the bytes it replaced:
// a moved file's row takes the place, a copy stays unindexed as every copy does.
TEST_F(CopyMoveTest, RowsOfReplacedTargetsGo) {
  struct Case {
    const char* what;
    const char* type;
    const char* from;  // below backup\u1
    int32_t overwrite;
    const char* rows;  // path|md5 in the end
  };
  const Case cases[] = {
      {"a file moved onto one", "mv", "A\\f.jpg", 1,
       "backup\\u1\\A\\t\\f.jpg|ta\nbackup\\u1\\B\\f.jpg|a\nbackup\\u1\\B\\g.jpg|g\n"
       "backup\\u1\\B\\t\\f.jpg|tb\n"},
      {"a folder moved into one of its name", "mv", "A\\t", 1,
       "backup\\u1\\A\\f.jpg|a\nbackup\\u1\\B\\f.jpg|b\nbackup\\u1\\B\\g.jpg|g\n"
       "backup\\u1\\B\\t\\f.jpg|ta\n"},
      {"a file copied onto one", "cp", "A\\f.jpg", 1,
       "backup\\u1\\A\\f.jpg|a\nbackup\\u1\\A\\t\\f.jpg|ta\nbackup\\u1\\B\\g.jpg|g\n"
       "backup\\u1\\B\\t\\f.jpg|tb\n"},
      {"a folder copied over one", "cp", "A\\t", 1,
       "backup\\u1\\A\\f.jpg|a\nbackup\\u1\\A\\t\\f.jpg|ta\nbackup\\u1\\B\\f.jpg|b\n"
       "backup\\u1\\B\\g.jpg|g\n"},
      {"a file kept where it was", "mv", "A\\f.jpg", -1,
       "backup\\u1\\A\\f.jpg|a\nbackup\\u1\\A\\t\\f.jpg|ta\nbackup\\u1\\B\\f.jpg|b\n"
       "backup\\u1\\B\\g.jpg|g\nbackup\\u1\\B\\t\\f.jpg|tb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(RootDisk("backup/u1"));
    Shell(BackupDB(), "DELETE FROM tb_backup_files;");
    for (const auto& [rel, md5] : std::map<std::string, std::string>{{"A/f.jpg", "a"},
                                                                     {"A/t/f.jpg", "ta"},
                                                                     {"B/f.jpg", "b"},
                                                                     {"B/g.jpg", "g"},
                                                                     {"B/t/f.jpg", "tb"}}) {
      Write(RootDisk("backup/u1/") + rel, md5);
      std::string path = "backup\\u1\\" + rel;
      std::replace(path.begin(), path.end(), '/', '\\');
      model::File row;
      row.UserID = "F";
      row.UUID = "u1";
      row.Path = path;
      row.Dir = path.substr(0, path.rfind('\\') + 1);
      row.Name = path.substr(path.rfind('\\') + 1);
      row.MD5 = md5;
      Insert(BackupDB(), row);
    }
    auto task = Run(c.type, {std::string("backup\\u1\\") + c.from}, "backup\\u1\\B", c.overwrite);
    EXPECT_EQ(task->State, kStateDone) << task->String();
    EXPECT_EQ(Shell(BackupDB(), "SELECT path, md5 FROM tb_backup_files ORDER BY path;"), c.rows);
  }
}

// A job told to replace a file, cancelled or failing before its copy is whole, leaves that file,
// its row and its thumbnail as they were.
TEST_F(CopyMoveTest, ReplaceCutShortKeepsTheFileItWouldReplace) {
  struct Case {
    const char* what;
    const char* type;
    bool cancel;  // else the source cannot be read
  };
  const Case cases[] = {
      {"copy cancelled", "cp", true},
      {"move cancelled", "mv", true},
      {"copy failing", "cp", false},
      {"move failing", "mv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(RootDisk("backup/u1"));
    fs::remove_all(RootDisk("thumb"));
    Shell(BackupDB(), "DELETE FROM tb_backup_files;");
    Write(RootDisk("backup/u1/a.jpg"), std::string(300 * 1024, 'n'));
    Write(RootDisk("thumb/backup/u1/.tb_a.jpg.jpg"), "new thumb");
    Write(RootDisk("backup/u1/dst/a.jpg"), "old");
    Write(RootDisk("thumb/backup/u1/dst/.tb_a.jpg.jpg"), "old thumb");
    model::File row;
    row.UserID = "F";
    row.UUID = "u1";
    row.Path = "backup\\u1\\dst\\a.jpg";
    row.Dir = "backup\\u1\\dst\\";
    row.Name = "a.jpg";
    Insert(BackupDB(), row);

    auto task = std::make_shared<FileTask>();
    task->UserID = "F";
    task->UUID = "u1";
    task->PID = std::string(c.type) + ".test";
    task->Type = c.type;
    task->Paths = {"backup\\u1\\a.jpg"};
    task->ToDir = "backup\\u1\\dst";
    task->Overwrite = 1;
    service::system::testing::FaultFs files;
    files.buffered_only = true;
    if (c.cancel) {
      files.OnWrite([task] { task->State = kStateCancelled; });
    } else {
      files.Fail(service::system::testing::FaultFs::kRead, "a.jpg", EIO);
    }
    task->Files = &files;
    manageFiles(task);

    EXPECT_NE(task->State, kStateDone) << task->String();
    EXPECT_EQ(Read(RootDisk("backup/u1/dst/a.jpg")), "old");
    EXPECT_EQ(Read(RootDisk("thumb/backup/u1/dst/.tb_a.jpg.jpg")), "old thumb");
    EXPECT_EQ(Read(RootDisk("backup/u1/a.jpg")), std::string(300 * 1024, 'n'));
    EXPECT_EQ(Shell(BackupDB(), "SELECT path FROM tb_backup_files;"), "backup\\u1\\dst\\a.jpg\n");
  }
}

// The move was cut short (a cancel, a stop) and is asked again with "replace": the target folder
// holds the only copy of what the first run brought over.
TEST_F(CopyMoveTest, MoveOntoItsOwnEarlierHalfMergesUnderOverwrite) {
  Write(RootDisk("backup/u1/dst/tree/d0/a.jpg"), "a");   // moved before the cut
  Write(RootDisk("backup/u1/dst/tree/d1/b.jpg"), "b-");  // replaced by its source
  Write(RootDisk("backup/u1/tree/d1/b.jpg"), "b");
  Write(RootDisk("backup/u1/tree/d2/c.jpg"), "c");
  auto task = Run("mv", {"backup\\u1\\tree"}, "backup\\u1\\dst", 1);
  EXPECT_EQ(task->State, kStateDone) << task->String();
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/d0/a.jpg")), "a");
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/d1/b.jpg")), "b");
  EXPECT_EQ(Read(RootDisk("backup/u1/dst/tree/d2/c.jpg")), "c");
  EXPECT_FALSE(fs::exists(RootDisk("backup/u1/tree")));
}

}  // namespace
}  // namespace api::file

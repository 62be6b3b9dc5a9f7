/*
 * Exercises the file management commands and the thumbnail download, then compares the answer, the
 * files on disk and the rows of tb_backup_files, which have to agree. ManageTest supplies the
 * helpers: a test lays out files and rows separately, sends a command with Manage and reads both
 * places back. Some tests call the index functions directly, with no request. One replays a crash
 * through the part journal, and another holds the area lock while a second thread sends
 * delete_type. ThumbnailRouteTest adds a GET helper that calls the download handler itself.
 */
#include "server/api/file/manage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "server/api/file/area_lock.h"
#include "server/api/file/file_testing.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/api/file/thumbnail.h"
#include "server/conf/conf.h"
#include "server/http/testing.h"
#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The size word is trimmed and compared with case: " min " counts as "min", while "MIN", "max" and
// an empty word all give the unsized ".tb_" name.
TEST(ThumbnailNameTest, SizeWordsPickTheName) {
  const struct {
    const char* size;
    const char* want;
  } cases[] = {
      {" min ", ".tb_min_a.png.jpg"}, {"mid", ".tb_mid_a.png.jpg"}, {"max", ".tb_a.png.jpg"},
      {"", ".tb_a.png.jpg"},          {"MIN", ".tb_a.png.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(GenThumbnailName("a.png", c.size), c.want) << c.size;
  EXPECT_EQ(GenThumbnailPath("\\srv\\s\\a.png", "min"), "\\srv\\s\\.tb_min_a.png.jpg");
}

class ManageTest : public testing::FileServer {
 protected:
  void AddRow(const std::string& path, const std::string& type = "pic", int64_t cttime = 0) {
    model::File f;
    f.UserID = "F";
    f.UUID = "u1";
    f.Path = path;
    const auto pos = path.find_last_of('\\');
    f.Dir = path.substr(0, pos + 1);
    f.Name = path.substr(pos + 1);
    f.Type = type;
    f.CreateTime = cttime;
    Insert(BackupDB(), f);
  }
  // One line per row, its columns joined by "|". The order is by bytes, so "Pics" comes before
  // "pic_", and that before "pics2"; expected strings have to follow it.
  std::string Rows(const std::string& columns = "path") {
    return Shell(BackupDB(), "SELECT " + columns + " FROM tb_backup_files ORDER BY path;");
  }
  // POST /file {"method":"manage","params":{"cmd":cmd,...}}; the parsed answer.
  ojson Manage(const std::string& cmd, ojson params, const std::string& token = testing::kTokenF) {
    params["cmd"] = cmd;
    const auto [status, body] =
        Post(ojson{{"method", "manage"}, {"session", token}, {"params", params}}.dump());
    // A refused command is answered with 200 too, so callers must look at "result" and "error" in
    // the body.
    EXPECT_EQ(status, 200) << body;
    return ojson::parse(body);
  }
  static std::string Backup(const std::string& rel) { return "backup\\u1\\" + rel; }
  std::string Disk(const std::string& rel) { return RootDisk("backup/u1/" + rel); }
};

TEST_F(ManageTest, ThumbPlacesMirrorTheBackupRoot) {
  const std::string root = Wire(RootDisk());
  EXPECT_EQ(ThumbPath("backup\\u1\\pics\\a.jpg"),
            root + "\\thumb\\backup\\u1\\pics\\.tb_a.jpg.jpg");
  EXPECT_EQ(ThumbMirror(root + "\\backup\\u1\\.tb_a.jpg.jpg"),
            root + "\\thumb\\backup\\u1\\.tb_a.jpg.jpg");
  // A path outside the backup root has no mirror place and comes back unchanged.
  EXPECT_EQ(ThumbMirror("\\srv\\s\\.tb_a.jpg.jpg"), "\\srv\\s\\.tb_a.jpg.jpg");
}

// Each row is a near miss or a true match for "pics\": the folder's own row and the two below it
// go, while "Pics" differs in case, and "pics2" and "pic_" differ before the separator.
TEST_F(ManageTest, FolderDeleteUsesAnExactPrefix) {
  for (const char* p :
       {"pics", "pics\\a.jpg", "pics\\sub\\b.jpg", "Pics\\c.jpg", "pics2\\d.jpg", "pic_\\e.jpg"})
    AddRow(Backup(p));
  ASSERT_TRUE(DeleteFileToDB(Backup("pics\\"), true).ok());
  EXPECT_EQ(Rows(), "backup\\u1\\Pics\\c.jpg\nbackup\\u1\\pic_\\e.jpg\nbackup\\u1\\pics2\\d.jpg\n");
  // "_" is no wildcard either.
  ASSERT_TRUE(DeleteFileToDB(Backup("pic_"), true).ok());
  // "Pics\c.jpg" is the witness here: a LIKE pattern that ignores case and takes "_" for one
  // character would have removed it along with "pic_". This call also leaves out the trailing "\",
  // so both spellings of a folder have to work.
  EXPECT_EQ(Rows(), "backup\\u1\\Pics\\c.jpg\nbackup\\u1\\pics2\\d.jpg\n");
}

TEST_F(ManageTest, ModifyKeepsTheOldFolderAsSource) {
  AddRow(Backup("pics\\a.jpg"));
  ASSERT_TRUE(
      ModifyFileToDb(Backup("pics\\a.jpg"), Backup("new\\"), "b.jpg", model::kAreaBackup).ok());
  EXPECT_EQ(Rows("path, dir, srcdir"),
            "backup\\u1\\new\\b.jpg|backup\\u1\\new\\|backup\\u1\\pics\\\n");
  // With no row at the old path the call has to report an error; an update that touches nothing is
  // not a success.
  EXPECT_FALSE(ModifyFileToDb(Backup("gone.jpg"), Backup("x\\"), "g.jpg", model::kAreaBackup).ok());
}

TEST_F(ManageTest, DeleteReportsRefusedPathsAndKeepsAreaRoots) {
  MakeFile(Disk("pics/a.jpg"), 3);
  MakeFile(Disk("a.jpg"), 3);
  MakeFile(RootDisk("thumb/backup/u1/.tb_a.jpg.jpg"));
  MakeFile(RootDisk("thumb/backup/u1/.tb_min_a.jpg.jpg"));
  AddRow(Backup("pics\\a.jpg"));
  AddRow(Backup("a.jpg"));
  // Refused paths stand between good ones, so the test also shows that a refusal does not stop the
  // paths after it: "a.jpg" comes after "safebox" and is still deleted.
  const ojson r = Manage("delete", {{"path",
                                     {Backup("pics\\"), "\\etc", "backup\\", "safebox",
                                      Backup("a.jpg"), Backup("missing.jpg")}}});
  // Only refused paths are listed. "missing.jpg" is absent from the list: a path with nothing at
  // it does not count as a failure.
  EXPECT_EQ(
      r.dump(),
      R"({"result":false,"data":["\\etc","backup\\","safebox"],"error":{"code":-40000,"msg":"delete failed"}})");
  EXPECT_FALSE(fs::exists(Disk("pics")));
  EXPECT_FALSE(fs::exists(Disk("a.jpg")));
  EXPECT_TRUE(fs::exists(RootDisk("backup/u1")));
  EXPECT_FALSE(fs::exists(RootDisk("thumb/backup/u1/.tb_a.jpg.jpg")));
  // Deleting a picture takes its unsized thumbnail along, but the "min" one stays.
  EXPECT_TRUE(fs::exists(RootDisk("thumb/backup/u1/.tb_min_a.jpg.jpg")));
  EXPECT_EQ(Rows(), "");
}

// Both folders hold a link to the same outside folder. A removal that walked through either link
// would take keep.txt with it.
TEST_F(ManageTest, DeleteAndCleanRemoveLinksNotTargets) {
  MakeFile(RootDisk("outside/keep.txt"), 4);
  fs::create_directories(Disk("d1"));
  fs::create_directories(Disk("d2"));
  fs::create_directory_symlink(RootDisk("outside"), Disk("d1/link"));
  fs::create_directory_symlink(RootDisk("outside"), Disk("d2/link"));
  // "path" may be a single string, as here, or an array, as in the next call.
  EXPECT_EQ(Manage("delete", {{"path", Backup("d1")}})["result"], true);
  // An area root in the list leaves the result true here, whereas delete answers false for one.
  EXPECT_EQ(Manage("clean_dir", {{"path", {Backup("d2"), "safebox\\"}}})["result"], true);
  EXPECT_FALSE(fs::exists(Disk("d1")));
  EXPECT_TRUE(fs::exists(Disk("d2")));
  EXPECT_TRUE(fs::is_empty(Disk("d2")));
  EXPECT_TRUE(fs::exists(RootDisk("outside/keep.txt")));
}

TEST_F(ManageTest, MkdirAnswersTheVirtualPath) {
  EXPECT_EQ(Manage("mkdir", {{"path", Backup("New")}}).dump(),
            R"({"result":true,"data":{"path":"backup\\u1\\New"}})");
  struct stat st {};
  ASSERT_EQ(stat(Disk("New").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: full for the owner, read and enter
  // for the group, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(Manage("mkdir", {{"path", Backup("New")}})["error"]["msg"], "Target dir is exist");
  // "overwrite" does not replace or reuse the existing folder: a new one is made beside it under a
  // numbered name, and the answer tells the client which.
  EXPECT_EQ(Manage("mkdir", {{"path", Backup("New")}, {"overwrite", 1}})["data"]["path"],
            "backup\\u1\\New_1");
  // A line break in the name, a value that is no string, and a name of 256 bytes, one more than
  // the 255 that Linux file systems commonly allow.
  for (const ojson& bad : {ojson(Backup("a\nb")), ojson(7), ojson(Backup(std::string(256, 'x')))}) {
    EXPECT_EQ(Manage("mkdir", {{"path", bad}})["error"]["msg"], "Invalid param 'path'") << bad;
  }
  EXPECT_EQ(Manage("mkdir", {{"path", "safebox\\u2\\x"}})["error"]["code"], -40003);
}

TEST_F(ManageTest, RenameMovesRowAndUnsizedThumbnail) {
  MakeFile(Disk("a.jpg"), 3);
  MakeFile(Disk("b.jpg"), 3);
  MakeFile(RootDisk("thumb/backup/u1/.tb_a.jpg.jpg"));
  MakeFile(RootDisk("thumb/backup/u1/.tb_min_a.jpg.jpg"));
  AddRow(Backup("a.jpg"));
  // A name given by the client is never numbered when it is taken: the rename is refused and a.jpg
  // stays where it is for the steps below.
  EXPECT_EQ(Manage("rename", {{"path", Backup("a.jpg")}, {"newname", "b.jpg"}})["error"]["msg"],
            "Targe file name is exist");
  for (const char* bad : {"..\\x.jpg", "x/y", "..", "a\rb", "a\nb"}) {
    EXPECT_EQ(Manage("rename", {{"path", Backup("a.jpg")}, {"newname", bad}})["error"]["msg"],
              "Invalid param 'newname'")
        << bad;
  }
  // An area root is refused by the access code, not as a bad parameter, although "x" is a valid
  // name.
  EXPECT_EQ(Manage("rename", {{"path", "backup\\"}, {"newname", "x"}})["error"]["code"], -40003);
  // Without "newname" the server picks a free name from the current one; a.jpg is itself taken, so
  // the file becomes a_1.jpg.
  EXPECT_EQ(Manage("rename", {{"path", Backup("a.jpg")}})["result"], true);
  EXPECT_TRUE(fs::exists(Disk("a_1.jpg")));
  EXPECT_TRUE(fs::exists(RootDisk("thumb/backup/u1/.tb_a_1.jpg.jpg")));
  // Only the unsized thumbnail follows the rename; the "min" one keeps the old name.
  EXPECT_TRUE(fs::exists(RootDisk("thumb/backup/u1/.tb_min_a.jpg.jpg")));
  EXPECT_EQ(Rows("path, name"), "backup\\u1\\a_1.jpg|a_1.jpg\n");
}

// A replacing move of folder X onto file X killed mid-way: at the next start the file comes back
// beside the folder under a free name, and its row follows it, as when the move fails running.
TEST_F(ManageTest, TheRowOfAFilePutBackAfterACrashFollowsIt) {
  MakeFile(Disk("T/X/n000.bin"), 3);  // moved in before the kill, with its row
  AddRow(Backup("T\\X\\n000.bin"));
  AddRow(Backup("T\\X"));  // the replaced file's
  const std::string journal = utils::JoinPath(conf::GetCacheConf().Workdir, "parts");
  // The set-aside file is kept inside a folder of this name and keeps its own name there, so the
  // layout is T/<aside>/X beside the folder T/X.
  const std::string aside = utils::PartFileName();
  const int dir = ::open(Disk("T").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  {
    // The entry lives only in this block. The journal is copied while its record still exists, and
    // the copies, under other file names, are what the sweep below works from.
    utils::PartJournal::Entry entry;
    ASSERT_TRUE(PlainPartJournal().AddAside(dir, aside, "X", &entry).ok());
    MakeFile(Disk("T/" + aside + "/X"), 3);
    const int fd = ::open(Disk("T/" + aside).c_str(), O_PATH | O_CLOEXEC);
    ASSERT_TRUE(entry.Made(fd).ok());
    ::close(fd);
    // As an earlier run leaves it: never struck off.
    for (const auto& e : fs::directory_iterator(journal))
      fs::copy_file(e.path(), journal + "/earlier-" + e.path().filename().string());
  }
  ::close(dir);
  // The sweep moves the file back and tells FollowPutBack the old and new disk paths, which is how
  // the index learns of the new name.
  RemoveDecryptLeftovers(FollowPutBack);
  EXPECT_TRUE(fs::is_regular_file(Disk("T/X_1")));
  EXPECT_FALSE(fs::exists(Disk("T/" + aside)));
  // The row "T\X" was the file's and moves to "T\X_1". The row of n000.bin lies below the folder
  // that took the name, so it must stay.
  EXPECT_EQ(Rows(), "backup\\u1\\T\\X\\n000.bin\nbackup\\u1\\T\\X_1\n");
}

TEST_F(ManageTest, FolderRenameRepointsRowsAndThumbnails) {
  MakeFile(Disk("pics/sub/a.jpg"), 3);
  MakeFile(RootDisk("thumb/backup/u1/pics/sub/.tb_a.jpg.jpg"));
  AddRow(Backup("pics"), "dir");
  AddRow(Backup("pics\\sub\\a.jpg"));
  AddRow(Backup("pics2\\keep.jpg"));
  EXPECT_EQ(Manage("rename", {{"path", Backup("pics")}, {"newname", "p3"}})["result"], true);
  EXPECT_EQ(Rows("path, dir"),
            "backup\\u1\\p3|backup\\u1\\\nbackup\\u1\\p3\\sub\\a.jpg|backup\\u1\\p3\\sub\\\n"
            "backup\\u1\\pics2\\keep.jpg|backup\\u1\\pics2\\\n");
  EXPECT_TRUE(fs::exists(RootDisk("thumb/backup/u1/p3/sub/.tb_a.jpg.jpg")));
}

TEST_F(ManageTest, AttributesCountPhysically) {
  MakeFile(Disk("f/a"), 10);
  MakeFile(Disk("f/s/b"), 10);
  MakeFile(Disk("f/.c"), 10);
  // The link points back to its own ancestor, so a count that followed links would go round and
  // round.
  fs::create_directory_symlink(Disk("f"), Disk("f/s/loop"));
  const ojson d = Manage("attributes", {{"path", Backup("f")}})["data"];
  EXPECT_EQ(d["type"], "dir");
  // The four are a, .c, s/b and the link itself; hidden files count. The one folder is s, as f
  // does not count itself.
  EXPECT_EQ(d["files"], 4);  // the link counts as a file
  EXPECT_EQ(d["dirs"], 1);
  const ojson f = Manage("attributes", {{"path", Backup("f\\a")}})["data"];
  EXPECT_EQ(f["size"], 10);
  EXPECT_EQ(f["files"], 0);
  // The answer gives the folder without a trailing "\", unlike the dir column of the index.
  EXPECT_EQ(f["dir"], "backup\\u1\\f");
  EXPECT_EQ(Manage("attributes", {{"path", Backup("none")}})["error"]["msg"], "File not found");
  MakeFile(RootDisk("thumb/backup/u1/.tb_gone.jpg.jpg"));
  // No gone.jpg exists for this thumbnail. Asking about it answers with a message of its own, the
  // one with dots, and removes the thumbnail.
  EXPECT_EQ(Manage("attributes", {{"path", "thumb\\backup\\u1\\.tb_gone.jpg.jpg"}})["error"]["msg"],
            "File not found...");
  EXPECT_FALSE(fs::exists(RootDisk("thumb/backup/u1/.tb_gone.jpg.jpg")));
}

TEST_F(ManageTest, DeleteTypeBoundsOnlyPictures) {
  for (const char* n : {"old.jpg", "new.jpg"}) MakeFile(Disk(n), 1);
  MakeFile(Disk("v.mp4"), 1);
  AddRow(Backup("old.jpg"), "pic", 100);
  AddRow(Backup("new.jpg"), "pic", 200);
  AddRow(Backup("v.mp4"), "video", 100);
  EXPECT_EQ(Manage("delete_type", {{"ftype", ojson::array()}})["error"]["msg"],
            "Invalid param 'ftype'");
  // The bound is compared with the row's creation time: 200 is past 150 and goes, 100 is kept.
  EXPECT_EQ(Manage("delete_type", {{"ftype", {"pic"}}, {"start_cttime", 150}})["result"], true);
  EXPECT_EQ(Rows(), "backup\\u1\\old.jpg\nbackup\\u1\\v.mp4\n");
  EXPECT_FALSE(fs::exists(Disk("new.jpg")));
  // With two types asked for together the same bound holds nothing back: the video and old.jpg
  // both have time 100, below 150, and both go.
  EXPECT_EQ(Manage("delete_type", {{"ftype", {"video", "pic"}}, {"start_cttime", 150}})["result"],
            true);
  EXPECT_EQ(Rows(), "");
}

// True once another thread waits for `held`, which this thread holds (glibc marks the lock word
// 2 when a waiter sleeps on it).
bool SomeoneWaitsFor(std::mutex& held) {
  // In glibc's lock word 0 is free, 1 is held and 2 is held with a possible sleeper. This only
  // reads the word, atomically because the waiting thread writes it.
  return __atomic_load_n(&held.native_handle()->__data.__lock, __ATOMIC_SEQ_CST) == 2;
}

// delete_type may choose its rows before it gets the area lock, so what it chose can be out of
// date once it runs. Each case changes the disk, the index or both during that wait; only the
// unchanged file may be deleted.
TEST_F(ManageTest, DeleteTypeLeavesRowsChangedWhileItWaited) {
  const struct {
    const char* what;
    std::function<void()> change;  // made while delete_type waits for the area
    const char* rows;              // left afterwards
    const char* kept;              // on disk afterwards
  } cases[] = {
      {"unchanged", [] {}, "", ""},
      {"moved",
       [this] {
         fs::rename(Disk("a.jpg"), Disk("b.jpg"));
         // Disk and index move together, as a real move leaves them, so neither the old path nor
         // the new one may be deleted.
         Shell(BackupDB(), "UPDATE tb_backup_files SET path = 'backup\\u1\\b.jpg';");
       },
       "backup\\u1\\b.jpg\n", "b.jpg"},
      {"deleted and a folder made at its name",
       [this] {
         fs::remove(Disk("a.jpg"));
         Shell(BackupDB(), "DELETE FROM tb_backup_files;");
         // A folder now bears the file's old name. Removing whatever is at the path would take
         // kept.txt, which nobody asked to delete.
         MakeFile(Disk("a.jpg/kept.txt"), 3);
       },
       "", "a.jpg/kept.txt"},
      {"replaced by another upload",
       [this] {
         Shell(BackupDB(), "DELETE FROM tb_backup_files;");
         // The path is the same but the new row's time is 500, beyond the end bound of 200.
         // Checking only that a row still exists at the path would delete the newer upload.
         AddRow(Backup("a.jpg"), "pic", 500);
       },
       "backup\\u1\\a.jpg\n", "a.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the user's whole folder and all rows are cleared before
    // each.
    fs::remove_all(Disk(""));
    Shell(BackupDB(), "DELETE FROM tb_backup_files;");
    MakeFile(Disk("a.jpg"), 1);
    AddRow(Backup("a.jpg"), "pic", 100);
    {
      const model::ExpandedPath where = model::ExpandPath(conf::BackupRoot(), Backup("a.jpg"));
      // Must be taken before the thread starts, and for the same area and path that delete_type
      // will lock, or the command could finish before the change is made.
      std::unique_lock<std::mutex> area = LockArea(where.area, where.path);
      std::atomic<bool> answered{false};
      std::thread deleting([&] {
        EXPECT_EQ(Manage("delete_type", {{"ftype", {"pic"}}, {"end_cttime", 200}})["result"], true);
        answered = true;
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Ends when the other thread sleeps on the lock, when it has already answered, or after 30
      // seconds, so a missing wait cannot hang the test.
      while (!SomeoneWaitsFor(*area.mutex()) && !answered &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_FALSE(answered) << "delete_type never waited for the area";
      c.change();
      // The lock has to be released before the join: the thread cannot finish without it, and
      // joining first would block for good.
      area.unlock();
      deleting.join();
    }
    EXPECT_EQ(Rows(), c.rows);
    // An empty "kept" means that nothing should survive, so a.jpg itself has to be gone.
    if (*c.kept) {
      EXPECT_TRUE(fs::exists(Disk(c.kept)));
    } else {
      EXPECT_FALSE(fs::exists(Disk("a.jpg")));
    }
  }
}

// GET /file/thumbnail
class ThumbnailRouteTest : public ManageTest {
 protected:
  struct Answer {
    int status;
    std::string body, disposition, file;
  };
  Answer Get(const std::string& query) {
    http::TestRequest r;
    r.method = "GET";
    r.target = "/quorrelapi/v1/file/thumbnail?" + query;
    http::TestContext t(r);
    RouterDownloadThumbAPI(t.ctx());
    Answer a{t->ResponseStatus(), t->ResponseBody(), t->ResponseHeader("Content-Disposition"), ""};
    return a;
  }
  // The path is escaped because it holds "\"; the size goes in as given, so a caller that wants
  // spaces writes them as "%20".
  static std::string Q(const std::string& path, const std::string& size = "") {
    return std::string("session=") + testing::kTokenF + "&path=" + utils::QueryEscape(path) +
           "&size=" + size;
  }
};

TEST_F(ThumbnailRouteTest, PicksThumbnailOrSmallPicture) {
  MakeFile(Disk("a.png"), 10);
  MakeFile(RootDisk("thumb/backup/u1/.tb_min_a.png.jpg"), 5);
  EXPECT_EQ(Get(Q(Backup("a.png"), "%20min%20")).disposition,
            "attachment; filename=\".tb_min_a.png.jpg\"");
  // There is no unsized thumbnail, and the "min" one does not stand in for it. The picture itself
  // is sent instead, as it has only 10 bytes.
  EXPECT_EQ(Get(Q(Backup("a.png"), "max")).disposition, "attachment; filename=\"a.png\"");
  // The limit for sending the picture itself is 100 * 1024 = 102400 bytes, inclusive: edge.png is
  // sent and big.png, one byte larger, is not.
  MakeFile(Disk("big.png"), 102401);
  MakeFile(Disk("edge.png"), 102400);
  MakeFile(Disk("v.mp4"), 10);
  MakeFile(Disk("d.txt"), 10);
  EXPECT_EQ(Get(Q(Backup("edge.png"))).status, 200);
  // The video and the text file are small enough but are no pictures, so size alone does not
  // qualify a file.
  for (const char* n : {"big.png", "v.mp4", "d.txt", "missing.png"}) {
    const Answer a = Get(Q(Backup(n)));
    EXPECT_EQ(a.status, 404) << n;
    EXPECT_EQ(a.body, "thumbnail not found") << n;
  }
  // At 50 KiB this picture is well under the limit; it is its place in the safebox that rules out
  // sending it.
  MakeFile(RootDisk("safebox/u1/s.png"), 50 * 1024);
  EXPECT_EQ(Get(Q("safebox\\u1\\s.png")).status, 404);
}

TEST_F(ThumbnailRouteTest, EmptyThumbnailExpiresAfterTwoMinutes) {
  MakeFile(Disk("a.png"), 10);
  const std::string thumb = RootDisk("thumb/backup/u1/.tb_a.png.jpg");
  MakeFile(thumb);
  const auto now = fs::last_write_time(thumb);
  // Aged 100 seconds, the empty thumbnail is still sent as it is. The limit is 120, which leaves
  // the test about 20 seconds to run before the outcome would change.
  fs::last_write_time(thumb, now - std::chrono::seconds(100));
  EXPECT_EQ(Get(Q(Backup("a.png"))).disposition, "attachment; filename=\".tb_a.png.jpg\"");
  fs::last_write_time(thumb, now - std::chrono::seconds(121));
  EXPECT_EQ(Get(Q(Backup("a.png"))).disposition, "attachment; filename=\"a.png\"");
  // Once past the limit, the request that finds the empty thumbnail also removes it, then falls
  // back to the small picture.
  EXPECT_FALSE(fs::exists(thumb));
}

// Errors in the request come as JSON with a code for each kind: bad session, missing path, refused
// path. A thumbnail that is merely not there gives 404 with plain text instead.
TEST_F(ThumbnailRouteTest, ParameterErrors) {
  EXPECT_EQ(Get("session=x&path=a").body,
            R"({"result":false,"error":{"code":-40001,"msg":"Invalid session 'x'"}})");
  const Answer none = Get(std::string("session=") + testing::kTokenF);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(ojson::parse(none.body)["error"]["code"], -40002);
  const Answer refused = Get(Q("safebox\\u2\\a.png"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(ojson::parse(refused.body)["error"]["code"], -40003);
}

}  // namespace
}  // namespace api::file

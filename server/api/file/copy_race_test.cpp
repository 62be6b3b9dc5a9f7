// Copy and move jobs racing with the manage commands: a rename or delete lands while a file is
// being copied (run from the job's own file seam, so each race is the same every run). Whatever
// the order, disk and index stay together, no part file is left and nothing deleted survives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/api/file/copy_move.h"
#include "server/api/file/file_testing.h"
#include "server/service/system/system.h"
#include "server/service/task/file_task.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using service::task::kStateCancelled;
using service::task::kStateDone;
using service::task::kStateFailed;

// Runs `f` once, when the copy of the n-th file (counted from 1) the job copies begins.
class AtCopy : public service::system::PosixFileSystem {
 public:
  AtCopy(int n, std::function<void()> f) : n_(n), f_(std::move(f)) {}
  int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                    size_t n) override {
    if (from != last_) {
      last_ = from;
      if (++seen_ == n_ && f_) std::exchange(f_, nullptr)();
    }
    return PosixFileSystem::CopyRange(in, from, out, to, n);
  }

 private:
  int n_, seen_ = 0;
  std::string last_;
  std::function<void()> f_;
};

class CopyRaceTest : public testing::FileServer {
 protected:
  void TearDown() override {
    service::task::ProcessFileTasks().Clear();
    FileServer::TearDown();
  }

  std::string U1(const std::string& rel = "") const { return RootDisk("backup/u1/" + rel); }

  // Files below backup\u1 whose contents are their own relative paths, with their index rows.
  void Indexed(const std::vector<std::string>& rels) {
    std::string sql;
    for (const std::string& rel : rels) {
      fs::create_directories(fs::path(U1(rel)).parent_path());
      db::testing::WriteFile(U1(rel), rel);
      const std::string path = Wire(rel);
      const size_t cut = path.rfind('\\') + 1;
      sql +=
          "INSERT INTO tb_backup_files (uid, uuid, type, path, dir, name) VALUES ('F', 'u1', "
          "'pic', '" +
          path + "', '" + path.substr(0, cut) + "', '" + path.substr(cut) + "');\n";
    }
    EXPECT_EQ(Shell(BackupDB(), sql), "");
  }

  void Reset() {
    fs::remove_all(U1());
    fs::create_directories(U1());
    Shell(BackupDB(), "DELETE FROM tb_backup_files;");
  }

  // A manage command of F, answered: true when its result was true.
  bool Command(const nlohmann::json& params) {
    const auto [status, body] = Post(nlohmann::json{
        {"method", "manage"},
        {"session", testing::kTokenF},
        {"params", params}}.dump());
    EXPECT_EQ(status, 200) << body;
    return nlohmann::json::parse(body).value("result", false);
  }
  bool Rename(const std::string& rel, const std::string& new_name) {
    return Command({{"cmd", "rename"}, {"path", Wire(rel)}, {"newname", new_name}});
  }
  bool Delete(const std::string& rel) { return Command({{"cmd", "delete"}, {"path", Wire(rel)}}); }
  static std::string Wire(std::string rel) {
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return "backup\\u1\\" + rel;
  }

  // A job of F over backup\u1, not started.
  static std::shared_ptr<FileTask> NewTask(const std::string& type,
                                           const std::vector<std::string>& from,
                                           const std::string& to) {
    auto task = std::make_shared<FileTask>();
    task->UserID = "F";
    task->UUID = "u1";
    static std::atomic<int> made{0};
    task->PID = type + ".race" + std::to_string(++made);
    task->Type = type;
    for (const std::string& f : from) task->Paths.push_back(Wire(f));
    task->ToDir = Wire(to);
    return task;
  }
  // The job run to its end through `files`.
  static std::shared_ptr<FileTask> Job(const std::string& type,
                                       const std::vector<std::string>& from, const std::string& to,
                                       service::system::FileSystem* files) {
    auto task = NewTask(type, from, to);
    task->Files = files;
    manageFiles(task);
    return task;
  }

  // The regular files below backup\u1 (relative, "/"), with their contents.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(U1())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      out[fs::relative(e.path(), U1()).string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  // The index rows, as relative "/" paths.
  std::set<std::string> Rows() {
    std::set<std::string> out;
    std::string all = Shell(BackupDB(), "SELECT path FROM tb_backup_files;");
    std::replace(all.begin(), all.end(), '\\', '/');
    for (size_t at = 0; at < all.size();) {
      const size_t end = all.find('\n', at);
      out.insert(all.substr(at, end - at).substr(std::string("backup/u1/").size()));
      at = end + 1;
    }
    return out;
  }
  std::set<std::string> Folders() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(U1()))
      if (e.is_directory()) out.insert(fs::relative(e.path(), U1()).string());
    return out;
  }

  // Disk and index together: each file with its row and each row with its file, no part file.
  void ExpectTogether(const std::map<std::string, std::string>& disk) {
    std::set<std::string> files;
    for (const auto& [rel, content] : disk) {
      EXPECT_FALSE(IsPartName(fs::path(rel).filename().string())) << rel;
      files.insert(rel);
    }
    EXPECT_EQ(files, Rows());
  }
};

// A job whose target folder is renamed or deleted while it copies leaves no part file, wherever
// the folder went, and no empty folder of its own making; its source stays with its row.
TEST_F(CopyRaceTest, TargetFolderRenamedOrDeletedMeanwhileKeepsNoPart) {
  struct Case {
    const char* what;
    const char* type;
    const char* from;
    bool rename;  // else delete
    bool cancel;  // the job is cancelled too
    std::set<std::string> folders;
  };
  const Case cases[] = {
      {"a folder moved, its target renamed", "mv", "P", true, false, {"P", "Q2"}},
      {"a folder copied, its target renamed", "cp", "P", true, false, {"P", "Q2"}},
      {"a file moved, its target renamed", "mv", "P/v.mp4", true, false, {"P", "Q2"}},
      // What a cancelled walk made stays, as what it finished does.
      {"a folder moved, its target renamed, then cancelled",
       "mv",
       "P",
       true,
       true,
       {"P", "Q2", "Q2/P"}},
      {"a folder moved, its target deleted", "mv", "P", false, false, {"P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Indexed({"P/v.mp4"});
    fs::create_directories(U1("Q"));
    auto task = NewTask(c.type, {c.from}, "Q");
    AtCopy files(1, [&] {
      EXPECT_TRUE(c.rename ? Rename("Q", "Q2") : Delete("Q"));
      // Seen as the copy ends: the part may be whole but never takes the name.
      if (c.cancel) task->State = kStateCancelled;
    });
    task->Files = &files;
    manageFiles(task);
    EXPECT_NE(task->State, kStateDone) << task->String();
    EXPECT_EQ(Disk(), (std::map<std::string, std::string>{{"P/v.mp4", "P/v.mp4"}}));
    EXPECT_EQ(Folders(), c.folders);
    ExpectTogether(Disk());
  }
}

// A move whose source is renamed or deleted while it is copied ends as one order of the two
// commands would leave it: the file once, with its row; nothing of what a delete took.
TEST_F(CopyRaceTest, MoveWhoseSourceIsRenamedOrDeletedMeanwhile) {
  struct Case {
    const char* what;
    const char* from;  // the move's entry, into D1
    std::function<bool()> command;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {"its folder renamed",
       "P",
       [this] { return Rename("P", "P2"); },
       {{"P2/a.mp4", "P/a.mp4"}, {"P2/b.mp4", "P/b.mp4"}}},
      {"its folder deleted", "P", [this] { return Delete("P"); }, {}},
      {"the file renamed",
       "P/a.mp4",
       [this] { return Rename("P/a.mp4", "c.mp4"); },
       {{"P/c.mp4", "P/a.mp4"}, {"P/b.mp4", "P/b.mp4"}}},
      {"the file deleted",
       "P/a.mp4",
       [this] { return Delete("P/a.mp4"); },
       {{"P/b.mp4", "P/b.mp4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Indexed({"P/a.mp4", "P/b.mp4"});
    fs::create_directories(U1("D1"));
    AtCopy files(1, [&] { EXPECT_TRUE(c.command()); });
    auto task = Job("mv", {c.from}, "D1", &files);
    EXPECT_EQ(task->State, kStateFailed) << task->String();
    EXPECT_EQ(Disk(), c.want);
    EXPECT_EQ(Folders().count("D1/P"), 0u);
    ExpectTogether(Disk());
  }
}

// Rounds of a move of an indexed tree against a rename, a delete or a second move landing at a
// random file of the copy, with a random folder or file as its object (a fixed seed: the same
// rounds every run). After each round disk and index are together, every file is there once
// unless a delete that answered true took it, and nothing a delete took is anywhere.
TEST_F(CopyRaceTest, RandomRoundsKeepDiskAndIndexTogether) {
  constexpr int kKinds = 7;  // one round of each
  std::vector<std::string> tree;
  for (const char* d : {"A/d0", "A/d1"})
    for (const char* f : {"f0.jpg", "f1.jpg", "f2.jpg"}) tree.push_back(std::string(d) + "/" + f);
  std::mt19937 rng(68);
  const auto pick = [&rng](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < kKinds; ++round) {
    Reset();
    std::vector<std::string> all = tree;
    all.push_back("B/b.jpg");
    Indexed(all);
    fs::create_directories(U1("C"));
    const std::string folder = "A/d" + std::to_string(pick(2));
    const std::string file = tree[pick(tree.size())];
    const int kind = round;
    const int at = static_cast<int>(pick(tree.size())) + 1;
    std::set<std::string> deleted;  // the files a delete that answered true took
    // The tree's files still at their place when a delete of `rel` comes.
    const auto delete_now = [&](const std::string& rel) {
      std::set<std::string> there;
      for (const std::string& f : tree)
        if ((f == rel || f.rfind(rel + "/", 0) == 0) && fs::exists(U1(f))) there.insert(f);
      if (Delete(rel)) deleted = there;
    };
    std::thread second;
    std::string what;
    AtCopy files(at, [&] {
      switch (kind) {
        case 0:
          what = "rename A";
          EXPECT_TRUE(Rename("A", "A2"));
          break;
        case 1:
          what = "rename " + folder;
          EXPECT_TRUE(Rename(folder, "dx"));
          break;
        case 2:
          what = "rename " + file;
          (void)Rename(file, "fx.jpg");  // moved already: refused
          break;
        case 3:
          what = "delete " + folder;
          delete_now(folder);
          break;
        case 4:
          what = "delete " + file;
          delete_now(file);
          break;
        case 5:
          what = "rename B";
          EXPECT_TRUE(Rename("B", "B2"));
          break;
        default:
          // Waits for the first job where their trees meet, else runs beside it.
          what = "move " + folder + " into C";
          second = std::thread([folder] { (void)Job("mv", {folder}, "C", nullptr); });
          break;
      }
    });
    auto task = Job("mv", {"A"}, "B", &files);
    if (second.joinable()) second.join();
    SCOPED_TRACE("round " + std::to_string(round) + ": " + what + " at file " + std::to_string(at));

    const std::map<std::string, std::string> disk = Disk();
    ExpectTogether(disk);
    std::map<std::string, int> copies;
    for (const auto& [rel, content] : disk) ++copies[content];
    for (const std::string& rel : tree) {
      EXPECT_EQ(copies[rel], deleted.count(rel) ? 0 : 1) << rel;
    }
    EXPECT_EQ(copies["B/b.jpg"], 1);
  }
}

// Another local user who can write in the share swaps a folder on the job's path for a link to a
// root-only folder outside every share, while the job is at its fifth file. The job never follows
// it: it stops at that entry naming the folder, nothing outside is read, written or removed, and
// every source byte is still somewhere in the share.
TEST_F(CopyRaceTest, AFolderSwappedForALinkMidJobIsNeverFollowed) {
  const std::string outside = tmp_ / "outside";
  constexpr int kFiles = 12;
  const auto name = [](int i) { return "f" + std::to_string(10 + i) + ".jpg"; };
  // Names, kinds and bytes of everything in the outside folder.
  const auto look = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(outside)) {
      const auto st = fs::symlink_status(e.path());
      std::string what = std::to_string(static_cast<int>(st.type())) + ":";
      if (fs::is_symlink(st)) {
        what += fs::read_symlink(e.path()).string();
      } else if (fs::is_regular_file(st)) {
        std::ifstream in(e.path(), std::ios::binary);
        what += std::string(std::istreambuf_iterator<char>(in), {});
      }
      out[e.path().filename().string()] = what;
    }
    return out;
  };
  struct Case {
    const char* type;
    bool per_file;     // one entry per file, as a client's multi-select sends them; else one folder
    bool swap_target;  // else the source's folder
  };
  std::vector<Case> cases;
  for (const char* type : {"cp", "mv"})
    for (const bool per_file : {true, false})
      for (const bool target : {true, false}) cases.push_back({type, per_file, target});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.per_file ? " per file" : " one folder") +
                 (c.swap_target ? ", target swapped" : ", source swapped"));
    Reset();
    std::vector<std::string> rels, from;
    for (int i = 0; i < kFiles; ++i) rels.push_back("S/src/" + name(i));
    Indexed(rels);
    fs::create_directories(U1("T"));
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms::owner_all);
    for (int i = 0; i < kFiles; ++i) db::testing::WriteFile(outside + "/" + name(i), "secret");
    fs::create_symlink(outside + "/" + name(0), outside + "/link");
    ASSERT_EQ(mkfifo((outside + "/fifo").c_str(), 0600), 0);
    const auto before = look();
    from = c.per_file ? rels : std::vector<std::string>{"S/src"};
    const std::string swapped = c.swap_target ? "T" : "S/src";

    AtCopy files(5, [&] {
      fs::rename(U1(swapped), U1(swapped + ".away"));
      fs::create_directory_symlink(outside, U1(swapped));
    });
    auto task = Job(c.type, from, "T", &files);
    EXPECT_EQ(task->State, kStateFailed) << task->String();
    bool named = false;
    for (const auto& f : task->FailedPaths)
      named = named || f.Errmsg.find(kMsgFolderMoved) != std::string::npos;
    EXPECT_TRUE(named) << task->String();

    EXPECT_EQ(look(), before);
    fs::remove(U1(swapped));
    // Every source file once or more in the share, its bytes whole; nothing of the outside.
    std::map<std::string, int> found;
    for (const auto& [rel, content] : Disk()) {
      EXPECT_NE(content, "secret") << rel;
      const std::string base = fs::path(rel).filename().string();
      if (content == "S/src/" + base) ++found[base];
    }
    for (int i = 0; i < kFiles; ++i) EXPECT_GE(found[name(i)], 1) << name(i);
  }
  fs::permissions(outside, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
}

// A file that appears under a target name while the job runs is someone else's: it is kept, and
// the job's file takes a free name beside it, whatever the overwrite. A file that stood there at
// the start of a merge is replaced as asked.
TEST_F(CopyRaceTest, AFileThatAppearsMidJobIsNeverReplaced) {
  struct Case {
    const char* type;
    int overwrite;
    bool merge;  // T/X stands at the start, holding a.jpg
  };
  const Case cases[] = {
      {"cp", 0, false}, {"cp", 1, false}, {"mv", 0, false}, {"mv", 1, false}, {"mv", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " overwrite " + std::to_string(c.overwrite) +
                 (c.merge ? " into a folder there" : ""));
    Reset();
    Indexed({"X/a.jpg", "X/b.jpg", "X/c.jpg", "X/sub/s.jpg", "X/zz.jpg"});
    fs::create_directories(U1("T"));
    if (c.merge) db::testing::WriteFile(U1("T/X/a.jpg"), "old");
    auto task = NewTask(c.type, {"X"}, "T");
    task->Overwrite = c.overwrite;
    AtCopy files(2, [&] {
      db::testing::WriteFile(U1("T/X/zz.jpg"), "theirs");
      // A folder made meanwhile where the job would make one: what it holds is theirs too.
      if (!c.merge) {
        fs::create_directories(U1("T/X/sub"));
        db::testing::WriteFile(U1("T/X/sub/s.jpg"), "theirs");
      }
    });
    task->Files = &files;
    manageFiles(task);
    EXPECT_EQ(task->State, kStateDone) << task->String();
    std::map<std::string, std::string> want = {
        {"T/X/a.jpg", "X/a.jpg"},         {"T/X/b.jpg", "X/b.jpg"}, {"T/X/c.jpg", "X/c.jpg"},
        {"T/X/sub/s.jpg", "X/sub/s.jpg"}, {"T/X/zz.jpg", "theirs"}, {"T/X/zz_1.jpg", "X/zz.jpg"}};
    if (!c.merge) {
      want["T/X/sub/s.jpg"] = "theirs";
      want["T/X/sub/s_1.jpg"] = "X/sub/s.jpg";
    }
    if (std::string(c.type) == "cp") {
      for (const char* f : {"X/a.jpg", "X/b.jpg", "X/c.jpg", "X/sub/s.jpg", "X/zz.jpg"})
        want[f] = f;
    }
    EXPECT_EQ(Disk(), want);
  }
}

}  // namespace
}  // namespace api::file

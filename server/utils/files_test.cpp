// Facts about files and folders, over real trees in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/testing/testing.h"
#include "server/utils/utils.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
  }

  std::string File(const std::string& rel, size_t size) {
    const std::string path = dir_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(size, 'x');
    return path;
  }
  std::string Dir(const std::string& rel) {
    fs::create_directories(dir_ + "/" + rel);
    return dir_ + "/" + rel;
  }
  std::string Link(const std::string& target, const std::string& rel) {
    const std::string path = dir_ + "/" + rel;
    fs::create_symlink(target, path);
    return path;
  }

  struct Stats {
    int64_t files = -1, folders = -1, bytes = -1;
    bool operator==(const Stats&) const = default;
  };
  Stats Statistic(const std::string& path, bool* ok = nullptr) {
    Stats s;
    model::Error err = StatisticFile(path, &s.files, &s.folders, &s.bytes);
    if (ok) *ok = err.ok();
    return s;
  }

  common::testing::TempDir temp_{"files_test"};
  std::string dir_;
};

TEST_F(FilesTest, StatisticFileCountsWithoutFollowingLinks) {
  EXPECT_EQ(Statistic(File("one.txt", 10)), (Stats{1, 0, 10}));

  Dir("tree");
  File("tree/a", 3);
  File("tree/b", 5);
  File("tree/sub/c", 7);
  EXPECT_EQ(Statistic(dir_ + "/tree"), (Stats{3, 1, 15}));

  // A link to a big folder is one file of the link's own size; the folder is not entered.
  File("outside/big", 1000);
  File("outside/big2", 1000);
  const std::string target = dir_ + "/outside";
  Link(target, "tree/sub/link");
  EXPECT_EQ(Statistic(dir_ + "/tree"), (Stats{4, 1, 15 + static_cast<int64_t>(target.size())}));

  // A link as the starting path is not followed either.
  const Stats link_itself = Statistic(Link(dir_ + "/tree", "treelink"));
  EXPECT_EQ(link_itself.files, 1);
  EXPECT_EQ(link_itself.folders, 0);

  bool ok = true;
  EXPECT_EQ(Statistic(dir_ + "/missing", &ok), (Stats{0, 0, 0}));
  EXPECT_FALSE(ok);
}

TEST_F(FilesTest, StatisticFileCountsFoldersItCannotEnter) {
  // The walk runs as nobody, who must reach the tree: a private TMPDIR (0700) would stop it
  // before the locked folder, so the tree sits under /tmp.
  common::testing::TempDir reachable("files_test", "/tmp");
  ASSERT_FALSE(reachable.path().empty());
  dir_ = reachable.path();
  Dir("tree/locked");
  File("tree/locked/hidden", 50);
  File("tree/a", 1);
  chmod(dir_.c_str(), 0755);
  chmod((dir_ + "/tree/locked").c_str(), 0);
  // Permissions do not stop root: walk as nobody in a child when running as root.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    const Stats s = Statistic(dir_ + "/tree");
    const int64_t out[] = {s.files, s.folders, s.bytes};
    _exit(write(fds[1], out, sizeof out) == sizeof out ? 0 : 1);
  }
  close(fds[1]);
  int64_t got[3] = {-1, -1, -1};
  const ssize_t n = read(fds[0], got, sizeof got);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  chmod((dir_ + "/tree/locked").c_str(), 0755);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
  EXPECT_EQ((Stats{got[0], got[1], got[2]}), (Stats{1, 1, 1}));
}

TEST_F(FilesTest, IsEmptyDir) {
  EXPECT_TRUE(IsEmptyDir(Dir("empty")));
  Dir("holder/inner");
  EXPECT_FALSE(IsEmptyDir(dir_ + "/holder"));
  File("withfile/.hidden", 0);
  EXPECT_FALSE(IsEmptyDir(dir_ + "/withfile"));
  EXPECT_TRUE(IsEmptyDir(dir_ + "/missing"));
  EXPECT_TRUE(IsEmptyDir(File("plain", 3)));
  EXPECT_TRUE(IsEmptyDir(Link(dir_ + "/holder", "link")));
}

TEST_F(FilesTest, IsExistAndHiddenFile) {
  EXPECT_TRUE(IsExist(File("a", 1)));
  EXPECT_TRUE(IsExist(Dir("d")));
  EXPECT_FALSE(IsExist(dir_ + "/missing"));
  EXPECT_TRUE(IsExist(Link(dir_ + "/missing", "dangling")));
  struct stat before, after;
  ASSERT_EQ(stat((dir_ + "/a").c_str(), &before), 0);
  EXPECT_TRUE(HiddenFile(dir_ + "/a").ok());
  ASSERT_EQ(stat((dir_ + "/a").c_str(), &after), 0);
  EXPECT_EQ(before.st_mode, after.st_mode);
}

// df's size and avail, in bytes.
bool Df(const std::string& path, uint64_t* size, uint64_t* avail) {
  FILE* p = popen(("df -B1 --output=size,avail '" + path + "' | tail -n 1").c_str(), "r");
  if (!p) return false;
  unsigned long long s = 0, a = 0;
  const bool ok = std::fscanf(p, "%llu %llu", &s, &a) == 2;
  pclose(p);
  *size = s;
  *avail = a;
  return ok;
}

TEST_F(FilesTest, GetDiskSpaceOfAFolderNotMadeYet) {
  // Other writers share the file system: our answer must fall between two df readings taken
  // around it (try again when the space moved back and forth in between).
  bool matched = false;
  for (int attempt = 0; attempt < 20 && !matched; ++attempt) {
    uint64_t size1, avail1, size2, avail2, total, avail, free;
    ASSERT_TRUE(Df(dir_, &size1, &avail1));
    ASSERT_TRUE(GetDiskSpace(dir_ + "/missing/x", &total, &avail, &free).ok());
    ASSERT_TRUE(Df(dir_, &size2, &avail2));
    ASSERT_EQ(size1, size2);
    EXPECT_EQ(total, size1);
    EXPECT_GE(free, avail);
    matched = std::min(avail1, avail2) <= avail && avail <= std::max(avail1, avail2);
  }
  EXPECT_TRUE(matched) << "the file system never held still";

  uint64_t total, avail, free;
  for (const char* bad : {"", "x", "relative/path", "C:"}) {
    model::Error err = GetDiskSpace(bad, &total, &avail, &free);
    EXPECT_EQ(err.msg(), "Invalid dir path") << bad;
  }
  EXPECT_TRUE(GetDiskSpace("/", &total, &avail, &free).ok());
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace utils

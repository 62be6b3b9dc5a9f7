/*
 * Runs the deletion code against real files, folders and symlinks in a scratch directory. One test
 * removes trees, links and single files and checks that link targets survive; the other fills the
 * pending list, runs it and looks at what is left. The fixture points the cache directory into the
 * scratch directory, so the list is written there.
 */
#include "updater/delete_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "updater/test_support.h"
#include "updater/utils.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class DeleteDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_ / "cache").c_str(), 0700);
    // Must come before a test touches the list, whose path is worked out from this variable on
    // each call.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

  TempDir dir_;
};

TEST_F(DeleteDirectoryTest, RemovesAFolderTreeWithoutFollowingLinks) {
  mkdir((dir_ / "outside").c_str(), 0700);
  WriteFile(dir_ / "outside/keep", "keep");
  mkdir((dir_ / "tree").c_str(), 0700);
  mkdir((dir_ / "tree/sub").c_str(), 0700);
  mkdir((dir_ / "tree/sub/deeper").c_str(), 0700);
  WriteFile(dir_ / "tree/a", "a");
  WriteFile(dir_ / "tree/sub/deeper/b", "b");
  // One link to a folder and one to a file, at different depths: both must vanish while the
  // content of "outside" stays.
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / "tree/sub/link").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "outside/keep").c_str(), (dir_ / "tree/file-link").c_str()), 0);

  EXPECT_TRUE(DeleteDirectory(dir_ / "tree"));
  EXPECT_FALSE(FileExists(dir_ / "tree"));
  EXPECT_EQ(ReadFile(dir_ / "outside/keep"), "keep");

  // A link to a folder is removed as a link.
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / "dir-link").c_str()), 0);
  EXPECT_TRUE(DeleteDirectory(dir_ / "dir-link"));
  EXPECT_FALSE(FileExists(dir_ / "dir-link"));
  EXPECT_EQ(ReadFile(dir_ / "outside/keep"), "keep");

  WriteFile(dir_ / "file", "f");
  EXPECT_TRUE(DeleteDirectory(dir_ / "file"));
  EXPECT_FALSE(FileExists(dir_ / "file"));
  // No ".delete" file shows that the plain unlink worked and the rename fallback was not used.
  EXPECT_FALSE(FileExists(dir_ / "file.delete"));
  EXPECT_TRUE(DeleteDirectory(dir_ / "missing"));
}

TEST_F(DeleteDirectoryTest, PendingDeletesRunOnceAndEmptyTheList) {
  WriteFile(dir_ / "old.exe.delete", "x");
  mkdir((dir_ / "empty").c_str(), 0700);
  mkdir((dir_ / "full").c_str(), 0700);
  WriteFile(dir_ / "full/f", "f");
  DeleteAtNextStart(dir_ / "old.exe.delete");
  // With the trailing slash, as DeleteDirectory lists folders.
  DeleteAtNextStart(dir_ / "empty/");
  DeleteAtNextStart(dir_ / "full");
  // Never created: a listed path that no longer exists must be skipped without stopping the run.
  DeleteAtNextStart(dir_ / "gone");
  ASSERT_EQ(PendingDeleteListPath(), dir_ / "cache/skelder.pending-delete");
  EXPECT_TRUE(FileExists(PendingDeleteListPath()));

  RunPendingDeletes();
  EXPECT_FALSE(FileExists(dir_ / "old.exe.delete"));
  EXPECT_FALSE(FileExists(dir_ / "empty"));
  EXPECT_TRUE(FileExists(dir_ / "full/f")) << "only empty folders go, as at a restart";
  EXPECT_FALSE(FileExists(PendingDeleteListPath()));
  RunPendingDeletes();  // nothing listed: nothing happens
}

}  // namespace
}  // namespace updater

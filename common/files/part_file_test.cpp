/*
 * Follows temporary files through creation, writing, commit and removal, judging the outcome by
 * the names left in a fresh folder and by the target's content. Inner scopes matter throughout:
 * the object's destructor does the cleanup, so the final listing has to come after the closing
 * brace. One table crosses what stands at the target with the replace mode, planting it first and
 * checking afterwards that a refusal left it alone. The other tests force failures with a file
 * size limit, a planted link and a missing source.
 */
#include "common/files/part_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/testing.h"

namespace common::files {
namespace {

using common::testing::ReadFile;
using common::testing::TempDir;
using common::testing::WriteFile;

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  // The iteration includes names that begin with a dot, so a leftover ".target." temporary shows
  // in the listing.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  // Directory order is unspecified; sorting lets the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Uses lstat so that a link would show its own bits; a missing file gives 0, which matches none of
// the modes expected here.
mode_t FileMode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What stands at the target before the commit.
enum class Before { kNothing, kFile, kDanglingLink, kFolder };

// Sets up one starting state and returns false when that fails. The folder gets an entry "x"
// inside, which Unchanged later looks for.
bool Plant(Before before, const std::string& target) {
  switch (before) {
    case Before::kNothing:
      return true;
    case Before::kFile:
      return WriteFile(target, "old");
    case Before::kDanglingLink:
      return ::symlink("nowhere", target.c_str()) == 0;
    case Before::kFolder:
      return std::filesystem::create_directories(target + "/x");
  }
  return false;
}

// What Plant put there is still there, as it was.
bool Unchanged(Before before, const std::string& target) {
  switch (before) {
    case Before::kNothing:
      // symlink_status looks at the name itself, so a dangling link would count as present where a
      // plain exists() would miss it.
      return !std::filesystem::exists(std::filesystem::symlink_status(target));
    case Before::kFile:
      return ReadFile(target) == "old";
    case Before::kDanglingLink:
      return std::filesystem::is_symlink(target);
    case Before::kFolder:
      return std::filesystem::exists(target + "/x");
  }
  return false;
}

TEST(PartFileTest, CommitTakesTheNameOnlyAsAsked) {
  struct Case {
    const char* label;
    Before before;
    Replace how;
    int err;
  };
  // Without replacement a dangling link counts as a taken name, though nothing stands behind it.
  // With replacement a folder still refuses, as rename does not put a file over a folder.
  const Case cases[] = {
      {"new name, replace", Before::kNothing, Replace::kYes, 0},
      {"new name, no replace", Before::kNothing, Replace::kNo, 0},
      {"old file, replace", Before::kFile, Replace::kYes, 0},
      {"old file, no replace", Before::kFile, Replace::kNo, EEXIST},
      {"link, no replace", Before::kDanglingLink, Replace::kNo, EEXIST},
      {"folder, replace", Before::kFolder, Replace::kYes, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string target = dir / "target";
    ASSERT_TRUE(Plant(c.before, target));
    {
      PartFile part(dir / ".target.XXXXXX");
      ASSERT_EQ(part.Create(), 0);
      ASSERT_TRUE(part.Write("new"));
      ASSERT_EQ(part.Sync(), 0);
      EXPECT_EQ(part.Commit(target, c.how), c.err);
      EXPECT_EQ(part.committed(), c.err == 0);
      // A refused commit keeps the temporary for another try, until the object goes.
      EXPECT_EQ(Names(dir.path()).size(), c.err == 0 ? 1u : 2u);
    }
    // One name is left either way: after a commit the temporary has become the target, and after a
    // refusal the destructor has removed it.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
    if (c.err == 0) {
      EXPECT_EQ(ReadFile(target), "new");
    } else {
      EXPECT_TRUE(Unchanged(c.before, target));
    }
  }
}

TEST(PartFileTest, AGivenUpWriteLeavesNothing) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "target", "old"));
  {
    PartFile made(dir / "made.part");
    ASSERT_EQ(made.Create(), 0);
    ASSERT_TRUE(made.Write("half"));
    // Written through another handle (a file seam, a cipher stream) and claimed.
    PartFile claimed(dir / "claimed.part");
    // Create is never called on this object, so it holds no descriptor; Claim alone makes the
    // destructor remove the file.
    ASSERT_TRUE(WriteFile(claimed.name(), "half"));
    claimed.Claim();
    PartFile abandoned(dir / "abandoned.part");
    ASSERT_EQ(abandoned.Create(), 0);
    abandoned.Abandon();
    // The abandoned file is gone while its object still lives; the other two stay until the scope
    // ends.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"claimed.part", "made.part", "target"}));
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(dir / "target"), "old");
}

TEST(PartFileTest, AFailedWriteLeavesTheTargetAsItWas) {
  TempDir dir;
  const std::string old = common::testing::PatternBytes(3000, 7);
  ASSERT_TRUE(WriteFile(dir / "target", old));
  // The file size limit makes the kernel cut a write short and refuse the next, as a full disk.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ would by default kill the process at the limit; ignored, it lets the write fail with
  // EFBIG instead.
  const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
  // limit again.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  int write_err = 0;
  {
    PartFile part(dir / ".target.XXXXXX");
    ASSERT_EQ(part.Create(), 0);
    errno = 0;
    // Of the 4000 bytes the kernel takes the first 1000; WriteAll then tries the remaining 3000
    // and gets EFBIG. errno is copied at once because the restoring calls below may change it.
    if (!part.Write(common::testing::PatternBytes(4000))) write_err = errno;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  EXPECT_EQ(write_err, EFBIG);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"target"});
  EXPECT_TRUE(ReadFile(dir / "target") == old);
}

TEST(PartFileTest, ALinkAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "victim", "secret"));
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "tmp").c_str()), 0);
  {
    PartFile part(dir / "tmp");
    // O_EXCL refuses a name that is taken, even by a link. The name has no trailing "XXXXXX", so
    // there is no second try under another one.
    EXPECT_EQ(part.Create(), EEXIST);
    EXPECT_FALSE(part.Write("x"));
    // Not made here, so not removed either.
  }
  {
    PartFile claimed(dir / "tmp");
    // Claim hands over the name without looking at what stands there, so the link reaches Sync and
    // Abandon.
    claimed.Claim();
    EXPECT_EQ(claimed.Sync(), ELOOP);  // reopening the name for the flush refuses the link
    claimed.Abandon();                 // removes the link itself
  }
  EXPECT_EQ(ReadFile(dir / "victim"), "secret");
  // Removal unlinks the name and does not follow it, so the link is gone and the file it pointed
  // to remains.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"victim"});
}

TEST(PartFileTest, RandomNamesInAFolderDescriptorWithTheirMode) {
  TempDir dir;
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // With a umask of 077 a requested 0640 comes out as 0600 for `a`, while `b` is set back to 0640
  // after the open.
  const mode_t old_mask = ::umask(077);
  {
    PartFile a(".a.XXXXXX", {.dir = folder, .mode = 0640});
    PartFile b(".a.XXXXXX", {.dir = folder, .mode = 0640, .ignore_umask = true});
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(b.Create(), 0);
    // Both start from the same pattern; even if the same letters were drawn, O_EXCL would make the
    // second Create draw again.
    EXPECT_NE(a.name(), b.name());
    EXPECT_EQ(a.name().size(), std::string(".a.XXXXXX").size());
    EXPECT_EQ(a.name().find("XXXXXX"), std::string::npos);
    EXPECT_EQ(FileMode(dir / a.name()), 0600u);
    EXPECT_EQ(FileMode(dir / b.name()), 0640u);
    EXPECT_EQ(a.Create(), EEXIST);  // one temporary per object
    ASSERT_TRUE(b.Write("b"));
    // The target is a bare name, resolved in the same folder descriptor as the temporary. `a` is
    // never committed and goes at the end of this scope, which has to come before the descriptor
    // is closed because the removal uses it.
    EXPECT_EQ(b.Commit("b", Replace::kNo), 0);
  }
  ::umask(old_mask);
  ::close(folder);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"b"});
  EXPECT_EQ(ReadFile(dir / "b"), "b");
}

TEST(RenameTest, MovesAnyFileWithoutReplacingWhenAsked) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "from", "from"));
  ASSERT_TRUE(WriteFile(dir / "taken", "taken"));
  errno = 0;
  EXPECT_EQ(Rename(dir / "from", dir / "taken", Replace::kNo), EEXIST);
  EXPECT_EQ(errno, EEXIST);
  // This succeeds only because the refused rename above left the source in place.
  EXPECT_EQ(Rename(dir / "from", dir / "free", Replace::kNo), 0);
  EXPECT_EQ(Rename(dir / "free", dir / "taken", Replace::kYes), 0);
  // The source was moved away by the line before, so even a replacing rename has nothing to move,
  // and "taken" keeps its content.
  EXPECT_EQ(Rename(dir / "free", dir / "other", Replace::kYes), ENOENT);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(ReadFile(dir / "taken"), "from");
}

}  // namespace
}  // namespace common::files

// On a disk that tells cases apart every name is its own. The case-blind disk is in the
// end-to-end copy tests, which mount one.
#include "server/api/file/disk_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "server/base/codes.h"
#include "server/utils/utils.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

fs::path Fresh(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir);
}

TEST(DiskNamesTest, ResolvesOnACaseSensitiveDisk) {
  const fs::path dir = Fresh("disk-names");
  fs::create_directories(dir / "Ab" / "sub");
  fs::create_directories(dir / "aB");
  std::ofstream(dir / "aB" / "f.txt") << "x";
  fs::create_directory_symlink(dir / "Ab", dir / "link");
  fs::create_symlink(dir / "aB" / "f.txt", dir / "aB" / "file-link");

  struct Case {
    std::string path;  // below dir
    std::string want_path, want_real;
    bool exists;
  } cases[] = {
      // Both cases are there: each finds itself.
      {"Ab/sub", "Ab/sub", "Ab/sub", true},
      {"aB/f.txt", "aB/f.txt", "aB/f.txt", true},
      // What is missing is appended as given, from its first missing element on.
      {"aB/New/deeper", "aB/New/deeper", "aB/New/deeper", false},
      // A linked folder: the path keeps it, the real form resolves it.
      {"link/sub", "link/sub", "Ab/sub", true},
      // A link as the last element is never followed.
      {"aB/file-link", "aB/file-link", "aB/file-link", true},
      // A folder (trailing "/") is followed to the end.
      {"link/", "link", "Ab", true},
  };
  DiskNames names;
  for (const Case& c : cases) {
    DiskPath got;
    ASSERT_TRUE(names.Resolve((dir / c.path).string(), "", &got).ok()) << c.path;
    EXPECT_EQ(got.path, (dir / c.want_path).string()) << c.path;
    EXPECT_EQ(got.real, (dir / c.want_real).string()) << c.path;
    EXPECT_EQ(got.exists, c.exists) << c.path;
  }
  DiskPath got;
  const model::Error dots = names.Resolve((dir.string() + "/aB/../Ab"), "", &got);
  EXPECT_TRUE(dots.ok()) << "a path is made normal before it is looked at";
  EXPECT_EQ(got.real, (dir / "Ab").string());
  EXPECT_FALSE(names.Resolve("relative/path", "", &got).ok());
  fs::remove_all(dir);
}

TEST(DiskNamesTest, SameNameProbeNotesAndRemovesItsScratchFolder) {
  const fs::path dir = Fresh("disk-names-probe");
  const fs::path journal = dir / "journal";
  fs::create_directories(dir / "target");
  const std::set<std::string> before = Listing(dir / "target");

  const std::vector<std::string> names = {"a.txt", "A.TXT", "a.txt", "b", "A.TXT"};
  const std::vector<bool> want = {false, false, true, false, true};
  std::vector<bool> taken;
  ASSERT_TRUE(NamesTakenEarlier((dir / "target").string(), names, journal.string(), &taken).ok());
  EXPECT_EQ(taken, want);
  // A target folder not made yet is asked through the nearest one that exists.
  ASSERT_TRUE(
      NamesTakenEarlier((dir / "target" / "new" / "deeper").string(), names, "", &taken).ok());
  EXPECT_EQ(taken, want);
  EXPECT_EQ(Listing(dir / "target"), before);
  EXPECT_TRUE(fs::is_empty(journal)) << "the entry goes with the folder";

  // A folder where nothing can be made: no answer, and so no comparison by guess.
  const model::Error err = NamesTakenEarlier("/proc/no-such-folder", names, "", &taken);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.code(), model::kCodeFailed) << err.msg();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace api::file

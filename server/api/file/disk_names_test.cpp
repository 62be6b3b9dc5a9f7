// On a disk that tells cases apart every name is its own. The case-blind disk is in the
// end-to-end copy tests, which mount one.
#include "server/api/file/disk_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace api::file {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(DiskNamesTest, CaseSensitiveDiskKeepsNamesAndLeavesNoScratch) {
  const fs::path dir = fs::path(::testing::TempDir()) / "disk-names";
  fs::remove_all(dir);
  fs::create_directories(dir / "Ab" / "sub");
  fs::create_directories(dir / "aB");
  std::ofstream(dir / "aB" / "f.txt") << "x";
  const std::set<std::string> before = Listing(dir);

  // Both cases are there: each finds itself.
  EXPECT_EQ(ListedPath((dir / "Ab" / "sub").string()), (dir / "Ab" / "sub").string());
  EXPECT_EQ(ListedPath((dir / "aB" / "f.txt").string()), (dir / "aB" / "f.txt").string());

  const std::vector<std::string> names = {"a.txt", "A.TXT", "a.txt", "b", "A.TXT"};
  const std::vector<bool> want = {false, false, true, false, true};
  EXPECT_EQ(NamesTakenEarlier(dir.string(), names), want);
  // A target folder not made yet is asked through the nearest one that exists.
  EXPECT_EQ(NamesTakenEarlier((dir / "new" / "deeper").string(), names), want);
  EXPECT_EQ(Listing(dir), before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace api::file

/*
 * Checks the updater helpers against fixed tables, real files in temporary folders and the output
 * of md5sum. The text tests are pure calls, while the folder and registry tests steer the code
 * through environment variables. Those variables belong to the whole process, so the fixture
 * restores XDG_CACHE_HOME after each of its tests and the registry test unsets its own at the end.
 * Expected failures are checked for their side effects too, such as outputs left untouched or
 * reset.
 */
#include "updater/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "updater/log.h"
#include "updater/test_support.h"

namespace updater {
namespace {

using testing::TempDir;

// One row: the input, the expected return value and the four numbers expected afterwards, also
// when the call fails.
struct VersionCase {
  const char* text;
  bool ok;
  int v[4];
};

TEST(UpdaterSplitVersionTest, ReadsUpToFourDecimalPrefixes) {
  // Empty pieces vanish, so "1..2" reads as 1, 2 and "..." has no piece left and fails. A piece
  // without digits counts as 0, and strtol accepts the leading blank and plus sign in " 7.+3".
  const VersionCase cases[] = {
      {"1.0.0.5", true, {1, 0, 0, 5}},        {"1.2", true, {1, 2, -1, -1}},
      {"1.2.3.4.5", false, {-1, -1, -1, -1}}, {"1.-2", false, {-1, -1, -1, -1}},
      {"1..2", true, {1, 2, -1, -1}},         {"abc", true, {0, -1, -1, -1}},
      {" 7.+3", true, {7, 3, -1, -1}},        {"...", false, {-1, -1, -1, -1}},
      {"12abc.3x", true, {12, 3, -1, -1}},
  };
  for (const VersionCase& c : cases) {
    // Seeded with 9, a value no row expects, so a part that SplitVersion failed to write would
    // show.
    int v[4] = {9, 9, 9, 9};
    EXPECT_EQ(SplitVersion(c.text, v), c.ok) << c.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.v[i]) << c.text << " part " << i;
  }
}

TEST(UpdaterSplitVersionTest, EmptyTextLeavesNumbersUntouched) {
  int v[4] = {4, 3, 2, 1};
  EXPECT_FALSE(SplitVersion("", v));
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[3], 1);
}

TEST(UpdaterSplitTextTest, KeepsNonEmptyPieces) {
  std::vector<std::string> fragments;
  EXPECT_TRUE(SplitText("a;;b", ";", &fragments));
  EXPECT_EQ(fragments, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitText("ab--cd--", "--", &fragments));
  EXPECT_EQ(fragments, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_TRUE(SplitText("", ";", &fragments));
  EXPECT_TRUE(fragments.empty());
  // The vector still holds nothing from the call before, and an empty separator must not add the
  // whole text as one piece.
  EXPECT_FALSE(SplitText("a;b", "", &fragments));
  EXPECT_TRUE(fragments.empty());
}

TEST(UpdaterSplitTextTest, StopsAfterHalfAMillionSeparators) {
  std::string text;
  // One piece too many: the 500001st separator trips the limit before its piece is stored, leaving
  // 500000.
  for (int i = 0; i < 500001; ++i) text += "a;";
  std::vector<std::string> fragments;
  EXPECT_FALSE(SplitText(text, ";", &fragments));
  // Must stop the test here, as back() on an empty vector is undefined.
  ASSERT_FALSE(fragments.empty());
  EXPECT_EQ(fragments.size(), 500000u);
  EXPECT_EQ(fragments.back(), "a");

  std::string fits;
  // 499999 separators plus the one SplitText appends make exactly 500000, the largest count that
  // passes.
  for (int i = 0; i < 499999; ++i) fits += "b;";
  EXPECT_TRUE(SplitText(fits, ";", &fragments));
  EXPECT_EQ(fragments.size(), 499999u);
}

TEST(UpdaterIsInListTest, WildcardsAndCase) {
  const char* list = "a;*bc;de*;*xy*";
  for (const char* value : {"A", "zzBC", "DEf", "1XY2", "xy"}) {
    EXPECT_TRUE(IsInList(";", true, list, value)) << value;
  }
  // Near misses for each pattern: "bcz" has "bc" at the wrong end for "*bc", and "xde" has "de" at
  // the wrong end for "de*".
  for (const char* value : {"b", "bcz", "xde", ""}) {
    EXPECT_FALSE(IsInList(";", true, list, value)) << value;
  }
  EXPECT_FALSE(IsInList(";", false, list, "A"));
  // An empty list has no elements, so not even an empty value matches; a lone "*" below does match
  // it.
  EXPECT_FALSE(IsInList(";", true, "", ""));
  EXPECT_FALSE(IsInList(";", true, ";;", "x"));
  EXPECT_TRUE(IsInList(";", true, "*", ""));
  EXPECT_TRUE(IsInList(";", true, "**", "anything"));
}

TEST(UpdaterGetFileMd5Test, MissingEmptyAndLarge) {
  TempDir dir;
  EXPECT_EQ(GetFileMd5(dir / "missing"), "");
  EXPECT_EQ(GetFileMd5(dir.path()), "");  // a folder cannot be read as bytes
  testing::WriteFile(dir / "empty", "");
  EXPECT_EQ(GetFileMd5(dir / "empty"), "D41D8CD98F00B204E9800998ECF8427E");

  // Past the 262144-byte read size, with a tail that is not a whole read.
  testing::WriteFile(dir / "big", testing::PatternBytes((1 << 20) + 1));
  // An independent implementation supplies the expected digest. It prints lower-case hex followed
  // by the file name, hence the cut to 32 characters and the upper-casing.
  const auto sum = testing::RunProcess({"/usr/bin/md5sum", dir / "big"});
  ASSERT_EQ(sum.exit_code, 0);
  EXPECT_EQ(GetFileMd5(dir / "big"), ToUpperAscii(sum.out.substr(0, 32)));
}

TEST(UpdaterUtf16Test, RoundTripsAndReplacesInvalidInput) {
  // Covers UTF-8 sequences of one, two, three and four bytes; the last one needs a surrogate pair
  // in UTF-16.
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x4E2D, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  // A three-byte sequence missing its end gives two replacements, because each bad byte is
  // consumed separately.
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), (std::u16string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(UpdaterCAutoBufferTest, AllocateZeroFillsAndFrees) {
  CAutoBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(16));
  // Dirties the block, so that the second call with the same size has to clear it in the reuse
  // path.
  buffer.data()[3] = 7;
  ASSERT_TRUE(buffer.Allocate(16));
  EXPECT_EQ(buffer.data()[3], 0);
  EXPECT_FALSE(buffer.Allocate(0));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.data(), nullptr);
}

// Points XDG_CACHE_HOME somewhere for one test.
class UpdaterTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CACHE_HOME");
    had_old_ = old != nullptr;
    // Copied, because the pointer from getenv may become invalid once a test calls setenv.
    if (had_old_) old_ = old;
  }
  void TearDown() override {
    if (had_old_) {
      setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  TempDir dir_;
  // Tells an unset variable from one set to an empty text, so TearDown restores the right one of
  // the two.
  bool had_old_ = false;
  std::string old_;
};

TEST_F(UpdaterTempDirTest, CreatesAPrivateFolder) {
  // Neither "cache" nor "deeper" exists yet, so GetTempDir has to create the parent as well.
  const std::string base = dir_ / "cache/deeper";
  setenv("XDG_CACHE_HOME", base.c_str(), 1);
  EXPECT_EQ(GetTempDir(), base + "/");
  struct stat st;
  ASSERT_EQ(stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdaterTempDirTest, RefusesUnsafeFolders) {
  const std::string real = dir_ / "real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string link = dir_ / "link";
  // The target is a private folder that would pass by itself, so the refusal can come only from
  // the link.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  setenv("XDG_CACHE_HOME", link.c_str(), 1);
  EXPECT_EQ(GetTempDir(), "");
  EXPECT_EQ(DefaultLogPath(), "") << "the library would log beside the symlink";

  const std::string shared = dir_ / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // mkdir filters its mode through the umask: with 022, 0770 would become 0750 and pass the check.
  // chmod sets the group write bit regardless.
  ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
  setenv("XDG_CACHE_HOME", shared.c_str(), 1);
  EXPECT_EQ(GetTempDir(), "");

  const std::string file = dir_ / "file";
  testing::WriteFile(file, "x");
  setenv("XDG_CACHE_HOME", file.c_str(), 1);
  EXPECT_EQ(GetTempDir(), "");
}

TEST(UpdaterRegistryTest, MachineTypeRoundTrips) {
  TempDir dir;
  const std::string settings = testing::WriteSettings(
      dir.path(), "settings.json", "{\"registry_root\": \"" + (dir / "registry") + "\"}");
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
  const auto hive = platform::registry::Hive::kCurrentUser;
  // A sentinel that shows a failed read leaves the output alone.
  std::string value = "unchanged";
  EXPECT_FALSE(RegReadString(hive, "Software\\Varnek\\Halvick", "mt", true, &value));
  EXPECT_EQ(value, "unchanged");
  ASSERT_TRUE(RegWriteString(hive, "Software\\Varnek\\Halvick", "mt", "Model X 15", true));
  // Written with the view flag true and read with false: both must reach the same value, since the
  // flag is ignored.
  EXPECT_TRUE(RegReadString(hive, "Software\\Varnek\\Halvick", "mt", false, &value));
  EXPECT_EQ(value, "Model X 15");
  unsetenv("BREVANE_SETTINGS");
}

}  // namespace
}  // namespace updater

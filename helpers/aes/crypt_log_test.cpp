// The debug log: where it goes, its line prefix, trimming, and the work-folder lookup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "helpers/aes/aes.h"
#include "helpers/aes/aes_test_util.h"
#include "platform/registry/registry.h"

namespace helpers::aes::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The message has no line end, so entries in the log run together; the tests match its suffix or
// look for repeats rather than split lines.
constexpr char kUninitNull[] = "Err:NULL == pKey(aes_crypto_uninit)";

// Rebuilds the expected prefix for a given second without calling the logger. Adding 28800 before
// gmtime_r keeps the test host's zone out of it: t = 0 gives "[ 1- 1  8:00:00 ]".
std::string Prefix(std::time_t t) {
  t += 28800;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%2d-%2d %2d:%02d:%02d ]", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

TEST(CryptLogTest, LinesCarryUtcPlus8Prefix) {
  const std::time_t before = std::time(nullptr);
  std::string log = LogDuring([] { aes_crypto_uninit(nullptr); });
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  // The clock may tick while the message is written, so a prefix from any second between the two
  // readings is accepted.
  for (std::time_t t = before; t <= after; ++t) matched |= log == Prefix(t) + kUninitNull;
  EXPECT_TRUE(matched) << log << " vs " << Prefix(before);
}

TEST(CryptLogTest, FileAboveTenMiBKeepsItsNewestPart) {
  struct Case {
    size_t size;
    size_t kept;
  };
  // The first size is one byte over the 10485760 limit, so the first 5242880 bytes go and 10485761
  // - 5242880 = 5242881 stay. A file exactly at the limit is left whole.
  const Case cases[] = {{10485761, 5242881}, {10485760, 10485760}};
  const std::string& path = ProcessRoots().log_file;
  for (const Case& c : cases) {
    std::string old(c.size, '\0');
    // A repeating alphabet exposes a cut at a slightly wrong offset: 5242880 % 26 is 6, so the
    // kept part must start with 'g'.
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
    WriteFile(path, old);
    aes_crypto_uninit(nullptr);
    const std::string now = ReadFile(path);
    // Must stop the test here, since substr throws when its start lies past the end.
    ASSERT_GE(now.size(), c.kept) << c.size;
    EXPECT_EQ(now.substr(0, c.kept), old.substr(old.size() - c.kept)) << c.size;
    EXPECT_THAT(now.substr(c.kept), ::testing::EndsWith(std::string(" ]") + kUninitNull));
  }
}

TEST(CryptLogTest, DebugOffPrintsMessagesUnchanged) {
  // Only the low byte counts: 0x100 becomes 0 and sends messages to standard output, while 0x1FF
  // below becomes 0xFF, which is on again.
  EXPECT_EQ(aes_set_debug(0x100), 0);
  // A description holding conversions reaches stdout as data, never as a format.
  const std::string text = WrappedText(ProcessRoots().dataprotect, u"100%s%n%d");
  std::string out;
  std::string log = LogDuring([&] {
    // Capturing standard output inside the log capture lets one run prove both that the text was
    // printed and that the file gained nothing.
    out = StdoutDuring([&] {
      CryptKeyIv* ctx = nullptr;
      aes_crypto_uninit(nullptr);
      EXPECT_EQ(aes_crypto_init(text.c_str(), 0, &ctx), -1);
    });
  });
  EXPECT_EQ(aes_set_debug(0x1FF), 0xFF);
  EXPECT_EQ(log, "");
  EXPECT_EQ(out, std::string(kUninitNull) +
                     "CryptUnprotectData Ok\nThe description of the data was Error: 100%s%n%d\n");
  // The flag is process-wide, so later tests in this program depend on its starting value being
  // put back.
  EXPECT_EQ(aes_set_debug(1), 1);
}

// Private copies of the library see their own registry: nothing cached from other tests.
class CryptLogWorkdirTest : public ::testing::Test {
 protected:
  void SetUp() override { roots_ = Roots::Make(false); }

  void WriteValue(const std::string& name, const std::string& value) {
    platform::registry::Registry registry(roots_.registry);
    ASSERT_TRUE(
        registry.Write(platform::registry::Hive::kLocalMachine, kProductKey, {{name, value}}).ok());
  }

  Roots roots_;
};

TEST_F(CryptLogWorkdirTest, MissingValueIsRetriedUntilFound) {
  // Set before the library is loaded and used, because a library keeps the first settings answer
  // it gets.
  ScopedSettings settings(roots_.settings);
  FreshAes lib;
  ASSERT_NE(lib.uninit, nullptr);
  // With no key at all, neither view prints its own line and only the closing summary appears.
  EXPECT_EQ(StdoutDuring([&] { lib.uninit(nullptr); }), "read BrevaneWorkdir from reg error\n");

  WriteValue("Other", "x");  // the key now opens, but holds no work folder
  EXPECT_EQ(StdoutDuring([&] { lib.uninit(nullptr); }),
            "read WOW6432Node fail\nread x86 fail\nread BrevaneWorkdir from reg error\n");

  WriteValue("BrevaneWorkdir", roots_.workdir);
  // The logger creates the file but not its folders, so they have to exist before the next
  // message.
  fs::create_directories(roots_.workdir + "/brevane/log");
  EXPECT_EQ(StdoutDuring([&] { lib.uninit(nullptr); }), "");
  EXPECT_THAT(ReadFile(roots_.log_file), ::testing::EndsWith(kUninitNull));
  struct stat st;
  ASSERT_EQ(stat(roots_.log_file.c_str(), &st), 0);
  // The exact mode holds under any umask, because the logger calls fchmod on a file it has just
  // created.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Once found, the folder is kept for the life of the library.
  WriteValue("BrevaneWorkdir", roots_.base + "/elsewhere");
  lib.uninit(nullptr);
  const std::string log = ReadFile(roots_.log_file);
  // Two different positions mean the message is there twice, so the second one ignored the changed
  // registry value.
  EXPECT_NE(log.find(kUninitNull), log.rfind(kUninitNull));
}

TEST_F(CryptLogWorkdirTest, NoFolderMadeAndNoSymlinkFollowed) {
  WriteValue("BrevaneWorkdir", roots_.workdir);
  ScopedSettings settings(roots_.settings);
  FreshAes lib;
  ASSERT_NE(lib.uninit, nullptr);
  lib.uninit(nullptr);
  // The lookup succeeds here but opening the file fails, so the message is dropped without a
  // folder being made.
  EXPECT_FALSE(fs::exists(roots_.workdir));

  fs::create_directories(roots_.workdir + "/brevane/log");
  const std::string target = roots_.base + "/target";
  WriteFile(target, "untouched");
  fs::create_symlink(target, roots_.log_file);
  // The folder was cached by the first call, so this one goes straight to the link. Exclusive
  // creation fails because the name exists, and the second open refuses to follow it.
  lib.uninit(nullptr);
  EXPECT_EQ(ReadFile(target), "untouched");
}

}  // namespace
}  // namespace helpers::aes::testing

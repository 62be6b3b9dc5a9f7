// Work folder, registry access, paths and the text helpers.
#include "server/utils/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/testing/testing.h"
#include "platform/registry/registry.h"
#include "server/lib/logger/logger.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A temporary root with its own settings file naming a registry root inside it.
class RootedTest : public ::testing::Test {
 protected:
  // The settings file has to be in place and named in the environment before a test touches the
  // registry, because the functions under test open the registry anew on each call.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_ = temp_.path();
    const std::string settings = root_ + "/settings.json";
    std::ofstream(settings) << "{\"registry_root\": \"" << root_ << "/registry\"}";
    chmod(settings.c_str(), 0600);
    setenv("BREVANE_SETTINGS", settings.c_str(), 1);
    // Kept as a copy: the pointer from getenv may go stale once a test changes HOME.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
  }
  // The environment belongs to the whole process, so the changes are undone before the next test
  // runs.
  void TearDown() override {
    unsetenv("BREVANE_SETTINGS");
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
  }

  // Opens the same folder the settings file names, so a test can plant values without going
  // through WriteRegistry.
  platform::registry::Registry Reg() const {
    return platform::registry::Registry(root_ + "/registry");
  }

  common::testing::TempDir temp_{"utils_test"};
  std::string root_;
  std::optional<std::string> saved_home_;
};

using WorkdirTest = RootedTest;

TEST_F(WorkdirTest, RegistryValueIsPrintedAndCleaned) {
  auto reg = Reg();
  // Neither "a" nor "b" exists. The ".." is resolved lexically, then WorkIn walks up to the root,
  // which does exist, and puts "b" back. The printed line still shows the value as stored.
  const std::string value = root_ + "/a/../b";
  ASSERT_TRUE(
      reg.Write(platform::registry::Hive::kLocalMachine, kProductKey, {{kBrevaneWorkdir, value}})
          .ok());
  ::testing::internal::CaptureStdout();
  const std::string dir = Workdir();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "### Read registry as brevane workdir: " + value + "\n");
  EXPECT_EQ(dir, root_ + "/b/brevane");
}

// A link above the work folder is the owner's choice: resolved once, so that what lies inside
// opens refusing links. The part not made yet is kept as written.
TEST_F(WorkdirTest, LinksAboveTheWorkFolderAreResolved) {
  fs::create_directories(root_ + "/real/var");
  fs::create_directory_symlink(root_ + "/real", root_ + "/lnk");
  // The expected paths start from the canonical form, since the temporary root may itself lie
  // behind a link.
  const std::string real = fs::canonical(root_ + "/real").string();
  auto reg = Reg();
  // Row one exists in full and resolves in one step. In row two WorkIn steps back over "var" and
  // "new" until "lnk" resolves, then appends "new/var". Row three has its ".." and trailing slash
  // cleaned before links are looked at.
  const std::pair<std::string, std::string> rows[] = {
      {root_ + "/lnk/var", real + "/var/brevane"},
      {root_ + "/lnk/new/var", real + "/new/var/brevane"},
      {root_ + "/lnk/../lnk/var/", real + "/var/brevane"},
  };
  for (const auto& [value, expected] : rows) {
    ASSERT_TRUE(
        reg.Write(platform::registry::Hive::kLocalMachine, kProductKey, {{kBrevaneWorkdir, value}})
            .ok());
    ::testing::internal::CaptureStdout();
    const std::string dir = Workdir();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(dir, expected) << value;
  }
}

TEST_F(WorkdirTest, WithoutValueTheHomeFolder) {
  // The registry holds no key here, so Workdir falls through to HOME. The trailing slash shows
  // that the value is printed untouched while the result is cleaned.
  const std::string home = root_ + "/home/";
  setenv("HOME", home.c_str(), 1);
  ::testing::internal::CaptureStdout();
  const std::string dir = Workdir();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "### Use user home dir as brevane workdir: " + home + "\n");
  EXPECT_EQ(dir, root_ + "/home/brevane");

  // No HOME: the passwd entry of the user.
  unsetenv("HOME");
  ::testing::internal::CaptureStdout();
  const std::string from_passwd = Workdir();
  // The account's folder differs between machines, so only the leading "/" and the "/brevane"
  // ending are checked.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("### Use user home dir as brevane workdir: /"));
  EXPECT_THAT(from_passwd, ::testing::EndsWith("/brevane"));
}

TEST(PwdTest, IsTheFolderOfTheProgram) {
  std::string dir;
  ASSERT_TRUE(Pwd(&dir).ok());
  // Ties the test to the name of its own binary, which must be server_utils_test; the current
  // directory plays no part.
  EXPECT_TRUE(fs::exists(dir + "/server_utils_test")) << dir;
  EXPECT_EQ(dir.front(), '/');
}

TEST(JoinPathTest, JoinsAndCleans) {
  // The root has no parent, so "/.." collapses to "/", whereas a relative path keeps the ".." it
  // cannot resolve: "a/../.." leaves "..". Two empty parts give "", not ".".
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"/r/a/../b", "brevane"}, "/r/b/brevane"},
      {{"/r/", "brevane"}, "/r/brevane"},
      {{"/r//./x/", "y/"}, "/r/x/y"},
      {{"/", "brevane"}, "/brevane"},
      {{"/..", "b"}, "/b"},
      {{"", "brevane"}, "brevane"},
      {{"a/../..", "b"}, "../b"},
      {{"", ""}, ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(JoinPath(in.first, in.second), want);
}

using RegistryUtilsTest = RootedTest;

TEST_F(RegistryUtilsTest, ReadsAndWritesTheMachineHive) {
  std::string value;
  // A model::Error converts to true when it holds an error, so EXPECT_TRUE on a bare call expects
  // failure, and success is asked for with ok().
  EXPECT_TRUE(ReadRegistry(kProductKey, kBrevaneWorkdir, &value));  // no key yet

  // An empty write opens nothing.
  ASSERT_TRUE(WriteRegistry(kProductKey, {}).ok());
  // WriteRegistry returns before opening the registry when the map is empty, so not even the root
  // folder appears.
  EXPECT_FALSE(fs::exists(root_ + "/registry"));

  // The notice about a new key is logged at debug level, so the logger has to be set up before the
  // first real write.
  logger::Init(true, "[brevane]", "d", logger::LoggerConf{});
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(
      WriteRegistry(kProductKey, {{kWakeServerHostName, "wake.test"}, {kBiosSn, "ab"}}).ok());
  // Flushed before the capture is read, so that a line the logger still holds is not missed.
  logger::Flush();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("Registry key not exist, create it !"));

  ::testing::internal::CaptureStdout();
  // The key exists by now, so the notice must stay away. This write adds a value and keeps the two
  // earlier ones, as the ReadRegistrys call below confirms.
  ASSERT_TRUE(WriteRegistry(kProductKey, {{kWakeServerPort, "5301"}}).ok());
  logger::Flush();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("create it")));

  ASSERT_TRUE(ReadRegistry(kProductKey, kWakeServerPort, &value).ok());
  EXPECT_EQ(value, "5301");
  std::map<std::string, std::string> values;
  ASSERT_TRUE(ReadRegistrys(kProductKey, {kWakeServerHostName, kHaveUwp, kBiosSn}, &values).ok());
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {kWakeServerHostName, "wake.test"}, {kHaveUwp, ""}, {kBiosSn, "ab"}}));
  EXPECT_TRUE(ReadRegistrys("SOFTWARE\\Missing", {kBiosSn}, &values));
  // The same absent value that ReadRegistrys turned into "" is an error when read alone.
  EXPECT_TRUE(ReadRegistry(kProductKey, kHaveUwp, &value));
}

TEST(PathPairTest, ConvertsBothWays) {
  const std::pair<const char*, const char*> pairs[] = {
      {"backup\\u1\\a.jpg", "backup/u1/a.jpg"},
      {"\\srv\\share\\a.jpg", "/srv/share/a.jpg"},
      {"\\srv\\b\\", "/srv/b/"},
      {"\\srv\\中文\\ü.jpg", "/srv/中文/ü.jpg"},
      {"", ""},
  };
  // Each pair is checked in both directions, so the two conversions must be exact inverses for
  // these forms.
  for (const auto& [virt, disk] : pairs) {
    std::string out;
    ASSERT_TRUE(to_disk(virt, &out).ok()) << virt;
    EXPECT_EQ(out, disk);
    ASSERT_TRUE(to_virtual(disk, &out).ok()) << disk;
    EXPECT_EQ(out, virt);
  }
  std::string out;
  // Mixed separators work one way only: converting "a/b/c" back would give backslashes throughout.
  ASSERT_TRUE(to_disk("a/b\\c", &out).ok());
  EXPECT_EQ(out, "a/b/c");
}

TEST(PathPairTest, RefusesForeignAndBrokenForms) {
  // Drive forms come first, then double leading separators in any mix, control characters, and
  // broken UTF-8: a byte that never occurs, an overlong "/", a surrogate and a cut-off sequence.
  // The literal "a\x01" "b" is split because "b" is a hex digit and would otherwise join the
  // escape.
  const char* refused_to_disk[] = {
      "C:\\b",
      "c:x",
      "z:",
      "\\\\host\\s",
      "//host/s",
      "\\/host",
      "a\x01"
      "b",
      "a\x7f",
      "\xff",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xe4\xb8",
  };
  for (const char* p : refused_to_disk) {
    // A refused conversion must leave the caller's string as it was.
    std::string out = "untouched";
    EXPECT_TRUE(to_disk(p, &out)) << p;
    EXPECT_EQ(out, "untouched");
  }
  // A backslash inside a disk name would turn into a separator in the virtual path, so it is
  // refused rather than converted.
  const char* refused_to_virtual[] = {"/srv/a\\b", "/srv/\x0a", "/srv/\xff"};
  for (const char* p : refused_to_virtual) {
    std::string out;
    EXPECT_TRUE(to_virtual(p, &out)) << p;
  }
}

TEST(ParseVersionTest, Table) {
  // "22.1.1.1.1" reads as 2201010101, beyond 32 bits, so 0; "21.47.48.36.47" lands exactly on the
  // largest value and one more gives 0. A first part too big even for 64 bits counts as "00",
  // leaving 1.
  const std::pair<const char*, int32_t> cases[] = {
      {"1.0.0.5", 1000005},
      {"2.10.3", 21003},
      {"1.a.3", 10003},
      {"1.100.0", 110000},
      {"22.1.1.1.1", 0},
      {"", 0},
      {"1.-2.3", 0},
      {"+1.2", 102},
      {"1..2", 10002},
      {"7", 7},
      {"99999999999999999999.1", 1},
      {"21.47.48.36.47", 2147483647},
      {"21.47.48.36.48", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseVersion(text), want) << text;
}

TEST(FormatFileSizeTest, Table) {
  // The unit is picked before rounding: one byte short of 1 TB still prints in GB, as 1024.00. PB
  // is the last unit, so the largest size runs to 8192.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0.00B"},
      {1023, "1023.00B"},
      {1024, "1.00KB"},
      {1536, "1.50KB"},
      {1048576, "1.00MB"},
      {-5, "-5.00B"},
      {(int64_t{1} << 40) - 1, "1024.00GB"},
      {int64_t{1} << 40, "1.00TB"},
      {int64_t{1} << 50, "1.00PB"},
      {INT64_MAX, "8192.00PB"},
  };
  for (const auto& [size, want] : cases) EXPECT_EQ(FormatFileSize(size), want) << size;
}

TEST(RandomStringTest, DrawsFromTheAlphabet) {
  EXPECT_EQ(RandomString(0), "");
  EXPECT_EQ(RandomString(-3), "");
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Far more than one 256-byte buffer can yield, so the refill loop is exercised as well.
  const std::string s = RandomString(10000);
  ASSERT_EQ(s.size(), 10000u);
  std::set<char> seen(s.begin(), s.end());
  // 10,000 uniform draws miss one of 62 characters with a chance of about 1e-68.
  EXPECT_EQ(seen, std::set<char>(alphabet.begin(), alphabet.end()));
  EXPECT_NE(RandomString(32), RandomString(32));
}

// The text goes through a file, so NUL bytes and long inputs reach the tool unchanged. The tool
// prints the digest before the file name, so the first word is the answer.
std::string RunDigestTool(const std::string& tool, const std::string& text) {
  // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
  char path[] = "/tmp/utils_digest.XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  FILE* p = popen((tool + " " + path).c_str(), "r");
  // Room for the 128 characters the scan may store plus the NUL; SHA-256 needs 64.
  char buf[129] = {};
  EXPECT_EQ(std::fscanf(p, "%128s", buf), 1);
  pclose(p);
  unlink(path);
  return buf;
}

TEST(DigestTest, MatchesTheCoreutilsTools) {
  // The third text is given its length explicitly, as it begins with a NUL that would otherwise
  // end it at once.
  const std::string texts[] = {"", "abc", "中文 ü\n", std::string("\0\xff\x01", 3),
                               std::string(100000, 'x')};
  for (const std::string& text : texts) {
    EXPECT_EQ(MD5(text), RunDigestTool("md5sum", text));
    EXPECT_EQ(Sha256(text), RunDigestTool("sha256sum", text));
  }
}

}  // namespace
}  // namespace utils

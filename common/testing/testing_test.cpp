/*
 * Checks the test helpers against the real system: real folders, shells, sockets and the openssl
 * program. Each test makes what it needs and shares no fixture object with the others. The process
 * tests use small shell scripts whose output and exit code show which path the helper took, and
 * the fixture tests read back or verify the generated files.
 */
#include "common/testing/testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace common::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, IsPrivateAndGoesWithEverythingInIt) {
  std::string path;
  {
    // The inner scope destroys the folder before the checks below, while `path` keeps its name.
    TempDir dir("testing-test");
    path = dir.path();
    ASSERT_FALSE(path.empty());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(dir / "a/b");
    ASSERT_TRUE(WriteFile(dir / "a/b/c", "x"));
    fs::create_symlink("/etc", dir / "link");  // removing must not follow it
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST(WriteFileTest, SetsTheModeOfAnExistingFileAndFailsWhereNoFolderIs) {
  TempDir dir;
  // The first write leaves the file at 0644, so the 0600 seen later can only come from the second
  // write changing the mode of an existing file.
  ASSERT_TRUE(WriteFile(dir / "f", "old", 0644));
  ASSERT_TRUE(WriteFile(dir / "f", "new", 0600));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(dir / "f"), "new");
  EXPECT_FALSE(WriteFile(dir / "none/f", "x"));
  EXPECT_EQ(ReadFile(dir / "none/f"), "");
}

TEST(RunProcessTest, KeepsBothStreamsApartAndReportsExitsAndSignals) {
  struct Case {
    std::string script;
    int exit_code;
    std::string out, err;
  };
  // 200 KiB on each stream at once would block a reader that drained them one after the other.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"kill -TERM $$", 128 + SIGTERM, "", ""},
      {"head -c 204800 /dev/zero | tr '\\0' a >&2; head -c 204800 /dev/zero | tr '\\0' b", 0,
       std::string(204800, 'b'), std::string(204800, 'a')},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunProcess({"/bin/sh", "-c", c.script});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
  }
  // A program that cannot be started is reported as 127, the code a shell gives for a command not
  // found.
  EXPECT_EQ(RunProcess({"/nonexistent/program"}).exit_code, 127);
}

TEST(RunProcessTest, ChangesAndRemovesEnvironmentVariables) {
  ::setenv("COMMON_TESTING_GONE", "here", 1);
  // `${NAME-unset}` prints "unset" only for a variable that does not exist; an empty one would
  // print nothing. So the test tells removal from blanking. The value "v=1" checks that an "="
  // inside a value survives.
  const ProcessResult r =
      RunProcess({"/bin/sh", "-c", "echo \"$COMMON_TESTING_SET:${COMMON_TESTING_GONE-unset}\""},
                 {{"COMMON_TESTING_SET", "v=1"}, {"COMMON_TESTING_GONE", ""}});
  EXPECT_EQ(r.out, "v=1:unset\n");
}

TEST(ChildProcessTest, ReadsLinesAndEndsWhenStdinCloses) {
  ChildProcess child;
  // `cat` holds the shell until its stdin closes, so exit code 4 is reached only after
  // CloseStdin().
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "printf 'one\\ntwo\\n'; cat >/dev/null; exit 4"}));
  EXPECT_EQ(child.ReadLine(), "one");
  EXPECT_EQ(child.ReadLine(), "two");
  EXPECT_EQ(child.ReadLine(std::chrono::milliseconds(50)), "");  // nothing more yet
  child.CloseStdin();
  // The shell keeps its stdout open until it exits, so this waits for its end and the SIGTERM from
  // Stop() comes too late to replace the 4.
  EXPECT_EQ(child.ReadLine(), "");  // end of output
  EXPECT_EQ(child.Stop(), 4);
  EXPECT_EQ(child.Stop(), -1);  // a second stop is harmless
}

TEST(ChildProcessTest, StopEndsAChildThatIgnoresItsStdin) {
  ChildProcess child;
  // `sleep` never reads stdin, so the signal has to end it: 128 + 15 = 143.
  ASSERT_TRUE(child.Start({"/bin/sleep", "60"}));
  EXPECT_EQ(child.Stop(), 128 + SIGTERM);
}

TEST(FreePortTest, CanBeBoundOnLoopback) {
  const int port = FreePort();
  ASSERT_GT(port, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The probing socket was never connected, so nothing keeps the port busy after its close and a
  // plain bind succeeds.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(FixturesTest, SmbiosTableCarriesItsLengthInTheHeader) {
  TempDir dir;
  const std::string table = ReadFile(MakeSmbiosFixture(dir.path()));
  ASSERT_GT(table.size(), 8u);
  uint32_t length = 0;
  // Bytes 4 to 7 of the header hold the table's length in host byte order, not counting the 8
  // header bytes.
  std::memcpy(&length, table.data() + 4, sizeof length);
  EXPECT_EQ(length, table.size() - 8);
  // A regular file stands where a folder would have to be, so the script fails whatever rights the
  // test runs with.
  ASSERT_TRUE(WriteFile(dir / "file", ""));
  EXPECT_EQ(MakeSmbiosFixture(dir / "file/sub"), "");
}

TEST(FixturesTest, TestCaSignsTheServerCertificate) {
  TempDir dir;
  ASSERT_TRUE(MakeTestCa(dir.path()));
  // The check needs both files: the server certificate must chain to this very CA.
  const ProcessResult r =
      RunProcess({"/usr/bin/openssl", "verify", "-CAfile", dir / "ca.pem", dir / "server.pem"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
}  // namespace common::testing

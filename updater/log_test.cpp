/*
 * Checks the log's file naming, size limit, byte-order mark, symlink handling and level filter
 * against real files. The LogWriter tests make their own writers in a TempDir per test. The last
 * test goes through the process-wide functions, whose writers keep their files open, so it is a
 * single test whose steps depend on their order.
 */
#include "updater/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "updater/test_support.h"
#include "updater/utils.h"

namespace updater {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3})");

TEST(UpdaterKindLogPathTest, InsertsTheKindBeforeTheExtension) {
  EXPECT_EQ(KindLogPath("/c/update.Tessaly.exe.log", "normal"), "/c/update.Tessaly.exe.normal.log");
  // The only dot is in the directory, so the kind goes at the end of the path.
  EXPECT_EQ(KindLogPath("/c.d/update", "http"), "/c.d/update.http");
}

class UpdaterLogWriterTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return dir_ / "update.host.log"; }
  std::string MainFile() const { return dir_ / "update.host.normal.log"; }
  std::string TraceFile() const { return dir_ / "update.host.http.log"; }
  TempDir dir_;
};

TEST_F(UpdaterLogWriterTest, RestartsOnlyAFileOverTheLimit) {
  // One byte over the limit of 512000, the smallest size that restarts the file.
  WriteFile(MainFile(), std::string(512001, 'x'));
  LogWriter over("normal");
  over.Write(LogPath(), false, "fresh\r\n");
  const std::string restarted = ReadFile(MainFile());
  EXPECT_TRUE(std::regex_search(restarted, kStamp)) << "no byte-order mark in the main log";
  EXPECT_TRUE(restarted.ends_with("  fresh\r\n"));
  EXPECT_LT(restarted.size(), 100u);

  // Exactly at the limit: the comparison is strict, so these bytes must survive. A new writer is
  // needed because `over` has already made its one size check.
  WriteFile(MainFile(), std::string(512000, 'x'));
  LogWriter at_limit("normal");
  at_limit.Write(LogPath(), false, "more\r\n");
  // The size is looked at only when the writer opens: it keeps appending past the limit.
  at_limit.Write(LogPath(), false, "again\r\n");
  const std::string appended = ReadFile(MainFile());
  EXPECT_EQ(appended.substr(0, 512000), std::string(512000, 'x'));
  EXPECT_NE(appended.find("  more\r\n"), std::string::npos);
  EXPECT_TRUE(appended.ends_with("  again\r\n"));
}

TEST_F(UpdaterLogWriterTest, NewTraceStartsWithAByteOrderMark) {
  {
    // The inner scope destroys the writer and closes its descriptor, so the next writer meets an
    // existing file.
    LogWriter trace("http");
    trace.Write(LogPath(), true, "GET\r\n");
  }
  std::string text = ReadFile(TraceFile());
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex("^\xEF\xBB\xBF\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{3}\r\nGET\r\n$")))
      << text;

  LogWriter reopened("http");
  reopened.Write(LogPath(), true, "POST\r\n");
  text = ReadFile(TraceFile());
  // The search starts at offset 1 to pass over the mark that belongs at offset 0.
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 1), std::string::npos) << "a mark in the middle";
  struct stat st;
  ASSERT_EQ(stat(TraceFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UpdaterLogWriterTest, DoesNotFollowASymlink) {
  const std::string target = dir_ / "elsewhere";
  WriteFile(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), MainFile().c_str()), 0);
  LogWriter writer("normal");
  writer.Write(LogPath(), false, "line\r\n");
  writer.Write(LogPath(), false, "line\r\n");
  EXPECT_EQ(ReadFile(target), "precious");
}

TEST_F(UpdaterLogWriterTest, WaitsForALogPath) {
  LogWriter writer("normal");
  // An empty path leaves the writer unopened, so this entry is dropped and the next write can
  // still open the file.
  writer.Write("", false, "lost\r\n");
  writer.Write(LogPath(), false, "kept\r\n");
  const std::string text = ReadFile(MainFile());
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
}

// The process-wide log: one story, since its settings and files are set once per process.
TEST(UpdaterWriteLogTest, ThresholdFormatAndFileNames) {
  TempDir dir;
  // DefaultLogPath must see this folder, so the variable is set before that call.
  setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  SKELDER_LOG(kLogError, "before the log level");
  const std::string log_path = DefaultLogPath();
  ASSERT_EQ(log_path, dir.path() + "/update.updater_test.log");
  // A threshold of 5 lets kLogNormal (3) through and stops the message of level 6.
  SetLogLevel(log_path, 5);

  // The log call must stay on the line right after this one, since its __LINE__ is compared with
  // this value.
  const int line = __LINE__ + 1;
  SKELDER_LOG(kLogNormal, "level %d of %s", 3, "five");
  SKELDER_LOG(6, "level six");
  // A lone surrogate has no multibyte form, so vsnprintf fails and the fallback text is logged.
  const wchar_t invalid[] = {0xD800, 0};
  SKELDER_LOG(kLogError, "%ls", invalid);
  AppendHttpTrace("trace entry\r\n");

  const std::string main_log = ReadFile(dir / "update.updater_test.normal.log");
  EXPECT_EQ(main_log.find("before the log level"), std::string::npos);
  EXPECT_EQ(main_log.find("level six"), std::string::npos);
  // The + 2 keeps the line ending, which the pattern requires.
  const std::string first = main_log.substr(0, main_log.find("\r\n") + 2);
  const std::regex shape(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}  log_test\.cpp  \((\d+)\)\((\d+)\): level 3 of five\r\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, shape)) << first;
  EXPECT_EQ(std::stoi(m[1]), line);
  EXPECT_EQ(std::stoi(m[2]), gettid());
  EXPECT_NE(main_log.find(": Log format is invalid!!!\r\n"), std::string::npos);

  const std::string trace = ReadFile(dir / "update.updater_test.http.log");
  ASSERT_TRUE(trace.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(trace.ends_with("\r\ntrace entry\r\n"));
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace updater

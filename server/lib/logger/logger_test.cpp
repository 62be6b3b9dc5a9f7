/*
 * Drives the logger through its public calls and checks what lands in the log file or on standard
 * output. A typical test calls Init with the fixture's conf_, logs a few lines, then reads the
 * file back with Lines() and strips each prefix with MessageOf(). Init changes state that the
 * whole process shares, so LoggerTest sets it back after each test. What happens before the first
 * Init needs a process where Init has not run, which is why that case has its own fixture and ends
 * by exiting.
 */
#include "server/lib/logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/lib/logger/log_test_base.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

// The pattern ends with the space after the tag, so the regex suffix is exactly the message. The
// bracketed position may hold no other colon or closing bracket before its line number.
const std::regex kLine(
    R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \[[MACEWNID]\] \[[^\]:]+:\d+\] \[brevane\] )");

// Stands in for an error type, to show that an argument with a ToString method is logged as the
// text it returns.
struct FakeError {
  std::string ToString() const { return "no such table"; }
};

class LoggerTest : public LogTestBase {
 protected:
  // Points the logger back at the console first, so that it no longer uses this test's file when
  // the base class cleans up.
  void TearDown() override {
    Init(true, "[brevane]", "d", LoggerConf{});
    LogTestBase::TearDown();
  }
  // Reads the file afresh on each call, so a test can compare its state before and after a step. A
  // file that cannot be opened gives an empty list.
  std::vector<std::string> Lines() const {
    std::ifstream in(conf_.Filename);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The message part of a line, after its prefix.
  static std::string MessageOf(const std::string& line) {
    std::smatch m;
    // A malformed line comes back as a marked text instead of an exception, so the comparison in
    // the test fails and shows the line.
    if (!std::regex_search(line, m, kLine)) return "<bad line: " + line + ">";
    return m.suffix();
  }
  // The same check by hand: std::regex is too slow for tens of thousands of lines.
  static bool WellFormed(std::string_view line, std::string_view* msg) {
    // In this shape 'd' stands for a digit and 'L' for a level letter; other characters must match
    // themselves. The level letter sits at index 25, just after the bracket at 24.
    static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd.ddd [L] [";
    if (line.size() < kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
      char c = line[i];
      bool ok = kShape[i] == 'd'   ? (c >= '0' && c <= '9')
                : kShape[i] == 'L' ? std::string_view("MACEWNID").find(c) != std::string_view::npos
                                   : c == kShape[i];
      if (!ok) return false;
    }
    size_t tag = line.find("] [brevane] ", kShape.size());
    if (tag == std::string_view::npos) return false;
    // For "[logger_test.cpp:76] [brevane] hi" this is "logger_test.cpp:76". The last colon must
    // have text before it and only digits after it.
    std::string_view pos = line.substr(kShape.size(), tag - kShape.size());
    size_t colon = pos.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == pos.size() ||
        pos.substr(0, colon).find_first_of("]:") != std::string_view::npos ||
        pos.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    *msg = line.substr(tag + 12);
    return true;
  }
};

TEST_F(LoggerTest, LineForm) {
  Init(false, "[brevane]", "d", conf_);
  // Gives the line of the Info call below. The Error call is expected one line further, so these
  // statements must stay on consecutive lines.
  const int line = __LINE__ + 1;
  Info("Brevane workdir:", "/r/brevane");
  Error("Init bios error: ", FakeError{});
  Warn("Write registry error:", "denied");
  Debug("Sleep %v then try again ..", std::chrono::seconds(2));

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, kLine)) << l;
  // The position is the logging call's own.
  EXPECT_NE(lines[0].find(" [I] [logger_test.cpp:" + std::to_string(line) + "] [brevane] "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" [E] [logger_test.cpp:" + std::to_string(line + 1) + "] "),
            std::string::npos);
  EXPECT_NE(lines[2].find(" [W] "), std::string::npos);
  EXPECT_NE(lines[3].find(" [D] "), std::string::npos);
  EXPECT_EQ(MessageOf(lines[0]), "Brevane workdir: /r/brevane");
  // Two spaces: one ends the text passed in, the other joins the two arguments.
  EXPECT_EQ(MessageOf(lines[1]), "Init bios error:  no such table");
  EXPECT_EQ(MessageOf(lines[2]), "Write registry error: denied");
  // A %v in the text takes the next argument in place, and a duration of two seconds prints as
  // "2s".
  EXPECT_EQ(MessageOf(lines[3]), "Sleep 2s then try again ..");
}

TEST_F(LoggerTest, MessageWithLineEndsStaysOneWrite) {
  Init(false, "[brevane]", "d", conf_);
  Info("\n+++ a\n+++ b");
  auto lines = Lines();
  // Only the first line has a prefix. The message starts with a line end, so that prefix is
  // followed by nothing, and the other two lines are the bare text.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(MessageOf(lines[0]), "");
  EXPECT_EQ(lines[1], "+++ a");
  EXPECT_EQ(lines[2], "+++ b");
}

TEST_F(LoggerTest, LevelWord) {
  struct Case {
    const char* word;
    const char* kept;  // letters of the four writers that reach the file
  };
  const Case cases[] = {
      {"d", "EWID"}, {"debug", "EWID"}, {"warn", "EW"},  {"w", "EW"}, {"error", "E"},
      {"x", "EWI"},  {"", "EWI"},       {"info", "EWI"}, {"f", ""},
  };
  for (const Case& c : cases) {
    // Each case starts without a file, so letters kept by the previous level word cannot be
    // counted again.
    fs::remove(conf_.Filename);
    Init(false, "[brevane]", c.word, conf_);
    Error("e");
    Warn("w");
    Info("i");
    Debug("d");
    std::string kept;
    // Index 25 is the level letter, so the kept letters join in the order of the calls: "EWI"
    // means that only the debug line was held back.
    for (const auto& l : Lines()) kept += l.substr(25, 1);
    EXPECT_EQ(kept, c.kept) << "level word \"" << c.word << "\"";
  }
}

TEST_F(LoggerTest, ConcurrentWritersLeaveWholeLines) {
  Init(false, "[brevane]", "d", conf_);
  auto fmt_line = [](int t, int i) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "writer %d line %05d ", t, i);
    return buf + std::string(40, static_cast<char>('a' + t));
  };
  constexpr int kThreads = 8;
  constexpr int kLines = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        Info("writer %d line %05d %s", t, i, std::string(40, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  Flush();

  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The regex checks one line here, and the faster WellFormed takes over for all 80000 in the
  // loop.
  ASSERT_TRUE(std::regex_search(lines[0], kLine)) << lines[0];
  std::set<std::pair<int, int>> seen;
  for (const auto& l : lines) {
    std::string_view msg;
    ASSERT_TRUE(WellFormed(l, &msg)) << l;
    int t = -1, i = -1;
    char tail[64] = {};
    // The numbers are parsed first and the whole message is then rebuilt from them, so a line with
    // a part of another writer's text fails the comparison.
    ASSERT_EQ(std::sscanf(std::string(msg).c_str(), "writer %d line %5d %63s", &t, &i, tail), 3)
        << l;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    ASSERT_EQ(msg, fmt_line(t, i)) << l;
    seen.emplace(t, i);
  }
  // With the line count already equal, 80000 distinct pairs mean that no line was lost and none
  // was written twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// A batch holds only its own thread's lines, writes them in order when it ends, and a large one
// does not wait for its end.
TEST_F(LoggerTest, BatchHoldsTheThreadsLinesUntilItEnds) {
  Init(false, "[brevane]", "d", conf_);
  {
    ScopedBatch batch;
    Info("held one");
    {
      ScopedBatch inner;  // nested: the outer one writes
      Debug("held two");
    }
    // The join makes sure the other thread has finished logging before the file is read, while
    // this thread's two lines are still held.
    std::thread([] { Info("other thread"); }).join();
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(MessageOf(Lines()[0]), "other thread");
  }
  // The inner batch ended earlier without writing. The held lines follow the other thread's line
  // although "held one" was logged before it.
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(MessageOf(Lines()[1]), "held one");
  EXPECT_EQ(MessageOf(Lines()[2]), "held two");

  {
    ScopedBatch batch;
    // The message alone has kMaxBatch characters and the prefix comes on top, so the line reaches
    // the file while the batch is still open.
    const std::string big(ScopedBatch::kMaxBatch, 'x');
    Info(big);
    EXPECT_EQ(Lines().size(), 4u);
    Info("after the big one");
    Flush();  // the caller's held lines count as logged
    EXPECT_EQ(Lines().size(), 5u);
  }
  // Still five: Flush has already written the held line, and the end of the batch must not write
  // it again.
  EXPECT_EQ(Lines().size(), 5u);
}

TEST_F(LoggerTest, DiscardedBatchWritesOnlyWhatFollows) {
  Init(false, "[brevane]", "d", conf_);
  {
    ScopedBatch batch;
    Info("kept one");
    ScopedBatch inner;
    inner.Discard();  // only the outermost batch holds the lines
  }
  {
    ScopedBatch batch;
    Info("dropped");
    // Drops what is held so far but leaves the batch open, so "kept two" is held afterwards and
    // written at the end of the scope.
    batch.Discard();
    Info("kept two");
  }
  Flush();
  std::vector<std::string> messages;
  for (const std::string& line : Lines()) messages.push_back(MessageOf(line));
  EXPECT_EQ(messages, (std::vector<std::string>{"kept one", "kept two"}));
}

TEST_F(LoggerTest, UnopenableFileLosesLinesWithoutHarm) {
  // The temporary stream closes at the end of this statement, so a plain file is in the way before
  // Init runs.
  std::ofstream(dir_ + "/log") << "a file where the folder should be";
  Init(false, "[brevane]", "d", conf_);
  Info("lost %d", 1);
  Error("lost too");
  Flush();
  EXPECT_FALSE(fs::exists(conf_.Filename));
}

TEST_F(LoggerTest, ConsoleFlagWritesToStdoutOnly) {
  // Capturing has to start before Init and the logging call, or the line would go to the real
  // standard output.
  testing::internal::CaptureStdout();
  Init(true, "[brevane]", "d", conf_);
  Info("to the console %d", 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(out, kLine)) << out;
  EXPECT_NE(out.find("to the console 1\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(conf_.Filename));
}

class LoggerBeforeInitTest : public LogTestBase {
 protected:
  // Logs once before Init and once after it; exits 0 when the first line reached only stdout
  // and the second only the file.
  [[noreturn]] void LogEarlyThenLate() {
    // Empties the stdio buffer first; text still waiting there would otherwise end up in the file
    // that replaces descriptor 1 below.
    std::fflush(stdout);
    int fd = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    Info("early %d", 1);
    Init(false, "[brevane]", "d", conf_);
    Info("late %d", 2);
    Flush();
    const std::string out = Read(dir_ + "/stdout");
    const std::string log = Read(conf_.Filename);
    // Each output must end with its own message and must not contain the other's, so a line sent
    // to both places fails too.
    bool ok = std::regex_search(out, kLine) && out.ends_with(" early 1\n") &&
              out.find("late") == std::string::npos && log.ends_with(" late 2\n") &&
              log.find("early") == std::string::npos;
    if (!ok) std::fprintf(stderr, "stdout: %s log: %s", out.c_str(), log.c_str());
    fs::remove_all(dir_);  // this process skips TearDown
    // Ends the process at once, without destructors or exit handlers; the status carries the
    // result to the parent.
    std::_Exit(ok ? 0 : 1);
  }
};

// The state before Init is only seen in a fresh process, so this runs as a death test that
// re-executes the test binary.
TEST_F(LoggerBeforeInitTest, LinesGoToStdoutOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LogEarlyThenLate(), testing::ExitedWithCode(0), "");
}

TEST(LoggerConfTest, JSONString) {
  LoggerConf conf;
  conf.Filename = "/w/brevane/log/brevane.log";
  EXPECT_EQ(conf.JSONString(),
            R"({"filename":"/w/brevane/log/brevane.log","maxsize":10485760,"maxdays":7,)"
            R"("color":false,"perm":"0640"})");
  // The byte 0xff cannot occur in UTF-8, so the configuration has no valid JSON form and an empty
  // object comes back.
  conf.Filename = "/w/\xff.log";
  EXPECT_EQ(conf.JSONString(), "{}");
}

}  // namespace
}  // namespace logger

/*
 * Tests the housekeeping steps at fixed moments instead of the real time. At supplies a frozen
 * clock and LocalZone a known time zone, so the expected cutoffs are constants. The database and
 * file tests run in folders set up by the fixture, with entries placed right at the age limits.
 */
#include "server/service/task/housekeeping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "server/conf/conf.h"
#include "server/conf/conf_testing.h"
#include "server/model/tables.h"

namespace service::task {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 2024-05-10 15:00 in São Paulo (UTC-3, no daylight saving).
constexpr int64_t kNow = 1715364000;
// 2024-05-03 00:00 there.
constexpr int64_t kCutoff = 1714705200;

// TZ belongs to the whole process, so the destructor puts back the earlier value, or unsets it if
// there was none. tzset makes the C library take up each change.
class LocalZone {
 public:
  LocalZone() {
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
  }
  ~LocalZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TimeFunc At(int64_t unix_seconds) {
  return [unix_seconds] { return system_clock::time_point(std::chrono::seconds(unix_seconds)); };
}

TEST(HousekeepingTest, CutoffIsLocalMidnightSevenDaysBack) {
  LocalZone zone;
  EXPECT_EQ(OperationCutoff(At(kNow)()), kCutoff);
  // Just after midnight still counts from that day.
  EXPECT_EQ(OperationCutoff(At(kCutoff + 7 * 86400)()), kCutoff);
}

TEST(HousekeepingTest, HistoryOnFirstTickThenEverySixth) {
  std::vector<int64_t> ticks;
  for (int64_t t = 1; t <= 14; ++t) {
    if (CleansHistoryOnTick(t)) ticks.push_back(t);
  }
  EXPECT_EQ(ticks, (std::vector<int64_t>{1, 7, 13}));
}

TEST(HousekeepingTest, TickerRunsStepsUntilStopped) {
  // Atomic because the ticker's thread writes it, and declared outside the block so that it
  // outlives that thread.
  std::atomic<int64_t> last{0};
  {
    // Leaving the block stops and joins the thread, so `last` no longer changes when it is read
    // below.
    Ticker t;
    t.Start(std::chrono::milliseconds(0), std::chrono::milliseconds(1),
            [&last](int64_t tick) { last = tick; });
    while (last < 3) std::this_thread::yield();
  }
  const int64_t seen = last;
  EXPECT_GE(seen, 3);
}

class HousekeepingDBTest : public conf::testing::ServerFolders {
 protected:
  void SetUp() override {
    ServerFolders::SetUp();
    UseBackupRoot();
    ASSERT_TRUE(model::InitBackupTables(conf::DBPath(conf::kBackupDB)).ok());
  }
  std::string Root(const std::string& rel) const { return tmp_ / ("root/" + rel); }
};

TEST_F(HousekeepingDBTest, OperationHistoryAtOrBeforeCutoffGoes) {
  // kCutoff is midnight in this zone; under another one the rows would not sit at the edge.
  LocalZone zone;
  Shell(BackupDB(),
        "INSERT INTO tb_file_operations (uid, uuid, action, update_at) VALUES "
        "('F', 'u1', 'old', " +
            std::to_string(kCutoff - 100) + "), ('F', 'u1', 'edge', " + std::to_string(kCutoff) +
            "), ('F', 'u1', 'young', " + std::to_string(kCutoff + 1) + ");");
  cleanFileOperation(At(kNow));
  EXPECT_EQ(Shell(BackupDB(), "SELECT action FROM tb_file_operations ORDER BY id;"), "young\n");
}

TEST_F(HousekeepingDBTest, StaleUploadFilesGoFoldersStay) {
  const std::string cache = Root("uploadcache");
  fs::create_directories(cache + "/F/deep");
  const auto touch = [](const std::string& path, int64_t mtime) {
    db::testing::WriteFile(path, "part");
    // Set after the write, which would otherwise leave the current time as the modification time.
    const struct utimbuf t { mtime, mtime };
    ASSERT_EQ(utime(path.c_str(), &t), 0);
  };
  // One second past the limit of 86400 goes, while an age of exactly 86400 stays.
  touch(cache + "/F/deep/stale.tmp", kNow - 86401);
  touch(cache + "/F/fresh.tmp", kNow - 86400);
  scanAndDeleteTmpFiles(At(kNow));
  EXPECT_FALSE(fs::exists(cache + "/F/deep/stale.tmp"));
  EXPECT_TRUE(fs::exists(cache + "/F/fresh.tmp"));
  EXPECT_TRUE(fs::is_directory(cache + "/F/deep"));
}

TEST_F(HousekeepingDBTest, ScanLeavesLinkTargetsAlone) {
  const std::string cache = Root("uploadcache");
  fs::create_directories(cache);
  const std::string outside = tmp_ / "outside";
  fs::create_directories(outside);
  db::testing::WriteFile(outside + "/keep.bin", "x");
  // At 90000 seconds the file is past the limit, so a walk that followed the link would delete it.
  const struct utimbuf t { kNow - 90000, kNow - 90000 };
  ASSERT_EQ(utime((outside + "/keep.bin").c_str(), &t), 0);
  fs::create_directory_symlink(outside, cache + "/link");
  scanAndDeleteTmpFiles(At(kNow));
  EXPECT_TRUE(fs::exists(outside + "/keep.bin"));
}

}  // namespace
}  // namespace service::task

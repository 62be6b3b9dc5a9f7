#include "server/lib/logger/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/lib/logger/log_test_base.h"

namespace logger {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using TimePoint = std::chrono::system_clock::time_point;

// 2024-05-01 12:00 local time.
TimePoint Noon(int day_offset = 0) {
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1 + day_offset;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm));
}

class FileWriterTest : public LogTestBase {
 protected:
  void Open() {
    writer_ = std::make_unique<FileWriter>(conf_, [this] { return now_; });
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // A file that looks rotated, last written `age` before now_.
  std::string Plant(const std::string& name, std::chrono::system_clock::duration age) {
    std::string path = dir_ + "/log/" + name;
    std::ofstream(path) << "old\n";
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(now_ - age);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  TimePoint now_ = Noon();
  std::unique_ptr<FileWriter> writer_;
};

TEST_F(FileWriterTest, NewFilesAreNotWorldWritable) {
  // Asked for "0666" log files, the writer creates them 0640 whatever the umask, in a 0750
  // folder, and a symlink planted at the path is never followed.
  mode_t old_mask = umask(0);
  Open();
  umask(old_mask);
  writer_->Write("a\n");
  EXPECT_EQ(Mode(conf_.Filename), 0640u);
  EXPECT_EQ(Mode(dir_ + "/log"), 0750u);

  writer_.reset();
  std::string target = dir_ + "/target";
  std::ofstream(target) << "keep\n";
  fs::remove(conf_.Filename);
  fs::create_symlink(target, conf_.Filename);
  Open();
  writer_->Write("lost\n");
  EXPECT_EQ(Read(target), "keep\n");
}

TEST_F(FileWriterTest, AppendsToAnExistingFile) {
  conf_.Perm = "0600";
  fs::create_directories(dir_ + "/log");
  std::ofstream(conf_.Filename) << "first\n";
  chmod(conf_.Filename.c_str(), 0644);
  Open();
  writer_->Write("second\n");
  EXPECT_EQ(Read(conf_.Filename), "first\nsecond\n");
  EXPECT_EQ(Mode(conf_.Filename), 0644u);  // Perm is for new files only
}

TEST_F(FileWriterTest, RotatesAtMaxSizeIntoNumberedFilesOfTheDay) {
  Open();
  const std::string kb(1023, 'x');
  const std::string line = kb + "\n";
  auto fill = [&] {
    for (int i = 0; i < 10240; ++i) writer_->Write(line);  // exactly 10485760 bytes
  };
  fill();
  EXPECT_EQ(fs::file_size(conf_.Filename), 10485760u);
  EXPECT_FALSE(fs::exists(dir_ + "/log/brevane.2024-05-01.001.log"));

  writer_->Write("next\n");
  std::string first = dir_ + "/log/brevane.2024-05-01.001.log";
  ASSERT_TRUE(fs::exists(first));
  EXPECT_EQ(fs::file_size(first), 10485760u);
  EXPECT_EQ(Mode(first), 0440u);
  EXPECT_EQ(Read(conf_.Filename), "next\n");
  EXPECT_EQ(Mode(conf_.Filename), 0640u);

  fill();
  writer_->Write("third\n");
  std::string second = dir_ + "/log/brevane.2024-05-01.002.log";
  ASSERT_TRUE(fs::exists(second));
  EXPECT_EQ(Mode(second), 0440u);
  EXPECT_EQ(Read(second).substr(0, 5), "next\n");
  EXPECT_EQ(Read(conf_.Filename), "third\n");
}

TEST_F(FileWriterTest, RotatesAfterTenMillionLinesCountedAtOpen) {
  // Ten million empty lines stay under the size limit, so only the line count can rotate them.
  fs::create_directories(dir_ + "/log");
  {
    std::ofstream out(conf_.Filename, std::ios::binary);
    const std::string chunk(1000000, '\n');
    for (int i = 0; i < 10; ++i) out << chunk;
  }
  Open();
  writer_->Write("after\n");
  EXPECT_EQ(fs::file_size(dir_ + "/log/brevane.2024-05-01.001.log"), 10000000u);
  EXPECT_EQ(Read(conf_.Filename), "after\n");
}

TEST_F(FileWriterTest, RotatesDailyUnderTheDayOfItsLines) {
  Open();
  writer_->Write("monday\n");
  now_ = Noon(1) - hours(12) + std::chrono::seconds(1);  // just after midnight
  writer_->Write("tuesday\n");
  EXPECT_EQ(Read(dir_ + "/log/brevane.2024-05-01.001.log"), "monday\n");
  EXPECT_EQ(Read(conf_.Filename), "tuesday\n");

  // A day without lines leaves nothing to rotate.
  now_ = Noon(3);
  writer_->Write("thursday\n");
  EXPECT_EQ(Read(dir_ + "/log/brevane.2024-05-02.001.log"), "tuesday\n");
  EXPECT_EQ(Read(conf_.Filename), "thursday\n");
}

TEST_F(FileWriterTest, DeletesRotatedFilesOlderThanMaxDays) {
  Open();
  writer_->Write("today\n");
  now_ = Noon(1);
  std::string old8 = Plant("brevane.2024-04-24.001.log", hours(24 * 8));
  std::string old6 = Plant("brevane.2024-04-26.003.log", hours(24 * 6));
  // Old, but not a rotated file of this log.
  std::string other = Plant("brevane.2024-04-24.001.txt", hours(24 * 8));
  std::string backup = Plant("brevane.log.bak", hours(24 * 8));
  writer_->Write("tomorrow\n");  // the daily rotation clears out old files

  EXPECT_FALSE(fs::exists(old8));
  EXPECT_TRUE(fs::exists(old6));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_TRUE(fs::exists(dir_ + "/log/brevane.2024-05-01.001.log"));

  // Opening the log clears them out too, but never the live file however old.
  writer_.reset();
  now_ = Noon(20);
  struct timespec times[2] = {{std::chrono::system_clock::to_time_t(now_ - hours(24 * 30)), 0},
                              {std::chrono::system_clock::to_time_t(now_ - hours(24 * 30)), 0}};
  utimensat(AT_FDCWD, conf_.Filename.c_str(), times, 0);
  Open();
  EXPECT_FALSE(fs::exists(old6));
  EXPECT_EQ(Read(conf_.Filename), "tomorrow\n");
}

TEST_F(FileWriterTest, KeepsWritingWhenEveryNumberOfTheDayIsTaken) {
  conf_.MaxSize = 10;
  Open();
  for (int n = 1; n <= FileWriter::kMaxFilesPerDay; ++n) {
    std::ofstream(writer_->RotatedName("2024-05-01", n)) << "x";
  }
  writer_->Write("0123456789\n");
  writer_->Write("more\n");
  EXPECT_EQ(Read(conf_.Filename), "0123456789\nmore\n");
  EXPECT_EQ(Read(writer_->RotatedName("2024-05-01", 999)), "x");
}

TEST_F(FileWriterTest, UnwritableFolderLosesLinesQuietly) {
  // A file where the folder should be: not even root can create the log there.
  std::ofstream(dir_ + "/log") << "not a folder";
  Open();
  for (int i = 0; i < 3; ++i) writer_->Write("lost\n");
  EXPECT_EQ(Read(dir_ + "/log"), "not a folder");

  // Once the folder can be made, a later write (a second on) opens the file.
  fs::remove(dir_ + "/log");
  writer_->Write("still lost\n");
  now_ += std::chrono::seconds(2);
  writer_->Write("found\n");
  EXPECT_EQ(Read(conf_.Filename), "found\n");
}

TEST_F(FileWriterTest, ExtensionDefaultsToLog) {
  conf_.Filename = dir_ + "/log/server";
  conf_.MaxSize = 4;
  Open();
  writer_->Write("abcd\n");
  writer_->Write("e\n");
  EXPECT_EQ(Read(dir_ + "/log/server.2024-05-01.001.log"), "abcd\n");
}

}  // namespace
}  // namespace logger

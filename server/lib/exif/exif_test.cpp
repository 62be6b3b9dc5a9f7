/*
 * Checks the time and position that PhotoExif reads from tagged JPEGs, and the text forms that
 * ParseExifTime accepts. Each photo case builds a file through Photo, sets TZ with UseZone, reads
 * the file and compares the PhotoInfo with fixed values. TZ is shared by the whole process, so it
 * must be set before the read that depends on it. One test reads from many threads inside forked
 * children.
 */
#include "server/lib/exif/exif.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "server/lib/exif/media_testing.h"

namespace exif {
namespace {

namespace fs = std::filesystem;

// 2020-05-01 12:00:00 at UTC+8, and the same wall time in Sao Paulo (UTC-3).
constexpr int64_t kAtPlus8 = 1588305600;
constexpr int64_t kAtSaoPaulo = 1588345200;
// The same wall time read as UTC: 28800 s (8 h) after kAtPlus8 and 10800 s (3 h) before
// kAtSaoPaulo, so each zone gives a distinct result.
constexpr int64_t kAtUTC = 1588334400;
constexpr char kShot[] = "2020:05:01 12:00:00";

void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  // Makes the C library take up the new TZ at once; localtime_r, for one, need not re-read it.
  tzset();
}

// Photos made by ffmpeg and tagged by the exiftool and exiv2 command-line tools, as cameras
// and phones would have written them.
class PhotoExifTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new common::testing::TempDir("exif_test");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
  }
  static void TearDownTestSuite() {
    delete temp_;
    temp_ = nullptr;
  }
  // A server zone that is neither UTC nor +8, so a photo offset that is ignored shows up as a
  // wrong time.
  void SetUp() override { UseZone("America/Sao_Paulo"); }
  void TearDown() override { UseZone("UTC"); }

  // For files a test writes itself; those from Photo live in the build folder's media cache
  // instead.
  static std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // The plain photo tagged by exiftool's arguments, then by each exiv2 command in order.
  static std::string Photo(const std::string& name, const std::string& exiftool_args,
                           const std::vector<std::string>& exiv2_sets = {}) {
    std::string exiv2_args;
    // The single quotes keep a command with spaces as one shell argument, so a command must not
    // contain a single quote.
    for (const auto& s : exiv2_sets) exiv2_args += " -M'" + s + "'";
    return exif::testing::Jpeg(name, exiftool_args, exiv2_args);
  }

  static common::testing::TempDir* temp_;
  static std::string dir_;
};

common::testing::TempDir* PhotoExifTest::temp_ = nullptr;
std::string PhotoExifTest::dir_;

// One photo's tags, the TZ in force while it is read, and the Unix time expected.
struct ZoneCase {
  const char* name;
  std::string exiftool;
  std::vector<std::string> exiv2;
  const char* server_zone;
  int64_t want;
};

TEST_F(PhotoExifTest, ShootingTimeFollowsThePhotosZone) {
  const std::string orig = std::string("set Exif.Photo.DateTimeOriginal Ascii ") + kShot;
  const std::string canon = "set Exif.Image.Make Canon";
  // Canon's zone is in minutes: 480 is +8 h. In offset_before_canon the -180 would give
  // kAtSaoPaulo, so kAtPlus8 proves the hour offset wins. An offset of 30 falls back to the server
  // zone. In datetime_only an offset of 0 counts as present, or noon in Shanghai would give
  // kAtPlus8.
  const ZoneCase cases[] = {
      {"offset_exif_ifd",
       std::string("'-DateTimeOriginal=") + kShot + "' -TimeZoneOffset=8",
       {},
       "America/Sao_Paulo",
       kAtPlus8},
      {"no_zone", "", {orig}, "America/Sao_Paulo", kAtSaoPaulo},
      {"canon_minutes",
       "",
       {orig, canon, "set Exif.CanonTi.TimeZone SLong 480"},
       "America/Sao_Paulo",
       kAtPlus8},
      {"offset_ifd0", "", {orig, "set Exif.Image.TimeZoneOffset SShort 8"}, "UTC", kAtPlus8},
      {"offset_before_canon",
       "",
       {orig, "set Exif.Photo.0x882a SShort 8", canon, "set Exif.CanonTi.TimeZone SLong -180"},
       "UTC",
       kAtPlus8},
      {"offset_out_of_range",
       "",
       {orig, "set Exif.Photo.0x882a SShort 30"},
       "America/Sao_Paulo",
       kAtSaoPaulo},
      {"datetime_only",
       "",
       {"set Exif.Image.DateTime Ascii 2020:05:01 12:00:00", "set Exif.Photo.0x882a SShort 0"},
       "Asia/Shanghai",
       kAtUTC},
      {"original_before_datetime",
       "",
       {orig, "set Exif.Image.DateTime Ascii 2001:01:01 00:00:00"},
       "UTC",
       kAtUTC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = Photo(std::string(c.name) + ".jpg", c.exiftool, c.exiv2);
    // SetUp runs once per test, not per case, so every case sets its own zone.
    UseZone(c.server_zone);
    PhotoInfo info;
    ASSERT_TRUE(PhotoExif(p, &info).ok());
    EXPECT_EQ(info.time, c.want);
    // A readable photo without GPS tags gives 0, unlike the -1 of a failed read.
    EXPECT_EQ(info.latitude, 0);
    EXPECT_EQ(info.longitude, 0);
  }
}

TEST_F(PhotoExifTest, PositionInSignedDegrees) {
  const std::string p = Photo("gps.jpg", "",
                              {"set Exif.GPSInfo.GPSLatitude Rational 22/1 30/1 0/1",
                               "set Exif.GPSInfo.GPSLatitudeRef Ascii S",
                               "set Exif.GPSInfo.GPSLongitude Rational 114/1 15/1 0/1",
                               "set Exif.GPSInfo.GPSLongitudeRef Ascii W"});
  PhotoInfo info;
  ASSERT_TRUE(PhotoExif(p, &info).ok());
  EXPECT_EQ(info.time, 0);  // no date-time: still no error
  // 22 + 30/60 = 22.5, negative for S; below, 114 + 15/60 = 114.25, negative for W.
  EXPECT_NEAR(info.latitude, -22.5, 1e-6);
  EXPECT_NEAR(info.longitude, -114.25, 1e-6);
}

TEST_F(PhotoExifTest, UnreadableFilesGiveTheFixedValues) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is read.
  std::ofstream(Path("noise.jpg"), std::ios::binary) << std::string(4096, '\x5a');
  for (const std::string& path : {Path("missing.jpg"), Path("noise.jpg"), Photo("plain.jpg", "")}) {
    SCOPED_TRACE(path);
    PhotoInfo info;
    // The untagged plain.jpg is an error as well, though it is a valid picture.
    EXPECT_FALSE(PhotoExif(path, &info).ok());
    EXPECT_EQ(info.time, 0);
    EXPECT_EQ(info.latitude, -1);
    EXPECT_EQ(info.longitude, -1);
  }
}

TEST_F(PhotoExifTest, BadDateTimeReadsAsZero) {
  const std::string p =
      Photo("bad.jpg", "", {"set Exif.Photo.DateTimeOriginal Ascii 2020:13:01 12:00:00"});
  PhotoInfo info;
  // Month 13 spoils only the time; the read itself still succeeds.
  ASSERT_TRUE(PhotoExif(p, &info).ok());
  EXPECT_EQ(info.time, 0);
}

TEST_F(PhotoExifTest, PhotosWithXmpDecodedOnManyThreads) {
  // Phones write XMP beside EXIF. Two such photos decoded at once, first in a process, started
  // the XMP toolkit together and crashed it. Each child process is such a first time.
  const std::string p = Photo("xmp.jpg", std::string("'-DateTimeOriginal=") + kShot +
                                             "' -TimeZoneOffset=0 -XMP-dc:Format=image/jpeg");
  std::vector<pid_t> children;
  // The parent must not decode a photo before forking, or the children would inherit a toolkit
  // already started. All are forked before the first wait, so they can overlap.
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> threads;
      std::atomic<bool> wrong{false};
      for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
          PhotoInfo info;
          if (!PhotoExif(p, &info).ok() || info.time != kAtUTC) wrong = true;
        });
      }
      for (std::thread& t : threads) t.join();
      // Skips the exit handlers and static destructors inherited from the test process. Code 3
      // tells a wrong result from a crash, which ends in a signal.
      _exit(wrong ? 3 : 0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST(ParseExifTimeTest, Forms) {
  // A plain TEST has no fixture to set the zone.
  UseZone("UTC");
  struct Case {
    // A std::string, since a C string would lose the trailing NULs of the second case.
    std::string text;
    bool ok;
    int64_t want;
  };
  // Trailing NULs are accepted but a trailing space is not. February 29 passes in 2020 and fails
  // in 2021, and hour 24 is refused.
  const Case cases[] = {
      {kShot, true, kAtUTC},
      {std::string(kShot) + std::string(3, '\0'), true, kAtUTC},
      {"2020:02:29 00:00:00", true, 1582934400},
      {"2021:02:29 00:00:00", false, 0},
      {"2020-05-01 12:00:00", false, 0},
      {"2020:05:01 12:00", false, 0},
      {"2020:05:01 12:00:00 ", false, 0},
      {"2020:05:01 24:00:00", false, 0},
      {"    :  :     :  :  ", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    int64_t got = 0;
    EXPECT_EQ(ParseExifTime(c.text, false, 0, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  int64_t got = 0;
  // The offset is in seconds east of UTC and is subtracted: 1588334400 + 10800 = 1588345200.
  ASSERT_TRUE(ParseExifTime(kShot, false, -3 * 3600, &got));
  EXPECT_EQ(got, kAtSaoPaulo);
}

}  // namespace
}  // namespace exif

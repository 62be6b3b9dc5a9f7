/*
 * Runs FileToDB against a real backup database and real media files, and reads the rows back to
 * check them. Sample media is generated once for the suite; a case copies a sample under a new
 * name below the backup root, builds an upload record for it, indexes it and fetches the row by
 * its virtual path. The file has to be on disk before FileToDB runs, since size, times and media
 * values come from it. The cases cover client parameters against values read from the file, the
 * history kept for the backup area alone, and the failures.
 */
#include "server/api/file/file_to_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/api/file/file_testing.h"
#include "server/lib/exif/media_testing.h"
#include "server/model/file_area.h"

namespace api::file {
namespace {

namespace fs = std::filesystem;
using Params = std::map<std::string, std::string>;

// Ends in a backslash, so kDir + name is the virtual path stored in the row. The non-ASCII folder
// takes the path conversions through multi-byte text.
constexpr char kDir[] = "backup\\u1\\备份\\";

// Media files made once for the suite, copied into the backup area by each case.
class FileToDBTest : public testing::FileServer {
 protected:
  static void SetUpTestSuite() {
    namespace t = exif::testing;
    // tz8.jpg carries its own zone offset and local.jpg has a date without one, so the two take
    // different routes to a timestamp. The noise file has no media structure and stands for a
    // failed read.
    media_ = {
        {"plain.jpg", t::Jpeg("plain.jpg")},
        {"tz8.jpg",
         t::Jpeg("tz8.jpg", "'-DateTimeOriginal=2020:05:01 12:00:00' -TimeZoneOffset=8")},
        {"local.jpg",
         t::Jpeg("local.jpg", "", "-M'set Exif.Photo.DateTimeOriginal Ascii 2020:05:01 12:00:00'")},
        {"abc.mp3", t::Mp3("abc.mp3", 215, "ABC", "X")},
        {"unknown.mp3", t::Mp3("unknown.mp3", 3, "UNKNOWN", "X")},
        {"bare.mp3", t::Mp3("bare.mp3", 3, "", "")},
        {"clip.mp4", t::Mp4("clip.mp4", "2.5")},
        {"noise", t::Noise("noise", 3000)},
    };
  }
  void SetUp() override {
    // A zone other than UTC makes a local-time reading differ from a UTC one. The variable belongs
    // to the process, so TearDown sets UTC for whatever runs next, and tzset makes the C library
    // pick up each change.
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    FileServer::SetUp();
    exif::testing::LoadMediaReaders();
  }
  void TearDown() override {
    FileServer::TearDown();
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // Uses at(), so a mistyped sample name throws instead of yielding an empty path.
  static std::string Media(const std::string& name) { return media_.at(name); }

  // The disk path of a virtual folder below the backup root.
  std::string Disk(const std::string& dir) const {
    std::string rel = dir;
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return RootDisk(rel);
  }

  // An upload record for `name` in the virtual folder `dir` below the backup root.
  model::FileUpload Record(const std::string& name, const Params& params = {},
                           const std::string& dir = kDir, int32_t area = 0) {
    model::FileUpload u;
    u.UserID = "F";
    u.UUID = "u1";
    u.Client = "android";
    u.Action = "upload";
    u.Name = name;
    u.Dir = dir;
    // AbsDir is the virtual form of the whole disk path, while Dir stays relative to the backup
    // root; FileToDB finds the file by the first and fills the row from the second.
    u.AbsDir = Wire(Disk(dir)) + "\\";
    u.FileArea = area;
    u.Params = params;
    return u;
  }

  // Stores a copy of a media file (or `size` bytes of text) and indexes it; the row is returned.
  model::File Upload(const std::string& name, const std::string& media, const Params& params = {},
                     const std::string& dir = kDir, int32_t area = 0) {
    const model::FileUpload u = Record(name, params, dir, area);
    fs::create_directories(Disk(dir));
    fs::copy_file(Media(media), Disk(dir) + "/" + name, fs::copy_options::overwrite_existing);
    const model::Error err = FileToDB(u);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper returns a
    // row.
    EXPECT_TRUE(err.ok()) << name << ": " << err.msg();
    return Row(u.Dir + name);
  }

  model::File Row(const std::string& path) {
    std::vector<model::File> rows = Rows("`path` = ?", {path});
    EXPECT_EQ(rows.size(), 1u) << path;
    // An empty record after a failed lookup lets the caller's checks fail by value instead of
    // reading past an empty vector.
    return rows.empty() ? model::File() : rows[0];
  }

  // The default condition "1" is true for each row, so a bare Rows() returns the whole table of R.
  // Each call opens its own connection and so sees only what FileToDB has committed.
  template <class R = model::File>
  std::vector<R> Rows(const std::string& where = "1", std::vector<db::Value> args = {}) {
    db::Database h;
    EXPECT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    std::vector<R> rows;
    EXPECT_TRUE(db::Find(h.DB(), db::Query(where, std::move(args)), &rows).ok());
    return rows;
  }

  static std::map<std::string, std::string> media_;
};

std::map<std::string, std::string> FileToDBTest::media_;

TEST_F(FileToDBTest, RowOfAPlainFile) {
  fs::create_directories(Disk(kDir));
  const std::string disk = Disk(kDir) + "/x.bin";
  db::testing::WriteFile(disk, std::string(2621440, 'r'));
  // Sets access and modification time only. The creation time cannot be set this way, so it is
  // read back below and the CreateTime check allows for a file system that reports none.
  const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, disk.c_str(), times, 0), 0);
  model::FileStat st;
  ASSERT_TRUE(model::IsExist(Wire(disk), &st));

  ASSERT_TRUE(FileToDB(Record("x.bin", {{"cttime", "1600000000"},
                                        {"md5", "abc"},
                                        {"uptime", "1700000000"},
                                        {"duration", "12"},
                                        {"albumName", "ignored"}}))
                  .ok());
  const model::File r = Row("backup\\u1\\备份\\x.bin");
  EXPECT_EQ(r.UserID, "F");
  EXPECT_EQ(r.UUID, "u1");
  EXPECT_EQ(r.Client, "android");
  EXPECT_EQ(r.Dir, kDir);
  EXPECT_EQ(r.SrcDir, kDir);
  EXPECT_EQ(r.Name, "x.bin");
  EXPECT_EQ(r.GBKName, "x.bin");
  EXPECT_EQ(r.Type, "file");
  EXPECT_EQ(r.Size, 2621440);
  EXPECT_EQ(r.Hidden, 0);
  EXPECT_EQ(r.Star, 0);
  EXPECT_EQ(r.MD5, "abc");
  EXPECT_EQ(r.Duration, 12);
  EXPECT_EQ(r.ShootTime, 1600000000);
  EXPECT_EQ(r.UploadTime, 1700000000);
  EXPECT_EQ(r.ModTime, 1500000000);
  EXPECT_EQ(r.CreateTime, st.create_time != 0 ? st.create_time : 1500000000);
  // The albumName parameter was sent but is not among the keys FileToDB reads, and a plain file
  // gets no media values, so the album stays empty.
  EXPECT_EQ(r.AlbumName, "");
  EXPECT_EQ(r.Artist, "");
  EXPECT_EQ(r.GBKAlbum, "");
  EXPECT_EQ(r.GBKArtist, "");
  EXPECT_EQ(r.FileArea, 0);

  // The upload is in the history, tied to the new row.
  const auto ops = Rows<model::FileOperation>();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].FileID, r.ID);
  EXPECT_EQ(ops[0].Action, "upload");
  EXPECT_EQ(ops[0].Client, "android");
  EXPECT_EQ(ops[0].FileType, "file");
}

// The expected hex splits into 61 for the A in lower case, B1B8 for 备 and 2E747874 for ".txt".
TEST_F(FileToDBTest, SortKeyIsGB18030Text) {
  fs::create_directories(Disk(kDir));
  db::testing::WriteFile(Disk(kDir) + "/A备.txt", "t");
  ASSERT_TRUE(FileToDB(Record("A备.txt")).ok());
  // Bound as TEXT: a BLOB would never equal a text literal in the views.
  EXPECT_EQ(Shell(BackupDB(),
                  "SELECT hex(gbk_name), typeof(gbk_name), type FROM "
                  "tb_backup_files;"),
            "61B1B82E747874|text|txt\n");
}

TEST_F(FileToDBTest, FolderIsIndexedAsDir) {
  // The folder's name looks like a photo, so this fails if the type were taken from the extension
  // before checking for a folder.
  fs::create_directories(Disk(kDir) + "/sub.jpg");
  ASSERT_TRUE(FileToDB(Record("sub.jpg")).ok());
  EXPECT_EQ(Row("backup\\u1\\备份\\sub.jpg").Type, "dir");
}

// Uses uptime because no media reader overwrites it, so the row shows the parsed number itself.
// The last two entries are the largest int64 and one more, which overflows to 0.
TEST_F(FileToDBTest, NumericParamsAreWholeDecimals) {
  const std::pair<std::string, int64_t> cases[] = {
      {"42", 42},
      {"", 0},
      {"x", 0},
      {"4x", 0},
      {" 4", 0},
      {"-3", -3},
      {"+7", 7},
      {"2.5", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
  };
  int i = 0;
  for (const auto& [text, want] : cases) {
    // Each case needs a fresh name, since a second row with the same path would be refused.
    const model::File r = Upload("d" + std::to_string(i++) + ".bin", "noise", {{"uptime", text}});
    EXPECT_EQ(r.UploadTime, want) << "'" << text << "'";
  }
  EXPECT_EQ(Upload("none.bin", "noise").UploadTime, 0);
}

TEST_F(FileToDBTest, PictureShootingTime) {
  struct Case {
    std::string media;
    Params params;
    bool pad;  // grown past the 50 MiB limit
    int64_t want;
  };
  // 12:00 at offset +8 is 04:00 UTC, 1588305600; the same clock time in São Paulo, at -3, is 15:00
  // UTC, 1588345200. A cttime of "0" counts as not sent, so the photo is read.
  const Case cases[] = {
      {"tz8.jpg", {}, false, 1588305600},
      {"local.jpg", {}, false, 1588345200},  // the server's zone
      {"tz8.jpg", {{"cttime", "1600000000"}}, false, 1600000000},
      {"tz8.jpg", {{"cttime", "0"}}, false, 1588305600},
      {"tz8.jpg", {}, true, 0},
      {"tz8.jpg", {{"cttime", "1600000000"}}, true, 1600000000},
      {"plain.jpg", {}, false, 0},
      {"noise", {}, false, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "p" + std::to_string(i++) + ".jpg";
    const model::FileUpload u = Record(name, c.params);
    fs::create_directories(Disk(kDir));
    const std::string disk = Disk(kDir) + "/" + name;
    fs::copy_file(Media(c.media), disk);
    // One byte past the limit. The photo data at the front is unchanged, so a result of 0 comes
    // from the size check and not from a damaged file.
    if (c.pad) fs::resize_file(disk, 52428801);
    ASSERT_TRUE(FileToDB(u).ok());
    const model::File r = Row(u.Dir + name);
    EXPECT_EQ(r.Type, "pic");
    EXPECT_EQ(r.ShootTime, c.want) << c.media << " pad " << c.pad;
  }
}

TEST_F(FileToDBTest, AudioTags) {
  struct Case {
    std::string media;
    Params params;
    int64_t duration;
    std::string artist, gbk_artist, album, gbk_album;
  };
  // The tag length 215 replaces the client's 5, while the unreadable noise keeps the client's 9.
  // Missing artist or album, and the artist "UNKNOWN", become "#"; sort keys are in lower case.
  const Case cases[] = {
      {"abc.mp3", {{"duration", "5"}}, 215, "ABC", "abc", "X", "x"},
      {"unknown.mp3", {}, 3, "#", "#", "X", "x"},
      {"bare.mp3", {}, 3, "#", "#", "#", "#"},
      {"noise", {{"duration", "9"}}, 9, "#", "#", "#", "#"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    const model::File r = Upload("a" + std::to_string(i++) + ".mp3", c.media, c.params);
    EXPECT_EQ(r.Type, "audio");
    EXPECT_EQ(r.Duration, c.duration);
    EXPECT_EQ(r.Artist, c.artist);
    EXPECT_EQ(r.GBKArtist, c.gbk_artist);
    EXPECT_EQ(r.AlbumName, c.album);
    EXPECT_EQ(r.GBKAlbum, c.gbk_album);
  }
}

TEST_F(FileToDBTest, VideoDuration) {
  // The 2.5 second clip is stored as 2, in whole seconds. A duration of "0" counts as not sent, so
  // the file is read.
  const std::tuple<std::string, Params, int64_t> cases[] = {
      {"clip.mp4", {{"duration", "0"}}, 2},
      {"clip.mp4", {}, 2},
      {"clip.mp4", {{"duration", "7"}}, 7},  // the client's value is not read again
      {"noise", {}, -1},
  };
  int i = 0;
  for (const auto& [media, params, want] : cases) {
    const model::File r = Upload("v" + std::to_string(i++) + ".mp4", media, params);
    EXPECT_EQ(r.Type, "video");
    EXPECT_EQ(r.Duration, want) << media;
    EXPECT_EQ(r.Artist, "");
  }
}

TEST_F(FileToDBTest, SamePathKeepsTheOlderRow) {
  Upload("a.txt", "noise", {{"md5", "first"}});
  // The file is still on disk from the first upload, so it is the insert that fails. FileToDB
  // returns before the history step, which is why one operation remains.
  const model::Error err = FileToDB(Record("a.txt", {{"md5", "second"}}));
  EXPECT_FALSE(err.ok());
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MD5, "first");
  EXPECT_EQ(Rows<model::FileOperation>().size(), 1u);
}

TEST_F(FileToDBTest, SafeboxRowsHoldTheEncryptedFileAndNoHistory) {
  // A stored safebox file is ciphertext: its media reads fail and give the fixed values.
  const std::string dir = "safebox\\u1\\";
  const model::File audio = Upload("s.mp3", "abc.mp3", {}, dir, 2);
  const model::File video = Upload("s.mp4", "noise", {}, dir, 2);
  // Area 2 is the reason no history is written; the type still follows the name, so the photo and
  // video reads are tried and fail on the noise.
  const model::File pic = Upload("s.jpg", "noise", {}, dir, 2);
  EXPECT_EQ(audio.FileArea, 2);
  EXPECT_EQ(audio.Path, "safebox\\u1\\s.mp3");
  EXPECT_EQ(video.Size, 3000);
  EXPECT_EQ(video.Duration, -1);
  EXPECT_EQ(pic.ShootTime, 0);
  // The copied mp3 stands for ciphertext only in size; what matters is no history row.
  EXPECT_EQ(audio.Size, static_cast<int64_t>(fs::file_size(Media("abc.mp3"))));
  EXPECT_TRUE(Rows<model::FileOperation>().empty());
}

TEST_F(FileToDBTest, SharedFolderRowsHaveNoHistory) {
  const std::string share = Wire(tmp_ / "share");
  const model::FileUpload u = [&] {
    model::FileUpload r = Record("s.txt", {}, share, 1);
    // Record places AbsDir below the backup root, but the share lies beside it, so it is replaced.
    // Neither folder ends in a backslash here, which shows that FileToDB adds the separator
    // itself.
    r.AbsDir = share;
    return r;
  }();
  fs::create_directories(tmp_ / "share");
  db::testing::WriteFile(tmp_ / "share/s.txt", "shared");
  ASSERT_TRUE(FileToDB(u).ok());
  const model::File r = Row(share + "\\s.txt");
  EXPECT_EQ(r.FileArea, 1);
  EXPECT_EQ(r.Dir, share + "\\");
  EXPECT_TRUE(Rows<model::FileOperation>().empty());
}

TEST_F(FileToDBTest, FailuresLeaveNoRow) {
  EXPECT_FALSE(FileToDB(Record("missing.txt")).ok());
  EXPECT_TRUE(Rows().empty());

  fs::create_directories(Disk(kDir));
  db::testing::WriteFile(Disk(kDir) + "/a.txt", "a");
  // This time the file exists and the record is built while the root is still set, so the changes
  // that follow are aimed at the database lookup.
  const model::FileUpload u = Record("a.txt");
  conf::SetBackupRoot("");
  conf::SetCacheConf(conf::MakeCacheConf(tmp_ / "brevane"));  // forgets the database folder
  EXPECT_FALSE(FileToDB(u).ok());
}

}  // namespace
}  // namespace api::file

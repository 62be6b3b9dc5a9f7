#include "server/service/task/media_pass.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server/conf/conf.h"
#include "server/conf/conf_testing.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/exif/media_testing.h"
#include "server/model/records.h"
#include "server/model/tables.h"

namespace service::task {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A backup root with index rows seeded as earlier uploads left them, and the media files of
// some of them under backup\u1.
class MediaPassTest : public conf::testing::ServerFolders {
 protected:
  static void SetUpTestSuite() {
    namespace t = exif::testing;
    media_ = {
        {"song.mp3", t::Mp3("song.mp3", 3, "ABC", "X")},
        {"unknown.mp3", t::Mp3("unknown.mp3", 3, "unknown", "")},
        {"clip.mp4", t::Mp4("clip.mp4", "2.5")},
        {"noise", t::Noise("noise", 2000)},
    };
  }
  void SetUp() override {
    ServerFolders::SetUp();
    UseBackupRoot();
    ASSERT_TRUE(model::InitBackupTables(conf::DBPath(conf::kBackupDB)).ok());
    exif::testing::LoadMediaReaders();
    fs::create_directories(tmp_ / "root/backup/u1");
  }

  // A row for backup\u1\<name>; `media` (when given) is copied there as its file.
  int64_t Seed(const std::string& name, const std::string& type, const std::string& media,
               int64_t duration = 0, const std::string& artist = "",
               const std::string& album = "") {
    if (!media.empty()) fs::copy_file(media_.at(media), tmp_ / ("root/backup/u1/" + name));
    model::File f;
    f.UserID = "F";
    f.UUID = "u1";
    f.Path = "backup\\u1\\" + name;
    f.Dir = "backup\\u1\\";
    f.Name = name;
    f.Type = type;
    f.Duration = duration;
    f.Artist = artist;
    f.AlbumName = album;
    db::Database h;
    EXPECT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    EXPECT_TRUE(db::Create(h.DB(), f).ok());
    return f.ID;
  }

  std::vector<model::File> Rows() {
    db::Database h;
    EXPECT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    std::vector<model::File> rows;
    EXPECT_TRUE(db::Find(h.DB(), db::Query().Order("`id` asc"), &rows).ok());
    return rows;
  }

  // Runs the pass with a wait that only counts.
  void RunPass(bool go_on = true, std::function<void(const model::File&)> before_row = nullptr) {
    MediaPassOptions o;
    o.wait = [this, go_on](milliseconds d) {
      waits_.push_back(d);
      return go_on;
    };
    o.before_row = std::move(before_row);
    updateMediaInfo(o);
  }

  static std::map<std::string, std::string> media_;
  std::vector<milliseconds> waits_;
};

std::map<std::string, std::string> MediaPassTest::media_;

TEST_F(MediaPassTest, FillsMissingValuesAndDropsRowsOfGoneFiles) {
  Seed("song.mp3", "audio", "song.mp3", 0, "ABC", "");
  Seed("unknown.mp3", "audio", "unknown.mp3", 0, "", "Kept?");
  Seed("bad.mp3", "audio", "noise", 77);
  Seed("gone.mp3", "audio", "");
  Seed("clip.mp4", "video", "clip.mp4");
  Seed("bad.mp4", "video", "noise");
  Seed("gone.mp4", "video", "");
  // Complete rows are left alone, even where the file would say otherwise.
  Seed("done.mp3", "audio", "song.mp3", 1, "Me", "Mine");
  Seed("done.mp4", "video", "clip.mp4", 9);
  Seed("p.jpg", "pic", "");

  RunPass();

  struct Want {
    std::string name;
    int64_t duration;
    std::string artist, gbk_artist, album, gbk_album;
  };
  const Want want[] = {
      {"song.mp3", 3, "ABC", "abc", "X", "x"}, {"unknown.mp3", 3, "#", "#", "#", "#"},
      {"bad.mp3", 77, "#", "#", "#", "#"},     {"clip.mp4", 2, "", "", "", ""},
      {"bad.mp4", -1, "", "", "", ""},         {"done.mp3", 1, "Me", "", "Mine", ""},
      {"done.mp4", 9, "", "", "", ""},         {"p.jpg", 0, "", "", "", ""},
  };
  const std::vector<model::File> rows = Rows();
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(rows[i].Name, want[i].name);
    EXPECT_EQ(rows[i].Duration, want[i].duration);
    EXPECT_EQ(rows[i].Artist, want[i].artist);
    EXPECT_EQ(rows[i].GBKArtist, want[i].gbk_artist);
    EXPECT_EQ(rows[i].AlbumName, want[i].album);
    EXPECT_EQ(rows[i].GBKAlbum, want[i].gbk_album);
    EXPECT_EQ(rows[i].Path, "backup\\u1\\" + want[i].name);  // the row keeps its place
  }
  EXPECT_EQ(waits_, std::vector<milliseconds>{milliseconds(500)});
}

// Links planted in a client's folder, to media files outside the roots: their rows are filled as
// for files that cannot be read, never with what the outside files hold. A row of a file in a
// shared folder is still read.
TEST_F(MediaPassTest, LinksToOutsideFilesAreNotRead) {
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside);
  fs::copy_file(media_.at("song.mp3"), outside / "song.mp3");
  fs::copy_file(media_.at("clip.mp4"), outside / "clip.mp4");
  const fs::path u1 = tmp_ / "root/backup/u1";
  fs::create_symlink(outside / "song.mp3", u1 / "song.mp3");
  fs::create_symlink(outside / "clip.mp4", u1 / "clip.mp4");
  fs::create_directory_symlink(outside, u1 / "dir");
  Seed("song.mp3", "audio", "");
  Seed("clip.mp4", "video", "");
  Seed("dir\\song.mp3", "audio", "");
  Seed("dir\\clip.mp4", "video", "");
  const int64_t shared = Seed("shared.mp3", "audio", "");
  {
    std::string wire = (outside / "song.mp3").string();
    for (char& c : wire) c = c == '/' ? '\\' : c;
    db::Database h;
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &h).ok());
    ASSERT_TRUE(
        db::Exec(h.DB(), "UPDATE tb_backup_files SET path = ? WHERE id = ?", {wire, shared}).ok());
  }

  RunPass();

  const std::vector<model::File> rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back().Artist, "ABC");
  for (const model::File& r : rows) {
    if (r.ID == shared) continue;
    SCOPED_TRACE(r.Name);
    if (r.Type == "audio") {
      EXPECT_EQ(r.Artist, "#");
      EXPECT_EQ(r.AlbumName, "#");
    } else {
      EXPECT_EQ(r.Duration, -1);
    }
  }
}

// A move of a file whose row the pass has read: the row follows the file (row first, then the
// source goes), and the pass must neither drop it nor write the old path back.
TEST_F(MediaPassTest, ARowMovedWhileThePassRunsKeepsItsNewPlace) {
  struct Case {
    const char* what;
    bool source_gone;  // when the pass looks at the row
  };
  const Case cases[] = {
      {"source gone before the pass looks", true},
      {"source still there while the pass reads it", false},
  };
  const fs::path u1 = tmp_ / "root/backup/u1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(u1);
    fs::create_directories(u1 / "moved");
    Shell(BackupDB(), "DELETE FROM tb_backup_files;");
    Seed("a.mp4", "video", "clip.mp4");
    Seed("b.mp4", "video", "clip.mp4");
    RunPass(true, [&](const model::File& row) {
      if (row.Name != "b.mp4") return;
      fs::copy_file(u1 / "b.mp4", u1 / "moved/b.mp4");
      Shell(BackupDB(),
            "UPDATE tb_backup_files SET path = 'backup\\u1\\moved\\b.mp4', "
            "dir = 'backup\\u1\\moved\\' WHERE name = 'b.mp4';");
      if (c.source_gone) fs::remove(u1 / "b.mp4");
    });
    fs::remove(u1 / "b.mp4");
    EXPECT_EQ(Shell(BackupDB(), "SELECT path FROM tb_backup_files ORDER BY id;"),
              "backup\\u1\\a.mp4\nbackup\\u1\\moved\\b.mp4\n");
  }
}

TEST_F(MediaPassTest, TenRowsPerBatchWithAPauseBetween) {
  for (int i = 0; i < 23; ++i) Seed("v" + std::to_string(i) + ".mp4", "video", "noise");
  RunPass();
  EXPECT_EQ(waits_, std::vector<milliseconds>(3, milliseconds(500)));
  for (const auto& r : Rows()) EXPECT_EQ(r.Duration, -1) << r.Name;
}

TEST_F(MediaPassTest, AFalseWaitEndsThePass) {
  for (int i = 0; i < 12; ++i) Seed("v" + std::to_string(i) + ".mp4", "video", "noise");
  RunPass(false);
  EXPECT_EQ(waits_.size(), 1u);
  int handled = 0;
  for (const auto& r : Rows()) handled += r.Duration == -1;
  EXPECT_EQ(handled, 10);
}

TEST_F(MediaPassTest, NoBackupRootEndsQuietly) {
  conf::SetBackupRoot("");
  conf::SetCacheConf(conf::MakeCacheConf(tmp_ / "brevane"));
  RunPass();
  EXPECT_TRUE(waits_.empty());
}

TEST_F(MediaPassTest, ThreadedPassStopsAtItsPause) {
  for (int i = 0; i < 25; ++i) Seed("v" + std::to_string(i) + ".mp4", "video", "noise");
  {
    MediaPassOptions o;
    o.pause = milliseconds(60000);  // only Stop can end this pause
    MediaPass pass(o);
    pass.Start();
    for (int i = 0; i < 500; ++i) {
      int handled = 0;
      for (const auto& r : Rows()) handled += r.Duration == -1;
      if (handled == 10) break;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }  // the destructor stops and joins
  int handled = 0;
  for (const auto& r : Rows()) handled += r.Duration == -1;
  EXPECT_EQ(handled, 10);
}

}  // namespace
}  // namespace service::task

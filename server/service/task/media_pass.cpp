// updateMediaInfo: the one-time media pass after start.
#include "server/service/task/media_pass.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "server/conf/conf.h"
#include "server/lib/bios/bios.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/exif/media_values.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/model/records.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace service::task {

namespace {

// The rows the pass works on; `id` > the last one handled, so a row whose values stay missing
// (a delete or a read that changes nothing) cannot hold the pass forever.
const char kMissingMedia[] =
    "`id` > ? AND ((`type` = 'audio' AND (`album_name` = '' OR `artist` = '')) OR "
    "(`type` = 'video' AND `duration` = 0))";

// True only when the file is certainly gone; a file that cannot be examined keeps its row.
bool Gone(const std::string& disk) {
  struct stat st;
  if (lstat(disk.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// Only a regular file reached without a link is read: a link planted in a client's folder must
// not bring what a file outside the roots holds into the index.
// (A shared folder's own links are the access rule's to judge.)
bool Readable(const model::ExpandedPath& path, const std::string& disk) {
  if (path.area != model::kAreaShare && !model::CrossesNoLink(conf::BackupRoot(), path.path))
    return false;
  struct stat st;
  return lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Updates or deletes one row; false after a save error, which ends the pass. Both touch the row
// only while it still names the path the pass looked at: a move or rename meanwhile has given it
// the file's new place, and a file gone from the old one is not gone.
bool HandleRow(SQLite::Database& db, model::File& row) {
  std::string disk;
  const model::ExpandedPath path = model::ExpandPath(conf::BackupRoot(), row.Path);
  const bool mapped = utils::to_disk(path.path, &disk).ok();
  const db::Query same_row("`id` = ? AND `path` = ?", {row.ID, row.Path});
  if (mapped && Gone(disk)) {
    (void)db::Delete<model::File>(db, same_row);
    return true;
  }
  const bool readable = mapped && Readable(path, disk);
  if (row.Type == model::kTypeVideo) {
    int64_t seconds = 0;
    row.Duration = readable && bios::GetVideoDuration(disk, &seconds).ok() ? seconds : -1;
  } else {
    model::MusicInfo info;
    const bool ok = readable && bios::GetMusicInfo(disk, &info).ok();
    exif::SetMusicValues(ok ? &info : nullptr, &row);
  }
  if (model::Error err = db::Update<model::File>(db, same_row,
                                                 {{"duration", row.Duration},
                                                  {"artist", row.Artist},
                                                  {"gbk_artist", row.GBKArtist},
                                                  {"album_name", row.AlbumName},
                                                  {"gbk_album", row.GBKAlbum}});
      !err.ok()) {
    logger::Error("Update media info error:", err);
    return false;
  }
  return true;
}

void Pass(const MediaPassOptions& options) {
  logger::Info("Start update media info ...");
  const std::string path = conf::DBPath(conf::kBackupDB);
  if (path.empty()) return;
  db::Database h;
  if (!db::OpenSQLite(path, &h).ok()) return;

  int64_t last = 0;
  for (;;) {
    std::vector<model::File> rows;
    if (model::Error err = db::Find(
            h.DB(), db::Query(kMissingMedia, {last}).Order("`id` asc").Limit(options.batch), &rows);
        !err.ok()) {
      logger::Error("find media file failed: ", err);
      break;
    }
    if (rows.empty()) break;
    bool ok = true;
    for (model::File& row : rows) {
      last = row.ID;
      if (options.before_row) options.before_row(row);
      if (!(ok = HandleRow(h.DB(), row))) break;
    }
    // A stop leaves the rest to the pass after the next start.
    if (!ok || utils::ServerStop().stopping() || !options.wait(options.pause)) break;
  }
  h.Close();
}

}  // namespace

void updateMediaInfo(const MediaPassOptions& options) {
  MediaPassOptions o = options;
  if (!o.wait) {
    o.wait = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
      return true;
    };
  }
  if (o.batch <= 0) o.batch = 10;
  try {
    Pass(o);
  } catch (const std::exception& e) {
    logger::Error("Update media info panic:", e.what());
  } catch (...) {
    logger::Error("Update media info panic:", "unknown");
  }
}

MediaPass::MediaPass(MediaPassOptions options) : options_(std::move(options)) {}

void MediaPass::Start() {
  MediaPassOptions o = options_;
  o.wait = [this](std::chrono::milliseconds d) { return Wait(d); };
  thread_.Start([o] { updateMediaInfo(o); });
}

bool MediaPass::Wait(std::chrono::milliseconds d) {
  // A test's wait, still ended early by Stop.
  if (options_.wait) return options_.wait(d) && !thread_.stopping();
  return thread_.Wait(d);
}

void StartMediaPass() {
  static MediaPass pass;
  pass.Start();
}

}  // namespace service::task

// FileToDB: the index row of a stored upload, with its media values.
#include "server/api/file/file_to_db.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "server/api/file/history.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/bios/bios.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/lib/exif/exif.h"
#include "server/lib/exif/media_values.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

// Larger photos are not worth decoding for a date the client did not send.
constexpr int64_t kExifSizeLimit = 52428800;

// A parameter as a decimal int64; 0 when absent or not a whole number.
int64_t ParamInt64(const model::FileUpload& upload, const std::string& key) {
  auto it = upload.Params.find(key);
  if (it == upload.Params.end()) return 0;
  std::string_view text = it->second;
  // std::from_chars takes no leading plus, so one is dropped: "+7" reads as 7. "+-3" keeps its
  // plus and still fails to 0, as does a lone "+".
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value past int64 sets ec and a stray character stops end short, so 9223372036854775808 and
  // "4x" both give 0, not a clamped or partial number.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return v;
}

std::string ParamText(const model::FileUpload& upload, const std::string& key) {
  auto it = upload.Params.find(key);
  return it == upload.Params.end() ? std::string() : it->second;
}

// Duration, shooting time, artist and album by type; a failed read gives the fixed values.
void SetMediaValues(const std::string& disk_path, model::File* row) {
  const std::string& type = row->Type;
  if (type == model::kTypePic) {
    // The client's time wins, and a photo over the limit keeps what the client sent, even 0. A
    // size of exactly 52428800 is still read.
    if (row->ShootTime > 0 || row->Size > kExifSizeLimit) return;
    exif::PhotoInfo info;
    (void)exif::PhotoExif(disk_path, &info);  // time 0 on failure, logged there
    row->ShootTime = info.time;
  } else if (type == model::kTypeVideo) {
    // A positive duration from the client spares the read; otherwise the file decides, and -1
    // marks a video whose length could not be read.
    if (row->Duration > 0) return;
    int64_t seconds = 0;
    row->Duration = bios::GetVideoDuration(disk_path, &seconds).ok() ? seconds : -1;
  } else if (type == model::kTypeAudio) {
    model::MusicInfo info;
    const bool ok = bios::GetMusicInfo(disk_path, &info).ok();
    // Unlike video, the tags are read even when the client sent a duration; the null pointer tells
    // SetMusicValues that the read failed.
    exif::SetMusicValues(ok ? &info : nullptr, row);
  }
}

}  // namespace

model::Error FileToDB(const model::FileUpload& upload) {
  const std::string stored = model::PathJoin({upload.AbsDir, upload.Name});
  std::string disk;
  model::FileStat st;
  // The existence check takes the virtual path, the media readers need the disk form; both must
  // work before a row is built.
  if (!utils::to_disk(stored, &disk).ok() || !model::IsExist(stored, &st)) {
    logger::Error("File not found:", stored);
    return model::ErrFileNotFound();
  }

  const std::string db_path = conf::DBPath(conf::kBackupDB);
  if (db_path.empty()) return model::Error::Plain("Backup database not found");
  db::Database h;
  if (model::Error err = db::OpenSQLite(db_path, &h); !err.ok()) return err;

  model::File row;
  row.UserID = upload.UserID;
  row.UUID = upload.UUID;
  row.Client = upload.Client;
  row.Dir = model::FormatDirPath(upload.Dir);
  row.SrcDir = row.Dir;
  // FormatDirPath leaves the folder ending in a backslash, so the name is appended directly.
  row.Path = row.Dir + upload.Name;
  row.Name = upload.Name;
  row.GBKName = model::NameKey(upload.Name);
  row.Type = st.is_dir ? model::kTypeDir : model::GetFileType(upload.Name).type.String();
  row.Size = st.size;
  row.MD5 = ParamText(upload, "md5");
  row.Duration = ParamInt64(upload, "duration");
  row.ModTime = st.mod_time;
  row.CreateTime = st.create_time != 0 ? st.create_time : st.mod_time;
  row.UploadTime = ParamInt64(upload, "uptime");
  row.ShootTime = ParamInt64(upload, "cttime");
  row.FileArea = static_cast<int8_t>(upload.FileArea);
  // Runs after Type, Size, Duration and ShootTime are set, because it chooses and skips its reads
  // by them.
  SetMediaValues(disk, &row);

  logger::Info("Insert file to db:", row.String());
  if (model::Error err = db::Create(h.DB(), row); !err.ok()) {
    // A row of the same path stays as it was.
    logger::Error("Insert file to db error:", err);
    h.Close();
    return err;
  }
  logger::Info("Insert file to db success:", row.String());

  // Comes after the insert because the history row points at row.ID. A failure here is only
  // logged: the index row stays and the caller gets success.
  if (model::FileArea(upload.FileArea).IsBackupFile()) {
    if (model::Error err = SaveFileOperation(h.DB(), upload.UserID, upload.UUID, upload.Action,
                                             upload.Client, row);
        !err.ok()) {
      logger::Warn("Insert file[%d](%s) operation error: %s", row.ID, row.Name, err);
    }
  }
  h.Close();
  return {};
}

}  // namespace api::file

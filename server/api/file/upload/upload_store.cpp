#include "server/api/file/upload/upload_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/files/part_file.h"
#include "server/api/file/area_lock.h"
#include "server/api/file/copy_move.h"
#include "server/api/file/file_to_db.h"
#include "server/api/file/manage.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/api/file/upload/upload_rules.h"
#include "server/base/codes.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/service/system/file_copy.h"
#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

constexpr mode_t kFileMode = 0640;

model::Error Errno(const char* what, int err) {
  return model::Error::Plain(std::string(what) + ": " + std::strerror(err));
}
model::Error Errno(const char* what) { return Errno(what, errno); }

// Copies from into the part, which this makes, through the copy jobs' loop on `files`: in the
// kernel where it can, else through a buffer of at most kCopyPiece, then synced. The part is
// noted on the journal first (`noted`, which must outlive the part), so that a kill leaves
// nothing the next start does not remove.
model::Error CopyInto(service::system::FileSystem& files, const std::string& from,
                      common::files::PartFile* part, utils::PartJournal::Entry* noted) {
  constexpr size_t kCopyPiece = 1 << 20;
  if (model::Error err = PlainPartJournal().Add(part->name(), noted)) return err;
  const int in = files.OpenRead(from);
  if (in < 0) return Errno("open source", -in);
  const int out = files.CreateFile(part->name(), kFileMode);
  if (out < 0) {
    files.CloseFile(in);
    return Errno("create copy", -out);
  }
  part->Claim();
  // Without its identity the entry keeps the sweep off whatever stands under the name later.
  if (model::Error err = noted->Made(out)) logger::Warn("Note upload copy error:", err);
  const service::system::CopyResult r =
      service::system::CopyContents(files, in, from, out, part->name(), kCopyPiece, {});
  files.CloseFile(out);
  files.CloseFile(in);
  switch (r.op) {
    case service::system::CopyResult::kNone:
      return {};
    case service::system::CopyResult::kRead:
      return Errno("read source", r.err);
    case service::system::CopyResult::kSync:
      return Errno("sync copy", r.err);
    default:
      return Errno("write copy", r.err);
  }
}

// What lies at a disk path, never following a link.
enum class Kind { kNone, kFolder, kOther };
Kind KindOf(const std::string& disk) {
  struct stat st;
  if (::lstat(disk.c_str(), &st) != 0) return Kind::kNone;
  return S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
}

struct Target {
  std::string disk;
  Kind existing = Kind::kNone;  // what the upload replaces
};

// With Overwrite "1" the target is the name as sent, a folder there deleted. Otherwise the name
// is taken later by TakeFreeName. The answer's error when the folder cannot go.
model::Error ChooseTarget(model::FileUpload* u, Target* t) {
  if (u->Overwrite != "1") return {};
  std::string path = model::PathJoin({u->AbsDir, u->Name});
  if (model::Error err = utils::to_disk(path, &t->disk)) return err;
  t->existing = KindOf(t->disk);
  if (t->existing == Kind::kFolder) {
    std::error_code ec;
    std::filesystem::remove_all(t->disk, ec);  // never follows links below it
    if (ec) {
      logger::Error("Delete exist file error:", ec.message());
      return model::Error(model::kCodeFailed, model::kMsgOverwriteFile);
    }
  }
  return {};
}

// Gives the upload the first name of the free-name rule that `take` (a disk path to 0 or an
// errno) can claim without replacing anything: the name as sent, then "<base>_<n><ext>" from 1.
// Uploads of one name finishing together each end under a name of their own.
int TakeFreeName(model::FileUpload* u, const std::function<int(const std::string&)>& take) {
  constexpr int64_t kNameTries = 100000;
  for (int64_t n = 0; n <= kNameTries; ++n) {
    const std::string name = n == 0 ? u->Name : model::NumberedName(u->Name, n);
    std::string disk;
    if (utils::to_disk(model::PathJoin({u->AbsDir, name}), &disk)) return EINVAL;
    const int e = take(disk);
    if (e == 0) u->Name = name;
    if (e != EEXIST) return e;
  }
  return EEXIST;
}

// Renames the temporary file to a free name; across file systems through a synced copy beside
// the folder's files, renamed the same way.
model::Error PlaceFree(model::FileUpload* u, const std::string& tmp,
                       service::system::FileSystem& files) {
  utils::PartJournal::Entry noted;
  std::optional<common::files::PartFile> part;  // made at the first name that needs it
  const int e = TakeFreeName(u, [&](const std::string& to) {
    if (!part) {
      const int r = common::files::Rename(tmp, to, common::files::Replace::kNo);
      if (r != EXDEV) return r;
      part.emplace(PartPathBeside(to), common::files::PartFileOptions{.mode = kFileMode});
      if (model::Error err = CopyInto(files, tmp, &*part, &noted)) {
        logger::Error("Copy tmp file error:", err);
        return EIO;
      }
    }
    return part->Commit(to, common::files::Replace::kNo);
  });
  if (e == 0 && part) files.Unlink(tmp);
  if (e == 0) return {};
  errno = e;
  return Errno("rename");
}

// The index after the disk changed: the replaced item's rows go, then the new file's row comes.
void Reindex(const model::FileUpload& u, Kind replaced) {
  const std::string path = u.Dir + u.Name;
  if (replaced != Kind::kNone) {
    if (model::Error err = DeleteFileToDB(path, replaced == Kind::kFolder))
      logger::Warn("Delete exist file index error:", err);
  }
  if (IsThumbName(u.Name)) return;
  if (model::Error err = FileToDB(u)) logger::Error("[%s] File insert sql error: %s", path, err);
}

}  // namespace

model::Error MoveFile(const std::string& from, const std::string& to,
                      service::system::FileSystem& files) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return Errno("rename");
  // A part name, as a copy job's: swept if a crash leaves it behind.
  utils::PartJournal::Entry noted;
  common::files::PartFile part(PartPathBeside(to), {.mode = kFileMode});
  if (model::Error err = CopyInto(files, from, &part, &noted)) return err;
  if (part.Commit(to, common::files::Replace::kYes) != 0) return Errno("rename copy");
  files.Unlink(from);
  return {};
}

model::Error StoreEmptyFile(model::FileUpload* u) {
  const auto area_lock = LockArea(model::FileArea(u->FileArea), u->AbsDir);
  Target t;
  if (model::Error err = ChooseTarget(u, &t)) return err;
  if (u->Overwrite != "1") {
    const int e = TakeFreeName(u, [](const std::string& to) {
      const int fd =
          ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
      if (fd < 0) return errno;
      ::close(fd);
      return 0;
    });
    if (e != 0) logger::Error("Create empty file error:", std::string(std::strerror(e)));
    Reindex(*u, Kind::kNone);
    return {};
  }
  // A link in the way is replaced, not written through.
  int fd = ::open(t.disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0 && errno == ELOOP && ::unlink(t.disk.c_str()) == 0)
    fd = ::open(t.disk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0)
    logger::Error("Create empty file error:", std::string(std::strerror(errno)));
  else
    ::close(fd);
  Reindex(*u, t.existing);
  return {};
}

model::Error PlaceUpload(model::FileUpload* u, service::system::FileSystem& files) {
  const auto failed = [](const model::Error& err) {
    logger::Error("Rename tmp file error :", err);
    return model::Error(model::kCodeFailed, model::kMsgRenameTmpFile);
  };
  std::string tmp, dir, named;
  if (model::Error err = utils::to_disk(u->TmpPath, &tmp)) return failed(err);
  if (model::Error err = utils::to_disk(u->AbsDir, &dir)) return failed(err);
  if (model::Error err = utils::to_disk(model::PathJoin({u->AbsDir, u->Name}), &named))
    return failed(err);
  // Across file systems the bytes are copied beside the target first: a copy of gigabytes must
  // not hold the area lock, which other commands (of other areas too) wait for.
  utils::PartJournal::Entry noted;
  std::optional<common::files::PartFile> staged;
  struct stat from {};
  struct stat into {};
  if (::stat(tmp.c_str(), &from) == 0 && ::stat(dir.c_str(), &into) == 0 &&
      from.st_dev != into.st_dev) {
    staged.emplace(PartPathBeside(named), common::files::PartFileOptions{.mode = kFileMode});
    if (model::Error err = CopyInto(files, tmp, &*staged, &noted)) return failed(err);
  }
  // The file and its row go in together: two uploads of one name placed at once would otherwise
  // leave the row of the one whose file the other replaced (its md5 for the other's bytes).
  const auto area_lock = LockArea(model::FileArea(u->FileArea), u->AbsDir);
  Target t;
  if (model::Error err = ChooseTarget(u, &t)) return err;
  model::Error err;
  if (staged) {
    const int e = u->Overwrite == "1" ? staged->Commit(t.disk, common::files::Replace::kYes)
                                      : TakeFreeName(u, [&](const std::string& to) {
                                          return staged->Commit(to, common::files::Replace::kNo);
                                        });
    if (e == 0) {
      files.Unlink(tmp);
    } else {
      err = Errno("rename copy", e);
    }
  } else {
    err = u->Overwrite == "1" ? MoveFile(tmp, t.disk, files) : PlaceFree(u, tmp, files);
  }
  if (err) return failed(err);
  Reindex(*u, t.existing);
  return {};
}

}  // namespace api::file

#include "server/api/file/upload/upload_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/files/part_file.h"
#include "server/api/file/area_lock.h"
#include "server/api/file/copy_move.h"
#include "server/api/file/file_to_db.h"
#include "server/api/file/held_folder.h"
#include "server/api/file/manage.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/api/file/upload/upload_rules.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/model/user.h"
#include "server/service/system/file_copy.h"
#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0640;

model::Error Errno(const char* what, int err) {
  return model::Error::Plain(std::string(what) + ": " + std::strerror(err));
}

// Copies `from` into the part, a name in `dir` which this makes, through the copy jobs' loop on
// `files`: in the kernel where it can, else through a buffer of at most kCopyPiece, then synced.
// The part is noted on the journal as it is made (`noted`, which must outlive the part), so that
// a kill leaves nothing the next start does not remove.
model::Error CopyInto(service::system::FileSystem& files, const std::string& from,
                      const HeldFolder& dir, common::files::PartFile* part,
                      utils::PartJournal::Entry* noted) {
  constexpr size_t kCopyPiece = 1 << 20;
  if (model::Error err = PlainPartJournal().Add(dir.fd(), part->name(), noted)) return err;
  const int in = files.OpenRead(from);
  if (in < 0) return Errno("open source", -in);
  const int out = utils::MakePart(dir.fd(), part->name(), kFileMode, noted,
                                  [&files](int at, const char* name, int flags, mode_t mode) {
                                    return files.CreateAt(at, name, flags, mode);
                                  });
  if (out < 0) {
    const int err = errno;
    files.CloseFile(in);
    return Errno("create copy", err);
  }
  part->Claim();
  const service::system::CopyResult r =
      service::system::CopyContents(files, in, from, out, dir.PathOf(part->name()), kCopyPiece, {});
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

// The disk path of the folder with every link resolved: what the upload's checks saw.
std::string RealPath(const std::string& disk) {
  char real[PATH_MAX];
  return ::realpath(disk.c_str(), real) == nullptr ? std::string() : std::string(real);
}

model::Error FolderMoved(const model::FileUpload& u) {
  return model::Error(model::kCodeFailed, std::string(kMsgUploadFolderMoved) + ": " + u.Dir);
}

// The record keeps what the start's checks need of its user: its id and its login's client.
model::User RecordUser(const model::FileUpload& u) {
  model::User user;
  user.UserID = u.UserID;
  user.LoginClient = u.Client;
  return user;
}

// Whether `real`, the upload's folder (or the deepest standing one on its way) with every link
// resolved, is still where a shared-folder upload may go; other areas' checks stand as they were.
bool ResolvedInShares(const model::FileUpload& u, const std::string& real) {
  if (u.FileArea != model::kAreaShare.Int()) return true;
  std::string wire = real;
  std::replace(wire.begin(), wire.end(), '/', '\\');
  if (model::CheckPathAccess(conf::CurrentPaths(), RecordUser(u), wire).ok) return true;
  logger::Error("Upload folder resolved out of the shares:", real);
  return false;
}

// The upload's folder, opened with no link followed at the path it resolved to when the upload
// began (`real`, MakeUploadDir's or after a restart RecheckUploadDir's; resolved now when empty). A
// folder on the way swapped for a link or a file meanwhile fails the upload with
// kMsgUploadFolderMoved, one gone as a failed rename: nothing is placed where the checks did not
// look.
model::Error HoldFolder(const model::FileUpload& u, std::string real, HeldFolder* dir) {
  if (real.empty()) real = ResolveUploadDir(u);
  const int err = real.empty() ? ENOENT : HeldFolder::Open(real, dir);
  if (err == 0) return {};
  logger::Error("Open upload folder error:", real, std::string(std::strerror(err)));
  if (err == ELOOP || err == ENOTDIR) return FolderMoved(u);
  return model::Error(model::kCodeFailed, model::kMsgRenameTmpFile);
}

// What lies under a name, never following a link.
enum class Kind { kNone, kFolder, kOther };
Kind KindOf(const HeldFolder& dir, const std::string& name) {
  struct stat st;
  if (dir.Stat(name, &st) != 0) return Kind::kNone;
  return S_ISDIR(st.st_mode) ? Kind::kFolder : Kind::kOther;
}

// With Overwrite "1" the target is the name as sent, a folder there deleted. Otherwise the name
// is taken later by TakeFreeName. The answer's error when the folder cannot go; *replaced says
// what the upload replaces.
model::Error ChooseTarget(const model::FileUpload& u, const HeldFolder& dir, Kind* replaced) {
  *replaced = Kind::kNone;
  if (u.Overwrite != "1") return {};
  *replaced = KindOf(dir, u.Name);
  if (*replaced == Kind::kFolder) {
    // Links below it go themselves, never what they point to.
    if (const int err = dir.RemoveTree(u.Name); err != 0) {
      logger::Error("Delete exist file error:", std::string(std::strerror(err)));
      return model::Error(model::kCodeFailed, model::kMsgOverwriteFile);
    }
  }
  return {};
}

// Gives the upload the first name of the free-name rule that `take` (a name in the upload's
// folder to 0 or an errno) can claim without replacing anything: the name as sent, then
// "<base>_<n><ext>" from 1. Uploads of one name finishing together each end under a name of
// their own.
int TakeFreeName(model::FileUpload* u, const std::function<int(const std::string&)>& take) {
  constexpr int64_t kNameTries = 100000;
  for (int64_t n = 0; n <= kNameTries; ++n) {
    const std::string name = n == 0 ? u->Name : model::NumberedName(u->Name, n);
    const int e = take(name);
    if (e == 0) u->Name = name;
    if (e != EEXIST) return e;
  }
  return EEXIST;
}

// Renames `from` to `name` in `dir` (replacing with `how`); across file systems through a synced
// copy beside the folder's files, renamed the same way. `take` as for TakeFreeName, or the one
// name to give it.
model::Error PlaceIn(const std::string& from, const HeldFolder& dir,
                     service::system::FileSystem& files, common::files::Replace how,
                     model::FileUpload* free_name, const std::string& name = "") {
  utils::PartJournal::Entry noted;
  std::optional<common::files::PartFile> part;  // made at the first name that needs it
  model::Error copy_error;
  const auto take = [&](const std::string& to) {
    if (!part) {
      const int r = common::files::Rename(from, to, how, dir.fd());
      if (r != EXDEV) return r;
      part.emplace(utils::PartFileName(),
                   common::files::PartFileOptions{.dir = dir.fd(), .mode = kFileMode});
      if (model::Error err = CopyInto(files, from, dir, &*part, &noted)) {
        copy_error = err;
        return EIO;
      }
    }
    return part->Commit(to, how);
  };
  const int e = free_name != nullptr ? TakeFreeName(free_name, take) : take(name);
  if (copy_error) return copy_error;
  if (e == 0 && part) files.Unlink(from);
  if (e == 0) return {};
  return Errno(part ? "rename copy" : "rename", e);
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

std::string ResolveUploadDir(const model::FileUpload& u) {
  std::string disk;
  if (utils::to_disk(u.AbsDir, &disk)) return "";
  return RealPath(disk);
}

model::Error MakeUploadDir(const model::FileUpload& u, std::string* real) {
  const auto cannot = [](int err) {
    logger::Warn("Create upload target dir error: %s", std::string(std::strerror(err)));
    return model::Error(model::kCodeFailed, model::kMsgCreateUploadDir);
  };
  std::string head;
  if (utils::to_disk(u.AbsDir, &head)) return cannot(EINVAL);
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  // The deepest folder that stands, resolved once; the rest is made below it with no link
  // followed, so what is made is where that one resolution says.
  std::string tail;
  char buf[PATH_MAX];
  while (::realpath(head.c_str(), buf) == nullptr) {
    const size_t slash = head.rfind('/');
    if (errno != ENOENT || slash == std::string::npos || head == "/") return cannot(errno);
    tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  const std::string top = buf;
  // A folder on the way swapped for a link after the start's checks may resolve out of the
  // shares: where it resolved is checked again before anything is made there.
  if (!ResolvedInShares(u, top)) return FolderMoved(u);
  HeldFolder held;
  if (const int err = HeldFolder::Open(top, &held); err != 0)
    return err == ELOOP ? FolderMoved(u) : cannot(err);
  if (!tail.empty()) {
    const int fd = OpenMakingFolders(held.fd(), tail, O_RDONLY);
    if (fd < 0) return errno == ELOOP || errno == EXDEV ? FolderMoved(u) : cannot(errno);
    ::close(fd);
  }
  *real = tail.empty() ? top : (top == "/" ? top : top + "/") + tail;
  return {};
}

model::Error RecheckUploadDir(const model::FileUpload& u, std::string* real) {
  const model::PathAccess access =
      model::CheckPathAccess(conf::CurrentPaths(), RecordUser(u), u.Dir);
  if (!access.ok || access.path != u.AbsDir) {
    logger::Error("Upload folder refused after a restart:", u.Dir);
    return FolderMoved(u);
  }
  // Resolved once and checked where it resolved: a swap after the check above leads nowhere. A
  // folder gone fails as a failed rename, never to be resolved again later unchecked.
  const std::string resolved = ResolveUploadDir(u);
  if (resolved.empty()) {
    logger::Error("Open upload folder error:", u.AbsDir, std::string(std::strerror(errno)));
    return model::Error(model::kCodeFailed, model::kMsgRenameTmpFile);
  }
  if (!ResolvedInShares(u, resolved)) return FolderMoved(u);
  *real = resolved;
  return {};
}

model::Error MoveFile(const std::string& from, const std::string& to,
                      service::system::FileSystem& files) {
  const fs::path target(to);
  HeldFolder dir;
  const std::string real = RealPath(target.parent_path());
  if (const int e = real.empty() ? ENOENT : HeldFolder::Open(real, &dir); e != 0)
    return Errno("open folder", e);
  return PlaceIn(from, dir, files, common::files::Replace::kYes, nullptr, target.filename());
}

model::Error StoreEmptyFile(model::FileUpload* u, const std::string& real_dir) {
  HeldFolder dir;
  if (model::Error err = HoldFolder(*u, real_dir, &dir)) return err;
  const auto area_lock = LockArea(model::FileArea(u->FileArea), u->AbsDir);
  Kind replaced = Kind::kNone;
  if (model::Error err = ChooseTarget(*u, dir, &replaced)) return err;
  // Never waits on a FIFO in the way (ENXIO without a reader); anything but a plain file opened
  // is ENXIO too.
  const auto create = [&dir](const std::string& name, int flags) {
    const int fd = ::openat(dir.fd(), name.c_str(),
                            flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kFileMode);
    if (fd < 0) return errno;
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return plain ? 0 : ENXIO;
  };
  if (u->Overwrite != "1") {
    const int e =
        TakeFreeName(u, [&](const std::string& to) { return create(to, O_CREAT | O_EXCL); });
    if (e != 0) logger::Error("Create empty file error:", std::string(std::strerror(e)));
    Reindex(*u, Kind::kNone);
    return {};
  }
  // A link or a FIFO in the way is replaced, not written through nor waited on.
  int e = create(u->Name, O_CREAT | O_TRUNC);
  if ((e == ELOOP || e == ENXIO) && ::unlinkat(dir.fd(), u->Name.c_str(), 0) == 0)
    e = create(u->Name, O_CREAT | O_TRUNC);
  if (e != 0) logger::Error("Create empty file error:", std::string(std::strerror(e)));
  Reindex(*u, replaced);
  return {};
}

model::Error PlaceUpload(model::FileUpload* u, service::system::FileSystem& files,
                         const std::string& real_dir) {
  const auto failed = [](const model::Error& err) {
    logger::Error("Rename tmp file error :", err);
    return model::Error(model::kCodeFailed, model::kMsgRenameTmpFile);
  };
  std::string tmp;
  if (model::Error err = utils::to_disk(u->TmpPath, &tmp)) return failed(err);
  HeldFolder dir;
  if (model::Error err = HoldFolder(*u, real_dir, &dir)) return err;
  // Across file systems the bytes are copied beside the target first: a copy of gigabytes must
  // not hold the area lock, which other commands (of other areas too) wait for.
  utils::PartJournal::Entry noted;
  std::optional<common::files::PartFile> staged;
  struct stat from {};
  struct stat into {};
  if (::stat(tmp.c_str(), &from) == 0 && ::fstat(dir.fd(), &into) == 0 &&
      from.st_dev != into.st_dev) {
    staged.emplace(utils::PartFileName(),
                   common::files::PartFileOptions{.dir = dir.fd(), .mode = kFileMode});
    if (model::Error err = CopyInto(files, tmp, dir, &*staged, &noted)) return failed(err);
  }
  // The file and its row go in together: two uploads of one name placed at once would otherwise
  // leave the row of the one whose file the other replaced (its md5 for the other's bytes).
  const auto area_lock = LockArea(model::FileArea(u->FileArea), u->AbsDir);
  Kind replaced = Kind::kNone;
  if (model::Error err = ChooseTarget(*u, dir, &replaced)) return err;
  const bool overwrite = u->Overwrite == "1";
  model::Error err;
  if (staged) {
    const int e = overwrite ? staged->Commit(u->Name, common::files::Replace::kYes)
                            : TakeFreeName(u, [&](const std::string& to) {
                                return staged->Commit(to, common::files::Replace::kNo);
                              });
    if (e == 0) {
      files.Unlink(tmp);
    } else {
      err = Errno("rename copy", e);
    }
  } else {
    err = overwrite ? PlaceIn(tmp, dir, files, common::files::Replace::kYes, nullptr, u->Name)
                    : PlaceIn(tmp, dir, files, common::files::Replace::kNo, u);
  }
  if (err) return failed(err);
  Reindex(*u, replaced);
  return {};
}

}  // namespace api::file

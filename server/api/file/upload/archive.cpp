#include "server/api/file/upload/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/part_file.h"
#include "server/api/file/copy_move.h"
#include "server/api/file/held_folder.h"
#include "server/api/file/upload/beneath.h"
#include "server/api/file/upload/upload_store.h"
#include "server/base/codes.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

using beneath::Fd;
using beneath::SysText;

constexpr size_t kCopyChunk = 1 << 20;
constexpr auto kFolderPause = std::chrono::milliseconds(100);
constexpr auto kFilePause = std::chrono::milliseconds(5);
// Free names tried for one entry whose names keep being taken while it is placed.
constexpr int64_t kNameTries = 1000;

enum class ArchiveKind { kTar, kZip };

const char* KindWord(ArchiveKind kind) { return kind == ArchiveKind::kTar ? "tar" : "zip"; }

model::Error Failed(std::string text) { return model::Error(model::kCodeFailed, std::move(text)); }
model::Error DiskFull() { return model::Error(model::kCodeDiskFull, model::kMsgDiskFull); }
model::Error Stopped() { return Failed("the server is stopping"); }

// The entry's name split at "/" and "\" and cleaned lexically. False when it climbs above the
// target folder or holds a name no file may have (control bytes, invalid UTF-8, too long) or
// only the server gives (its part files').
bool CleanEntryName(std::string_view name, std::vector<std::string>* parts) {
  parts->clear();
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
      continue;
    }
    if (!beneath::ValidName(part) || utils::IsPartFileName(part)) return false;
    parts->emplace_back(part);
  }
  return true;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count, char sep) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The archive reader converts entry names through the thread's locale; under the "C" locale it
// loses every name that is not ASCII, so the unpacking runs under UTF-8.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (loc_) old_ = uselocale(loc_);
  }
  ~ScopedUtf8Locale() {
    if (!loc_) return;
    uselocale(old_);
    freelocale(loc_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t loc_;
  locale_t old_ = static_cast<locale_t>(0);
};

class Unpacker {
 public:
  Unpacker(ArchiveKind kind, const model::FileUpload& upload, const UnpackOptions& options)
      : kind_(kind),
        upload_(upload),
        disk_space_(options.disk_space),
        stop_(options.stop != nullptr ? *options.stop : utils::ServerStop()),
        real_dir_(options.real_dir) {}

  model::Error Run() {
    if (model::Error err = utils::to_disk(upload_.AbsDir, &disk_dir_)) return err;
    std::string disk_tmp;
    if (model::Error err = utils::to_disk(upload_.TmpPath, &disk_tmp)) return err;
    // The target folder itself was approved by the path access rule where it then resolved to;
    // a link put on the way since is not followed, nor one below it.
    if (real_dir_.empty()) real_dir_ = ResolveUploadDir(upload_);
    root_ = Fd(real_dir_.empty() ? -1 : OpenNoLinks(AT_FDCWD, real_dir_, O_PATH | O_DIRECTORY));
    if (!root_.ok())
      return Failed(SysText("open target folder", real_dir_.empty() ? ENOENT : errno));

    ScopedUtf8Locale utf8;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return Failed("out of memory");
    if (kind_ == ArchiveKind::kTar) {
      archive_read_support_format_tar(a.get());
    } else {
      // The central directory names the entries, as zip readers expect.
      archive_read_support_format_zip_seekable(a.get());
    }
    if (archive_read_open_filename(a.get(), disk_tmp.c_str(), 64 * 1024) != ARCHIVE_OK) {
      return Failed(ArchiveText(a.get()));
    }
    buf_.reset(new char[kCopyChunk]);
    for (;;) {
      if (stop_.stopping()) return Stopped();
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) return {};
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        model::Error err = Failed(ArchiveText(a.get()));
        if (kind_ == ArchiveKind::kTar) logger::Error("Decompress upload tar error:", err);
        return err;
      }
      if (model::Error err = Entry(a.get(), entry)) return err;
    }
  }

 private:
  static std::string ArchiveText(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "archive read failed";
  }

  // False when the name could not be read in any form.
  static bool EntryName(archive_entry* entry, std::string* name) {
    const char* text = archive_entry_pathname_utf8(entry);
    if (!text) text = archive_entry_pathname(entry);
    if (!text) return false;
    *name = text;
    return true;
  }

  model::Error Entry(archive* a, archive_entry* entry) {
    std::string name;
    std::vector<std::string> parts;
    const bool clean = EntryName(entry, &name) && CleanEntryName(name, &parts);
    const std::string target =
        model::PathJoin({upload_.AbsDir, JoinParts(parts, parts.size(), '\\')});
    if (!clean) {
      logger::Debug("Decompress upload item: %q", upload_.AbsDir + name);
      return Failed("Invalid archive item");
    }
    logger::Debug("Decompress upload item:", target);

    if (archive_entry_filetype(entry) == AE_IFDIR) {
      // A failure shows at the files.
      (void)Fd(OpenMakingFolders(root_.get(), JoinParts(parts, parts.size(), '/'), O_PATH));
      (void)stop_.Pause(kFolderPause);  // a stop shows before the next entry
      return {};
    }
    // Every other kind (links, devices, fifos) is stored as a regular file of its content.
    if (parts.empty()) return Failed("Invalid archive item");
    const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (!KeepsRoom(static_cast<uint64_t>(std::max<int64_t>(declared, 0)))) {
      model::Error err = DiskFull();
      logger::Error(std::string("Create ") + KindWord(kind_) + " item error:", err);
      return err;
    }
    model::Error err = File(a, parts);
    if (err) return err;
    (void)stop_.Pause(kFilePause);
    return {};
  }

  // The uploads' free-space reserve still holds after `bytes` more; a failed query passes, as
  // it does for uploads.
  bool KeepsRoom(uint64_t bytes) const {
    uint64_t total = 0, avail = 0;
    model::Error err;
    if (disk_space_) {
      err = disk_space_(disk_dir_, &total, &avail);
    } else {
      uint64_t free = 0;
      err = utils::GetDiskSpace(disk_dir_, &total, &avail, &free);
    }
    return err || KeepsReserve(total, avail, bytes);
  }

  model::Error File(archive* a, const std::vector<std::string>& parts) {
    const char* word = KindWord(kind_);
    // Parents are not made here: an archive lists a folder before the files in it.
    Fd parent = parts.size() == 1
                    ? Fd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0))
                    : Fd(OpenNoLinks(root_.get(), JoinParts(parts, parts.size() - 1, '/'),
                                     O_PATH | O_DIRECTORY));
    if (!parent.ok()) return CreateError(SysText("open item folder", errno));
    const bool overwrite = upload_.Overwrite == "1";
    std::string file_name = parts.back();
    struct stat st;
    if (!overwrite && ::fstatat(parent.get(), file_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      file_name = model::GenUniquePath(ItemFolder(parts), file_name).name;
    }

    // The first block is read before the file is made, so an unreadable entry leaves nothing.
    ssize_t n = archive_read_data(a, buf_.get(), kCopyChunk);
    if (n < 0) {
      model::Error err = Failed(ArchiveText(a));
      logger::Error(kind_ == ArchiveKind::kZip ? "Open zip item error:" : "Copy tar item error:",
                    err);
      return err;
    }
    // The content goes to a hidden part name beside the target and takes the target's name only
    // once whole: a failed entry, or a server killed mid-entry, never leaves a short file under a
    // real name, and a replaced file stays as it was until then.
    common::files::PartFile part(PartPathBeside(file_name), {.dir = parent.get()});
    if (part.Create() != 0) return CreateError(SysText("create", errno));
    // The part goes with `part` when the entry ends short: a stop, the reserve, a failure.
    model::Error copy_error;
    while (n > 0) {
      if (stop_.stopping()) {
        copy_error = Stopped();
        break;
      }
      // Declared sizes may lie, and other writers share the disk: each block is checked too.
      if (!KeepsRoom(static_cast<uint64_t>(n))) {
        copy_error = DiskFull();
        break;
      }
      if (!part.Write(buf_.get(), static_cast<size_t>(n))) {
        copy_error = WriteError("write", errno);
        break;
      }
      n = archive_read_data(a, buf_.get(), kCopyChunk);
      if (n < 0) copy_error = Failed(ArchiveText(a));
    }
    if (!copy_error && part.Close() != 0) copy_error = WriteError("close", errno);
    if (copy_error) {
      logger::Error(std::string("Copy ") + word + " item error:", copy_error);
      return copy_error;
    }
    model::Error err =
        overwrite ? PlaceOver(parent.get(), &part, file_name) : PlaceFree(&part, file_name, parts);
    if (err) return CreateError(err.msg());
    return {};
  }

  // A full disk answers as the reserve does.
  static model::Error WriteError(const char* op, int err) {
    return err == ENOSPC || err == EDQUOT ? DiskFull() : Failed(SysText(op, err));
  }

  model::Error CreateError(std::string text) const {
    model::Error err = Failed(std::move(text));
    logger::Error(std::string("Create ") + KindWord(kind_) + " item error:", err);
    return err;
  }

  // The folder (virtual) holding the entry.
  std::string ItemFolder(const std::vector<std::string>& parts) const {
    return model::PathJoin({upload_.AbsDir, JoinParts(parts, parts.size() - 1, '\\')});
  }

  // Replaces the name itself, never what a link or a hard link there leads to. An empty folder in
  // the way goes; a folder with content stays and fails the entry.
  static model::Error PlaceOver(int dir, common::files::PartFile* part, const std::string& name) {
    int e = part->Commit(name, common::files::Replace::kYes);
    if (e == 0) return {};
    if (e != EISDIR) return Failed(SysText("rename", e));
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return Failed(SysText("create", EISDIR));
    e = part->Commit(name, common::files::Replace::kYes);
    return e == 0 ? model::Error() : Failed(SysText("rename", e));
  }

  // Takes `name` only while it is free; a name taken meanwhile moves the entry to the next free
  // one beside it.
  model::Error PlaceFree(common::files::PartFile* part, std::string name,
                         const std::vector<std::string>& parts) const {
    const std::string folder = ItemFolder(parts);
    const std::string& entry_name = parts.back();
    const size_t dot = entry_name.rfind('.');
    const std::string base = entry_name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : entry_name.substr(dot);
    for (int64_t next = 1; next <= kNameTries; ++next) {
      const int e = part->Commit(name, common::files::Replace::kNo);
      if (e == 0) return {};
      if (e != EEXIST) return Failed(SysText("rename", e));
      name = model::UniquePath(folder, base, ext, next).name;
    }
    return Failed(SysText("rename", EEXIST));
  }

  ArchiveKind kind_;
  const model::FileUpload& upload_;
  const DiskSpaceQuery& disk_space_;
  const utils::StopSignal& stop_;
  std::string disk_dir_;
  Fd root_;
  std::string real_dir_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace

model::Error DecompressTarFile(const model::FileUpload& upload, const UnpackOptions& options) {
  return Unpacker(ArchiveKind::kTar, upload, options).Run();
}

model::Error DecompressZipFile(const model::FileUpload& upload, const UnpackOptions& options) {
  return Unpacker(ArchiveKind::kZip, upload, options).Run();
}

}  // namespace api::file

// Copy and move jobs: the handlers, the preparation, the walk and the file copy.
#include "server/api/file/copy_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/files/files.h"
#include "common/files/part_file.h"
#include "server/api/file/area_lock.h"
#include "server/api/file/disk_names.h"
#include "server/api/file/held_folder.h"
#include "server/api/file/manage.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/api/file/safebox/safebox_stream.h"
#include "server/api/file/thumbnail.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/file_type.h"
#include "server/model/task_id.h"
#include "server/service/system/file_copy.h"
#include "server/utils/part_journal.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

namespace fs = std::filesystem;
using service::task::ChildrenTask;
using service::task::FailedChildrenTask;
using service::task::kStateCancelled;
using service::task::kStateCreated;
using service::task::kStateDone;
using service::task::kStateFailed;
using service::task::kStateRunning;

constexpr auto kEntryPause = std::chrono::milliseconds(20);
constexpr auto kFolderPause = std::chrono::milliseconds(50);
// A cipher run goes on this long after it first sees the cancel.
constexpr auto kCipherCancelDelay = std::chrono::seconds(100);

int64_t Now() { return service::task::UnixNow(); }

// Set while the process ends: cipher runs then stop at once instead of after their delay.
std::atomic<bool> g_exiting{false};

model::Error Failed(const std::string& text) { return model::Error(model::kCodeFailed, text); }
// A full disk is reported as such, as the start's space check does.
model::Error SysFailed(int err) {
  return model::Error(err == ENOSPC || err == EDQUOT ? model::kCodeDiskFull : model::kCodeFailed,
                      std::strerror(err));
}

const utils::StopSignal& StopOf(const FileTask& task) {
  return task.Stop != nullptr ? *task.Stop : utils::ServerStop();
}

// Cancelled, or the server is stopping: no further entry starts, a copy under way stops at its
// next piece and never takes its target's name, and no source of a move goes.
bool Halted(const FileTask& task) { return task.Cancelled() || StopOf(task).stopping(); }

std::string Disk(const std::string& path) {
  std::string disk;
  if (!utils::to_disk(path, &disk).ok()) return "";
  return disk;
}

std::string Wire(const std::string& disk) {
  std::string wire;
  if (!utils::to_virtual(disk, &wire).ok()) return "";
  return wire;
}

// Folder (without the separator) and last element of a "\" path.
std::string LastElement(const std::string& path) {
  const std::string clean = model::CleanPath(path);
  const auto pos = clean.find_last_of('\\');
  return pos == std::string::npos ? clean : clean.substr(pos + 1);
}
std::string ParentOf(const std::string& path) {
  const std::string clean = model::CleanPath(path);
  const auto pos = clean.find_last_of('\\');
  return pos == std::string::npos ? "" : clean.substr(0, pos == 0 ? 1 : pos);
}

// Creates the folder with its missing parents (0750); links on the way are refused.
int MakeDirs(const std::string& disk) {
  if (const int err = common::files::MakeDirs(disk); err > 0) return err;
  struct stat st {};
  if (lstat(disk.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int OpenSource(const std::string& disk, int* err) {
  const int fd = common::files::OpenRegularRead(disk);
  if (fd < 0) *err = errno;
  return fd;
}

service::system::FileSystem& JobFiles(const FileTask& task) {
  return task.Files != nullptr ? *task.Files : service::system::DefaultFileSystem();
}

// The copy loop's failure as the jobs report it; a failed flush is not logged.
model::Error CopyFailed(const service::system::CopyResult& r) {
  const std::string text = std::strerror(r.err);
  if (r.op == service::system::CopyResult::kRead) logger::Warn("Read file error: ", text);
  if (r.op == service::system::CopyResult::kCopy || r.op == service::system::CopyResult::kWrite) {
    logger::Warn("Write file error: ", text);
  }
  return SysFailed(r.err);
}

using common::files::PartFile;

common::files::Replace ReplaceUnless(bool exclusive) {
  return exclusive ? common::files::Replace::kNo : common::files::Replace::kYes;
}

// The part file of one copy, named in its target's folder through a descriptor of that folder:
// wherever the folder is renamed or moved meanwhile, a part given up is removed from there, and
// a part whose folder has left the target's place never takes the target's name.
class StagedPart {
 public:
  StagedPart() = default;
  ~StagedPart() {
    part_.reset();
    if (dir_ >= 0) close(dir_);
  }
  StagedPart(const StagedPart&) = delete;
  StagedPart& operator=(const StagedPart&) = delete;

  // Stages the file `name` in the job's held folder; 0 or the errno.
  int Open(const HeldFolder& folder, const std::string& name) {
    held_ = &folder;
    folder_ = folder.path();
    name_ = name;
    dir_ = fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0) return errno;
    part_.emplace(utils::PartFileName(), common::files::PartFileOptions{.dir = dir_, .mode = 0640});
    return 0;
  }
  // Stages dst (a disk path in the server's own tree) in its folder opened by path; 0 or the
  // errno.
  int Open(const std::string& dst) {
    const fs::path p(dst);
    folder_ = p.parent_path().string();
    name_ = p.filename().string();
    dir_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return errno;
    part_.emplace(utils::PartFileName(), common::files::PartFileOptions{.dir = dir_, .mode = 0640});
    return 0;
  }
  PartFile& part() { return *part_; }
  // The part's path through the opened folder itself, wherever that folder went: what is made
  // there is made exactly where the journal says it is.
  std::string held_path() const {
    return "/proc/self/fd/" + std::to_string(dir_) + "/" + part_->name();
  }
  // The part's disk path, for messages.
  std::string path() const { return folder_ + "/" + part_->name(); }
  // The folder is still the one at the target's place.
  bool InPlace() const {
    if (held_ != nullptr) return held_->InPlace();
    struct stat opened {};
    struct stat now {};
    return fstat(dir_, &opened) == 0 && stat(folder_.c_str(), &now) == 0 &&
           opened.st_dev == now.st_dev && opened.st_ino == now.st_ino;
  }
  int Commit(bool exclusive) { return part_->Commit(name_, ReplaceUnless(exclusive)); }
  // Takes `name` in the same folder instead, only while it is free.
  int CommitAs(const std::string& name) { return part_->Commit(name, common::files::Replace::kNo); }
  // Notes the part on the journal of plain copies before it is made (after Open), and then what
  // was made (Made, with the descriptor that made it): a kill then leaves nothing the next start
  // does not remove, and the start removes nothing else that comes to have its name.
  // `flushed`: the entry goes to disk at once (a part of plain text out of a safebox).
  model::Error Note(bool flushed) {
    return PlainPartJournal().Add(dir_, part_->name(), &noted_, flushed);
  }
  model::Error Made(int fd) { return noted_.Made(fd); }
  // Makes the part as a file through `files`, noted before it takes its name where the disk
  // allows (utils::MakePart): the descriptor, or -1 with errno set.
  int MakeFile(service::system::FileSystem& files, mode_t mode) {
    return utils::MakePart(dir_, part_->name(), mode, &noted_,
                           [&files](int at, const char* name, int flags, mode_t m) {
                             return files.CreateAt(at, name, flags, m);
                           });
  }

 private:
  const HeldFolder* held_ = nullptr;
  int dir_ = -1;
  std::string folder_, name_;
  utils::PartJournal::Entry noted_;  // struck off after the part is gone or renamed
  std::optional<PartFile> part_;
};

// An entry a job acts on: its name in a held folder, and its path as the client names it ("\"
// form) for rows, thumbnails and messages.
struct Place {
  const HeldFolder* dir = nullptr;
  std::string name, wire;
  std::string disk() const { return dir->PathOf(name); }
  // A path the calls that take one (the cipher streams) open through the held folder.
  std::string held() const { return "/proc/self/fd/" + std::to_string(dir->fd()) + "/" + name; }
};

// Copies the open regular file `in` (named `src` in messages) into `staged`, in pieces of at most
// 10 MiB through the system tasks' file seam, synced once whole. With a task each piece counts
// and a cancel stops the copy before the next one (*whole false). Closes `in`.
model::Error CopyInto(service::system::FileSystem& files, int in, const std::string& src,
                      StagedPart& staged, FileTask* task, bool* whole) {
  *whole = false;
  const int out = staged.MakeFile(files, 0640);
  if (out < 0) {
    const int err = errno;
    logger::Debug("OPEN dstPath error", std::strerror(err));
    close(in);
    return SysFailed(err);
  }
  staged.part().Claim();
  service::system::CopyWatch watch;
  if (task != nullptr) {
    watch.stop = [task] { return Halted(*task); };
    watch.moved = [task](uint64_t n) {
      task->Length += static_cast<int64_t>(n);
      taskSpeed(*task, Now());
    };
  }
  const service::system::CopyResult copied =
      service::system::CopyContents(files, in, src, out, staged.path(), kCopyBufferSize, watch);
  files.CloseFile(out);
  close(in);
  if (copied.err != 0) return CopyFailed(copied);
  *whole = !copied.stopped;
  return {};
}

// One file (disk paths in the server's own tree) copied beside dst and renamed over it once
// whole; `make_parent` creates dst's folder first.
model::Error CopyPath(service::system::FileSystem& files, const std::string& src,
                      const std::string& dst, bool make_parent) {
  if (make_parent) {
    if (const int e = MakeDirs(fs::path(dst).parent_path()); e != 0) {
      logger::Debug("Create dstDir error", std::strerror(e));
    }
  }
  StagedPart staged;
  if (const int e = staged.Open(dst); e != 0) {
    logger::Debug("OPEN dstPath error", std::strerror(e));
    return SysFailed(e);
  }
  if (model::Error err = staged.Note(false); err) return Failed(err.msg());
  int err = 0;
  const int in = OpenSource(src, &err);
  if (in < 0) return SysFailed(err);
  bool whole = false;
  if (model::Error e = CopyInto(files, in, src, staged, nullptr, &whole); e) return e;
  if (const int e = staged.Commit(false); e != 0) {
    logger::Debug("Rename dstPath error", std::strerror(e));
    return SysFailed(e);
  }
  return {};
}

// The delayed cancel of a cipher run: armed by the first report that sees the task cancelled.
class CipherCancel {
 public:
  explicit CipherCancel(FileTask& task) : task_(task) {}
  void Check() {
    // The server's stop ends the run at once: the process is about to end.
    if (StopOf(task_).stopping()) flag_.store(true);
    if (!task_.Cancelled()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!armed_) {
      armed_ = true;
      deadline_ = now + kCipherCancelDelay;
    }
    if (now >= deadline_ || g_exiting.load()) flag_.store(true);
  }
  const std::atomic<bool>* flag() const { return &flag_; }
  bool fired() const { return flag_.load(); }

 private:
  FileTask& task_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> flag_{false};
};

// Decrypts with one device's key and encrypts with another's, block by block, into the part.
model::Error Reencrypt(const Transfer& how, const std::string& src, StagedPart& staged,
                       FileTask& task, CipherCancel& cancel) {
  int err = 0;
  const int in = OpenSource(src, &err);
  if (in < 0) return model::Error(model::kCodeDecrypt, std::strerror(err));
  PartFile& part = staged.part();
  if (const int e = part.Create(); e != 0) {
    close(in);
    return model::Error(model::kCodeEncrypt, std::strerror(e));
  }
  if (model::Error made = staged.Made(part.fd()); made) {
    close(in);
    return model::Error(model::kCodeEncrypt, made.msg());
  }
  struct stat st {};
  fstat(in, &st);
  const int64_t size = st.st_size;
  const int64_t base = task.Length.load();
  crypto::BlockBuffers buffers;  // stored(): the block read, then each piece encrypted
  const std::span<uint8_t> room(buffers.stored(), crypto::BlockBuffers::kRoom);
  model::Error result;
  for (int64_t done = 0; done < size && !cancel.fired();) {
    const int64_t left = size - done;
    const bool last = left <= kSafeboxLastBlock;
    const size_t want = static_cast<size_t>(last ? left : kSafeboxBlock);
    const ssize_t n = pread(in, buffers.stored(), want, done);
    if (n != static_cast<ssize_t>(want)) {
      result = model::Error(model::kCodeDecrypt, n < 0 ? std::strerror(errno) : "short read");
      break;
    }
    size_t plain_size = 0;
    if (model::Error e =
            crypto::DecryptTo(how.from_uuid, {buffers.stored(), want}, last,
                              {buffers.plain(), crypto::BlockBuffers::kRoom}, &plain_size);
        e) {
      result = model::Error(model::kCodeDecrypt, e.msg());
      break;
    }
    // A last block of 1 MiB + 16 stored bytes holds up to 1 MiB + 15 plain ones, more than one
    // encryption takes: its first 1 MiB then goes unpadded, as every piece but the last.
    for (size_t at = 0; at < plain_size && result.ok();) {
      const size_t piece = std::min(plain_size - at, crypto::kMaxPlainBlock);
      const bool piece_last = last && at + piece == plain_size;
      size_t made = 0;
      if (model::Error e = crypto::EncryptTo(how.to_uuid, {buffers.plain() + at, piece}, piece_last,
                                             room, &made);
          e) {
        result = model::Error(model::kCodeEncrypt, e.msg());
      } else if (!part.Write(buffers.stored(), made)) {
        result = model::Error(model::kCodeEncrypt, std::strerror(errno));
      }
      at += piece;
    }
    if (!result.ok()) break;
    done += n;
    task.Length = base + done;
    taskSpeed(task, Now());
    cancel.Check();
  }
  part.Close();
  close(in);
  return result;
}

// The cipher branch of a copy into `staged`; *whole once it ran to the end (a run stopped by the
// cancel leaves a part that looks whole but is not).
model::Error CipherStage(const Transfer& how, const std::string& src, StagedPart& staged,
                         FileTask& task, bool* whole) {
  *whole = false;
  CipherCancel cancel(task);
  const int64_t base = task.Length.load();
  const auto progress = [&](int64_t done, int64_t) {
    cancel.Check();
    task.Length = base + done;
    taskSpeed(task, Now());
  };
  PartFile& part = staged.part();
  model::Error err;
  if (how.kind == Transfer::Kind::kReencrypt) {
    err = Reencrypt(how, src, staged, task, cancel);
    if (err) {
      logger::Error(
          err.code() == model::kCodeEncrypt ? "Encrypt file error:" : "Decrypt file error:", err);
    }
  } else {
    const bool encrypt = how.kind == Transfer::Kind::kEncrypt;
    part.Claim();  // the cipher stream makes it
    const auto made = [&staged](int fd) { return staged.Made(fd); };
    err =
        encrypt
            ? EncryptNewFile(cancel.flag(), how.to_uuid, src, staged.held_path(), progress, made)
            : DecryptNewFile(cancel.flag(), how.from_uuid, src, staged.held_path(), progress, made);
    if (err) {
      logger::Error(encrypt ? "Encrypt file error:" : "Decrypt file error:", err);
      err = model::Error(encrypt ? model::kCodeEncrypt : model::kCodeDecrypt, err.msg());
    }
  }
  if (err) return err;
  if (cancel.fired()) return {};
  // Written through the cipher's own handle, so flushed by name before it takes the target's.
  if (const int e = part.Sync(); e != 0) return SysFailed(e);
  *whole = true;
  return {};
}

// Copies src into a part beside dst, counted in the task's len and count; *whole when it ran to
// the end, so that the part may take dst's name.
model::Error StageCopy(const Transfer& how, const Place& src, const Place& dst, FileTask& task,
                       StagedPart* staged, bool* whole) {
  *whole = false;
  const auto failed = [&how](const std::string& text) {
    if (how.kind == Transfer::Kind::kPlain) return Failed(text);
    return model::Error(
        how.kind == Transfer::Kind::kDecrypt ? model::kCodeDecrypt : model::kCodeEncrypt, text);
  };
  if (const int e = staged->Open(*dst.dir, dst.name); e != 0) {
    logger::Debug("OPEN dstPath error", std::strerror(e));
    return how.kind == Transfer::Kind::kPlain ? SysFailed(e) : failed(std::strerror(e));
  }
  // Every part is noted: what a kill leaves is removed at the next start, by the journal alone.
  if (model::Error err = staged->Note(how.kind == Transfer::Kind::kDecrypt); err) {
    logger::Error("Copy cannot note its part file:", err);
    return failed(err.msg());
  }
  model::Error err;
  if (how.kind == Transfer::Kind::kPlain) {
    struct stat st {};
    const int in = src.dir->OpenRead(src.name, &st);
    if (in < 0) {
      const int e = errno;
      logger::Debug("OPEN srcPath error", std::strerror(e));
      return SysFailed(e);
    }
    err = CopyInto(JobFiles(task), in, src.disk(), *staged, &task, whole);
  } else {
    err = CipherStage(how, src.held(), *staged, task, whole);
  }
  if (err) return err;
  ++task.Count;
  return {};
}

}  // namespace

Transfer ChooseTransfer(model::FileArea from_area, const std::string& from_uuid,
                        model::FileArea to_area, const std::string& to_uuid) {
  const bool from_safe = from_area == model::kAreaSafebox;
  const bool to_safe = to_area == model::kAreaSafebox;
  Transfer t;
  t.from_uuid = from_uuid;
  t.to_uuid = to_uuid;
  if (to_safe && !from_safe) t.kind = Transfer::Kind::kEncrypt;
  if (from_safe && !to_safe) t.kind = Transfer::Kind::kDecrypt;
  if (from_safe && to_safe && from_uuid != to_uuid) t.kind = Transfer::Kind::kReencrypt;
  return t;
}

bool IsPartName(std::string_view name) { return utils::IsPartFileName(name); }

std::string PartPathBeside(const std::string& final_disk) {
  return (fs::path(final_disk).parent_path() / utils::PartFileName()).string();
}

void taskSpeed(FileTask& task, int64_t now) {
  const int64_t elapsed = now - task.StartAt.load();
  if (elapsed >= 2) task.Speed = task.Length.load() / elapsed;
}

model::Error copyFile(const Transfer& how, const std::string& src, const std::string& dst,
                      bool exclusive, FileTask& task) {
  const std::string src_disk = Disk(src), dst_disk = Disk(dst);
  if (src_disk.empty() || dst_disk.empty()) return Failed("invalid path");
  // Each folder as the disk resolves it now, then held.
  HeldFolder from, to;
  for (const auto& [disk, held] : {std::pair{&src_disk, &from}, std::pair{&dst_disk, &to}}) {
    char real[PATH_MAX];
    if (realpath(fs::path(*disk).parent_path().c_str(), real) == nullptr) return SysFailed(errno);
    if (const int e = HeldFolder::Open(real, held); e != 0) return SysFailed(e);
  }
  StagedPart staged;
  bool whole = false;
  const Place source{&from, fs::path(src_disk).filename(), src};
  const Place target{&to, fs::path(dst_disk).filename(), dst};
  if (model::Error err = StageCopy(how, source, target, task, &staged, &whole); err) return err;
  if (!whole) return {};
  if (const int e = staged.Commit(exclusive); e != 0) {
    logger::Debug("Rename dstPath error", std::strerror(e));
    return SysFailed(e);
  }
  return {};
}

model::Error copyThumbFile(const FileTask& task, const std::string& src, const std::string& dst,
                           bool move) {
  const std::string from = ThumbMirror(GenThumbnailPath(src, ""));
  const std::string to = ThumbMirror(GenThumbnailPath(dst, ""));
  const std::string from_disk = Disk(from), to_disk = Disk(to);
  if (from_disk.empty() || to_disk.empty()) return Failed("invalid path");
  if (!ThumbReachable(from) || !ThumbReachable(to)) return Failed("thumbnail path crosses a link");
  if (model::Error err = CopyPath(JobFiles(task), from_disk, to_disk, true); err) {
    return err;
  }
  if (move) {
    logger::Debug("remove thumb file ", from);
    if (unlink(from_disk.c_str()) != 0) {
      logger::Error("Delete exist m file error:", std::strerror(errno));
    }
  }
  return {};
}

namespace {

// a is b or lies below it (disk paths without a trailing separator).
bool Within(const std::string& a, const std::string& b) {
  return a.size() >= b.size() && a.compare(0, b.size(), b) == 0 &&
         (a.size() == b.size() || a[b.size()] == '/' || b == "/");
}

// The destination (resolved) is the folder (resolved) itself or lies below it.
bool IntoItself(const std::string& folder_real, const std::string& dest_real) {
  return folder_real.empty() || dest_real.empty() || Within(dest_real, folder_real);
}

}  // namespace

bool IsIntoItself(const std::string& folder, const std::string& dest_dir) {
  DiskNames names;
  DiskPath a, b;
  const std::string from = Disk(folder), to = Disk(dest_dir);
  // Unreadable or undecidable forms are never written into.
  if (from.empty() || to.empty() || names.Resolve(from + "/", "", &a) ||
      names.Resolve(to + "/", "", &b))
    return true;
  return IntoItself(a.real, b.real);
}

namespace {

// A moved source whose removal failed: the last pass of a move tries it again, then the folders
// it kept up to the entry's own (root; the path itself for a file entry). Real disk paths, each
// opened again with no link followed.
struct Leftover {
  std::string path, root;
};

// A copy built beside its target under a part name, swapped in once whole: the thumbnails of its
// files wait for the swap.
struct Staging {
  std::string staged, placed;  // absolute paths of the tree being built and of its place
  std::vector<std::pair<std::string, std::string>> thumbs;  // source file, placed file
};

// What the job knows of one entry while it works on it.
struct JobEntry {
  const ChildrenTask& checked;
  model::ExpandedPath src;
  Transfer how;
  bool move = false;
  bool own_target = false;         // the target is the source itself: copied under a free name
  Place source;                    // in its folder, held since the job's start
  const HeldFolder* to = nullptr;  // the destination folder, held since the job's start
  std::vector<Leftover>* leftovers = nullptr;
  Staging* staging = nullptr;  // the entry is built under a part name
};

// What a moved source was before its copy began. Its removal must take that file and no other:
// a client may have put a new file under its name (an upload that replaces it) meanwhile.
struct SourceMark {
  bool ok = false;
  struct stat st {};
};

SourceMark MarkAt(const Place& p) {
  SourceMark m;
  m.ok = p.dir->Stat(p.name, &m.st) == 0;
  return m;
}

bool SameFile(const SourceMark& a, const SourceMark& b) {
  const auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.ok && b.ok && SameItem(a.st, b.st) && a.st.st_size == b.st.st_size &&
         same_time(a.st.st_mtim, b.st.st_mtim) && same_time(a.st.st_ctim, b.st.st_ctim);
}

void NoteLeftover(const JobEntry& e, const Place& p) {
  if (e.leftovers != nullptr) e.leftovers->push_back({p.disk(), e.source.disk()});
}

bool KeepsThumbs(const JobEntry& e, const FileTask& task) {
  return e.src.area != model::kAreaSafebox && task.ToArea != model::kAreaSafebox;
}

// The rows of what a target replaced describe other bytes: they go, with the thumbnail of a
// replaced file.
void DropReplacedRows(const FileTask& task, const std::string& target, bool folder) {
  (void)DeleteFileToDB(model::RelativePath(conf::BackupRoot(), task.ToArea, target), folder);
}

// Whether two files (paths any open takes) hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const int fa = common::files::OpenRegularRead(a, &sa);
  const int fb = common::files::OpenRegularRead(b, &sb);
  bool same = fa >= 0 && fb >= 0 && sa.st_size == sb.st_size;
  constexpr size_t kPiece = 1 << 16;
  std::vector<char> x(same ? kPiece : 0), y(same ? kPiece : 0);
  for (off_t at = 0; same;) {
    const ssize_t n = pread(fa, x.data(), kPiece, at);
    if (n <= 0) {
      same = n == 0;
      break;
    }
    same = pread(fb, y.data(), static_cast<size_t>(n), at) == n &&
           std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) == 0;
    at += n;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

model::Error FileNotFound() { return model::Error(model::kCodeNotFound, model::kMsgFileNotFound); }

// A folder the job holds no longer stands where it was opened: it is never followed there, and
// the job stops, naming it.
model::Error FolderMoved(const HeldFolder& dir) {
  const std::string wire = Wire(dir.path());
  return model::Error(model::kCodeFailed,
                      std::string(kMsgFolderMoved) + ": " + (wire.empty() ? dir.path() : wire));
}

bool IsFolderMoved(const model::Error& err) {
  return err.code() == model::kCodeFailed && err.msg().starts_with(kMsgFolderMoved);
}

// Gives an item the first free numbered form of `name` ("a_1.txt", "a_2.txt", ...) through
// `rename`, which answers EEXIST for a name taken: what came under a name meanwhile is kept, as
// "keep both" keeps it. 0 (*placed: the name taken) or the errno.
int RenameToFreeName(const std::string& name, std::string* placed,
                     const std::function<int(const std::string&)>& rename) {
  constexpr int kMaxNumber = 10000;
  int err = EEXIST;
  for (int n = 1; err == EEXIST && n <= kMaxNumber; ++n) {
    *placed = model::NumberedName(name, n);
    err = rename(*placed);
  }
  return err;
}

// An entry moved out of the way into a fresh part folder beside it (walks pass such a folder by),
// until it goes for good or comes back. The folder is on the part journal: after a crash the next
// start puts the entry back under its name, or beside it under a free one. One that cannot come
// back stays there, logged: it is never removed but by Drop.
class SetAside {
 public:
  SetAside() = default;
  ~SetAside() {
    if (!holds()) return;
    logger::Error("Replaced item left set aside till the next start:", aside_.PathOf(name_));
    noted_->Keep();
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  // Sets aside `name` in `dir` when it is `seen` (nullptr: whatever stands there); 0 (also when
  // nothing is there: nothing is held) or the errno, EEXIST when another item took the name.
  int Take(const HeldFolder& dir, const std::string& name, const struct stat* seen) {
    struct stat st {};
    if (dir.Stat(name, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (seen != nullptr && !SameItem(st, *seen)) return EEXIST;
    folder_ = utils::PartFileName();
    noted_.emplace();
    if (model::Error err = PlainPartJournal().AddAside(dir.fd(), folder_, name, &*noted_); err) {
      logger::Error("Replace cannot note its set-aside folder:", err.msg());
      noted_.reset();
      return EIO;
    }
    if (const int err = dir.MakeChild(folder_, &aside_); err != 0) {
      noted_.reset();
      return err;
    }
    parent_ = &dir;
    if (model::Error err = noted_->Made(aside_.fd()); err) {
      logger::Error("Replace cannot note its set-aside folder:", err.msg());
      Release();
      return EIO;
    }
    if (renameat(dir.fd(), name.c_str(), aside_.fd(), name.c_str()) != 0) {
      const int err = errno;
      Release();
      return err;
    }
    name_ = name;
    // Whoever can write in the folder may swap the name between the look and the rename.
    struct stat moved {};
    if (aside_.Stat(name, &moved) != 0 || !SameItem(moved, st)) {
      if (PutBack(name) != 0)
        logger::Error("Item set aside by mistake stays:", aside_.PathOf(name));
      return EEXIST;
    }
    return 0;
  }
  bool holds() const { return !name_.empty(); }
  // Puts it back under `name` in its folder when that name is free; 0 or the errno.
  int PutBack(const std::string& name) {
    const int err = common::files::Rename(aside_.Through(name_), parent_->Through(name),
                                          common::files::Replace::kNo);
    if (err != 0) return err;
    name_.clear();
    Release();
    return 0;
  }
  void Drop() {
    if (!holds()) return;
    (void)aside_.RemoveTree(name_);  // links go themselves, never what they point to
    name_.clear();
    Release();
  }

 private:
  void Release() {
    (void)unlinkat(parent_->fd(), folder_.c_str(), AT_REMOVEDIR);  // only while empty
    aside_ = {};
    noted_.reset();
  }

  const HeldFolder* parent_ = nullptr;
  HeldFolder aside_;
  std::string folder_, name_;
  std::optional<utils::PartJournal::Entry> noted_;  // struck off once the folder went
};

// One file of an entry: copied into a part beside the target without any lock, then placed under
// the locks of the areas it changes, so that no rename, delete or upload there comes between the
// disk and the index: the part takes the target's name (the rows of a file it replaces go) and,
// for a move, the row follows, the source goes and the thumbnail moves. A move whose source is no
// longer the file copied (renamed, deleted or replaced meanwhile) drops its copy: the outcome is
// one the two commands give in some order, and a delete that answered true leaves no copy of
// what it deleted. `seen`: the target the job saw, which the copy replaces; anything else under
// the target's name (nothing was seen, or another item came meanwhile) is kept, and the copy takes
// a free name beside it. `set_aside`: the seen target (a folder) is set aside only once the copy
// is whole, and goes once the copy took its name. The folders of source and target must still
// stand where the job opened them. *placed: the target's name taken.
model::Error CopyOneFile(const JobEntry& e, FileTask& task, const Place& src, const Place& dst,
                         const struct stat* seen, bool set_aside = false,
                         std::string* placed = nullptr) {
  if (!src.dir->InPlace()) return FolderMoved(*src.dir);
  if (!dst.dir->InPlace()) return FolderMoved(*dst.dir);
  const SourceMark copied = MarkAt(src);
  StagedPart staged;
  bool whole = false;
  if (model::Error err = StageCopy(e.how, src, dst, task, &staged, &whole); err) return err;
  // A copy cut short never takes the target's name. A move halted meanwhile moves nothing more:
  // its source stays, with its row.
  const bool moves = e.move && !e.own_target;
  if (!whole || (moves && Halted(task))) return {};
  const AreaLocks locks = LockAreas(moves ? e.src.area : task.ToArea, moves ? src.wire : dst.wire,
                                    task.ToArea, dst.wire);
  if (moves && !SameFile(copied, MarkAt(src))) {
    logger::Info("MOVE FILE: source changed while copied, not moved:", src.wire);
    // A file under the name now is a client's newer one: it stays, with its row.
    return MarkAt(src).ok ? model::Error() : FileNotFound();
  }
  if (!staged.InPlace()) {
    logger::Info("Target folder moved while copied:", dst.wire);
    return FolderMoved(*dst.dir);
  }
  if (moves && !src.dir->InPlace()) return FolderMoved(*src.dir);
  const SourceMark there = MarkAt(dst);
  const bool replacing = seen != nullptr && there.ok && SameItem(there.st, *seen);
  const std::string src_row = model::RelativePath(conf::BackupRoot(), e.src.area, src.wire);
  // A move stopped after its row followed the file left the target with the source's own row:
  // it stays, or the file would end with none. That target holds what this copy holds; one with
  // other bytes is another file that came the same way earlier, and its row goes with it.
  const bool own_row =
      moves && replacing &&
      RowFollowedFrom(model::RelativePath(conf::BackupRoot(), task.ToArea, dst.wire), src_row) &&
      SameBytes(staged.held_path(), dst.dir->Through(dst.name));
  const bool folder_there = replacing && set_aside && S_ISDIR(there.st.st_mode);
  SetAside old;
  if (replacing && set_aside) {
    if (const int err = old.Take(*dst.dir, dst.name, seen); err != 0 && err != EEXIST)
      return SysFailed(err);
  }
  // Only the item seen is replaced, in one step; with nothing to replace the name must be free.
  const bool replace = replacing && !set_aside;
  int err = staged.Commit(!replace);
  Place target = dst;
  if (err == EEXIST && !replace) {
    err = RenameToFreeName(dst.name, &target.name,
                           [&](const std::string& name) { return staged.CommitAs(name); });
    target.wire = ParentOf(dst.wire) + "\\" + target.name;
    if (err == 0) logger::Info("Copy kept what came under its name:", dst.wire, "->", target.wire);
  }
  if (err != 0) {
    logger::Debug("Rename dstPath error", std::strerror(err));
    if (old.holds() && old.PutBack(dst.name) != 0) {
      logger::Error("Replaced item cannot come back:", dst.wire);
    }
    return SysFailed(err);
  }
  if (placed != nullptr) *placed = target.name;
  const bool replaced = target.name == dst.name && replacing;
  old.Drop();
  if (replaced && !own_row) DropReplacedRows(task, target.wire, folder_there);
  if (!moves) {
    if (!KeepsThumbs(e, task)) return {};
    if (e.staging != nullptr) {
      e.staging->thumbs.emplace_back(
          src.wire, e.staging->placed + target.wire.substr(e.staging->staged.size()));
    } else {
      (void)copyThumbFile(task, src.wire, target.wire, false);
    }
    return {};
  }
  logger::Debug("MOVE FILE: copy file end ", src.wire);
  // The row follows the file before the source goes: a stop in between leaves a source that a
  // second move takes again, never a moved file whose row points at nothing.
  const std::string new_dir = model::FormatDirPath(
      model::RelativePath(conf::BackupRoot(), task.ToArea, ParentOf(target.wire)));
  if (!(replaced && own_row)) (void)ModifyFileToDb(src_row, new_dir, target.name, task.ToArea);
  logger::Debug("MOVE FILE: remove source ", src.wire);
  if (unlinkat(src.dir->fd(), src.name.c_str(), 0) != 0 && errno != ENOENT) NoteLeftover(e, src);
  (void)copyThumbFile(task, src.wire, target.wire, true);
  return {};
}

void SkipSpecial(FileTask& task, const std::string& path) {
  logger::Debug("Skip file that is not regular:", path);
  ++task.Count;
}

// Ends the source tree of a moved folder (held as `dir`): the folders it emptied and the links
// and special files the walk skipped. A regular file still in it was not moved, as it came after
// the walk passed its folder or is the server's own part being written: it stays, and so do the
// folders above it. The folders the walk refused stay whole.
void RemoveMovedTree(const JobEntry& e, const HeldFolder& dir,
                     const std::vector<std::string>& refused) {
  std::vector<std::string> names;
  if (dir.List(&names) != 0) return;
  for (const std::string& name : names) {
    struct stat st {};
    if (dir.Stat(name, &st) != 0 || S_ISREG(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      HeldFolder sub;
      if (std::find(refused.begin(), refused.end(), dir.PathOf(name)) != refused.end() ||
          dir.Child(name, &sub) != 0) {
        continue;
      }
      RemoveMovedTree(e, sub, refused);
      (void)unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR);  // one that still holds a file stays
      continue;
    }
    if (unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
      NoteLeftover(e, Place{&dir, name, ""});
  }
}

// The folders a walk made, removed again while empty once it failed: a walk cut off because its
// source or target went away leaves no empty copy of the tree. Each is found again from the
// folder that holds the walk's target, held for the job, never through a link, and removed only
// when it is the very folder made.
class MadeFolders {
 public:
  explicit MadeFolders(const HeldFolder& holder) : holder_(holder) {}

  // Opens the walk's folder `name` in `parent` (its path below the holder `rel`): the one there
  // (a merge), or one made now (*made). 0 or the errno.
  int Open(const HeldFolder& parent, const std::string& name, const std::string& rel,
           HeldFolder* out, bool* made) {
    *made = false;
    struct stat st {};
    if (parent.Stat(name, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      return parent.Child(name, out);
    }
    if (errno != ENOENT) return errno;
    if (const int err = parent.MakeChild(name, out); err != 0) return err;
    if (fstat(out->fd(), &st) == 0) made_.push_back({rel, st});
    *made = true;
    return 0;
  }
  void RemoveEmpty() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      // Down from the holder one element at a time; a folder not found so stays as it is.
      HeldFolder dir;
      const HeldFolder* at = &holder_;
      const std::string parent = it->rel.substr(0, it->rel.rfind('/'));
      bool found = true;
      for (size_t start = 1; found && start <= parent.size();) {
        size_t end = parent.find('/', start);
        if (end == std::string::npos) end = parent.size();
        HeldFolder next;
        found = at->Child(parent.substr(start, end - start), &next) == 0;
        dir = std::move(next);
        at = &dir;
        start = end + 1;
      }
      const std::string name = it->rel.substr(it->rel.rfind('/') + 1);
      struct stat st {};
      if (found && at->Stat(name, &st) == 0 && SameItem(st, it->st))
        (void)unlinkat(at->fd(), name.c_str(), AT_REMOVEDIR);  // one that holds something stays
    }
  }

 private:
  struct Made {
    std::string rel;  // "/name/..." below the holder
    struct stat st;
  };
  const HeldFolder& holder_;
  std::vector<Made> made_;  // in the order made
};

// What one walk wrote and made, so that no later child of it lands on one of them: the target's
// disk may find two names of the source ("A.TXT" and "a.txt" on a case-blind disk) as one entry.
// Which entry a name finds is asked of the disk (SameFound), never guessed from the names.
class WalkWrites {
 public:
  void Note(const HeldFolder& dir, const std::string& name, bool folder) {
    struct stat st {};
    if (dir.Stat(name, &st) != 0) return;
    if (folder) {
      folders_[dir.path()].push_back(name);
    } else {
      files_.emplace(Key(dir.path(), st), name);
    }
  }
  // Whether the entry `name` in `dir` is one noted here; also when it cannot be looked at.
  bool Holds(const HeldFolder& dir, const std::string& name) const {
    struct stat now {};
    if (dir.Stat(name, &now) != 0) return errno != ENOENT;
    const auto same = [&](const std::string& noted) {
      struct stat st {};
      return dir.Stat(noted, &st) == 0 && SameFound(st, now);
    };
    const auto [from, to] = files_.equal_range(Key(dir.path(), now));
    for (auto it = from; it != to; ++it) {
      if (same(it->second)) return true;
    }
    const auto it = folders_.find(dir.path());
    return it != folders_.end() && std::any_of(it->second.begin(), it->second.end(), same);
  }

 private:
  // A written file looks the same under any name that finds it, and keeps its looks while the
  // walk goes on; a folder's change with every entry made in it, so folders are looked at anew.
  static std::string Key(const std::string& parent, const struct stat& st) {
    return parent + '\0' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_mode & S_IFMT) +
           ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + ' ' +
           std::to_string(st.st_mtim.tv_nsec);
  }

  std::unordered_multimap<std::string, std::string> files_;            // names by folder and looks
  std::unordered_map<std::string, std::vector<std::string>> folders_;  // made, by folder
};

// The path as the client gives it of what `rel` (a disk path below the entry's source, given as
// `entry`) names.
std::string ChildPath(const std::string& entry, const std::string& rel) {
  std::string path = model::CleanPath(entry) + rel;
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(path.size() - rel.size()), path.end(),
               '/', '\\');
  return path;
}

// One walk of a folder entry.
struct Walk {
  const JobEntry& e;
  FileTask& task;
  std::vector<std::string>* refused;
  std::string top;  // "/" and the target's name: the walk's paths below the folder holding it
  MadeFolders made;
  WalkWrites writes;
};

// Copies what the held folder `from` holds into `to`, depth first, names in byte order; `rel` is
// the path below the entry ("" for the entry itself), the wires those of the two folders. A child
// whose target name finds what the walk wrote or made is refused (failed on the task, and added
// to *refused by its source's disk path) and stays where it is; the rest goes on. Only what stood
// in a target folder as the walk came to it may be replaced, and nothing in a folder this walk
// made (`fresh`) or found in one: whatever is there came after the job's start.
model::Error WalkInto(Walk& w, const HeldFolder& from, const HeldFolder& to, bool fresh,
                      const std::string& rel, const std::string& from_wire,
                      const std::string& to_wire) {
  std::vector<std::string> names, there;
  if (const int err = from.List(&names); err != 0) return SysFailed(err);
  if (!fresh) {
    if (const int err = to.List(&there); err != 0) return SysFailed(err);
  }
  std::unordered_map<std::string, struct stat> seen;
  for (const std::string& name : there) {
    struct stat st {};
    if (to.Stat(name, &st) == 0) seen.emplace(name, st);
  }
  for (const std::string& name : names) {
    if (Halted(w.task)) return {};
    struct stat st {};
    if (from.Stat(name, &st) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      return SysFailed(errno);
    }
    // What the server is making now (a part being written, a scratch folder) is no one's yet.
    if (IsPartName(name) && utils::PartJournal::Holds(st)) continue;
    const std::string child = rel + "/" + name;
    const Place src{&from, name, from_wire + "\\" + name};
    const Place dst{&to, name, to_wire + "\\" + name};
    if ((S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && w.writes.Holds(to, name)) {
      logger::Warn("Copy refused:", src.wire, "its target name finds what this walk wrote");
      w.task.AddFailed(
          {ChildPath(w.e.checked.Path, child), model::kCodePermission, kMsgNameUndecided});
      w.refused->push_back(from.PathOf(name));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      HeldFolder sub_from, sub_to;
      bool made_now = false;
      if (const int err = from.Child(name, &sub_from); err != 0) return SysFailed(err);
      if (!to.InPlace()) return FolderMoved(to);
      if (const int err = w.made.Open(to, name, w.top + child, &sub_to, &made_now); err != 0)
        return SysFailed(err);
      if (made_now) w.writes.Note(to, name, true);
      (void)StopOf(w.task).Pause(kFolderPause);
      if (model::Error err =
              WalkInto(w, sub_from, sub_to, fresh || made_now, child, src.wire, dst.wire);
          err) {
        return err;
      }
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      SkipSpecial(w.task, src.wire);
      continue;
    }
    logger::Debug("(%s) do real copy", src.wire);
    const auto it = seen.find(name);
    std::string placed;
    if (model::Error err = CopyOneFile(w.e, w.task, src, dst,
                                       it == seen.end() ? nullptr : &it->second, false, &placed);
        err) {
      return err;
    }
    if (!placed.empty()) w.writes.Note(to, placed, false);
  }
  return {};
}

// Copies the entry's folder tree into `to_name` in `to_parent` (made when not there), whose wire
// path is `target`.
model::Error WalkFolder(const JobEntry& e, const HeldFolder& to_parent, const std::string& to_name,
                        const std::string& target, FileTask& task,
                        std::vector<std::string>* refused) {
  HeldFolder from, to;
  if (const int err = e.source.dir->Child(e.source.name, &from); err != 0) return SysFailed(err);
  Walk w{e, task, refused, "/" + to_name, MadeFolders(to_parent), {}};
  bool made_now = false;
  if (const int err = w.made.Open(to_parent, to_name, w.top, &to, &made_now); err != 0)
    return SysFailed(err);
  model::Error result = WalkInto(w, from, to, made_now, "", e.source.wire, target);
  if (!result.ok() && !Halted(task)) w.made.RemoveEmpty();
  return result;
}

// Walks a folder entry into target; a move then ends its source tree. The walk's refusals fail
// the entry.
model::Error WalkEntry(const JobEntry& e, const HeldFolder& to_parent, const std::string& to_name,
                       const std::string& target, FileTask& task) {
  std::vector<std::string> refused;
  if (model::Error err = WalkFolder(e, to_parent, to_name, target, task, &refused); err) return err;
  if (e.move && !e.own_target) {
    logger::Debug("MOVE FILE: copy file end ", e.src.path);
    HeldFolder tree;
    if (!Halted(task) && e.source.dir->Child(e.source.name, &tree) == 0) {
      logger::Debug("MOVE FILE: copy file success ", e.src.path);
      // Only what the walk moved goes: files put into the tree meanwhile stay.
      RemoveMovedTree(e, tree, refused);
      (void)unlinkat(e.source.dir->fd(), e.source.name.c_str(), AT_REMOVEDIR);
    }
  }
  if (!refused.empty()) return model::Error(model::kCodePermission, kMsgNameUndecided);
  return {};
}

// A copy of a folder that replaces its target (`seen`): built beside it under a part name and
// swapped in once whole, so that a failure, a refusal or a cancel leaves the old target as it
// was; an item that took the target's name meanwhile is kept, and the copy takes a free name.
model::Error ReplaceByCopy(JobEntry& e, const std::string& target, const struct stat& seen,
                           FileTask& task) {
  const HeldFolder& dest = *e.to;
  const std::string name = LastElement(target);
  const std::string staged_name = utils::PartFileName();
  Staging staging{ParentOf(target) + "\\" + staged_name, target, {}};
  // Noted before it is made, and known by identity once made: what a kill leaves of it goes at
  // the next start, and nothing else that comes to have its name.
  utils::PartJournal::Entry noted;
  const std::string work = conf::GetCacheConf().Workdir;
  if (!work.empty()) {
    if (model::Error err = utils::PartJournal(utils::JoinPath(work, kProbeJournal))
                               .AddTree(dest.fd(), staged_name, &noted);
        err) {
      logger::Error("Copy cannot note its staging folder:", err.msg());
      return Failed(err.msg());
    }
  }
  HeldFolder staged;
  if (const int err = dest.MakeChild(staged_name, &staged); err != 0) return SysFailed(err);
  struct stat made {};
  if (fstat(staged.fd(), &made) != 0) return SysFailed(errno);
  if (model::Error err = work.empty() ? model::Error() : noted.Made(staged.fd()); err) {
    (void)dest.RemoveTree(staged_name, &made);
    return Failed(err.msg());
  }
  e.staging = &staging;
  model::Error err = WalkEntry(e, dest, staged_name, staging.staged, task);
  e.staging = nullptr;
  if (err || Halted(task)) {
    (void)dest.RemoveTree(staged_name, &made);
    return err;
  }
  {
    const AreaLocks locks = LockAreas(task.ToArea, target, task.ToArea, target);
    if (!dest.InPlace()) {
      (void)dest.RemoveTree(staged_name, &made);
      return FolderMoved(dest);
    }
    struct stat there {};
    const bool seen_there = dest.Stat(name, &there) == 0 && SameItem(there, seen);
    // In one step where the disk can swap two names; else the old one is set aside first.
    bool exchanged = seen_there && renameat2(dest.fd(), staged_name.c_str(), dest.fd(),
                                             name.c_str(), RENAME_EXCHANGE) == 0;
    struct stat swapped {};
    if (exchanged && (dest.Stat(staged_name, &swapped) != 0 || !SameItem(swapped, seen))) {
      // Another item took the name in between: it comes back, and the copy goes beside it.
      (void)renameat2(dest.fd(), staged_name.c_str(), dest.fd(), name.c_str(), RENAME_EXCHANGE);
      exchanged = false;
    }
    SetAside old;
    int swap = exchanged || !seen_there ? 0 : old.Take(dest, name, &seen);
    std::string placed = name;
    if (swap == 0 && !exchanged) {
      swap = common::files::Rename(staged_name, name, common::files::Replace::kNo, dest.fd());
    }
    if (swap == EEXIST) {
      swap = RenameToFreeName(name, &placed, [&](const std::string& free) {
        return common::files::Rename(staged_name, free, common::files::Replace::kNo, dest.fd());
      });
      if (swap == 0) logger::Info("Copy kept what came under its name:", target, "->", placed);
    }
    if (swap != 0) {
      logger::Error("Copy cannot take its target's place:", target, std::strerror(swap));
      if (old.holds() && old.PutBack(name) != 0) {
        logger::Error("Replaced item cannot come back:", target);
      }
      (void)dest.RemoveTree(staged_name, &made);
      return SysFailed(swap);
    }
    const bool replaced = placed == name && (exchanged || old.holds());
    if (exchanged) (void)dest.RemoveTree(staged_name, &seen);  // the old target, by that name now
    old.Drop();
    if (replaced) DropReplacedRows(task, target, S_ISDIR(seen.st_mode));
    if (placed != name) {
      for (auto& [src, file] : staging.thumbs)
        file = ParentOf(target) + "\\" + placed + file.substr(target.size());
    }
  }
  for (const auto& [src, placed] : staging.thumbs) (void)copyThumbFile(task, src, placed, false);
  return {};
}

// A folder moved onto a file (or link) of its name (`seen`): the walk moves the tree to the target
// itself, as the rows follow each file by its target path, while the file waits set aside. It
// goes once the walk is whole; otherwise it comes back to its name when that is free, else to a
// free name beside it, its row with it.
model::Error ReplaceByMove(const JobEntry& e, const std::string& target, const struct stat& seen,
                           FileTask& task) {
  const HeldFolder& dest = *e.to;
  const std::string name = LastElement(target);
  SetAside old;
  {
    const AreaLocks locks = LockAreas(task.ToArea, target, task.ToArea, target);
    if (const int err = old.Take(dest, name, &seen); err != 0) {
      if (err != EEXIST) return SysFailed(err);
      // Another item took the name: it is kept, and the folder goes to a free name beside it.
      std::string free;
      const int found = RenameToFreeName(name, &free, [&](const std::string& n) {
        struct stat st {};
        return dest.Stat(n, &st) == 0 ? EEXIST : errno == ENOENT ? 0 : errno;
      });
      if (found != 0) return SysFailed(found);
      return WalkEntry(e, dest, free, ParentOf(target) + "\\" + free, task);
    }
  }
  model::Error err = WalkEntry(e, dest, name, target, task);
  const AreaLocks locks = LockAreas(task.ToArea, target, task.ToArea, target);
  if (!err && !Halted(task)) {
    old.Drop();
    DropReplacedRows(task, target, false);
    return {};
  }
  if (!old.holds() || old.PutBack(name) == 0) return err;
  std::string spare;
  if (RenameToFreeName(name, &spare, [&](const std::string& n) { return old.PutBack(n); }) == 0) {
    const std::string new_dir = model::FormatDirPath(
        model::RelativePath(conf::BackupRoot(), task.ToArea, ParentOf(target)));
    (void)ModifyFileToDb(model::RelativePath(conf::BackupRoot(), task.ToArea, target), new_dir,
                         spare, task.ToArea);
  }
  return err;
}

// One checked entry (moveFileOrDir / copyFileOrDir) from its folder `from` into `to`, both held
// since the job's start; `seen` is what stood under the target's name then (nullptr: nothing),
// the only item a replace may take. A move notes in *leftovers the sources it copied in full but
// could not remove.
model::Error CopyOrMoveEntry(const ChildrenTask& checked, const std::string& dest_dir,
                             FileTask& task, bool move, std::vector<Leftover>* leftovers,
                             const HeldFolder& from, const HeldFolder& to,
                             const struct stat* seen) {
  // The paths resolved at the start: what the checks saw is what is written.
  model::ExpandedPath src = model::ExpandPath(conf::BackupRoot(), checked.Path);
  src.path = checked.Dev;
  JobEntry e{checked, std::move(src),
             {},      move,
             false,   Place{&from, fs::path(checked.Real).filename().string(), checked.Dev},
             &to,     leftovers};
  e.how = ChooseTransfer(e.src.area, model::FileUUID(checked.Path), task.ToArea,
                         model::FileUUID(task.ToDir));
  logger::Debug(move ? "moveFileOrDir " : "copyFileOrDir ", e.src.path, checked.Path);
  if (!from.InPlace()) return FolderMoved(from);
  if (!to.InPlace()) return FolderMoved(to);
  struct stat st {};
  if (from.Stat(e.source.name, &st) != 0) {
    return model::Error(model::kCodeNotFound, model::kMsgFileNotFound);
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  if (is_dir && IntoItself(checked.Real, fs::path(checked.TargetReal).parent_path().string())) {
    logger::Debug("Perm denied to copy [%s] to sub dir [%s]", e.src.path, dest_dir);
    return model::Error(model::kCodePermission, model::kMsgPermissionDenied);
  }
  if (!is_dir && !S_ISREG(st.st_mode)) {
    SkipSpecial(task, e.src.path);
    return {};
  }
  std::string target = checked.Target;
  const std::string name = LastElement(target);
  const struct stat* replaced = nullptr;  // the item a replace takes
  bool replaces = false;                  // the old target goes as a whole, once the new one is
  struct stat there {};
  if (to.Stat(name, &there) == 0) {
    e.own_target = checked.TargetReal == checked.Real;
    if (task.Overwrite == -1) {
      logger::Debug("Target file is exist, ignore copy:", e.src.path);
      ++task.Count;
      return {};
    }
    if (task.Overwrite == 1 && !e.own_target && seen != nullptr && SameItem(there, *seen)) {
      // A folder moved onto a folder of its name is merged into it, file by file: that folder
      // may hold the only copy of what an earlier move of this source, cut short, brought over.
      // A file onto a file needs no removal: the whole copy takes its name, and a copy cut
      // short or failed leaves it as it was.
      const bool file_onto_file = !is_dir && S_ISREG(there.st_mode);
      replaces = !file_onto_file && !(move && is_dir && S_ISDIR(there.st_mode));
      replaced = seen;
    } else {
      target = model::GenUniquePath(dest_dir, name).path;
    }
  }
  logger::Debug("toPath: ", target);
  const Place dst{&to, LastElement(target), target};
  if (!is_dir) return CopyOneFile(e, task, e.source, dst, replaced, replaces);
  if (replaces)
    return move ? ReplaceByMove(e, target, *replaced, task)
                : ReplaceByCopy(e, target, *replaced, task);
  return WalkEntry(e, to, dst.name, target, task);
}

// The trees a running job reads and writes (resolved disk paths). Two jobs whose trees overlap
// run one after the other, in the order they came: at once, each would walk into what the other
// writes (a folder moved into a second one while that one is moved into the first nests them
// without end) or take a source from under the other.
class TreeClaims {
 public:
  struct Claim {
    std::vector<std::string> sources, targets;
    bool move = false;
  };

  // Waits until no running job's trees overlap the claim's, then holds them; false when the
  // job was cancelled or the server stops first.
  bool Acquire(const Claim* claim, const FileTask& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (Halted(task)) return false;
      bool free = true;
      for (const Claim* other : held_) free = free && !Overlap(*claim, *other);
      if (free) break;
      changed_.wait_for(lock, kClaimPoll);
    }
    held_.push_back(claim);
    return true;
  }

  void Release(const Claim* claim) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.remove(claim);
    }
    changed_.notify_all();
  }

 private:
  static constexpr auto kClaimPoll = std::chrono::milliseconds(50);  // for the cancel and stop

  static bool Overlap(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    for (const std::string& a : x)
      for (const std::string& b : y)
        if (Within(a, b) || Within(b, a)) return true;
    return false;
  }
  static bool Overlap(const Claim& a, const Claim& b) {
    // Copies may read one tree together; anything else on a shared tree waits.
    return ((a.move || b.move) && Overlap(a.sources, b.sources)) || Overlap(a.sources, b.targets) ||
           Overlap(a.targets, b.sources) || Overlap(a.targets, b.targets);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<const Claim*> held_;  // guarded by mutex_
};

TreeClaims& RunningTrees() {
  static TreeClaims claims;
  return claims;
}

// Holds the job's trees from its start to its end.
class TreeClaim {
 public:
  TreeClaim(const FileTask& task, bool move) {
    claim_.move = move;
    const auto add = [](std::vector<std::string>* to, std::string path) {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (!path.empty()) to->push_back(std::move(path));
    };
    for (const ChildrenTask& entry : task.CheckedPaths) {
      add(&claim_.sources, entry.Real);
      add(&claim_.targets, entry.TargetReal);
    }
    held_ = RunningTrees().Acquire(&claim_, task);
  }
  ~TreeClaim() {
    if (held_) RunningTrees().Release(&claim_);
  }
  TreeClaim(const TreeClaim&) = delete;
  TreeClaim& operator=(const TreeClaim&) = delete;

 private:
  TreeClaims::Claim claim_;
  bool held_ = false;
};

}  // namespace

namespace {

// The part of a path whose spelling stays as given: the backup root, which the index rows hold.
std::string KeptPrefix(model::FileArea area) {
  return area == model::kAreaShare ? std::string() : Disk(conf::BackupRoot());
}

model::Error Denied() { return model::Error(model::kCodePermission, model::kMsgPermissionDenied); }
model::Error Undecided() { return model::Error(model::kCodePermission, kMsgNameUndecided); }

// The failed entry of a path the preparation refuses; the log keeps the whole reason.
FailedChildrenTask Refused(const std::string& path, const model::Error& err) {
  logger::Warn("Copy refused:", path, err.msg());
  if (err.code() == model::kCodePermission && err.msg() != model::kMsgPermissionDenied) {
    return {path, err.code(), kMsgNameUndecided};
  }
  return {path, err.code(), err.msg()};
}

// A later entry of a move replacing an earlier one's target would remove what that one moved:
// two names the target's file system finds as one entry ("a.txt" and "A.TXT" on a case-blind
// disk) are one target. False (state -1) when they cannot be compared.
bool RefuseSameNames(FileTask& task, const std::vector<size_t>& entries) {
  std::vector<std::string> names;
  for (size_t i : entries) names.push_back(LastElement(task.CheckedPaths[i].Target));
  std::vector<bool> taken;
  const std::string journal = conf::GetCacheConf().Workdir;
  if (model::Error err =
          NamesTakenEarlier(Disk(task.ToDev), names,
                            journal.empty() ? "" : utils::JoinPath(journal, kProbeJournal), &taken);
      err) {
    logger::Error("Copy refused:", err.msg());
    task.State = kStateFailed;
    task.ErrCode = err.code();
    return false;
  }
  for (size_t k = 0; k < entries.size(); ++k) {
    if (!taken[k]) continue;
    task.FailedPaths.push_back(
        {task.CheckedPaths[entries[k]].Path, model::kCodePermission, model::kMsgPermissionDenied});
  }
  return true;
}

int CompareNames(const FTSENT** a, const FTSENT** b) {
  return std::strcmp((*a)->fts_name, (*b)->fts_name);
}

// Names of one source folder that the target's disk finds as one entry: the walk would refuse the
// later ones mid-way, after writing the rest; refused here, the job writes nothing. Only names
// that lower-case alike are asked of that disk (NamesTakenEarlier); what it cannot answer, and
// names it folds otherwise, are left to the walk's own check.
void RefuseFoldedChildren(const ChildrenTask& entry, std::vector<FailedChildrenTask>* refused) {
  std::string root = Disk(entry.Dev);
  const std::string target = Disk(entry.Target);
  if (root.empty() || target.empty()) return;
  const std::string work = conf::GetCacheConf().Workdir;
  const std::string journal = work.empty() ? "" : utils::JoinPath(work, kProbeJournal);
  char* roots[] = {root.data(), nullptr};
  FTS* fts = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, CompareNames);
  if (fts == nullptr) return;
  while (FTSENT* p = fts_read(fts)) {
    if (p->fts_info != FTS_D) continue;
    if (p->fts_level > 0 && IsPartName(p->fts_name)) {
      fts_set(fts, p, FTS_SKIP);
      continue;
    }
    // Read first: listing the children writes into the path buffer.
    const std::string rel = std::string(p->fts_path, p->fts_pathlen).substr(root.size());
    std::unordered_map<std::string, std::vector<std::string>> folded;  // in byte order
    for (FTSENT* c = fts_children(fts, 0); c != nullptr; c = c->fts_link) {
      if (!IsPartName(c->fts_name)) folded[model::LowerText(c->fts_name)].push_back(c->fts_name);
    }
    for (const auto& [key, names] : folded) {
      if (names.size() < 2) continue;
      std::vector<bool> taken;
      if (model::Error err = NamesTakenEarlier(target + rel, names, journal, &taken); err) {
        logger::Warn("Same-name check left to the walk:", err.msg());
        continue;
      }
      for (size_t k = 0; k < names.size(); ++k) {
        if (taken[k])
          refused->push_back(Refused(ChildPath(entry.Path, rel + "/" + names[k]), Undecided()));
      }
    }
  }
  fts_close(fts);
}

}  // namespace

bool prepareCopy(FileTask& task) {
  DiskNames names;  // every folder the job looks into is read at most once
  const model::ExpandedPath dest = model::ExpandPath(conf::BackupRoot(), task.ToDir);
  task.ToArea = dest.area;
  task.ToDev = model::FormatDirPath(dest.path);
  DiskPath to;
  // Resolved as a folder: a link there is followed, as the copies into it will.
  const std::string dest_disk = Disk(dest.path);
  model::Error dest_err =
      dest_disk.empty() ? Denied() : names.Resolve(dest_disk + "/", KeptPrefix(dest.area), &to);
  if (!dest_err && Wire(to.path).empty()) dest_err = Denied();
  if (dest_err) {
    task.FailedPaths.push_back(Refused(task.ToDir, dest_err));
    task.State = kStateFailed;
    return false;
  }
  task.ToDev = model::FormatDirPath(Wire(to.path));
  struct Source {
    DiskPath at, target;
    model::FileStat st;
  };
  std::vector<std::optional<Source>> found;
  std::vector<std::optional<FailedChildrenTask>> failed(task.Paths.size());  // in path order
  std::vector<std::string> sources;  // resolved, for the replace rule
  for (size_t i = 0; i < task.Paths.size(); ++i) {
    const std::string& path = task.Paths[i];
    const model::ExpandedPath src = model::ExpandPath(conf::BackupRoot(), path);
    task.FromArea = src.area;
    Source s;
    model::Error err = names.Resolve(Disk(src.path), KeptPrefix(src.area), &s.at);
    // The target takes the source's name as listed, and is resolved in its turn.
    if (!err && s.at.exists) {
      err = names.Resolve(to.path + "/" + fs::path(s.at.path).filename().string(),
                          KeptPrefix(dest.area), &s.target);
    }
    if (!err && (Wire(s.at.path).empty() || (s.at.exists && Wire(s.target.path).empty()))) {
      err = Denied();
    }
    if (err) {
      failed[i] = Refused(path, err);
      found.emplace_back();
      continue;
    }
    sources.push_back(s.at.real);
    if (!s.at.exists || !model::IsExist(Wire(s.at.path), &s.st)) {
      failed[i] = {path, model::kCodeNotFound, model::kMsgFileNotFound};
      found.emplace_back();
      continue;
    }
    found.push_back(std::move(s));
  }
  const bool replaces = task.Overwrite == 1;
  std::vector<size_t> probed;              // the entries the same-name rule asks about
  std::vector<FailedChildrenTask> folded;  // children of folder entries
  for (size_t i = 0; i < task.Paths.size(); ++i) {
    if (!found[i]) continue;
    const std::string& path = task.Paths[i];
    const Source& s = *found[i];
    const bool own_target = s.target.real == s.at.real;
    // A target that is or holds a source of the job would take that source with it when
    // replaced, and a move merged into it would write over sources not moved yet.
    const bool takes_source = replaces && !own_target &&
                              std::any_of(sources.begin(), sources.end(),
                                          [&](const auto& x) { return Within(x, s.target.real); });
    if ((s.st.is_dir && IntoItself(s.at.real, to.real)) || takes_source) {
      failed[i] = {path, model::kCodePermission, model::kMsgPermissionDenied};
      continue;
    }
    int64_t files = 0, folders = 0, bytes = 0;
    if (model::Error err = utils::StatisticFile(s.at.path, &files, &folders, &bytes, true); err) {
      logger::Error("Statistic file error:", err);
    }
    task.CheckedPaths.push_back({path, Wire(s.at.path), false, bytes, files, Wire(s.target.path),
                                 s.at.real, s.target.real});
    if (s.st.is_dir) RefuseFoldedChildren(task.CheckedPaths.back(), &folded);
    probed.push_back(task.CheckedPaths.size() - 1);
    task.Size += bytes;
    task.Total += files;
  }
  for (auto& f : failed) {
    if (f) task.FailedPaths.push_back(std::move(*f));
  }
  for (auto& f : folded) task.FailedPaths.push_back(std::move(f));
  if (task.FailedPaths.empty() && task.Type == "mv" && replaces && probed.size() > 1 &&
      !RefuseSameNames(task, probed)) {
    return false;
  }
  if (!task.FailedPaths.empty()) {
    task.State = kStateFailed;
    return false;
  }
  uint64_t total = 0, avail = 0, free = 0;
  if (utils::GetDiskSpace(Disk(task.ToDev), &total, &avail, &free).ok() &&
      static_cast<uint64_t>(task.Size) > avail) {
    task.State = kStateFailed;
    task.ErrCode = model::kCodeDiskFull;
    return false;
  }
  return true;
}

void RemoveCopyLeftovers() {
  const std::string work = conf::GetCacheConf().Workdir;
  if (!work.empty()) RemoveProbeLeftovers(utils::JoinPath(work, kProbeJournal));
}

namespace {

// The folders of a job's entries, each opened once at its start with no link followed, and what
// stood under each entry's target name then.
class JobFolders {
 public:
  explicit JobFolders(const FileTask& task) {
    for (const ChildrenTask& entry : task.CheckedPaths) {
      Entry e;
      e.from = Hold(fs::path(entry.Real).parent_path(), false);
      // A destination that is not there yet is made for a folder, as its walk makes its target;
      // a file into a folder that is not there fails.
      struct stat st {};
      const bool folder = e.from->ok() && e.from->Stat(fs::path(entry.Real).filename(), &st) == 0 &&
                          S_ISDIR(st.st_mode);
      e.to = Hold(fs::path(entry.TargetReal).parent_path(), folder);
      if (e.to->ok() && e.to->Stat(fs::path(entry.TargetReal).filename(), &st) == 0) e.seen = st;
      entries_.push_back(e);
    }
  }
  // The held folders of entry i, or the error of one that could not be opened.
  model::Error Of(size_t i, const HeldFolder** from, const HeldFolder** to,
                  const struct stat** seen) const {
    const Entry& e = entries_[i];
    for (const HeldFolder* dir : {e.from, e.to}) {
      if (dir->ok()) continue;
      const auto& [err, text] = errors_.at(dir);
      // Not there at all fails the entry; anything else stands where a folder was checked.
      if (err == ENOENT) return SysFailed(err);
      return Failed(std::string(kMsgFolderMoved) + ": " + text);
    }
    *from = e.from;
    *to = e.to;
    *seen = e.seen ? &*e.seen : nullptr;
    return {};
  }

 private:
  struct Entry {
    const HeldFolder* from = nullptr;
    const HeldFolder* to = nullptr;
    std::optional<struct stat> seen;
  };
  const HeldFolder* Hold(const std::string& real, bool make) {
    auto [it, fresh] = held_.try_emplace(real);
    if (fresh || (make && !it->second.ok())) {
      if (const int err = HeldFolder::Open(real, &it->second, make); err != 0) {
        const std::string wire = Wire(real);
        errors_[&it->second] = {err, (wire.empty() ? real : wire) + ": " + std::strerror(err)};
        logger::Warn("Job folder cannot be opened:", real, std::strerror(err));
      }
    }
    return &it->second;
  }

  std::map<std::string, HeldFolder> held_;  // by real path; nodes stay put
  std::map<const HeldFolder*, std::pair<int, std::string>> errors_;
  std::vector<Entry> entries_;
};

// Removes a moved source that failed to go at first, and the emptied folders above it up to its
// entry's own; each folder opened again with no link followed.
void RetryLeftover(const Leftover& l) {
  logger::Debug("MOVE FILE: remove source ", l.path);
  const auto remove = [](const fs::path& path, int flags) {
    HeldFolder dir;
    return HeldFolder::Open(path.parent_path(), &dir) == 0 &&
           (unlinkat(dir.fd(), path.filename().c_str(), flags) == 0 || errno == ENOENT);
  };
  if (!remove(l.path, 0)) return;
  const fs::path root = fs::path(l.root).lexically_normal();
  for (fs::path d = fs::path(l.path).parent_path(); l.path != l.root; d = d.parent_path()) {
    const fs::path rel = d.lexically_normal().lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") break;
    if (!remove(d, AT_REMOVEDIR) || rel == ".") break;
  }
}

}  // namespace

void manageFiles(std::shared_ptr<FileTask> task) {
  const bool ok = prepareCopy(*task);
  service::task::PushFileTask(task);
  if (!ok) return;
  logger::Debug("Start copy files:", task->String());
  const bool move = task->Type == "mv";
  const std::string dest_dir = task->ToDev;  // resolved by the preparation
  const TreeClaim claim(*task, move);
  int8_t created = kStateCreated;
  task->State.compare_exchange_strong(created, kStateRunning);  // a cancel may have come first
  task->StartAt = Now();
  bool any_failed = false;
  std::vector<Leftover> leftovers;
  const JobFolders folders(*task);
  for (size_t i = 0; i < task->CheckedPaths.size(); ++i) {
    if (Halted(*task)) break;
    const ChildrenTask& entry = task->CheckedPaths[i];
    const HeldFolder *from = nullptr, *to = nullptr;
    const struct stat* seen = nullptr;
    model::Error err = folders.Of(i, &from, &to, &seen);
    if (!err) err = CopyOrMoveEntry(entry, dest_dir, *task, move, &leftovers, *from, *to, seen);
    if (err) {
      logger::Error("%s file(%s) error: %s", task->Type, entry.Path, err.String());
      if (err.code() == model::kCodeDiskFull) task->ErrCode = model::kCodeDiskFull;
      any_failed = true;
      // A folder of the job is not where the job opened it: nothing more is done there.
      if (IsFolderMoved(err)) {
        task->AddFailed({entry.Path, err.code(), err.msg()});
        break;
      }
    }
    (void)StopOf(*task).Pause(kEntryPause);
  }
  // A job cut short by the server's stop did not do all it was asked: it ends as failed.
  if (StopOf(*task).stopping()) any_failed = true;
  int8_t running = kStateRunning;
  task->State.compare_exchange_strong(running, any_failed ? kStateFailed : kStateDone);
  if (move && task->State.load() == kStateDone) {
    // Retries the removals that failed, and no other: a source path that is there again by now
    // holds what a client put there after the move.
    for (const Leftover& l : leftovers) RetryLeftover(l);
  }
  task->EndAt = Now();
  logger::Debug("End copy files:", task->String());
}

namespace {

void AnswerError(http::Context& c, int32_t code, const std::string& msg) {
  model::ReplyError(c, model::Error(code, msg));
}

// The job threads. When the registry ends (a normal exit, as in tests; the server itself leaves
// through _exit) the running jobs are cancelled and joined, so that none outlives the task table.
class Jobs {
 public:
  // The table is made first, so that it goes after this.
  Jobs() { (void)service::task::ProcessFileTasks(); }
  ~Jobs() {
    g_exiting = true;
    std::list<Job> jobs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs.swap(jobs_);
    }
    for (Job& j : jobs) {
      int8_t state = j.task->State.load();
      while (state >= 0 && state <= 2 && !j.task->State.compare_exchange_weak(state, 3)) {
      }
      j.thread.join();
    }
  }

  void Start(std::shared_ptr<FileTask> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reap the jobs that have ended.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (!it->done->load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = jobs_.erase(it);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([task, done] {
      try {
        manageFiles(task);
      } catch (const std::exception& e) {
        logger::Error("Manage files panic:", e.what());
      }
      done->store(true);
    });
    jobs_.push_back({task, done, std::move(thread)});
  }

  // Joins every job started so far; each ends on its own (at the server's stop, at its next
  // piece or block).
  void JoinAll() {
    for (;;) {
      std::list<Job> jobs;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs.swap(jobs_);
      }
      if (jobs.empty()) return;
      for (Job& j : jobs) j.thread.join();
    }
  }

 private:
  struct Job {
    std::shared_ptr<FileTask> task;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mutex_;
  std::list<Job> jobs_;  // guarded by mutex_
};

Jobs& RunningJobs() {
  static Jobs jobs;
  return jobs;
}

void AcceptCopyMove(http::Context& c, const model::HttpRequest& req, const std::string& type,
                    service::system::SystemTasks& tasks) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  model::Param<std::vector<std::string>> paths;
  model::Param<std::string> todir;
  if (type == "cp") {
    paths = req.ParamStrings("path");
    if (paths.error) return AnswerError(c, model::kCodeParam, paths.error.msg());
    todir = req.ParamString("todir");
    if (todir.error) return AnswerError(c, model::kCodeParam, todir.error.msg());
  } else {
    todir = req.ParamString("todir");
    if (todir.error) return AnswerError(c, model::kCodeParam, todir.error.msg());
    paths = req.ParamStrings("path");
    if (paths.error) return AnswerError(c, model::kCodeParam, paths.error.msg());
  }
  auto overwrite = req.ParamInt("overwrite", 0);
  if (overwrite.error) overwrite = req.ParamInt("action", 0);
  const std::string client = req.ParamString("client", "").value;

  const model::PathAccess to = model::CheckPathAccess(conf::CurrentPaths(), *user, todir.value);
  bool allowed = to.ok;
  for (const std::string& p : paths.value)
    allowed = allowed && model::CheckPathAccess(conf::CurrentPaths(), *user, p).ok;
  if (!allowed) return AnswerError(c, model::kCodePermission, model::kMsgPermissionDenied);
  for (const std::string& p : paths.value)
    if (EndsInPartName(p))
      return AnswerError(c, model::kCodeParam, model::ReservedNameText("path"));
  if (InServerFolder(to.path))
    return AnswerError(c, model::kCodeParam, model::ServerFolderText("todir"));

  auto task = std::make_shared<FileTask>();
  task->UserID = user->UserID;
  task->UUID = user->UUID;
  task->PID = model::GenTaskID(type);
  task->Client = client;
  task->Type = type;
  task->Paths = paths.value;
  task->ToDir = todir.value;
  task->Overwrite = overwrite.value;
  task->CreateAt = Now();
  task->Files = &tasks.Files();
  RunningJobs().Start(task);
  model::ReplyData(c, nlohmann::ordered_json{{"id", task->PID}});
}

}  // namespace

void CopyFilsAPI(http::Context& c, const model::HttpRequest& req,
                 service::system::SystemTasks& tasks) {
  AcceptCopyMove(c, req, "cp", tasks);
}

void MoveFilesAPI(http::Context& c, const model::HttpRequest& req,
                  service::system::SystemTasks& tasks) {
  AcceptCopyMove(c, req, "mv", tasks);
}

void WaitFileJobs() { RunningJobs().JoinAll(); }

}  // namespace api::file

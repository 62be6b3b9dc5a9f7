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

void RemoveAll(const std::string& abs_path) {
  const std::string disk = Disk(abs_path);
  if (disk.empty()) return;
  std::error_code ec;
  fs::remove_all(disk, ec);  // removes links themselves, never what they point to
}

bool IsRealFolder(const std::string& abs_path) {
  struct stat st {};
  const std::string disk = Disk(abs_path);
  return !disk.empty() && lstat(disk.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

  // Opens the folder of dst (a disk path); 0 or the errno.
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
  // The part's disk path, for the calls that take one; valid while the folder stays in place.
  std::string path() const { return folder_ + "/" + part_->name(); }
  // The part's path through the opened folder itself, wherever that folder went: the cipher
  // makes the part exactly where the journal says it is.
  std::string held_path() const {
    return "/proc/self/fd/" + std::to_string(dir_) + "/" + part_->name();
  }
  // The folder is still the one at the target's place.
  bool InPlace() const {
    struct stat opened {};
    struct stat now {};
    return fstat(dir_, &opened) == 0 && stat(folder_.c_str(), &now) == 0 &&
           opened.st_dev == now.st_dev && opened.st_ino == now.st_ino;
  }
  int Commit(bool exclusive) { return part_->Commit(name_, ReplaceUnless(exclusive)); }
  // Notes the part on the journal of plain copies before it is made (after Open): a kill then
  // leaves nothing the next start does not remove.
  model::Error Note() { return PlainPartJournal().Add(dir_, part_->name(), &noted_); }
  // Notes on the entry the part just made (its descriptor), so that the start removes that very
  // file and nothing else that comes to have its name.
  model::Error Made(int fd) { return noted_.Made(fd); }

 private:
  int dir_ = -1;
  std::string folder_, name_;
  utils::PartJournal::Entry noted_;  // struck off after the part is gone or renamed
  std::optional<PartFile> part_;
};

// Copies one regular file (disk path) into `staged`, in pieces of at most 10 MiB through the
// system tasks' file seam, synced once whole. With a task each piece counts and a cancel stops the
// copy before the next one (*whole false).
model::Error CopyInto(service::system::FileSystem& files, const std::string& src,
                      StagedPart& staged, FileTask* task, bool* whole) {
  *whole = false;
  int err = 0;
  const int in = OpenSource(src, &err);
  if (in < 0) {
    logger::Debug("OPEN srcPath error", std::strerror(err));
    return SysFailed(err);
  }
  const int out = files.CreateFile(staged.path(), 0640);
  if (out < 0) {
    logger::Debug("OPEN dstPath error", std::strerror(-out));
    close(in);
    return SysFailed(-out);
  }
  staged.part().Claim();
  if (model::Error err = staged.Made(out); err) {
    files.CloseFile(out);
    close(in);
    return Failed(err.msg());
  }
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

// One file (disk paths) copied beside dst and renamed over it once whole; `make_parent` creates
// dst's folder first.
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
  if (model::Error err = staged.Note(); err) return Failed(err.msg());
  bool whole = false;
  if (model::Error err = CopyInto(files, src, staged, nullptr, &whole); err) return err;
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

// Copies src into a part beside dst (absolute "\" paths), counted in the task's len and count;
// *whole when it ran to the end, so that the part may take dst's name.
model::Error StageCopy(const Transfer& how, const std::string& src, const std::string& dst,
                       FileTask& task, StagedPart* staged, bool* whole) {
  *whole = false;
  const std::string src_disk = Disk(src), dst_disk = Disk(dst);
  if (src_disk.empty() || dst_disk.empty()) return Failed("invalid path");
  if (const int e = staged->Open(dst_disk); e != 0) {
    logger::Debug("OPEN dstPath error", std::strerror(e));
    if (how.kind == Transfer::Kind::kPlain) return SysFailed(e);
    return model::Error(
        how.kind == Transfer::Kind::kDecrypt ? model::kCodeDecrypt : model::kCodeEncrypt,
        std::strerror(e));
  }
  // Every part is noted: what a kill leaves is removed at the next start, by the journal alone.
  if (model::Error err = staged->Note(); err) {
    logger::Error("Copy cannot note its part file:", err);
    if (how.kind == Transfer::Kind::kPlain) return Failed(err.msg());
    return model::Error(
        how.kind == Transfer::Kind::kDecrypt ? model::kCodeDecrypt : model::kCodeEncrypt,
        err.msg());
  }
  model::Error err = how.kind == Transfer::Kind::kPlain
                         ? CopyInto(JobFiles(task), src_disk, *staged, &task, whole)
                         : CipherStage(how, src_disk, *staged, task, whole);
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

void RemoveStaleParts(const std::string& folder_disk, int64_t now) {
  const int fd = open(folder_disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* e = readdir(d)) {
    if (!IsPartName(e->d_name)) continue;
    struct stat st {};
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime >= now - kStalePartSeconds) continue;  // maybe another job's, still writing
    logger::Info("Remove stale part file:", (fs::path(folder_disk) / e->d_name).string());
    unlinkat(fd, e->d_name, 0);
  }
  closedir(d);
}

void taskSpeed(FileTask& task, int64_t now) {
  const int64_t elapsed = now - task.StartAt.load();
  if (elapsed >= 2) task.Speed = task.Length.load() / elapsed;
}

model::Error copyFile(const Transfer& how, const std::string& src, const std::string& dst,
                      bool exclusive, FileTask& task) {
  StagedPart staged;
  bool whole = false;
  if (model::Error err = StageCopy(how, src, dst, task, &staged, &whole); err) return err;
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
// it kept up to the entry's own (root; the path itself for a file entry).
struct Leftover {
  std::string path, root;  // disk paths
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
  bool own_target = false;  // the target is the source itself: copied under a free name
  std::string root_disk;    // the source's disk path
  std::vector<Leftover>* leftovers = nullptr;
  Staging* staging = nullptr;  // the entry is built under a part name
};

// What a moved source was before its copy began. Its removal must take that file and no other:
// a client may have put a new file under its name (an upload that replaces it) meanwhile.
struct SourceMark {
  bool ok = false;
  struct stat st {};
};

SourceMark MarkOf(const std::string& disk) {
  SourceMark m;
  m.ok = !disk.empty() && lstat(disk.c_str(), &m.st) == 0;
  return m;
}

bool SameFile(const SourceMark& a, const SourceMark& b) {
  const auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.ok && b.ok && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
         a.st.st_size == b.st.st_size && same_time(a.st.st_mtim, b.st.st_mtim) &&
         same_time(a.st.st_ctim, b.st.st_ctim);
}

void NoteLeftover(const JobEntry& e, const std::string& disk) {
  if (e.leftovers != nullptr) e.leftovers->push_back({disk, e.root_disk});
}

bool KeepsThumbs(const JobEntry& e, const FileTask& task) {
  return e.src.area != model::kAreaSafebox && task.ToArea != model::kAreaSafebox;
}

// The rows of what a target replaced describe other bytes: they go, with the thumbnail of a
// replaced file.
void DropReplacedRows(const FileTask& task, const std::string& target, bool folder) {
  (void)DeleteFileToDB(model::RelativePath(conf::BackupRoot(), task.ToArea, target), folder);
}

// Whether two files (disk paths) hold the same bytes.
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

// An entry moved out of the way into a fresh part folder beside it (listings, walks and the
// stale-part sweep pass such a folder by), until it goes for good or comes back. One that cannot
// come back stays there, logged: it is never removed but by Drop.
class SetAside {
 public:
  SetAside() = default;
  ~SetAside() {
    if (!held_.empty()) logger::Error("Replaced item left set aside:", held_);
  }
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  // Sets aside what is at `disk`; 0 (also when nothing is there: nothing is held) or the errno.
  int Take(const std::string& disk) {
    struct stat st {};
    if (lstat(disk.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    folder_ = PartPathBeside(disk);
    if (mkdir(folder_.c_str(), 0700) != 0) return errno;
    held_ = folder_ + "/" + fs::path(disk).filename().string();
    if (rename(disk.c_str(), held_.c_str()) != 0) {
      const int err = errno;
      held_.clear();
      (void)rmdir(folder_.c_str());
      return err;
    }
    return 0;
  }
  bool holds() const { return !held_.empty(); }
  // Puts it at `disk` when that name is free; 0 or the errno.
  int PutBack(const std::string& disk) {
    if (const int err = common::files::Rename(held_, disk, common::files::Replace::kNo); err != 0)
      return err;
    held_.clear();
    (void)rmdir(folder_.c_str());
    return 0;
  }
  void Drop() {
    if (held_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);  // removes links themselves, never what they point to
    held_.clear();
  }

 private:
  std::string folder_, held_;
};

// One file of an entry: copied into a part beside the target without any lock, then placed under
// the locks of the areas it changes, so that no rename, delete or upload there comes between the
// disk and the index: the part takes the target's name (the rows of a file it replaces go) and,
// for a move, the row follows, the source goes and the thumbnail moves. A move whose source is no
// longer the file copied (renamed, deleted or replaced meanwhile) drops its copy: the outcome is
// one the two commands give in some order, and a delete that answered true leaves no copy of
// what it deleted. `exclusive`: the target name must still be free. `set_aside`: what is at the
// target (a folder) is set aside only once the copy is whole, and goes once the copy took its name.
model::Error CopyOneFile(const JobEntry& e, FileTask& task, const std::string& src_file,
                         const std::string& target, bool exclusive, bool set_aside = false) {
  const std::string src_disk = Disk(src_file), target_disk = Disk(target);
  const SourceMark copied = MarkOf(src_disk);
  StagedPart staged;
  bool whole = false;
  if (model::Error err = StageCopy(e.how, src_file, target, task, &staged, &whole); err) return err;
  // A copy cut short never takes the target's name. A move halted meanwhile moves nothing more:
  // its source stays, with its row.
  const bool moves = e.move && !e.own_target;
  if (!whole || (moves && Halted(task))) return {};
  const AreaLocks locks =
      LockAreas(moves ? e.src.area : task.ToArea, moves ? src_file : target, task.ToArea, target);
  if (moves && !SameFile(copied, MarkOf(src_disk))) {
    logger::Info("MOVE FILE: source changed while copied, not moved:", src_file);
    // A file under the name now is a client's newer one: it stays, with its row.
    return MarkOf(src_disk).ok ? model::Error() : FileNotFound();
  }
  if (!staged.InPlace()) {
    logger::Info("Target folder moved while copied:", target);
    return SysFailed(ENOENT);
  }
  const bool replacing = !exclusive && MarkOf(target_disk).ok;
  const std::string src_row = model::RelativePath(conf::BackupRoot(), e.src.area, src_file);
  const std::string target_row = model::RelativePath(conf::BackupRoot(), task.ToArea, target);
  // A move stopped after its row followed the file left the target with the source's own row:
  // it stays, or the file would end with none. That target holds what this copy holds; one with
  // other bytes is another file that came the same way earlier, and its row goes with it.
  const bool own_row = moves && replacing && RowFollowedFrom(target_row, src_row) &&
                       SameBytes(staged.path(), target_disk);
  const bool folder_there = set_aside && IsRealFolder(target);
  SetAside old;
  if (set_aside) {
    if (const int err = old.Take(target_disk); err != 0) return SysFailed(err);
  }
  if (const int err = staged.Commit(exclusive || set_aside); err != 0) {
    logger::Debug("Rename dstPath error", std::strerror(err));
    if (old.holds() && old.PutBack(target_disk) != 0) {
      logger::Error("Replaced item cannot come back:", target);
    }
    return SysFailed(err);
  }
  old.Drop();
  if (replacing && !own_row) DropReplacedRows(task, target, folder_there);
  if (!moves) {
    if (!KeepsThumbs(e, task)) return {};
    if (e.staging != nullptr) {
      e.staging->thumbs.emplace_back(src_file,
                                     e.staging->placed + target.substr(e.staging->staged.size()));
    } else {
      (void)copyThumbFile(task, src_file, target, false);
    }
    return {};
  }
  logger::Debug("MOVE FILE: copy file end ", src_file);
  // The row follows the file before the source goes: a stop in between leaves a source that a
  // second move takes again, never a moved file whose row points at nothing.
  const std::string new_dir =
      model::FormatDirPath(model::RelativePath(conf::BackupRoot(), task.ToArea, ParentOf(target)));
  if (!own_row) (void)ModifyFileToDb(src_row, new_dir, LastElement(target), task.ToArea);
  logger::Debug("MOVE FILE: remove source ", src_file);
  if (unlink(src_disk.c_str()) != 0 && errno != ENOENT) NoteLeftover(e, src_disk);
  (void)copyThumbFile(task, src_file, target, true);
  return {};
}

void SkipSpecial(FileTask& task, const std::string& path) {
  logger::Debug("Skip file that is not regular:", path);
  ++task.Count;
}

int CompareNames(const FTSENT** a, const FTSENT** b) {
  return std::strcmp((*a)->fts_name, (*b)->fts_name);
}

// Ends the source tree of a moved folder: the folders it emptied and the links and special
// files the walk skipped. A regular file still in it was not moved, as it came after the walk
// passed its folder or is another writer's part: it stays, and so do the folders above it. The
// folders the walk refused stay whole.
void RemoveMovedTree(const JobEntry& e, const std::vector<std::string>& refused) {
  std::string root = e.root_disk;
  char* roots[] = {root.data(), nullptr};
  FTS* fts = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
  if (fts == nullptr) return;
  const int64_t now = Now();
  while (FTSENT* p = fts_read(fts)) {
    switch (p->fts_info) {
      case FTS_D:
        if (std::find(refused.begin(), refused.end(), p->fts_path) != refused.end())
          fts_set(fts, p, FTS_SKIP);
        break;
      case FTS_DP:
        (void)rmdir(p->fts_path);  // a folder that still holds a file stays
        break;
      case FTS_F:
        if (IsPartName(p->fts_name) && p->fts_statp->st_mtime < now - kStalePartSeconds)
          (void)unlink(p->fts_path);
        break;
      case FTS_SL:
      case FTS_SLNONE:
      case FTS_DEFAULT:
        if (unlink(p->fts_path) != 0 && errno != ENOENT) NoteLeftover(e, p->fts_path);
        break;
      default:
        break;
    }
  }
  fts_close(fts);
}

// The folders a walk made, removed again while empty once it failed: a walk cut off because its
// source or target went away leaves no empty copy of the tree. They are named through the
// folder that holds the walk's target, so they are found wherever that folder went.
class MadeFolders {
 public:
  explicit MadeFolders(const std::string& target_disk)
      : holder_(fs::path(target_disk).parent_path().string()),
        base_(fs::path(target_disk).filename().string()) {}
  ~MadeFolders() {
    if (holder_fd_ >= 0) close(holder_fd_);
  }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;

  // Creates the folder `rel` below the target ("" for the target itself, with its missing
  // parents); 0 or the errno, *made when it was not there. Below the target only one level is
  // made: a parent that is not there any more went away with the target, and is not made again
  // elsewhere.
  int Make(const std::string& disk, const std::string& rel, bool* made) {
    *made = false;
    struct stat st {};
    if (lstat(disk.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (const int err = rel.empty() ? MakeDirs(disk) : (mkdir(disk.c_str(), 0750) == 0 ? 0 : errno);
        err != 0) {
      return err;
    }
    if (rel.empty()) holder_fd_ = open(holder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    made_.push_back(base_ + rel);
    *made = true;
    return 0;
  }
  void RemoveEmpty() {
    if (holder_fd_ < 0) return;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      (void)unlinkat(holder_fd_, it->c_str(), AT_REMOVEDIR);  // one that holds something stays
  }

 private:
  std::string holder_, base_;
  int holder_fd_ = -1;
  std::vector<std::string> made_;  // relative to the holder, in the order made
};

// What one walk wrote and made, so that no later child of it lands on one of them: the target's
// disk may find two names of the source ("A.TXT" and "a.txt" on a case-blind disk) as one entry.
// Which entry a name finds is asked of the disk (SameFound), never guessed from the names.
class WalkWrites {
 public:
  void Note(const std::string& disk, bool folder) {
    struct stat st {};
    if (lstat(disk.c_str(), &st) != 0) return;
    const fs::path p(disk);
    if (folder) {
      folders_[p.parent_path().string()].push_back(p.filename().string());
    } else {
      files_.emplace(Key(p.parent_path().string(), st), p.filename().string());
    }
  }
  // Whether the entry at `disk` is one noted here; also when it cannot be looked at.
  bool Holds(const std::string& disk) const {
    struct stat now {};
    if (lstat(disk.c_str(), &now) != 0) return errno != ENOENT;
    const std::string parent = fs::path(disk).parent_path().string();
    const auto same = [&](const std::string& name) {
      struct stat st {};
      return lstat((parent + "/" + name).c_str(), &st) == 0 && SameFound(st, now);
    };
    const auto [from, to] = files_.equal_range(Key(parent, now));
    for (auto it = from; it != to; ++it) {
      if (same(it->second)) return true;
    }
    const auto it = folders_.find(parent);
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

// Copies the folder tree into target (created), depth first, names in byte order. A child whose
// target name finds what the walk wrote or made is refused (failed on the task, and added to
// *refused by its source's disk path) and stays where it is; the rest goes on.
model::Error WalkFolder(const JobEntry& e, const std::string& target, FileTask& task,
                        std::vector<std::string>* refused) {
  std::string root = Disk(e.src.path);
  const std::string target_disk = Disk(target);
  if (root.empty() || target_disk.empty()) return Failed("invalid path");
  char* roots[] = {root.data(), nullptr};
  FTS* fts = fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, CompareNames);
  if (fts == nullptr) return SysFailed(errno);
  MadeFolders made(target_disk);
  WalkWrites writes;
  model::Error result;
  while (FTSENT* p = fts_read(fts)) {
    if (p->fts_info == FTS_DP) continue;
    if (p->fts_info == FTS_ERR || p->fts_info == FTS_DNR || p->fts_info == FTS_NS) {
      result = SysFailed(p->fts_errno);
      break;
    }
    if (Halted(task)) break;
    // A part folder (a same-name probe's scratch) is no one's: never copied, never counted.
    if (p->fts_info == FTS_D && p->fts_level > 0 && IsPartName(p->fts_name)) {
      fts_set(fts, p, FTS_SKIP);
      continue;
    }
    const std::string rel = std::string(p->fts_path).substr(root.size());
    const std::string to_disk = target_disk + rel;
    std::string to_abs, from_abs;
    if (!utils::to_virtual(to_disk, &to_abs).ok() ||
        !utils::to_virtual(p->fts_path, &from_abs).ok()) {
      result = Failed("invalid path");
      break;
    }
    logger::Debug("fpath:" + to_abs + ";srcPath:" + e.src.path + ";toPath：" + target +
                  ";p:" + from_abs);
    if (p->fts_level > 0 && (p->fts_info == FTS_D || p->fts_info == FTS_F) &&
        !IsPartName(p->fts_name) && writes.Holds(to_disk)) {
      logger::Warn("Copy refused:", from_abs, "its target name finds what this walk wrote");
      task.AddFailed({ChildPath(e.checked.Path, rel), model::kCodePermission, kMsgNameUndecided});
      refused->push_back(p->fts_path);
      if (p->fts_info == FTS_D) fts_set(fts, p, FTS_SKIP);
      continue;
    }
    if (p->fts_info == FTS_D) {
      bool made_now = false;
      if (const int err = made.Make(to_disk, rel, &made_now); err != 0) {
        result = SysFailed(err);
        break;
      }
      if (made_now && p->fts_level > 0) writes.Note(to_disk, true);
      RemoveStaleParts(to_disk, Now());
      (void)StopOf(task).Pause(kFolderPause);
      continue;
    }
    // A part file is no one's file yet: a half copy, never copied on.
    if (IsPartName(p->fts_name)) continue;  // not counted either
    if (p->fts_info != FTS_F) {
      SkipSpecial(task, from_abs);
      continue;
    }
    logger::Debug("(%s) do real copy", from_abs);
    if (model::Error err = CopyOneFile(e, task, from_abs, to_abs, false); err) {
      result = err;
      break;
    }
    writes.Note(to_disk, false);
  }
  fts_close(fts);
  if (!result.ok() && !Halted(task)) made.RemoveEmpty();
  return result;
}

// Walks a folder entry into target; a move then ends its source tree. The walk's refusals fail
// the entry.
model::Error WalkEntry(const JobEntry& e, const std::string& target, FileTask& task) {
  std::vector<std::string> refused;
  if (model::Error err = WalkFolder(e, target, task, &refused); err) return err;
  if (e.move && !e.own_target) {
    logger::Debug("MOVE FILE: copy file end ", e.src.path);
    if (!Halted(task)) {
      logger::Debug("MOVE FILE: copy file success ", e.src.path);
      // Only what the walk moved goes: files put into the tree meanwhile stay.
      RemoveMovedTree(e, refused);
    }
  }
  if (!refused.empty()) return model::Error(model::kCodePermission, kMsgNameUndecided);
  return {};
}

// A copy of a folder that replaces its target: built beside it under a part name and swapped in
// once whole, so that a failure, a refusal or a cancel leaves the old target as it was.
model::Error ReplaceByCopy(JobEntry& e, const std::string& target, FileTask& task) {
  const std::string target_disk = Disk(target);
  const std::string staged_disk = target_disk.empty() ? "" : PartPathBeside(target_disk);
  Staging staging{Wire(staged_disk), target, {}};
  if (target_disk.empty() || staging.staged.empty()) return Failed("invalid path");
  // Noted before it is made: what a kill leaves of it goes at the next start.
  utils::PartJournal::Entry noted;
  const std::string work = conf::GetCacheConf().Workdir;
  if (!work.empty()) {
    if (model::Error err =
            utils::PartJournal(utils::JoinPath(work, kProbeJournal)).AddTree(staged_disk, &noted);
        err) {
      logger::Error("Copy cannot note its staging folder:", err.msg());
      return Failed(err.msg());
    }
  }
  // Made here and known by identity: the start removes that very folder, nothing else.
  {
    const int holder =
        open(fs::path(staged_disk).parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int made =
        holder < 0 ? -1
                   : utils::MakeOwnFolder(holder, fs::path(staged_disk).filename().string(), 0750);
    const int err = made < 0 ? errno : 0;
    if (holder >= 0) close(holder);
    if (made < 0) return SysFailed(err);
    model::Error noted_made = work.empty() ? model::Error() : noted.Made(made);
    close(made);
    if (noted_made) {
      RemoveAll(staging.staged);
      return Failed(noted_made.msg());
    }
  }
  e.staging = &staging;
  model::Error err = WalkEntry(e, staging.staged, task);
  e.staging = nullptr;
  if (err || Halted(task)) {
    RemoveAll(staging.staged);
    return err;
  }
  {
    const AreaLocks locks = LockAreas(task.ToArea, target, task.ToArea, target);
    const bool was_folder = IsRealFolder(target);
    // In one step where the disk can swap two names; else the old one is set aside first.
    const bool exchanged = renameat2(AT_FDCWD, staged_disk.c_str(), AT_FDCWD, target_disk.c_str(),
                                     RENAME_EXCHANGE) == 0;
    SetAside old;
    int swap = exchanged ? 0 : old.Take(target_disk);
    if (swap == 0 && !exchanged)
      swap = common::files::Rename(staged_disk, target_disk, common::files::Replace::kNo);
    if (swap != 0) {
      logger::Error("Copy cannot take its target's place:", target, std::strerror(swap));
      if (old.holds() && old.PutBack(target_disk) != 0) {
        logger::Error("Replaced item cannot come back:", target);
      }
      RemoveAll(staging.staged);
      return SysFailed(swap);
    }
    if (exchanged) RemoveAll(staging.staged);  // the old target, under the staging name now
    old.Drop();
    DropReplacedRows(task, target, was_folder);
  }
  for (const auto& [src, placed] : staging.thumbs) (void)copyThumbFile(task, src, placed, false);
  return {};
}

// A folder moved onto a file (or link) of its name: the walk moves the tree to the target itself,
// as the rows follow each file by its target path, while the file waits set aside. It goes once
// the walk is whole; otherwise it comes back to its name when that is free, else to a free name
// beside it, its row with it.
model::Error ReplaceByMove(const JobEntry& e, const std::string& target,
                           const std::string& dest_dir, FileTask& task) {
  const std::string target_disk = Disk(target);
  if (target_disk.empty()) return Failed("invalid path");
  SetAside old;
  {
    const AreaLocks locks = LockAreas(task.ToArea, target, task.ToArea, target);
    if (const int err = old.Take(target_disk); err != 0) return SysFailed(err);
  }
  model::Error err = WalkEntry(e, target, task);
  const AreaLocks locks = LockAreas(task.ToArea, target, task.ToArea, target);
  if (!err && !Halted(task)) {
    old.Drop();
    DropReplacedRows(task, target, false);
    return {};
  }
  if (!old.holds() || old.PutBack(target_disk) == 0) return err;
  const std::string spare = model::GenUniquePath(dest_dir, LastElement(target)).path;
  if (old.PutBack(Disk(spare)) == 0) {
    const std::string new_dir = model::FormatDirPath(
        model::RelativePath(conf::BackupRoot(), task.ToArea, ParentOf(target)));
    (void)ModifyFileToDb(model::RelativePath(conf::BackupRoot(), task.ToArea, target), new_dir,
                         LastElement(spare), task.ToArea);
  }
  return err;
}

// One checked entry (moveFileOrDir / copyFileOrDir); a move notes in *leftovers the sources
// it copied in full but could not remove.
model::Error CopyOrMoveEntry(const ChildrenTask& checked, const std::string& dest_dir,
                             FileTask& task, bool move, std::vector<Leftover>* leftovers) {
  // The paths resolved at the start: what the checks saw is what is written.
  model::ExpandedPath src = model::ExpandPath(conf::BackupRoot(), checked.Path);
  src.path = checked.Dev;
  const std::string root_disk = Disk(src.path);
  JobEntry e{checked, std::move(src), {}, move, false, root_disk, leftovers};
  e.how = ChooseTransfer(e.src.area, model::FileUUID(checked.Path), task.ToArea,
                         model::FileUUID(task.ToDir));
  logger::Debug(move ? "moveFileOrDir " : "copyFileOrDir ", e.src.path, checked.Path);
  model::FileStat st;
  if (!model::IsExist(e.src.path, &st)) {
    return model::Error(model::kCodeNotFound, model::kMsgFileNotFound);
  }
  if (st.is_dir && IntoItself(checked.Real, fs::path(checked.TargetReal).parent_path().string())) {
    logger::Debug("Perm denied to copy [%s] to sub dir [%s]", e.src.path, dest_dir);
    return model::Error(model::kCodePermission, model::kMsgPermissionDenied);
  }
  if (!st.is_dir && !st.is_regular) {
    SkipSpecial(task, e.src.path);
    return {};
  }
  std::string target = checked.Target;
  const std::string name = LastElement(target);
  bool exclusive = false;
  bool replaces = false;  // the old target goes as a whole, once the new one is
  if (model::IsExist(target)) {
    e.own_target = checked.TargetReal == checked.Real;
    if (task.Overwrite == -1) {
      logger::Debug("Target file is exist, ignore copy:", e.src.path);
      ++task.Count;
      return {};
    }
    if (task.Overwrite == 1 && !e.own_target) {
      // A folder moved onto a folder of its name is merged into it, file by file: that folder
      // may hold the only copy of what an earlier move of this source, cut short, brought over.
      // A file onto a file needs no removal: the whole copy takes its name, and a copy cut
      // short or failed leaves it as it was.
      const SourceMark there = MarkOf(Disk(target));
      const bool file_onto_file = st.is_regular && there.ok && S_ISREG(there.st.st_mode);
      replaces = !file_onto_file && !(move && st.is_dir && IsRealFolder(target));
    } else {
      target = model::GenUniquePath(dest_dir, name).path;
      exclusive = true;
    }
  }
  logger::Debug("toPath: ", target);
  if (!st.is_dir) return CopyOneFile(e, task, e.src.path, target, exclusive, replaces);
  if (replaces)
    return move ? ReplaceByMove(e, target, dest_dir, task) : ReplaceByCopy(e, target, task);
  return WalkEntry(e, target, task);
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
  RemoveStaleParts(Disk(dest_dir), Now());
  for (size_t i = 0; i < task->CheckedPaths.size(); ++i) {
    if (Halted(*task)) break;
    const ChildrenTask& entry = task->CheckedPaths[i];
    if (model::Error err = CopyOrMoveEntry(entry, dest_dir, *task, move, &leftovers); err) {
      logger::Error("%s file(%s) error: %s", task->Type, entry.Path, err.String());
      if (err.code() == model::kCodeDiskFull) task->ErrCode = model::kCodeDiskFull;
      any_failed = true;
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
    for (const Leftover& l : leftovers) {
      logger::Debug("MOVE FILE: remove source ", l.path);
      if (unlink(l.path.c_str()) != 0 && errno != ENOENT) continue;
      const fs::path root = fs::path(l.root).lexically_normal();
      for (fs::path d = fs::path(l.path).parent_path(); l.path != l.root; d = d.parent_path()) {
        const fs::path rel = d.lexically_normal().lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") break;
        if (rmdir(d.c_str()) != 0 || rel == ".") break;
      }
    }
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
    if (EndsInPartName(p)) return AnswerError(c, model::kCodeParam, model::ReservedNameText("path"));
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

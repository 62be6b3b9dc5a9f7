#include "server/api/file/safebox/decrypt_api.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/files/part_file.h"
#include "server/api/file/safebox/safebox_stream.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/http/context.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/task_id.h"
#include "server/service/event/events.h"
#include "server/service/event/hub.h"
#include "server/utils/job_queue.h"
#include "server/utils/part_journal.h"
#include "server/utils/stop_signal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace {

// Jobs run four at a time: each ciphers 1 MiB blocks with a reader thread of its own and writes
// a part file as large as its source, so more at once only share the same disk and cores while
// holding more threads and half-written copies. The desktop program asks for one file at a
// time; 28 more may wait, for a client that asks for a row of files. A call past those is
// refused, so that a burst of calls holds neither threads nor disk.
constexpr size_t kRunningJobs = 4;
constexpr size_t kWaitingJobs = 28;
// One member holds at most a quarter of those places: enough to keep every runner busy with a
// row of files (four run, four follow), while three more members can do as much at once before
// anyone is refused. Past it only that member is refused; the others' calls are still taken.
constexpr size_t kMemberJobs = 8;

utils::JobQueue& jobs() {
  // The hub must outlive the jobs that publish into it, so it is made first.
  (void)service::event::DefaultHub();
  static utils::JobQueue j(kRunningJobs, kWaitingJobs, kMemberJobs);
  return j;
}

// The sizes of the running jobs' copies, by file system: a job starts only when there is room
// (utils::HasRoomFor) for those on top of its own, as the others' part files grow meanwhile
// (counted whole while they grow, which errs on the safe side).
class Room {
 public:
  Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() {
    if (!held_) return;
    std::lock_guard<std::mutex> lock(mutex());
    auto it = taken().find(dev_);
    if ((it->second -= bytes_) == 0) taken().erase(it);
  }

  // False when there is no room for `bytes` more in folder. A folder that cannot be looked at
  // is let through: the job fails there on its own.
  bool Take(const std::string& folder, uint64_t bytes) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return true;
    std::lock_guard<std::mutex> lock(mutex());
    const auto it = taken().find(st.st_dev);
    const uint64_t others = it == taken().end() ? 0 : it->second;
    if (!utils::HasRoomFor(folder, others + bytes)) return false;
    taken()[st.st_dev] += bytes;
    dev_ = st.st_dev;
    bytes_ = bytes;
    held_ = true;
    return true;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<dev_t, uint64_t>& taken() {  // guarded by mutex()
    static std::map<dev_t, uint64_t> t;
    return t;
  }

  dev_t dev_ = 0;
  uint64_t bytes_ = 0;
  bool held_ = false;
};

// The stored size of a file; a plain copy is never larger. 0 when it cannot be read.
uint64_t StoredSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

constexpr char kStopping[] = "the server is stopping";

struct DecryptJob {
  std::string uid;   // the requester, the only receiver of the events
  std::string uuid;  // the device whose key decrypts the file
  std::string src;   // disk paths
  std::string dir;   // the target's folder
  std::string target;
  std::string temp;
  service::event::DecryptProgress record;
  bool progressed = false;  // a progress event went out

  // The job's end: its last progress, when still held back, goes before it.
  void PublishEnd() const {
    service::event::PublishEnd(service::event::DecryptEvent(uid, record), record.Pid);
  }

  // A progress event: each says all the earlier ones did, so past the first (the client's sign
  // that the job runs) a subscriber behind keeps only the newest.
  void PublishProgress() {
    service::event::Publish(service::event::DecryptEvent(uid, record),
                            progressed ? record.Pid : std::string());
    progressed = true;
  }

  void Run() {
    const utils::StopSignal& stop = utils::ServerStop();
    // Checked as the job leaves the queue, before its part file exists: the disk may have
    // filled while it waited.
    Room room;
    if (stop.stopping()) return Fail(model::Error::Plain(kStopping));
    if (!room.Take(dir, StoredSize(src))) return Fail(model::Error::Plain(model::kMsgDiskFull));
    // The folder held open: the part is made, named and removed in it, and noted as it, wherever
    // its path leads meanwhile.
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Fail(model::Error::Plain(std::strerror(errno)));
    model::Error err = DecryptIn(folder, stop);
    ::close(folder);
    if (!err.ok()) return Fail(err);
    record.State = 4;
    PublishEnd();
    // The hidden attribute has no meaning on this platform.
  }

  model::Error DecryptIn(int folder, const utils::StopSignal& stop) {
    const auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    // Noted before the part exists and struck off after it is gone or renamed (destroyed after
    // `part`), so that a kill mid-way leaves nothing the next start does not find.
    utils::PartJournal::Entry noted;
    if (model::Error err = PlainPartJournal().Add(folder, name(temp), &noted); !err.ok())
      return err;
    common::files::PartFile part(name(temp), {.dir = folder});
    part.Claim();  // the cipher stream makes it
    const std::string held = "/proc/self/fd/" + std::to_string(folder) + "/" + name(temp);
    // The server's stop ends the run between blocks; the part then never takes the name.
    model::Error err = DecryptNewFile(
        stop.flag(), uuid, src, held,
        [this](int64_t done, int64_t size) {
          record.State = 1;
          record.Size = size;
          record.Length = done;
          PublishProgress();
        },
        [&noted](int made) { return noted.Made(made); });
    if (err.ok() && stop.stopping()) err = model::Error::Plain(kStopping);
    if (err.ok() && part.Commit(name(target), common::files::Replace::kYes) != 0)
      err = model::Error::Plain(std::strerror(errno));
    if (!err.ok()) part.Abandon();  // partial plaintext never stays behind
    return err;
  }

  void Fail(const model::Error& err) {
    logger::Error("Decrypt file error:", err.msg());
    record.State = -1;
    record.ErrMsg = err.msg();
    PublishEnd();
  }
};

void Answer(http::Context& c, int32_t code, const std::string& msg) {
  model::ReplyError(c, model::Error(code, msg));
}

std::string LastElement(const std::string& path) {
  const size_t pos = path.find_last_of('\\');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool HasParentElement(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Below the backup root (not the root itself), by the path as written.
bool BelowBackupRoot(const std::string& disk) {
  std::string root;
  if (utils::to_disk(conf::BackupRoot(), &root) || root.empty()) return false;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") return disk.size() > 1;
  return disk.size() > root.size() && disk.compare(0, root.size(), root) == 0 &&
         disk[root.size()] == '/';
}

// to_dir is a folder of the PC: an absolute path, checked as one of the shared-folder area.
// The PC's own program passes that rule anywhere, so where it names a folder below the backup
// root the way there must cross no link, as the areas' own paths must; a ".." would let the
// cleaned path say something else than the walk does.
model::PathAccess TargetFolder(const model::User& user, const std::string& to_dir) {
  const std::string dir = model::CleanPath(to_dir);
  if (!dir.starts_with('\\') || dir.starts_with("\\\\") || HasParentElement(to_dir)) return {};
  model::PathAccess folder = model::CheckPathAccess(conf::CurrentPaths(), user, dir);
  std::string disk;
  if (!folder.ok || folder.area != model::kAreaShare || utils::to_disk(folder.path, &disk))
    return {};
  if (BelowBackupRoot(disk) && !model::CrossesNoLink(conf::BackupRoot(), folder.path)) return {};
  return folder;
}

}  // namespace

void DecryptFileAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const auto path = req.ParamString("path");
  if (path.error) return Answer(c, model::kCodeParam, path.error.msg());
  const std::string uuid = model::FileUUID(path.value);
  const auto to_dir = req.ParamString("to_dir");
  if (to_dir.error) return Answer(c, model::kCodeParam, to_dir.error.msg());
  if (model::ExpandPath(conf::BackupRoot(), path.value).area != model::kAreaSafebox)
    return Answer(c, model::kCodeFailed, model::kMsgOnlyDecryptSafebox);

  const model::PathAccess source = model::CheckPathAccess(conf::CurrentPaths(), *user, path.value);
  const model::PathAccess folder = TargetFolder(*user, to_dir.value);
  std::string src_disk;
  if (!source.ok || !folder.ok || !utils::to_disk(source.path, &src_disk).ok())
    return Answer(c, model::kCodePermission, model::kMsgPermissionDenied);

  const std::string name = LastElement(source.path);
  std::string target = model::PathJoin({folder.path, name});
  std::string target_disk;
  model::FileStat st;
  if (model::IsExist(target, &st) && utils::to_disk(target, &target_disk).ok() &&
      (!st.is_regular || SameFile(target_disk, src_disk))) {
    // Only a regular file is ever replaced: a folder or a link of that name stays as it is.
    target = model::GenUniquePath(folder.path, name).path;
    logger::Debug("Delete dest file failed, unique it:", target);
  }

  auto job = std::make_unique<DecryptJob>();
  job->record.Pid = model::GenTaskID("dec");
  if (!utils::to_disk(folder.path, &job->dir).ok() || !utils::to_disk(target, &job->target).ok() ||
      // A part name, as every job's: never listed, and swept if a crash leaves it behind.
      !utils::to_disk(model::PathJoin({folder.path, utils::PartFileName()}), &job->temp).ok())
    return Answer(c, model::kCodePermission, model::kMsgPermissionDenied);
  if (!utils::HasRoomFor(job->dir, StoredSize(src_disk)))
    return Answer(c, model::kCodeDiskFull, model::kMsgDiskFull);
  logger::Debug("Decrypt file[%s] uuid[%s] to dir: %s", path.value, uuid, to_dir.value);
  job->uid = user->UserID;
  job->uuid = uuid;
  job->src = src_disk;
  job->record.Path = path.value;
  job->record.ToDir = to_dir.value;
  job->record.ToPath = target;
  // The answer is built before the job starts changing the record.
  const nlohmann::ordered_json reply = service::event::DecryptEvent(job->uid, job->record).Content;
  const std::string uid = job->uid;
  switch (jobs().Start(uid, [job = std::shared_ptr<DecryptJob>(std::move(job))] { job->Run(); })) {
    case utils::JobQueue::Started::kYes:
      return model::ReplyData(c, reply);
    case utils::JobQueue::Started::kFull:
      logger::Warn("Decrypt refused, jobs running and waiting:", kRunningJobs + kWaitingJobs);
      return Answer(c, model::kCodeFailed,
                    model::TooManyDecryptJobsText(kRunningJobs + kWaitingJobs));
    case utils::JobQueue::Started::kOwnerFull:
      logger::Warn("Decrypt refused, jobs of one user:", kMemberJobs);
      return Answer(c, model::kCodeFailed, model::TooManyDecryptJobsText(kMemberJobs));
  }
}

void WaitDecryptJobs() { jobs().JoinAll(); }

void RemoveDecryptLeftovers(const utils::PartJournal::PutBackNote& put_back) {
  PlainPartJournal().Sweep(put_back);
}

// The part files being written lie in the user's folders, where no start-up sweep walks.
utils::PartJournal PlainPartJournal() {
  const std::string work = conf::GetCacheConf().Workdir;
  return utils::PartJournal(work.empty() ? std::string()
                                         : utils::JoinPath(work, utils::kPartJournalFolder));
}

}  // namespace api::file

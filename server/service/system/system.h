// The server's system tasks: the backup-root move and the unbind wipe. Each runs as one shared
// SystemTask record in its server's task list (SystemTasks) guarded by one lock; while a task of
// either kind is queued (0) or running (1) the gate holds the backup, safebox, file, upload and
// avatar-upload routes back with HTTP 400. A move is also stored in the configuration database,
// so that a restart turns it into an interrupted task (-1) the owner can continue; an unbind
// lives in memory only.
#ifndef SERVER_SERVICE_SYSTEM_SYSTEM_H_
#define SERVER_SERVICE_SYSTEM_SYSTEM_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/base/error.h"
#include "server/model/records.h"

namespace service::system {

using TaskPtr = std::shared_ptr<model::SystemTask>;

inline constexpr char kModBackupDirType[] = "sys_ch_backup_dir";
inline constexpr char kUnbindDeviceType[] = "sys_unbind_device";
inline constexpr char kModBackupDirName[] = "ModifyBackupRootDir";
inline constexpr char kUnbindDeviceName[] = "UnbindDevice";

// Task states.
inline constexpr int32_t kStatusQueued = 0;
inline constexpr int32_t kStatusRunning = 1;
inline constexpr int32_t kStatusPaused = 2;
inline constexpr int32_t kStatusDone = 3;
inline constexpr int32_t kStatusInterrupted = -1;
inline constexpr int32_t kStatusFailed = -2;

// ---- What the tasks run on ----

// The disk operations of copies, deletes and the space check. Paths are disk paths; results are
// 0 (or a byte count) or -errno. Tests derive from PosixFileSystem to inject faults at a path.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int OpenRead(const std::string& path) = 0;
  // Creates a new file: exclusive, never through a link.
  virtual int CreateFile(const std::string& path, unsigned mode) = 0;
  // As openat(dir, name, flags, mode) for a file being made in the open folder `dir`.
  virtual int CreateAt(int dir, const std::string& name, int flags, unsigned mode) = 0;
  virtual int64_t Read(int fd, const std::string& path, char* buf, size_t n) = 0;
  virtual int64_t Write(int fd, const std::string& path, const char* buf, size_t n) = 0;
  // Copies up to n bytes from in to out inside the kernel: the count (0 at the end) or -errno;
  // -EXDEV when the file systems cannot, and Read and Write must do it instead.
  virtual int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                            size_t n) = 0;
  virtual int Sync(int fd, const std::string& path) = 0;
  virtual void CloseFile(int fd) = 0;
  virtual int MakeDir(const std::string& path, unsigned mode) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int RemoveDir(const std::string& path) = 0;
  // Bytes available to the server on the file system holding the path.
  virtual int Available(const std::string& path, uint64_t* bytes) = 0;
};

class PosixFileSystem : public FileSystem {
 public:
  int OpenRead(const std::string& path) override;
  int CreateFile(const std::string& path, unsigned mode) override;
  int CreateAt(int dir, const std::string& name, int flags, unsigned mode) override;
  int64_t Read(int fd, const std::string& path, char* buf, size_t n) override;
  int64_t Write(int fd, const std::string& path, const char* buf, size_t n) override;
  int64_t CopyRange(int in, const std::string& from, int out, const std::string& to,
                    size_t n) override;
  int Sync(int fd, const std::string& path) override;
  void CloseFile(int fd) override;
  int MakeDir(const std::string& path, unsigned mode) override;
  int Unlink(const std::string& path) override;
  int RemoveDir(const std::string& path) override;
  int Available(const std::string& path, uint64_t* bytes) override;
};

// Clock and pauses of the background work (the pauses of the unbind and the 50 ms after each
// folder a move creates).
struct Hooks {
  std::function<int64_t()> now;  // Unix seconds
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The real disk; stateless, shared by every user that is given no other file system.
FileSystem& DefaultFileSystem();

// The move's check of a new root D against the root S (both virtual; "" for S: no root): -40000
// "New path can't be same as old path" or "Can't set to sub path", compared after cleaning and
// resolving the existing parts through symlinks, byte for byte.
model::Error CheckBackupRootPaths(const std::string& src, const std::string& dest);

// The folders a move handles under root R (virtual): "backup\<name>" for every backup row,
// "safebox\<name>" for every safebox row, then "thumb\", "uploadcache" and "db". A name that
// could leave its folder is skipped with an error line. R missing: -40004.
model::Error listBackupSubDirs(const std::string& root, std::vector<std::string>* dirs);

// A new task id: lower-case hex MD5 of "<unix nanoseconds>@<12 random characters>".
std::string NewTID();

bool IsModifyBackupDir(const model::SystemTask& task);  // Type "sys_ch_backup_dir"

// One server's system tasks: the task list and its lock, the gate, and the background work of
// the move and the unbind, all on the file system and clock given at construction. The server
// makes one at start-up and hands it to the routes and jobs that use it; tests make their own.
//
// Threads: every member may be called from any thread. Task records are written by the one
// background thread doing the task's work, always under the list's lock; read them through
// Snapshot, never field by field.
class SystemTasks {
 public:
  // fs (null: DefaultFileSystem()) must outlive the object; empty hooks are the real clock and
  // pauses.
  explicit SystemTasks(FileSystem* fs = nullptr, Hooks hooks = {});
  // Waits for the background work started so far.
  ~SystemTasks();
  SystemTasks(const SystemTasks&) = delete;
  SystemTasks& operator=(const SystemTasks&) = delete;

  // ---- The task list and the gate ----

  // The first task of that type, or null.
  TaskPtr FindTask(const std::string& type);

  // A consistent copy of the task, its progress record included; what events and answers show.
  model::SystemTask Snapshot(const TaskPtr& task);

  // Status 0 or 1, Status 3; read under the list's lock.
  bool IsRunning(const TaskPtr& task);
  bool IsSuccess(const TaskPtr& task);

  // A move task, or an unbind task, with Status 0 or 1 exists.
  bool IsModifyBackupDir();
  bool IsUnbindDevice();

  // The gate's verdict: no error when a gated request may go on, else -40120 "Is modifing backup
  // root dir" while a move is listed (tested first) or -40110 "Is unbinding device" while an
  // unbind is. The API answers it (400, the body left unread).
  model::Error CheckSystemTask();

  // Appends the task unless one of its type is listed (the error then names that task, which
  // *existing receives). A move is stored first with its progress record in one transaction; a
  // store failure leaves the list unchanged.
  model::Error pushTask(const TaskPtr& task, TaskPtr* existing = nullptr);

  // Takes the task out of the list; a move's two rows are deleted first, and a failed delete
  // keeps the task listed. A task not in the list deletes nothing and succeeds.
  model::Error popTask(const TaskPtr& task);

  // Saves a move task's row and its progress record (creating them when missing).
  model::Error updateTaskToDB(const TaskPtr& task);

  // Start-up: loads the stored tasks (a move becomes -1 with its record, or -2 without one). An
  // unopenable configuration database loads nothing.
  void SystemTaskService();

  // Runs fn on the task's fields under the list's lock.
  void Update(const TaskPtr& task, const std::function<void(model::SystemTask&)>& fn);

  // ---- The backup-root move ----

  // Checks the new root D (absolute, backslashes, one closing "\"), makes the move task and
  // starts its work in the background. Returns the existing move task with -40121 (it is -1 or
  // -2) or -40120; null with the error of a failed check; the new task without an error once
  // started.
  model::Error ModifyBackupRootDir(const std::string& uid, const std::string& dest, TaskPtr* task);

  // Continues a move task of status 2, -1 or -2 (Times + 1). Too little space: -42025, the task
  // is left as it was.
  model::Error RecoverModifyBackupRootDir(const TaskPtr& task);

  // Deletes a virtual path with everything under it, never following links. On failure *failed
  // is the path that could not go; a file in use gives -42100.
  model::Error removeBackupDir(const std::string& path, std::string* failed = nullptr);

  // ---- Unbinding ----

  // Makes (or retries a failed) unbind task and starts its work: without clean it only ends
  // every session after a pause; with clean it also wipes the server's folders under the backup
  // root, the avatars and the configuration. Returns the task with -40110 while one runs, with
  // -40111 once it has completed; the task without an error once started.
  model::Error UnbindDevice(const std::string& uid, bool clean, TaskPtr* task);

  // ---- What the work runs on ----

  // Waits until every task's background work started so far has ended.
  void WaitBackgroundWork();

  // The disk operations of the tasks, for other jobs that copy and delete the same way.
  FileSystem& Files() { return *fs_; }
  int64_t Now();  // Unix seconds
  void Sleep(std::chrono::milliseconds d);

 private:
  class Workers;

  // Runs work on a background thread that WaitBackgroundWork joins.
  void StartWork(std::function<void()> work);
  bool ListedRunning(const char* type);

  FileSystem* const fs_;
  const Hooks hooks_;
  std::mutex mutex_;
  std::vector<TaskPtr> tasks_;  // guarded by mutex_, as is every listed task's record
  std::unique_ptr<Workers> workers_;
};

}  // namespace service::system

#endif  // SERVER_SERVICE_SYSTEM_SYSTEM_H_

// Commands "copy" and "move" of method "manage": each accepted request becomes a FileTask that a
// background job works through entry by entry into one destination folder. Files that cross the
// safebox boundary are encrypted or decrypted on the way, each under the key of its own device;
// a move is a copy followed by removing the source, with thumbnails and index rows following.
//
// Paths here are absolute paths in the "\" form that model::ExpandPath gives; they become disk
// paths only at the system calls. Links, FIFOs, sockets and devices are never followed, opened or
// copied: they are skipped and counted as finished.
#ifndef SERVER_API_FILE_COPY_MOVE_H_
#define SERVER_API_FILE_COPY_MOVE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/base/error.h"
#include "server/model/http_request.h"
#include "server/service/task/file_task.h"

namespace http {
class Context;
}

namespace service::system {
class SystemTasks;
}

namespace api::file {

using service::task::FileTask;

// Bytes of one copy step: progress and the cancel are looked at per step. Steps run in the
// kernel where it can copy between the two files, else through one buffer of this size.
inline constexpr size_t kCopyBufferSize = 10485760;

// The jobs copy through tasks' file system.
void CopyFilsAPI(http::Context& c, const model::HttpRequest& req,
                 service::system::SystemTasks& tasks);
void MoveFilesAPI(http::Context& c, const model::HttpRequest& req,
                  service::system::SystemTasks& tasks);

// Waits until every copy and move job started so far has ended. Once the server's stop is
// given each ends at its next piece or block, its part file removed and no source of a move
// gone: the server waits for them before it leaves.
void WaitFileJobs();

// The job of one task: preparation, listing, then every checked entry. Blocks until done. Each
// file is copied without a lock, then takes its target's name, and for a move its row follows and
// its source goes, under the area locks of source and target: a rename, delete or upload there
// comes before or after that step, never inside it. A moved source that is not the file copied
// any more (renamed, deleted or replaced by a client meanwhile) is left as it is and the copy
// dropped; a gone one fails the entry. A child of a folder whose target name finds what the same
// walk wrote or made (two source names the target's disk takes as one) is refused
// (kMsgNameUndecided, on the task's failed paths) and stays where it is. A replace (overwrite 1)
// of anything but a file by a file, or of a folder merged by a moved folder, removes the old
// target only once the new one is whole: a failure or a cancel leaves it as it was. A full disk
// sets err_code -42025.
//
// The folder of each source and the destination folder are opened once at the job's start, with
// no link followed, and every read, create, rename and removal goes through them and the folders
// the walk opens from them. One that no longer stands where it was opened (renamed, moved away,
// replaced by a link) stops the job at that entry (kMsgFolderMoved, naming it, on the task's
// failed paths): nothing is read, written or removed through its old path. A job replaces only
// an item it saw: the target that stood under an entry's name at the job's start, and in a
// folder it merges into, what stood there as the walk came to it. Anything else that appears
// under a target's name meanwhile is kept, and the job's item takes a free name beside it
// ("name_1.ext"), as "keep both" does.
void manageFiles(std::shared_ptr<FileTask> task);

// Fills the preparation fields; false (state -1) when the task must not run. Every path of the
// job (each source, the destination folder, each entry's target) is resolved here, once, to the
// value every later check and the copy itself use (ChildrenTask::Dev, Target, Real, TargetReal;
// FileTask::ToDev). A path whose names the disk cannot tell apart is refused (kMsgNameUndecided),
// and so are names in a folder entry that the target's disk finds as one entry (asked of it for
// names that lower-case alike; one it cannot answer is left to the walk's own check), and a
// replacing move whose same-name check cannot run (err_code -42025 on a full disk).
bool prepareCopy(FileTask& task);

// Removes what a job killed mid-way left of its same-name checks and of the copies it built
// beside their targets. At start, before any job.
void RemoveCopyLeftovers();

// How one file's bytes travel.
struct Transfer {
  enum class Kind { kPlain, kEncrypt, kDecrypt, kReencrypt };
  Kind kind = Kind::kPlain;
  std::string from_uuid;  // the key that reads (decrypt, re-encrypt)
  std::string to_uuid;    // the key that writes (encrypt, re-encrypt)
};

// The way from a source area and device to a destination area and device: between two safeboxes
// of one device the stored bytes are copied as they are.
Transfer ChooseTransfer(model::FileArea from_area, const std::string& from_uuid,
                        model::FileArea to_area, const std::string& to_uuid);

// A file being written by a job (or an upload crossing file systems) lives under a hidden part
// name in its final folder, and takes its name only once whole and synced: a process killed
// mid-copy never leaves a short file under a real name. A job names its part through a descriptor
// of that folder: a part given up (a failure, a cancel) is removed wherever the folder was renamed
// or moved meanwhile, and a part whose folder left the target's place never takes the name.
// Every part is on the part journal by its identity: the next start removes what a kill left of
// it, and nothing else of the part-file form, which is a user's item like any other.
bool IsPartName(std::string_view name);
// A fresh part path (disk) in the folder of the disk path `final_disk`.
std::string PartPathBeside(const std::string& final_disk);

// The message of a job stopped because a folder it holds open no longer stands where it was
// opened (renamed, moved or replaced by a link meanwhile): the job never follows it there.
inline constexpr char kMsgFolderMoved[] = "Folder moved while the job ran";

// One file from src to dst, counted in task's len and count, written under a part name and
// renamed into place. `exclusive`: dst must not exist yet (a free name); otherwise an existing
// dst is replaced, and stays as it was until the copy is whole. A cancel seen during the copy
// stops it and leaves dst untouched. Errors: -40000 (open, read, write, rename), -43001 / -43002
// (cipher).
model::Error copyFile(const Transfer& how, const std::string& src, const std::string& dst,
                      bool exclusive, FileTask& task);

// Speed = len / elapsed whole seconds once at least 2 have passed since start_at.
void taskSpeed(FileTask& task, int64_t now);

// The unsized thumbnail of src made beside dst's place in the thumbnail tree (moved with `move`),
// copied through the task's file system. Failures are only logged.
model::Error copyThumbFile(const FileTask& task, const std::string& src, const std::string& dst,
                           bool move);

// True when the destination folder is the folder itself or lies below it, both resolved as the
// disk names them (DiskNames: links followed, each element as listed); also when either cannot be
// resolved, so that an undecidable form is never written into.
bool IsIntoItself(const std::string& folder, const std::string& dest_dir);

}  // namespace api::file

#endif  // SERVER_API_FILE_COPY_MOVE_H_

// Every event the server publishes, one builder each, so that a producer names neither a channel
// nor an action nor a receiver itself. Publish the result with Publish (hub.h).
#ifndef SERVER_SERVICE_EVENT_EVENTS_H_
#define SERVER_SERVICE_EVENT_EVENTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/service/event/event_msg.h"

namespace model {
struct SystemTask;
}

namespace service::event {

// sys_backup/chdir to everyone: the backup-root move's task, with its progress record as content.
EventMsg BackupDirMoveEvent(const model::SystemTask& task);

// The events below that name a sender carry a merge key (EventMsg::Merge): the newest of one
// user's device names, avatars, or names of one client says all, so one member's burst reaches
// each subscriber a few times a second and drops no one.

// sys_backup/chinfo to everyone: a backup client's names were changed by user uid. Merged per
// user and client: merging one user's renames of two clients would lose the first client's.
EventMsg BackupInfoEvent(const std::string& uid, const std::string& uuid,
                         const std::string& client_name, const std::string& display_name);

// user/unbind: the unbind wipe's task; to everyone when the wipe also removes the backup data
// (clean), else to the unbinding user (task.UserID).
EventMsg UnbindEvent(const model::SystemTask& task, bool clean);

// user/delete to everyone: user uid was deleted with these client uuids.
EventMsg UserDeleteEvent(const std::string& uid, const std::vector<std::string>& uuids);

// user/del_uuid to everyone: these clients of user uid were removed.
EventMsg ClientsDeleteEvent(const std::string& uid, const std::vector<std::string>& uuids);

// user/avatar to everyone: user uid stored a new avatar at path.
EventMsg AvatarEvent(const std::string& uid, const std::string& path);

// sys/chdevname to everyone: user uid renamed the device.
EventMsg DeviceNameEvent(const std::string& uid, const std::string& devicename);

// sys/standby to everyone: the last remote client has been gone a while ("normal"), or one
// connected ("wakeup").
enum class Standby { kNormal, kWakeup };
EventMsg StandbyEvent(Standby state);

// The progress of a safebox decryption to a folder.
struct DecryptProgress {
  std::string Pid;     // "pid": the job's task id
  std::string Path;    // "path": the safebox file
  std::string ToDir;   // "to_dir"
  std::string ToPath;  // "to_path": the plain copy
  int64_t Size = 0;    // "size": bytes of the encrypted source
  int64_t Length = 0;  // "length": bytes processed so far
  int32_t State = 0;   // "state": 1 running, 4 done, -1 failed
  std::string ErrMsg;  // "errmsg": the failure's text, else empty
};

// file/decrypt: only to the user whose session asked for the decryption. Safebox names and the
// place of the plain copy are that user's alone; the desktop program asks with its own session,
// so it still gets the event.
EventMsg DecryptEvent(const std::string& requester_uid, const DecryptProgress& progress);

}  // namespace service::event

#endif  // SERVER_SERVICE_EVENT_EVENTS_H_

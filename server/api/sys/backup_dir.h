// The sys group's "backup" commands: show or set the backup root once, record a planned root,
// start, follow and resume the move to a new root (the move itself is the server's system tasks').
// Every handler answers HTTP 200 in the envelope and opens the configuration database per call.
#ifndef SERVER_API_SYS_BACKUP_DIR_H_
#define SERVER_API_SYS_BACKUP_DIR_H_

#include "server/model/http_request.h"

namespace http {
class Context;
}

namespace service::system {
class SystemTasks;
}

namespace api::sys {

// "dir": {"path","tmppath","create_at","update_at"}; a non-empty text "path" sets the root
// while none is stored (-40000 "Can't reconfig backup root dir" afterwards). Administrator.
void BackupRootDirAPI(http::Context& c, const model::HttpRequest& req);
// "setdir": checks and stores the planned root "backup_root_dir_tmp". Administrator.
void SetBackupRootDirAPI(http::Context& c, const model::HttpRequest& req);
// "chdir": starts the move; a refusal carries the existing move task (or null) as data.
// Administrator.
void ModifyBackupRootDirAPI(http::Context& c, const model::HttpRequest& req,
                            service::system::SystemTasks& tasks);
// "chdir_status": the move task; -40004 "Task not found" without one. Any live session.
void ModifyBackupRootDirStatusAPI(http::Context& c, const model::HttpRequest& req,
                                  service::system::SystemTasks& tasks);
// "chdir_continue": resumes a paused, interrupted or failed move, then answers the task.
// Administrator.
void ContinueModifyBackupRootDirAPI(http::Context& c, const model::HttpRequest& req,
                                    service::system::SystemTasks& tasks);

}  // namespace api::sys

#endif  // SERVER_API_SYS_BACKUP_DIR_H_

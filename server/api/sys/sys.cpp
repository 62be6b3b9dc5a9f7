/*
 * Answers requests about the server itself and builds the router for the whole group. Routes holds
 * the table, SysRouter turns it into a handler and BindSysAPIs hands that to the HTTP layer; tasks
 * is passed along and not owned here. Device, version and server answers come from records held by
 * conf, while the space answer checks the session and then asks the file system.
 */
#include "server/api/sys/sys.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/dispatch/dispatch.h"
#include "server/api/session/session.h"
#include "server/api/sys/backup_dir.h"
#include "server/api/sys/share_dir.h"
#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/conf/server.h"
#include "server/http/context.h"
#include "server/http/routes.h"
#include "server/lib/sessions/sessions.h"
#include "server/utils/utils.h"

namespace api::sys {

namespace {

using dispatch::kInline;
using dispatch::kWorker;
using nlohmann::ordered_json;

// The route runs on the I/O thread: only the answers made from memory stay there.
std::vector<dispatch::Route> Routes(service::system::SystemTasks* tasks) {
  using dispatch::With;
  // Each row gives method, command, handler and where it runs. Rows that reach the disk or the
  // database must be kWorker, or a slow disk would hold up the I/O thread. "share" and "backup"
  // have no row with an empty command, so they match nothing without "cmd".
  return {
      {"sn", "", GetDeviceSNAPI, kInline},
      {"version", "", GetVersionAPI, kInline},
      {"getversion", "", GetVersionAPI, kInline},
      {"server", "", GetServerInfoAPI, kInline},
      {"space", "", GetSpaceInfoAPI, kWorker},
      {"share", "list", ListShareDirsAPI, kWorker},
      {"share", "add", AddShareDirAPI, kWorker},
      {"share", "del", DeleteShareDirAPI, kWorker},
      {"backup", "dir", BackupRootDirAPI, kWorker},
      {"backup", "setdir", SetBackupRootDirAPI, kWorker},
      {"backup", "chdir", With(tasks, ModifyBackupRootDirAPI), kWorker},
      {"backup", "chdir_status", With(tasks, ModifyBackupRootDirStatusAPI), kWorker},
      {"backup", "chdir_continue", With(tasks, ContinueModifyBackupRootDirAPI), kWorker},
  };
}

// The disk path of the stored backup root; the error GetDiskSpace gives for a missing one.
model::Error RootDiskPath(std::string* out) {
  const std::string root = conf::BackupRoot();
  // This text reaches the client: GetSpaceInfoAPI sends it on under its own code.
  if (root.empty()) return model::Error::Plain("Invalid dir path");
  return utils::to_disk(root, out);
}

}  // namespace

void GetDeviceSNAPI(http::Context& c, const model::HttpRequest&) {
  model::ReplyData(c, conf::GetDevice().ToJSON());
}

void GetVersionAPI(http::Context& c, const model::HttpRequest&) {
  ordered_json merged = conf::GetDevice().ToJSON();
  const ordered_json build = conf::GetBuild().ToJSON();
  // A build value replaces a device value of the same key; new keys follow "sn" and "mac", as
  // ordered_json keeps the order of insertion.
  for (const auto& [key, value] : build.items()) merged[key] = value;
  model::ReplyData(c, std::move(merged));
}

void GetServerInfoAPI(http::Context& c, const model::HttpRequest&) {
  // Checked first, so a record that has not been fetched is not sent as data.
  if (!conf::SrvPrepared()) {
    model::ReplyError(c, model::Error(model::kCodeServerNotReady, model::kMsgServerNotReady));
    return;
  }
  model::ReplyData(c, conf::GetServer().ToJSON());
}

void GetSpaceInfoAPI(http::Context& c, const model::HttpRequest& req) {
  if (!api::ParseSession(req.Session, &c)) return;
  std::string path;
  uint64_t total = 0, available = 0, free = 0;
  model::Error err = RootDiskPath(&path);
  // Runs only when there is a path; a missing root and a failed query then share one answer, which
  // keeps the error's text but not its code.
  if (!err) err = utils::GetDiskSpace(path, &total, &available, &free);
  if (err) {
    model::ReplyError(c, model::Error(model::kCodeDiskQuery, err.msg()));
    return;
  }
  // The values are unsigned, so a plain subtraction would wrap if available were larger. 100 and
  // 30 give 70; 100 and 120 give 0.
  const uint64_t used = total > available ? total - available : 0;
  model::ReplyData(c, ordered_json{{"total", total}, {"available", available}, {"used", used}});
}

http::HandlerFunc SysRouter(service::system::SystemTasks* tasks) {
  return dispatch::Router(Routes(tasks));
}

void BindSysAPIs(http::ApiHandlers* handlers, service::system::SystemTasks* tasks) {
  handlers->RouterSysAPIs = SysRouter(tasks);
}

}  // namespace api::sys

#include "server/api/sys/sys.h"

#include <cstdint>
#include <string>
#include <string_view>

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

using nlohmann::ordered_json;
using Handler = void (*)(http::Context&, const model::HttpRequest&);

struct Route {
  std::string_view method;
  std::string_view cmd;  // "" for methods without commands
  Handler handler;
};

constexpr Route kRoutes[] = {
    {"sn", "", GetDeviceSNAPI},
    {"version", "", GetVersionAPI},
    {"getversion", "", GetVersionAPI},
    {"server", "", GetServerInfoAPI},
    {"space", "", GetSpaceInfoAPI},
    {"share", "list", ListShareDirsAPI},
    {"share", "add", AddShareDirAPI},
    {"share", "del", DeleteShareDirAPI},
    {"backup", "dir", BackupRootDirAPI},
    {"backup", "setdir", SetBackupRootDirAPI},
    {"backup", "chdir", ModifyBackupRootDirAPI},
    {"backup", "chdir_status", ModifyBackupRootDirStatusAPI},
    {"backup", "chdir_continue", ContinueModifyBackupRootDirAPI},
};

bool HasCommands(std::string_view method) { return method == "share" || method == "backup"; }

Handler Find(const model::HttpRequest& req) {
  std::string cmd;
  if (HasCommands(req.Method)) {
    model::Param<std::string> p = req.ParamString("cmd");
    if (p.error) return nullptr;
    cmd = std::move(p.value);
  }
  for (const Route& r : kRoutes) {
    if (r.method == req.Method && r.cmd == cmd) return r.handler;
  }
  return nullptr;
}

// The disk path of the stored backup root; the error GetDiskSpace gives for a missing one.
model::Error RootDiskPath(std::string* out) {
  const std::string root = conf::BackupRoot();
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
  for (const auto& [key, value] : build.items()) merged[key] = value;
  model::ReplyData(c, std::move(merged));
}

void GetServerInfoAPI(http::Context& c, const model::HttpRequest&) {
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
  if (!err) err = utils::GetDiskSpace(path, &total, &available, &free);
  if (err) {
    model::ReplyError(c, model::Error(model::kCodeDiskQuery, err.msg()));
    return;
  }
  const uint64_t used = total > available ? total - available : 0;
  model::ReplyData(c, ordered_json{{"total", total}, {"available", available}, {"used", used}});
}

void RouterSysAPIs(http::Context& c) {
  const auto req = model::ParseRequest(c);
  if (!req) return;
  if (Handler h = Find(*req)) {
    // The route runs on the I/O thread: only the answers made from memory stay there.
    const bool from_memory = req->Method == "sn" || req->Method == "version" ||
                             req->Method == "getversion" || req->Method == "server";
    if (!from_memory && c.MoveToWorker()) return;
    h(c, *req);
    return;
  }
  model::ReplyError(c, model::Error(model::kCodeNotFound, model::kMsgRequestNotFound), 404);
}

void BindSysAPIs(http::ApiHandlers* handlers) { handlers->RouterSysAPIs = RouterSysAPIs; }

}  // namespace api::sys

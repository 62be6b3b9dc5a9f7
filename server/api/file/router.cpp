// The dispatcher of POST /file.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/api/dispatch/dispatch.h"
#include "server/api/file/copy_move.h"
#include "server/api/file/file.h"
#include "server/api/file/history.h"
#include "server/api/file/manage.h"
#include "server/api/file/media_views.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/base/codes.h"
#include "server/http/context.h"
#include "server/http/routes.h"

namespace api::file {

namespace {

using dispatch::Handler;
using dispatch::With;

// One row of the dispatch table. Both texts point at string literals in Routes, so copying a row
// is enough to keep them valid.
struct Route {
  const char* method;
  const char* cmd;  // nullptr: the method alone decides
  Handler handler;  // empty: not served yet, answered like an unknown method
};

// Exact, case-sensitive matches.
std::vector<Route> Routes(service::system::SystemTasks* tasks) {
  return {
      {"list", nullptr, ListDirAPI},
      {"albums", nullptr, ListAlbumsAPI},
      {"listdb", nullptr, With(tasks, ListDBFileByTypeAPI)},
      {"manage", "delete", DeleteFilesAPI},
      {"manage", "clean_dir", CleanDirAPI},
      {"manage", "delete_type", DeleteTypeFilesAPI},
      {"manage", "mkdir", MkdirAPI},
      {"manage", "rename", RenameFileAPI},
      {"manage", "copy", With(tasks, CopyFilsAPI)},
      {"manage", "move", With(tasks, MoveFilesAPI)},
      {"manage", "attributes", AttrFileAPI},
      {"decrypt", nullptr, DecryptFileAPI},
      {"searchdb", nullptr, SearchDBFileAPI},
      {"timeline", nullptr, TimelineStepAPI},
      {"operation", "date", ListOperationDateAPI},
      {"operation", "group", ListOperationGroupAPI},
      {"operation", "file", ListOperationFileAPI},
      {"operation", "remove", RemoveOperationGroupAPI},
      {"operation", "clean", CleanOperationGroupAPI},
  };
}

// Returns the first matching row's handler as a pointer into `routes`, which must outlive it. For
// "manage" with "mkdir" the "delete", "clean_dir" and "delete_type" rows are passed over first;
// with a null cmd no "manage" row matches and the result is nullptr.
const Handler* FindHandler(const std::vector<Route>& routes, const std::string& method,
                           const std::string* cmd) {
  for (const Route& r : routes) {
    if (method != r.method) continue;
    // Such a row takes the method whatever cmd says, so a row with a command for the same method
    // would never be reached below it.
    if (r.cmd == nullptr) return &r.handler;
    if (cmd != nullptr && *cmd == r.cmd) return &r.handler;
  }
  return nullptr;
}

void ServeFile(http::Context& c, const std::vector<Route>& routes) {
  const auto req = model::ParseRequest(c);
  if (!req) return;
  // "cmd" counts only as a JSON text; a number names no command.
  const auto it = req->Params.find("cmd");
  // Points into req->Params, so it is good only while `req` lives.
  const std::string* cmd =
      it != req->Params.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  // The session is left to the handlers, so an unknown method gets its 404 even without one.
  if (const Handler* handler = FindHandler(routes, req->Method, cmd); handler && *handler) {
    (*handler)(c, *req);
    return;
  }
  model::ReplyError(c, model::Error(model::kCodeNotFound, model::kMsgRequestNotFound), 404);
}

}  // namespace

http::HandlerFunc FileRouter(service::system::SystemTasks* tasks) {
  // Built once; copies of the returned function share this table and keep it alive, and being
  // const it can be read by several requests at once.
  auto routes = std::make_shared<const std::vector<Route>>(Routes(tasks));
  return [routes](http::Context& c) { ServeFile(c, *routes); };
}

void BindFileAPIs(http::ApiHandlers* handlers, service::system::SystemTasks* tasks) {
  handlers->RouterFileAPIs = FileRouter(tasks);
}

const model::Error& ErrInvalidRange() {
  // Made on the first call and kept, so the returned reference stays valid for callers.
  static const model::Error err = model::Error::Plain("invalid range: failed to overlap");
  return err;
}

}  // namespace api::file

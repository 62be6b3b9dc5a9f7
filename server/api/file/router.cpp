// The dispatcher of POST /file.
#include <nlohmann/json.hpp>
#include <string>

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

using Handler = void (*)(http::Context&, const model::HttpRequest&);

struct Route {
  const char* method;
  const char* cmd;  // nullptr: the method alone decides
  Handler handler;  // nullptr: not served yet, answered like an unknown method
};

// Exact, case-sensitive matches. Handlers still missing are named in the comments.
constexpr Route kRoutes[] = {
    {"list", nullptr, ListDirAPI},
    {"albums", nullptr, ListAlbumsAPI},
    {"listdb", nullptr, ListDBFileByTypeAPI},
    {"manage", "delete", DeleteFilesAPI},
    {"manage", "clean_dir", CleanDirAPI},
    {"manage", "delete_type", DeleteTypeFilesAPI},
    {"manage", "mkdir", MkdirAPI},
    {"manage", "rename", RenameFileAPI},
    {"manage", "copy", CopyFilsAPI},
    {"manage", "move", MoveFilesAPI},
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

Handler FindHandler(const std::string& method, const std::string* cmd) {
  for (const Route& r : kRoutes) {
    if (method != r.method) continue;
    if (r.cmd == nullptr) return r.handler;
    if (cmd != nullptr && *cmd == r.cmd) return r.handler;
  }
  return nullptr;
}

}  // namespace

void RouterFileAPIs(http::Context& c) {
  const auto req = model::ParseRequest(c);
  if (!req) return;
  // "cmd" counts only as a JSON text; a number names no command.
  const auto it = req->Params.find("cmd");
  const std::string* cmd =
      it != req->Params.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  if (const Handler handler = FindHandler(req->Method, cmd)) {
    handler(c, *req);
    return;
  }
  model::ReplyError(c, model::Error(model::kCodeNotFound, model::kMsgRequestNotFound), 404);
}

void BindFileAPIs(http::ApiHandlers* handlers) { handlers->RouterFileAPIs = RouterFileAPIs; }

const model::Error& ErrInvalidRange() {
  static const model::Error err = model::Error::Plain("invalid range: failed to overlap");
  return err;
}

}  // namespace api::file

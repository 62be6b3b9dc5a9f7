/*
 * Looks a request up in a table of routes and runs the row's handler on the thread the row names.
 * A request that changes threads passes through Serve twice: the first pass keeps the parsed
 * envelope, and the second picks it up and finds the row again.
 */
#include "server/api/dispatch/dispatch.h"

#include <optional>
#include <string>
#include <utility>

#include "server/base/codes.h"
#include "server/http/context.h"

namespace api::dispatch {

namespace {

bool HasCommands(std::span<const Route> routes, std::string_view method) {
  for (const Route& r : routes) {
    if (r.method == method && !r.cmd.empty()) return true;
  }
  return false;
}

const Route* Find(std::span<const Route> routes, const model::HttpRequest& req) {
  std::string cmd;
  // A "cmd" sent to a method without commands is not read, so it can't spoil the match with the
  // row's empty cmd.
  if (HasCommands(routes, req.Method)) {
    model::Param<std::string> p = req.ParamString("cmd");
    if (p.error) return nullptr;
    cmd = std::move(p.value);
  }
  for (const Route& r : routes) {
    if (r.method == req.Method && r.cmd == cmd) return &r;
  }
  return nullptr;
}

}  // namespace

void Serve(http::Context& c, std::span<const Route> routes) {
  std::optional<model::HttpRequest> req = model::ParseRequest(c);
  if (!req) return;
  const Route* route = Find(routes, *req);
  if (route == nullptr) {
    model::ReplyError(c, model::Error(model::kCodeNotFound, model::kMsgRequestNotFound), 404);
    return;
  }
  if (route->thread == kWorker && c.MoveToWorker()) {
    model::KeepRequest(c, std::move(*req));
    return;
  }
  route->handler(c, *req);
  // Moved out only now, because the handler was reading req by reference.
  if (c.MovedToWorker()) model::KeepRequest(c, std::move(*req));
}

http::HandlerFunc Router(std::vector<Route> routes) {
  auto table = std::make_shared<const std::vector<Route>>(std::move(routes));
  return [table](http::Context& c) { Serve(c, *table); };
}

}  // namespace api::dispatch

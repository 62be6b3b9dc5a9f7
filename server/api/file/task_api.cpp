/*
 * Answers list, count and manage requests over the file tasks. RouterFileTasksAPIs parses the
 * request and picks the handler by its method. Each handler resolves the session first, and
 * ReadCaller then turns it into the user and device filter that goes to the task service with the
 * request's own filters. When parsing or the session fails, the code returns without a reply of
 * its own.
 */
#include "server/api/file/task_api.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/http/context.h"
#include "server/http/routes.h"
#include "server/lib/sessions/sessions.h"
#include "server/service/task/file_task.h"

namespace api::file {

namespace {

struct Caller {
  std::string uid;  // empty: every user of the device
  std::string uuid;
};

// "uuid" and "user" as sent; only the administrator and the PC program may look beyond their
// own user's tasks.
Caller ReadCaller(const model::User& user, const model::HttpRequest& req) {
  Caller out;
  out.uuid = req.ParamString("uuid", user.UUID).value;
  const std::string who = req.ParamString("user", "mine").value;
  out.uid = who == "mine" ? user.UserID : "";
  // Must come after the line that reads "user": there any value but "mine" empties uid, which
  // would reach every user's tasks. The uuid stays as sent for all callers.
  if (!user.IsAdmin() && !user.IsPCServer()) out.uid = user.UserID;
  return out;
}

}  // namespace

void ListFileTasksAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const Caller caller = ReadCaller(*user, req);
  const std::string type = req.ParamString("type", "cp").value;
  const std::vector<std::string> types = req.ParamStrings("types").value;
  const int32_t area = req.ParamInt("area", 0).value;
  // Created as an array so that no matching tasks reply as [] and not as null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& task : service::task::ListFileTask(caller.uid, caller.uuid, type, types, area)) {
    list.push_back(std::move(task));
  }
  model::ReplyData(c, std::move(list));
}

void CountFileTasksAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const Caller caller = ReadCaller(*user, req);
  // Left unset when the parameter cannot be read, which keeps "no filter given" apart from a list
  // that was sent empty. The same holds for states.
  std::optional<std::vector<std::string>> types;
  if (auto p = req.ParamStrings("types"); !p.error) types = std::move(p.value);
  std::optional<std::vector<int32_t>> states;
  if (auto p = req.ParamInts("status"); !p.error) states = std::move(p.value);
  const int32_t area = req.ParamInt("area", 0).value;
  const int64_t total = service::task::CountFileTask(caller.uid, caller.uuid, types, states, area);
  model::ReplyData(c, nlohmann::ordered_json{{"total", total}});
}

void ManageFileTasksAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  const Caller caller = ReadCaller(*user, req);
  // pid and cmd are both checked before the task service is called, so a refused request changes
  // no task.
  const auto pids = req.ParamStrings("pid");
  if (pids.error) return model::ReplyError(c, model::Error(model::kCodeParam, pids.error.msg()));
  const auto cmd = req.ParamString("cmd");
  if (cmd.error) return model::ReplyError(c, model::Error(model::kCodeParam, cmd.error.msg()));
  if (cmd.value != "cancel" && cmd.value != "delete") {
    return model::ReplyError(c, model::Error(model::kCodeParam, model::kMsgOnlyCancelDelete));
  }
  service::task::ControlFileTasks(caller.uid, caller.uuid, pids.value, cmd.value);
  model::ReplyData(c, nlohmann::ordered_json::object());
}

void RouterFileTasksAPIs(http::Context& c) {
  const auto req = model::ParseRequest(c);
  if (!req) return;
  if (req->Method == "list") return ListFileTasksAPI(c, *req);
  if (req->Method == "count") return CountFileTasksAPI(c, *req);
  if (req->Method == "manage") return ManageFileTasksAPI(c, *req);
  model::ReplyError(c, model::Error(model::kCodeNotFound, model::kMsgRequestNotFound), 404);
}

void BindFileTaskAPIs(http::ApiHandlers* handlers) {
  handlers->RouterFileTasksAPIs = RouterFileTasksAPIs;
}

}  // namespace api::file

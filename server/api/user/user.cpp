/*
 * Answers the user methods: it logs a caller in, lists avatars and routes "delete" and "unbind" to
 * their handlers. AccessToServerAPI tries the local session first and otherwise has
 * verifyTokenToServer post the token to the cloud. ReadAccessReply turns that reply into a SrvUser
 * or an error, with ReadSrvUser checking the fields. A user accepted by the cloud is saved as a
 * session under the same token, which is where the next "access" looks first.
 */
#include "server/api/user/user.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "server/api/dispatch/dispatch.h"
#include "server/api/session/session.h"
#include "server/api/user/avatar.h"
#include "server/api/user/remove.h"
#include "server/base/codes.h"
#include "server/base/json_fields.h"
#include "server/conf/conf.h"
#include "server/conf/server.h"
#include "server/http/context.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/file_area.h"
#include "server/model/http_response.h"
#include "server/service/m2m/m2m.h"
#include "server/utils/utils.h"

namespace api::user {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

model::Error Failed(const std::string& text) { return model::Error(model::kCodeFailed, text); }

model::Error ReadSrvUser(const json& data, SrvUser* out) {
  // Filled locally and moved to *out at the very end, so a reply that fails halfway leaves the
  // caller's object as it was.
  SrvUser u;
  if (model::Error e = model::ReadUser(data, &u.User)) return e;
  // Both name folders under the backup root: anything but a plain name could lead out of it.
  if (!model::IsFolderName(u.User.UserID) ||
      (!u.User.UUID.empty() && !model::IsFolderName(u.User.UUID)))
    return model::Error::Plain("access reply has an invalid uid or uuid");
  if (model::Error e = model::ReadField(data, "client", &u.SrvClient)) return e;
  if (model::Error e = model::ReadField(data, "expires_in", &u.ExpiresIn)) return e;
  // "m2m" may be missing or null, which leaves the Sid at its default; verifyTokenToServer starts
  // the service only for a non-empty one. A malformed "m2m" fails the whole reply.
  if (const auto m2m = data.find("m2m"); m2m != data.end() && !m2m->is_null()) {
    if (model::Error e = model::ReadM2M(*m2m, &u.M2M)) return e;
  }
  *out = std::move(u);
  return {};
}

// {"session", "user"} as JSON text, written in place: every "access" answer carries it.
std::string AccessData(const std::string& token, const model::User& user) {
  std::string out;
  out.reserve(token.size() + 320);  // one allocation for a usual user
  out.append("{\"session\":");
  // The literals around the token carry no quotes for it, so this call has to write them as well
  // as the text.
  model::AppendJSONString(token, &out);
  out.append(",\"user\":");
  user.AppendJSON(&out);
  out.push_back('}');
  return out;
}

// The avatar folder's regular files in name order; empty when it cannot be read.
std::vector<std::string> AvatarNames(const std::string& dir) {
  std::vector<std::string> names;
  (void)ListAvatarFiles(dir, &names);
  return names;
}

// {uid, avatar} with every other field zero; false for a name the API cannot carry.
bool AvatarRecord(const std::string& dir, const std::string& name, ordered_json* out) {
  std::string wire;
  // A file whose path has no API form is left out of the list by the callers; it does not fail the
  // request.
  if (utils::to_virtual(utils::JoinPath(dir, name), &wire)) return false;
  model::User u;
  // The uid is the text before the first underscore: "2_a.png" gives "2". Without an underscore
  // the whole name is taken.
  u.UserID = name.substr(0, name.find('_'));
  u.Avatar = std::move(wire);
  *out = u.ToJSON();
  return true;
}

}  // namespace

std::string SrvUser::String() const {
  try {
    ordered_json j = User.ToJSON();
    j["client"] = SrvClient;
    j["expires_in"] = ExpiresIn;
    // The library turns a list of pairs that each start with a string into an object, so this is
    // not stored as an array.
    j["m2m"] = {{"sid", M2M.Sid}, {"domain", M2M.Domain}};
    return model::JSONText(j);
  } catch (...) {
    // Whatever building the JSON throws ends here, so a caller that only wants text needs no
    // handler of its own.
    return "{}";
  }
}

// There are three ways out: a status other than 200 becomes an error by its number, "result" true
// fills *out from "data", and "result" false returns the cloud's own code and message. A body of
// the wrong shape ends as a general failure.
model::Error ReadAccessReply(long status, const std::string& body, SrvUser* out) {
  if (status != 200) {
    // The body may echo the token; only the status is logged.
    logger::Debug("Request access server error, code: %d", status);
    if (status == 401) return model::Error(model::kCodeSession, model::kMsgInvalidAccessToken);
    if (status == 403) return model::Error(model::kCodePermission, model::kMsgPermissionDenied);
    // Any other status, such as 500, is reported by its standard text under the general failure
    // code.
    return Failed(model::HttpStatusText(static_cast<int>(status)));
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // catches along with arrays and plain values.
  const json reply = json::parse(body, nullptr, false);
  model::Error err;
  bool result = false;
  if (reply.is_discarded() || !reply.is_object()) {
    err = model::Error::Plain("access reply is not a JSON object");
  } else {
    err = model::ReadField(reply, "result", &result);
  }
  if (!err && result) {
    const auto data = reply.find("data");
    err = data == reply.end() || data->is_null() ? model::Error::Plain("access reply has no data")
                                                 : ReadSrvUser(*data, out);
  } else if (!err) {
    const auto error = reply.find("error");
    model::HttpError cloud;
    if (error == reply.end() || !error->is_object()) {
      err = model::Error::Plain("access refused without an error");
    } else if (!(err = model::ReadField(*error, "code", &cloud.Code)) &&
               !(err = model::ReadField(*error, "msg", &cloud.Msg))) {
      logger::Debug("Request access error[%d]: %s", cloud.Code, cloud.Msg);
      // A well-formed refusal leaves here with the cloud's code unchanged, so it skips the general
      // failure below.
      return model::Error(cloud.Code, cloud.Msg);
    }
  }
  // Collects the shape errors of both branches, whether "data" or "error" was being read.
  if (err) {
    logger::Debug("Unmarshal access response error: %s", err.msg());
    return Failed(err.msg());
  }
  return {};
}

// Blocks on the network, so the caller must already be on a worker. It does not save the session;
// that is left to AccessToServerAPI, which still has a check to make.
model::Error verifyTokenToServer(const std::string& token, SrvUser* out) {
  const conf::Server server = conf::GetServer();
  utils::Values values = server.SignParams();
  values["sn"] = {conf::GetDevice().SN};
  values["token"] = {token};
  // Asks for the m2m settings only while the service is not loaded.
  values["query_m2m"] = {service::m2m::Loaded() ? "0" : "1"};
  utils::HttpResponse response;
  if (model::Error err = utils::HttpPostForm(server.Api() + "/device/access", values, &response);
      err) {
    logger::Debug("Request error: %s", err.msg());
    return Failed(err.msg());
  }
  logger::Debug("Request access response code: %d", response.status);
  SrvUser user;
  if (model::Error err = ReadAccessReply(response.status, response.body, &user); err) return err;
  // Only the User part is saved as the session, so the client name has to be copied into it here.
  user.User.LoginClient = user.SrvClient;
  if (!user.M2M.Sid.empty()) {
    logger::Info("Start m2m service on app first access device ...");
    service::m2m::Running(user.M2M.Sid, user.M2M.Domain);
  }
  *out = std::move(user);
  return {};
}

void AccessToServerAPI(http::Context& c, const model::HttpRequest& req) {
  std::string token = req.ParamString("token").value;
  // The "token" parameter wins; the request's session serves as the token only when that is empty.
  if (token.empty()) {
    if (req.Session.empty()) {
      model::ReplyError(c, model::Error(model::kCodeParam, model::InvalidParamText("session")));
      return;
    }
    token = req.Session;
  }
  // "always" skips the local session and forces a cloud check even for a token already known here.
  if (req.ParamString("server").value != "always") {
    if (const auto user = sessions::CheckSession(token).user) {
      logger::Debug("Verify local session passed !");
      // The same rule is applied to the cloud's answer below. A session refused here is answered
      // at once and the cloud is not asked.
      if (user->IsPCServer() && !user->IsAdmin()) {
        model::ReplyError(c, model::Error(model::kCodeNotAdmin, model::kMsgClientNotAdmin));
        return;
      }
      model::ReplyDataText(c, AccessData(token, *user));
      return;
    }
  }
  if (c.MoveToWorker()) return;  // asking the cloud blocks
  SrvUser srv;
  if (model::Error err = verifyTokenToServer(token, &srv); err) {
    logger::Error("Verify token to server error:", err.msg());
    model::HttpResponse r = model::HttpResponse::Fail(err);
    r.Data = ordered_json{{"server", conf::GetServer().IsStaging ? "staging" : "release"}};
    model::Reply(c, r);
    return;
  }
  // Must come before the save, or a refused caller would be left with a working session.
  if (srv.User.IsPCServer() && !srv.User.IsAdmin()) {
    model::ReplyError(c, model::Error(model::kCodeNotAdmin, model::kMsgServerNotAdmin));
    return;
  }
  sessions::Save(token, srv.User, srv.ExpiresIn);
  logger::Info("User access server success, uid: %s, client: %s", srv.User.UserID,
               srv.User.LoginClient);
  model::ReplyDataText(c, AccessData(token, srv.User));
}

void GetUserInfoAPI(http::Context& c, const model::HttpRequest& req) {
  const auto user = api::ParseSession(req.Session, &c);
  if (!user) return;
  if (c.MoveToWorker()) return;  // the folder is read from disk
  const bool all = req.ParamString("user").value == "all";
  const std::string dir = conf::GetCacheConf().AvatarDir;
  // An array from the start, so a user without an avatar gets an empty list and not null.
  ordered_json list = ordered_json::array();
  for (const std::string& name : AvatarNames(dir)) {
    ordered_json record;
    if (all) {
      logger::Info("file name is", name);
      if (AvatarRecord(dir, name, &record)) list.push_back(std::move(record));
    } else if (name.starts_with(user->UserID + "_")) {
      // The underscore in the prefix keeps user 1 from matching a file such as "12_a.png".
      if (AvatarRecord(dir, name, &record)) list.push_back(std::move(record));
      // The first match in name order ends the search even if no record could be made of it, so
      // the list holds at most one entry.
      break;
    }
  }
  model::ReplyData(c, std::move(list));
}

namespace {

// "access" and "info" start on the I/O thread and each leaves it before it blocks; the other
// methods go to a worker at once.
std::vector<dispatch::Route> Routes(SystemTasks* tasks) {
  return {
      {"info", "", GetUserInfoAPI, dispatch::kInline},
      {"access", "", AccessToServerAPI, dispatch::kInline},
      {"delete", "", dispatch::With(tasks, DeleteUserAPI), dispatch::kWorker},
      {"unbind", "", dispatch::With(tasks, UnbindDeviceAPI), dispatch::kWorker},
  };
}

}  // namespace

// The raw pointer is passed into the "delete" and "unbind" routes, so the tasks must outlive the
// returned handler.
http::HandlerFunc UserRouter(SystemTasks* tasks) { return dispatch::Router(Routes(tasks)); }

}  // namespace api::user

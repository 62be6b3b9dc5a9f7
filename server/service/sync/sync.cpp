/*
 * Registers the device with the cloud through a form post and, when the reply carries a session
 * id, passes it to the m2m starter. Run polls until the server record is prepared, then repeats
 * activeDeviceToServer until it returns no error; DecodeReply turns a body into a session or the
 * cloud's error. Configuration and network are reached through deps_, whose empty members, except
 * sleep, the constructor fills. Both waits go through Sleep, where Stop can end the task.
 */
#include "server/service/sync/sync.h"

#include <nlohmann/json.hpp>

#include "server/base/json_fields.h"
#include "server/lib/logger/logger.h"
#include "server/model/http_response.h"
#include "server/model/user.h"
#include "server/service/m2m/m2m.h"

namespace service::sync {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds kReadyPoll{2};
constexpr std::chrono::seconds kRetry{5};
constexpr char kBeta[] = " beta";

// The activation reply, read strictly: anything not of the documented shape is an error.
struct ActiveReply {
  bool result = false;
  model::M2M m2m;
  model::HttpError error;
};

// Parses without exceptions, so bad JSON comes back as a discarded value. A false result is still
// a successful decode: the caller then reads out->error, and reads out->m2m only when result is
// true.
model::Error DecodeReply(const std::string& body, ActiveReply* out) {
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return model::Error::Plain("reply is not JSON");
  if (!doc.is_object()) return model::Error::Plain("reply is not an object");
  const auto result = doc.find("result");
  if (result == doc.end() || !result->is_boolean()) {
    return model::Error::Plain("reply has no boolean result");
  }
  out->result = result->get<bool>();
  if (out->result) {
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) return model::Error::Plain("reply has no data");
    const auto m2m = data->find("m2m");
    // A missing or null m2m is accepted and leaves Sid empty, which the caller takes as no session
    // to start.
    if (m2m != data->end() && !m2m->is_null()) {
      if (model::Error e = model::ReadM2M(*m2m, &out->m2m)) return e;
    }
    return {};
  }
  const auto error = doc.find("error");
  if (error == doc.end() || !error->is_object()) return model::Error::Plain("reply has no error");
  if (model::Error e = model::ReadField(*error, "code", &out->error.Code)) return e;
  return model::ReadField(*error, "msg", &out->error.Msg);
}

}  // namespace

Activation::Activation(ActivationDeps deps) : deps_(std::move(deps)) {
  if (!deps_.prepared) deps_.prepared = conf::SrvPrepared;
  if (!deps_.server) deps_.server = conf::GetServer;
  if (!deps_.build) deps_.build = conf::GetBuild;
  if (!deps_.device) deps_.device = conf::GetDevice;
  if (!deps_.mac) deps_.mac = [] { return utils::MacAddress(); };
  if (!deps_.lanip) deps_.lanip = [](std::string* ip) { return utils::IPAddress(ip); };
  if (!deps_.post) deps_.post = utils::HttpPostForm;
  if (!deps_.running) {
    deps_.running = [](const std::string& sid, const std::string& domain) {
      m2m::Running(sid, domain);
    };
  }
}

// The task uses deps_ through this object, so it has to end before the members are destroyed.
Activation::~Activation() { Stop(); }

model::Error Activation::activeDeviceToServer() {
  const conf::Server server = deps_.server();
  const conf::Build build = deps_.build();
  std::string version = build.Version;
  // Start-up already marks the build version of a staging record; never add it twice.
  if (server.IsStaging && !version.ends_with(kBeta)) version += kBeta;

  utils::Values form = server.SignParams();
  form["sn"] = {deps_.device().SN};
  form["mac"] = {deps_.mac()};
  form["brand"] = {build.Brand};
  form["product"] = {build.Product};
  form["model"] = {build.Model};
  form["version"] = {version};
  form["verno"] = {std::to_string(build.VerNO)};
  form["build"] = {build.Time};
  // The address is optional: when lanip fails, the key is left out and the request still goes
  // ahead.
  if (std::string ip; deps_.lanip(&ip).ok()) form["lanip"] = {ip};

  utils::HttpResponse response;
  if (model::Error e = deps_.post(server.Api() + "/device/active", form, &response)) {
    logger::Debug("Active device error: %s", e.msg());
    return e;
  }
  // Checked before decoding, so a 502 fails here even when its body is valid JSON, and Run retries
  // it.
  if (response.status != 200) {
    return model::Error::Plain("Http error: " + std::to_string(response.status));
  }
  // The body is never logged: it carries the remote-connectivity session.
  ActiveReply reply;
  if (model::Error e = DecodeReply(response.body, &reply)) {
    logger::Error("Decode active response error:", e);
    return e;
  }
  if (!reply.result) {
    logger::Error("Active device error:", reply.error.String());
    return model::Error(reply.error.Code, reply.error.Msg);
  }
  if (!reply.m2m.Sid.empty()) {
    logger::Info("Start m2m service after device active success...");
    // Run ends after the first success, so one pass of Run gets here at most once.
    deps_.running(reply.m2m.Sid, reply.m2m.Domain);
  }
  return {};
}

bool Activation::Sleep(std::chrono::seconds d) {
  if (deps_.sleep) return deps_.sleep(d);
  return task_.Wait(d);
}

void Activation::Run() {
  // The server record gives the request its URL and signing fields, so no request may start before
  // it is ready. Three unready polls, for example, mean three 2 s sleeps before the first post.
  while (!deps_.prepared()) {
    if (!Sleep(kReadyPoll)) return;
  }
  while (model::Error e = activeDeviceToServer()) {
    logger::Debug("Active device to server error:", e);
    logger::Debug("Sleep 5s then retry...");
    if (!Sleep(kRetry)) return;
  }
  logger::Info("Active device to server success");
}

void Activation::Start() {
  task_.Start([this] { Run(); });
}

void Activation::Stop() { task_.Stop(); }

void SyncingService() {
  // Stopped and joined at process exit, so no task outlives the records it reads.
  static Activation activation;
  activation.Start();
}

}  // namespace service::sync

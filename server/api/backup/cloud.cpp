/*
 * Builds signed requests to the cloud and turns its replies into an Error. PostCloudForm sends the
 * form and passes status and body to ReadCloudReply, which can also be called alone by code that
 * made the request another way. The checks go from the outside in: status, JSON shape, "result",
 * then "data".
 */
#include "server/api/backup/cloud.h"

#include "server/base/codes.h"
#include "server/conf/conf.h"
#include "server/conf/server.h"
#include "server/lib/logger/logger.h"

namespace api::backup {

utils::Values CloudValues() {
  utils::Values values = conf::GetServer().SignParams();
  values["sn"] = {conf::GetDevice().SN};
  return values;
}

std::string CloudURL(const std::string& endpoint) {
  return conf::GetServer().ApiV2() + "/" + endpoint;
}

model::Error ReadCloudReply(long status, const std::string& body, const CloudLog& log,
                            nlohmann::json* data) {
  // A null format turns this line off, for callers whose reply must not be written to the log.
  if (log.response) logger::Debug(log.response, status, body);
  if (status != 200) {
    if (log.status) logger::Debug(log.status, status, body);
    return model::NewError(model::kCodeFailed, model::HttpStatusText(static_cast<int>(status)));
  }
  nlohmann::json reply;
  // Collects the reason from both the parser and the shape checks, so that they share one exit;
  // empty means the reply can be judged.
  std::string why;
  try {
    reply = nlohmann::json::parse(body);
    if (!reply.is_object())
      why = "reply is not a JSON object";
    else if (!reply.contains("result") || !reply["result"].is_boolean())
      why = "reply has no result";
  } catch (const nlohmann::json::exception& e) {
    why = e.what();
  }
  if (!why.empty()) {
    logger::Debug(log.unmarshal, why);
    return model::NewError(model::kCodeFailed, why);
  }
  if (!reply["result"].get<bool>()) {
    const auto error = reply.find("error");
    // Each condition guards the next. An error without an integer code cannot be passed on, so it
    // becomes the general failure; a missing or non-text "msg" only leaves the message empty.
    const bool readable = error != reply.end() && error->is_object() && error->contains("code") &&
                          (*error)["code"].is_number_integer();
    if (!readable) {
      logger::Debug(log.unmarshal, "refused without an error");
      return model::NewError(model::kCodeFailed, "cloud refused without an error");
    }
    const int32_t code = (*error)["code"].get<int32_t>();
    const auto msg = error->find("msg");
    const std::string text = msg != error->end() && msg->is_string() ? msg->get<std::string>() : "";
    logger::Debug(log.refused, code, text);
    return model::NewError(code, text);
  }
  // Moved, never copied: a copy recurses once per nesting level of what the cloud sent.
  if (data) {
    // A successful reply without "data" sets *data to null, so the caller does not see an old
    // value.
    const auto it = reply.find("data");
    *data = it == reply.end() ? nlohmann::json() : std::move(*it);
  }
  return {};
}

model::Error PostCloudForm(const std::string& endpoint, const utils::Values& values,
                           const CloudLog& log) {
  utils::HttpResponse response;
  if (model::Error err = utils::HttpPostForm(CloudURL(endpoint), values, &response)) {
    logger::Debug("Request error: %s", err.msg());
    return model::NewError(model::kCodeFailed, err.msg());
  }
  return ReadCloudReply(response.status, response.body, log);
}

}  // namespace api::backup

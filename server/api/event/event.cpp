/*
 * Serves the two event routes over one hub. Sub checks the session, registers a subscriber and
 * hands its registration to a WebSocket session, which owns it from then on. Pub checks the
 * session and the request, then publishes through the same hub, which brings the event to
 * subscribers. The routes set by BindEventAPIs share one EventEndpoints, and with it one run of
 * subscription numbers.
 */
#include "server/api/event/event.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "server/api/event/ws_session.h"
#include "server/api/session/session.h"
#include "server/base/codes.h"
#include "server/http/context.h"
#include "server/http/routes.h"
#include "server/http/upgrade.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/http_request.h"
#include "server/service/event/events.h"

namespace api::event {

namespace {

// "### [Sub-ANDROID-001] >>": the client in upper case, the number in at least three digits.
std::string LogPrefix(const std::string& client, int32_t id) {
  std::string upper = client;
  // toupper is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  char number[16];
  // Pads but never cuts: 7 gives "007" and 1000 gives "1000". Sixteen bytes hold any int32_t with
  // its sign and terminator.
  std::snprintf(number, sizeof number, "%03d", static_cast<int>(id));
  return "### [Sub-" + upper + "-" + number + "] >>";
}

}  // namespace

void EventEndpoints::Sub(http::Context& c) {
  // The query alone: no cookie, no body.
  std::string token;
  c.GetQuery("session", &token);
  std::shared_ptr<const model::User> user = sessions::Get(token);
  if (!user) {
    return model::ReplyError(c, model::NewError(model::kCodeSession, model::kMsgInvalidSessionBare),
                             400);
  }
  // Drawn after the session check but before the hub is asked, so a subscription refused by a full
  // hub still uses up a number.
  const int32_t id = ++counter_;
  auto sub = std::make_shared<service::event::Subscriber>(id, user->UserID, user->LoginClient);
  if (model::Error err = hub_->Subscribe(sub)) {
    logger::Info("Subscribe event error:", err);
    return model::ReplyError(c, model::NewError(model::kCodeFailed, err.msg()), 400);
  }
  // From here the registration is owned: it ends with the connection, or when the connection
  // is never handed over (the server stopping), with this handler.
  auto reg =
      std::make_shared<std::unique_ptr<Registration>>(std::make_unique<Registration>(hub_, sub));
  std::string prefix = LogPrefix(sub->Client, id);
  logger::Debug("%s %s %s %s %d", prefix, "New event subscriber:", sub->String(), " | ",
                hub_->Count());
  // The shared holder lets the callback be copied while the registration inside keeps a single
  // owner. Moving it out leaves the holder empty, so the callback must run at most once.
  c.Upgrade([reg, prefix = std::move(prefix), options = options_](http::Upgraded&& up) {
    std::make_shared<WsSession>(std::move(up), std::move(*reg), prefix, options)->Run();
  });
}

void EventEndpoints::Pub(http::Context& c) {
  std::optional<model::HttpRequest> req = model::ParseRequest(c);
  if (!req) return;
  // ParseSession has already written the refusal when it returns null, so nothing more is sent
  // here.
  std::shared_ptr<const model::User> user = api::ParseSession(req->Session, &c);
  if (!user) return;
  if (req->Method != "event") {
    return model::ReplyError(c, model::NewError(model::kCodeNotFound, model::kMsgRequestNotFound),
                             404);
  }
  model::Param<std::string> action = req->ParamString("action");
  if (action.error)
    return model::ReplyError(c, model::NewError(model::kCodeParam, action.error.msg()));
  if (action.value != "chdevname") {
    return model::ReplyError(c, model::NewError(model::kCodeParam, model::kMsgActionNotFound));
  }
  model::Param<std::string> name = req->ParamString("devicename");
  if (name.error) return model::ReplyError(c, model::NewError(model::kCodeParam, name.error.msg()));
  // The user's id travels in the event's content; the event itself is addressed to "ALL", so other
  // users' subscribers receive it too.
  hub_->Publish(service::event::DeviceNameEvent(user->UserID, name.value));
  model::ReplyData(c, nlohmann::ordered_json::object());
}

namespace {

EventEndpoints& DefaultEndpoints() {
  // Built on the first request to either route, and C++ makes that initialization happen once even
  // when worker threads arrive together.
  static EventEndpoints endpoints(&service::event::DefaultHub());
  return endpoints;
}

}  // namespace

void WsSubEventsAPI(http::Context& c) { DefaultEndpoints().Sub(c); }
void WsPubEventsAPI(http::Context& c) { DefaultEndpoints().Pub(c); }

void BindEventAPIs(http::ApiHandlers* handlers) {
  handlers->WsSubEventsAPI = WsSubEventsAPI;
  handlers->WsPubEventsAPI = WsPubEventsAPI;
}

}  // namespace api::event

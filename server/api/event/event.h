// The event routes: GET event/ws/sub turns a request with a valid session into a WebSocket that
// receives every event for the session's user (ws_session.h serves it), and POST event/pub lets
// any signed-in client publish the device-name event. Neither is behind the system-task gate.
#ifndef SERVER_API_EVENT_EVENT_H_
#define SERVER_API_EVENT_EVENT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "server/service/event/hub.h"

namespace http {
class Context;
struct ApiHandlers;
}  // namespace http

namespace api::event {

// Limits of one subscription; the defaults are the product's.
struct WsOptions {
  size_t max_message = 512;  // largest client message; a larger one closes with 1009
  std::chrono::milliseconds pong_wait{std::chrono::seconds(30)};    // renewed by pongs only
  std::chrono::milliseconds ping_period{std::chrono::seconds(27)};  // server pings
  std::chrono::milliseconds write_wait{std::chrono::seconds(10)};   // per frame sent
};

// The two handlers over one hub. Handlers run on the server's worker threads; the WebSocket
// itself is served on its connection's strand, with no thread of its own.
class EventEndpoints {
 public:
  // hub must outlive every subscription served.
  explicit EventEndpoints(service::event::Hub* hub, WsOptions options = {})
      : hub_(hub), options_(options) {}

  // GET event/ws/sub?session=T. The session comes from the query only. Refusals answer 400:
  // -40001 "Invalid session" (no number is drawn then), or -40000 with the hub's refusal when
  // 1024 subscriptions are open. A refused handshake gets the WebSocket layer's own answer.
  void Sub(http::Context& c);
  // POST event/pub {"method":"event","params":{"action":"chdevname","devicename":..}}.
  void Pub(http::Context& c);

 private:
  service::event::Hub* hub_;
  const WsOptions options_;
  std::atomic<int32_t> counter_{0};  // subscription numbers, from 1
};

// The process's endpoints over the process's hub.
void WsSubEventsAPI(http::Context& c);
void WsPubEventsAPI(http::Context& c);

// Puts the two handlers into their slots of the route table.
void BindEventAPIs(http::ApiHandlers* handlers);

}  // namespace api::event

#endif  // SERVER_API_EVENT_EVENT_H_

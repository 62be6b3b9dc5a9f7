// The local API's route table: ten routes under "/quorrelapi" and fourteen under
// "/quorrelapi/v1". Every handler slot starts as a placeholder answering 404 -40004, so each
// feature only fills in its slot.
#ifndef SERVER_HTTP_ROUTES_H_
#define SERVER_HTTP_ROUTES_H_

#include <functional>
#include <string_view>

#include "server/http/context.h"
#include "server/http/engine.h"

namespace http {

// The system-task gate: true when the request may go on, else it has answered (400). The server
// passes its system tasks' gate in; a table without one leaves the gated routes open.
using GateFunc = std::function<bool(Context&)>;

struct ApiHandlers {
  HandlerFunc RouterUserAPIs;
  HandlerFunc RouterSysAPIs;
  HandlerFunc RouterBackupAPIs;      // gated
  HandlerFunc RouterSafeboxAPIs;     // gated
  HandlerFunc RouterFileAPIs;        // gated
  HandlerFunc RouterUploadFileAPI;   // gated
  HandlerFunc RouterUploadThumbAPI;  // gated, v1 only
  HandlerFunc RouterDownloadFileAPI;
  HandlerFunc RouterDownloadThumbAPI;
  HandlerFunc RouterFileTasksAPIs;  // v1 only
  HandlerFunc RouterSetAvatarAPI;   // gated, v1 only
  HandlerFunc RouterGetAvatarAPI;   // v1 only
  HandlerFunc WsSubEventsAPI;
  HandlerFunc WsPubEventsAPI;
  GateFunc CheckSystemTask;  // empty: open
};

inline constexpr std::string_view kApiBase = "/quorrelapi";
inline constexpr std::string_view kApiBaseV1 = "/quorrelapi/v1";

// {"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}} with 404: the answer of an
// unknown method, and of every route whose handler is not there yet.
void RequestNotFoundJSON(Context& c);
extern const char kRequestNotFoundJSON[];

// Binds the table on engine; empty slots get RequestNotFoundJSON.
void BindApiRoutes(Engine& engine, const ApiHandlers& handlers);

// A new engine with the request logger, the recovery step and the route table.
std::unique_ptr<Engine> NewApiEngine(const ApiHandlers& handlers,
                                     std::function<bool()> request_log_enabled = {});

}  // namespace http

#endif  // SERVER_HTTP_ROUTES_H_

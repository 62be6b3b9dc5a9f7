#include "server/http/routes.h"

#include "server/http/middleware.h"

namespace http {

const char kRequestNotFoundJSON[] =
    R"({"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}})";

void RequestNotFoundJSON(Context& c) { c.JSON(404, kRequestNotFoundJSON); }

void BindApiRoutes(Engine& engine, const ApiHandlers& h) {
  auto slot = [](const HandlerFunc& f) { return f ? f : HandlerFunc(RequestNotFoundJSON); };
  // The gate runs before the handler, so gated handlers need not call it themselves.
  auto gated = [&](const HandlerFunc& f) -> HandlerFunc {
    HandlerFunc inner = slot(f);
    if (!h.CheckSystemTask) return inner;
    return [gate = h.CheckSystemTask, inner](Context& c) {
      if (gate(c)) inner(c);
    };
  };
  for (bool v1 : {false, true}) {
    RouterGroup api = engine.Group(v1 ? kApiBaseV1 : kApiBase);
    // Short JSON answers from memory; the user and sys handlers leave for a worker before
    // asking the cloud or reading disks and databases.
    api.POST("/user", slot(h.RouterUserAPIs), Dispatch::kInline);
    api.POST("/sys", slot(h.RouterSysAPIs), Dispatch::kInline);
    api.POST("/backup", gated(h.RouterBackupAPIs));
    api.POST("/safebox", gated(h.RouterSafeboxAPIs));

    RouterGroup file = api.Group("/file");
    file.POST("", gated(h.RouterFileAPIs));
    file.POST("/upload", gated(h.RouterUploadFileAPI));
    if (v1) file.POST("/uploadthumb", gated(h.RouterUploadThumbAPI));
    // A plain file goes out with sendfile from the I/O thread, as a whole or as a range; the
    // handler leaves for a worker before it would read a database or decrypt.
    file.GET("/download", slot(h.RouterDownloadFileAPI), Dispatch::kInline);
    file.GET("/thumbnail", slot(h.RouterDownloadThumbAPI));
    if (v1) file.POST("/task", slot(h.RouterFileTasksAPIs));

    if (v1) {
      RouterGroup user = api.Group("/user");
      user.POST("/avatar", gated(h.RouterSetAvatarAPI));
      user.GET("/avatar", slot(h.RouterGetAvatarAPI));
    }

    RouterGroup event = api.Group("/event");
    event.GET("/ws/sub", slot(h.WsSubEventsAPI));
    event.POST("/pub", slot(h.WsPubEventsAPI));
  }
}

std::unique_ptr<Engine> NewApiEngine(const ApiHandlers& handlers,
                                     std::function<bool()> request_log_enabled) {
  auto engine = std::make_unique<Engine>();
  engine->Use(Logger(std::move(request_log_enabled)));
  engine->Use(Recovery());
  BindApiRoutes(*engine, handlers);
  return engine;
}

}  // namespace http

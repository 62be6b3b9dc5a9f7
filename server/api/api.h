// The local HTTP API: the route table with the handlers this build has, served on one address.
#ifndef SERVER_API_API_H_
#define SERVER_API_API_H_

#include <functional>
#include <mutex>
#include <string>

#include "server/api/file/upload/upload.h"
#include "server/base/error.h"
#include "server/http/engine.h"
#include "server/http/routes.h"
#include "server/service/system/system.h"

namespace api {

struct Options {
  std::string listen = "127.0.0.1:80";  // the settings' "listen"
  std::string temp_dir;                 // where forms spill large parts; a work-folder path
  http::Options http;                   // the server's limits; temp_dir above replaces its own
  // One log line per request while true (the LogConf switch); empty: never.
  std::function<bool()> request_log_enabled;
  // The uploads' disk-space query and spill bounds.
  api::file::UploadOptions uploads;
  // Loads the stored upload records on a thread started before the router is built and joined
  // when Run returns.
  bool load_uploads = false;
  // The server's system tasks, whose gate holds the gated routes back; they must outlive Run.
  // Null: Run keeps an empty list of its own.
  service::system::SystemTasks* system_tasks = nullptr;
};

// The handler table of this build: every feature's route group that exists, behind the gate of
// tasks. The upload route serves through uploads; both must outlive the table.
http::ApiHandlers Handlers(api::file::FileUploads* uploads, service::system::SystemTasks* tasks);

// The system-task gate of the gated routes: true when the request may go on, else the system
// tasks' refusal is answered 400 and the connection closed, since the request's body stays unread.
bool SystemTaskGate(http::Context& c, service::system::SystemTasks& tasks);

// Ends a Run from another thread, never from a handler: Stop closes the listener and the open
// connections and returns once the running handlers are done. A Run that starts after Stop
// returns at once, so that a stop during the start-up work is never missed.
class Stopper {
 public:
  void Stop();

 private:
  friend model::Error Run(const Options& options, Stopper* stopper);
  // Listens and serves until Stop.
  model::Error Serve(const http::Engine& engine, const std::string& address, http::Options options);

  std::mutex mutex_;
  bool stopped_ = false;            // guarded by mutex_
  http::Server* server_ = nullptr;  // guarded by mutex_
};

// Builds the engine, logs "Brevane listening on http <listen>" and serves; does not return while
// the server serves, until `stopper` (may be null) is stopped. When serving fails (the address is
// taken, for one) logs "Run http error:" and "Brevane API panic: panic" and returns the error, so
// that the process can end as failed. Before serving it removes the part files that a killed
// run's decrypt jobs left; before returning it waits for the decrypt jobs, which end at the
// server's stop with their part files removed.
model::Error Run(const Options& options, Stopper* stopper = nullptr);

}  // namespace api

#endif  // SERVER_API_API_H_

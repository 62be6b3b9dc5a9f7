/*
 * Assembles the feature groups' handlers into one route table and runs the HTTP server on it. Run
 * prepares the uploads, clears leftovers of earlier jobs, builds the engine and then blocks while
 * serving, either through a Stopper or directly through http::Run. Once serving ends it waits for
 * background jobs before it returns. Stopper passes a stop from another thread to the server
 * through a pointer and a flag, both under its mutex.
 */
#include "server/api/api.h"

#include <sys/stat.h>

#include <exception>
#include <optional>

#include "server/api/backup/backup.h"
#include "server/api/event/event.h"
#include "server/api/file/copy_move.h"
#include "server/api/file/file.h"
#include "server/api/file/history.h"
#include "server/api/file/manage.h"
#include "server/api/file/safebox/decrypt_api.h"
#include "server/api/file/safebox/download.h"
#include "server/api/file/task_api.h"
#include "server/api/file/thumbnail.h"
#include "server/api/file/upload/upload.h"
#include "server/api/file/upload/upload_thumb.h"
#include "server/api/safebox/safebox.h"
#include "server/api/sys/sys.h"
#include "server/api/user/avatar.h"
#include "server/api/user/user.h"
#include "server/http/engine.h"
#include "server/lib/logger/logger.h"
#include "server/model/http_request.h"
#include "server/service/system/system.h"
#include "server/utils/stoppable_thread.h"

namespace api {

bool SystemTaskGate(http::Context& c, service::system::SystemTasks& tasks) {
  const model::Error busy = tasks.CheckSystemTask();
  if (!busy) return true;
  model::ReplyError(c, busy, 400);
  c.CloseConnection();
  return false;
}

// The handlers keep the raw pointers, and the gate dereferences tasks on each check, so neither
// pointer may be null.
http::ApiHandlers Handlers(api::file::FileUploads* uploads, service::system::SystemTasks* tasks) {
  http::ApiHandlers h;
  h.CheckSystemTask = [tasks](http::Context& c) { return SystemTaskGate(c, *tasks); };
  h.RouterUserAPIs = api::user::UserRouter(tasks);
  api::event::BindEventAPIs(&h);
  api::file::BindFileAPIs(&h, tasks);
  api::file::BindFileTaskAPIs(&h);
  // The recorder is built once and kept in the handler, so each download request is passed the
  // same one.
  h.RouterDownloadFileAPI = [record = api::file::DownloadRecorder(api::file::RecordDownload)](
                                http::Context& c) { api::file::RouterDownloadFileAPI(c, record); };
  h.RouterDownloadThumbAPI = api::file::RouterDownloadThumbAPI;
  h.RouterUploadFileAPI = [uploads](http::Context& c) { uploads->Serve(c); };
  h.RouterUploadThumbAPI = api::file::RouterUploadThumbAPI;
  api::sys::BindSysAPIs(&h, tasks);
  api::user::BindAvatarAPIs(&h);
  api::backup::BindBackupAPIs(&h);
  api::safebox::BindSafeboxAPIs(&h);
  return h;
}

// Shutdown runs with the lock held, so Serve cannot clear server_ and destroy the server in the
// middle of it. The flag is never reset: after one Stop, later Serve calls on this object end at
// once.
void Stopper::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (server_ != nullptr) server_->Shutdown();
}

model::Error Stopper::Serve(const http::Engine& engine, const std::string& address,
                            http::Options options) {
  http::Server server(engine, std::move(options));
  if (model::Error err = server.Listen(address); err) return err;
  {
    // Started under the lock: a Shutdown that ran beside Start could miss its I/O threads.
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop came before the server was published and found no pointer to shut down; the flag is
    // what carries the request here. This counts as a normal end, not an error.
    if (stopped_) return {};
    server.Start();
    server_ = &server;
  }
  // Waits without the lock, because Stop needs it to reach Shutdown.
  server.Wait();
  // Taking the lock again waits for a Stop that is still inside Shutdown. Only then is the pointer
  // cleared and the local server destroyed.
  std::lock_guard<std::mutex> lock(mutex_);
  server_ = nullptr;
  return {};
}

model::Error Run(const Options& options, Stopper* stopper) {
  try {
    std::optional<service::system::SystemTasks> own_tasks;
    service::system::SystemTasks* tasks =
        options.system_tasks != nullptr ? options.system_tasks : &own_tasks.emplace();
    api::file::FileUploads uploads(options.uploads);
    // Declared after uploads so that it is destroyed first: the loading thread uses uploads by
    // reference.
    utils::StoppableThread upload_loader;
    // Serving does not wait for this thread, so requests can arrive before Load has finished.
    if (options.load_uploads) upload_loader.Start([&uploads] { uploads.Load(); });
    // Both clean-ups run before the server accepts requests, so no request of this run has started
    // a job yet.
    api::file::RemoveDecryptLeftovers(api::file::FollowPutBack);
    api::file::RemoveCopyLeftovers();
    auto engine = http::NewApiEngine(Handlers(&uploads, tasks), options.request_log_enabled);
    http::Options server_options = options.http;
    // With an empty temp_dir, the folder set in options.http stays in effect.
    if (!options.temp_dir.empty()) {
      // Request parts may hold private files: only the server reads this folder.
      mkdir(options.temp_dir.c_str(), 0700);
      server_options.temp_dir = options.temp_dir;
    }
    // Every route's early file parts share the uploads' bound, wherever they spill.
    server_options.form_spill = [&uploads](const http::Context& c) {
      return uploads.FormSpillRule(c);
    };
    // Logged before the address is bound, so this line alone does not show that listening
    // succeeded.
    logger::Info("Brevane listening on http", options.listen);
    model::Error err = stopper != nullptr
                           ? stopper->Serve(*engine, options.listen, std::move(server_options))
                           : http::Run(*engine, options.listen, std::move(server_options));
    // Their part files hold plain copies of safebox files in the user's folders: the jobs end
    // (at the server's stop, at their next block) and remove them before the process may leave.
    api::file::WaitDecryptJobs();
    // Both waits also run when serving failed, since err is looked at only afterwards.
    api::file::WaitFileJobs();
    if (err.ok()) {
      logger::Info("Brevane API exit !");
      return {};
    }
    logger::Error("Run http error:", err);
    logger::Error("Brevane API panic:", "panic");
    return err;
  } catch (const std::exception& e) {
    // Unwinding has already destroyed uploads and its loading thread here. The exception becomes
    // an Error, so callers handle one kind of failure.
    logger::Error("Brevane API panic:", e.what());
    return model::Error::Plain(e.what());
  } catch (...) {
    logger::Error("Brevane API panic:", "unknown failure");
    return model::Error::Plain("unknown failure");
  }
}

}  // namespace api

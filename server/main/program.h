// The server's life: the start-up sequence, run as a background task, the wake-up values in the
// registry, and the two hooks the service host calls.
#ifndef SERVER_MAIN_PROGRAM_H_
#define SERVER_MAIN_PROGRAM_H_

#include <string>

#include "platform/settings/settings.h"
#include "server/api/api.h"
#include "server/base/error.h"
#include "server/service/system/system.h"
#include "server/servicehost/servicehost.h"
#include "server/utils/stoppable_thread.h"

namespace brevane {

// The five-line version banner, each line ended by a line end.
std::string VersionBanner(const std::string& name);

// Writes the banner to stdout with `console`, else logs it as one info message after a line end.
void LogVersion(const std::string& name, bool console);

// Keeps WakeServerHostName, WakeServerPort and BiosSn equal to the cloud server record's wake-up
// host and port and the device serial: logs "Registry is exist, ..." and writes nothing when they
// already match, else "Registry needs update, ..." and writes all three. A failed read is logged
// and the write goes on; a failed write is logged and returned.
model::Error WriteServerToRegistry();

// The start-up sequence for the work folder: log, banner, machine identity, cipher library,
// process records, registry values, folders, databases and their upgrade, safebox keys, and the
// background fetch of the cloud server record. Returns the first fatal step's error (logged);
// nothing done before it is undone.
model::Error InitProgram(const std::string& workdir, const platform::settings::Settings& settings);

class Program : public servicehost::Interface {
 public:
  Program(std::string workdir, platform::settings::Settings settings)
      : workdir_(std::move(workdir)), settings_(std::move(settings)) {}

  // Launches the server's task and returns at once, before any start-up step has run. A failed
  // start-up or a server that cannot serve ends the host's Run as failed (ReportFatal), so that
  // the process never stays up without its API.
  model::Error Start(servicehost::Service& service) override;

  // Writes the line "### Stop brevane service !" to stdout, gives the server's stop
  // (utils::ServerStop), stops the API (a start-up still running skips it), joins the server's
  // task and flushes the log.
  model::Error Stop(servicehost::Service& service) override;

 private:
  void Work(servicehost::Service& service);

  std::string workdir_;
  platform::settings::Settings settings_;
  api::Stopper api_;
  // The server's system tasks. A stop leaves their work running: the process ends right after,
  // and a move cut short is continued after the restart.
  service::system::SystemTasks system_tasks_;
  utils::StoppableThread task_;  // last: joined before the members it reads go
};

}  // namespace brevane

#endif  // SERVER_MAIN_PROGRAM_H_

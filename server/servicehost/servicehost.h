// The server's only contact with the service manager (the stand-in of platform/servicemgr):
// installs, removes, queries, starts and stops the server's service, and runs the program either
// under the service manager or from a console until SIGINT or SIGTERM. The program plugs in
// through Interface; the command line drives the rest.
#ifndef SERVER_SERVICEHOST_SERVICEHOST_H_
#define SERVER_SERVICEHOST_SERVICEHOST_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/servicemgr/servicemgr.h"
#include "server/base/error.h"
#include "server/servicehost/service_logger.h"

namespace servicehost {

// Fixed error texts.
inline constexpr char kErrNameFieldRequired[] = "Config.Name field is required.";
inline constexpr char kErrNoServiceSystem[] = "No service system detected.";
inline constexpr char kErrNotInstalled[] = "the service is not installed";
inline constexpr char kErrExistsFormat[] = "service %s already exists";
inline constexpr char kErrNotInstalledFormat[] = "service %s is not installed";

// The service definition.
struct Config {
  std::string Name;  // required
  std::string DisplayName;
  std::string Description;
  std::string UserName;                // recorded only
  std::vector<std::string> Arguments;  // passed on each start
  std::string Executable;              // empty: the running program
  std::vector<std::string> Dependencies;
  std::map<std::string, std::string> Option;  // "Password" would be the account's; never stored
};

enum class Status { kUnknown = 0, kRunning = 1, kStopped = 2 };

class Service;

// The program's two hooks. Start must return promptly; Run calls both on its own thread.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual model::Error Start(Service& service) = 0;
  virtual model::Error Stop(Service& service) = 0;
};

// Where the stand-ins live. Empty fields take the defaults named.
struct HostOptions {
  std::string service_root;   // the settings' service_root, else <platform root>/services
  std::string supervisor;     // "svcsupervisor" beside the running program
  std::string settings_path;  // the settings file the process loaded (passed to the service)
  std::string registry_root;  // for the stop time-out: the registry the settings name
  std::string service_dir;    // BREVANE_SERVICE_DIR; set: Run works under the service manager
};

// How long Stop waits for the service before ending it: the registry value
// "WaitToKillServiceTimeout" of HKLM "SYSTEM\CurrentControlSet\Control" in milliseconds, or
// 20 s when the value is missing or not a number; plus 100 ms.
std::chrono::milliseconds StopWait(const platform::registry::Registry& registry);

class Service {
 public:
  Service(Interface* program, Config config, HostOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "service <Name> already exists" when installed; otherwise the manager's error.
  model::Error Install();
  // The console logger in a console, else SystemLogger's (errors of writing go to `errors`).
  std::unique_ptr<servicehost::Logger> Logger(ErrorSink errors = nullptr);
  std::string Platform() const { return "linux-service"; }
  // Stops and waits, then starts; the first error is returned.
  model::Error Restart();
  // Runs the program: in a console Start, wait for SIGINT/SIGTERM, Stop. Under the service
  // manager it also records the states: a failing Start records "stopped 1", a failing Stop
  // "stopped 2", else "stopped 0". A failure reported through ReportFatal ends the run like a
  // failing Start. Returns the program's error, if any.
  model::Error Run();
  model::Error Start();
  // kUnknown with "the service is not installed" for a missing service.
  model::Error Status(servicehost::Status* status);
  // Asks the service to stop and waits for it, polling every 50 ms, up to StopWait. A service
  // still alive then is killed; success only once its process is gone.
  model::Error Stop();
  // The display name, else the name.
  std::string String() const;
  // The syslog logger (ident: the service name).
  model::Error SystemLogger(ErrorSink errors, std::unique_ptr<servicehost::Logger>* out);
  // "service <Name> is not installed" when missing.
  model::Error Uninstall();

  // Ends a running Run with `error` as a failed start: for a program whose start task fails
  // after its Start hook returned. Safe from any thread; the first report counts.
  void ReportFatal(model::Error error);

  bool Interactive() const { return options_.service_dir.empty(); }

 private:
  model::Error StopAndWait();
  void Report(platform::servicemgr::State state, int exit_code = 0);
  // Blocks until SIGINT/SIGTERM or ReportFatal; true for a fatal report.
  bool WaitForStop();

  Interface* program_;
  Config config_;
  HostOptions options_;
  platform::servicemgr::Manager manager_;

  std::mutex mu_;
  model::Error error_;      // guarded by mu_: the program's failure under the service manager
  model::Error fatal_;      // guarded by mu_
  bool fatal_set_ = false;  // guarded by mu_
  int wake_[2] = {-1, -1};  // guarded by mu_ for writers; the pipe Run waits on
};

// Makes the service object; "Config.Name field is required." without a name. Options left
// empty are filled from the settings (which may fail to load).
model::Error New(Interface* program, const Config& config, std::unique_ptr<Service>* out,
                 HostOptions options = {});

}  // namespace servicehost

#endif  // SERVER_SERVICEHOST_SERVICEHOST_H_

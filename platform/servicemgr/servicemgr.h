// A stand-in for a service control manager. Each installed service is a folder
// <root>/<Name>/ (0700) holding:
//   config.json  the definition (0600): absolute executable, arguments, settings path to pass,
//                recovery delays;
//   state        "start_pending", "running", "stop_pending" or "stopped <code>";
//   pid          the service process while it runs;
//   supervisor   the pid of the supervisor, locked (flock) for as long as it lives.
// Every file is replaced through a temporary file and a rename, so readers never see half a file.
//
// Start launches `svcsupervisor` detached; it runs "<executable> <arguments...>" with
// BREVANE_SERVICE_DIR naming the service folder and restarts a process that ends without having
// recorded "stopped", after the configured delays. The service process records its own state
// with ReportState.
#ifndef PLATFORM_SERVICEMGR_SERVICEMGR_H_
#define PLATFORM_SERVICEMGR_SERVICEMGR_H_

#include <chrono>
#include <string>
#include <vector>

namespace platform::servicemgr {

// The marker a supervised service process finds in its environment: its service folder.
inline constexpr char kServiceDirEnv[] = "BREVANE_SERVICE_DIR";

enum class State { kStartPending, kRunning, kStopPending, kStopped };

// Stable texts, worded as the service manager's own answers (callers match some of them).
enum class Code {
  kOk,
  kNotInstalled,     // "The specified service does not exist as an installed service."
  kExists,           // "The specified service already exists."
  kNotActive,        // "The service has not been started."
  kAlreadyRunning,   // "An instance of the service is already running."
  kCannotAccept,     // "The service cannot accept control messages at this time."
  kRunning,          // "The service is running; stop it before deleting it."
  kInvalidArgument,  // a bad name or definition
  kCorrupt,          // a service file that cannot be read as what it should hold
  kIoError,          // a file or process operation failed; the message holds strerror
};

struct Status {
  Code code = Code::kOk;
  std::string message;
  bool ok() const { return code == Code::kOk; }
};

struct ServiceConfig {
  std::string name;  // one path component: no "/", not "." or "..", no leading "."
  std::string display_name;
  std::string description;
  std::string user_name;   // recorded only: a service runs as the account that starts it
  std::string executable;  // absolute path
  std::vector<std::string> arguments;
  std::vector<std::string> dependencies;  // recorded only
  std::string settings_path;  // passed to the service as BREVANE_SETTINGS; empty: left unset
  bool auto_start = true;     // recorded only: nothing starts services at boot
  // Delays before restarting a process that ended without recording "stopped": the first,
  // second, ... failure; the last delay repeats. Empty: no restart.
  std::vector<double> recovery_seconds = {1, 2, 5};
  int reset_period_seconds = 0;  // recorded only
};

struct ServiceStatus {
  State state = State::kStopped;
  int exit_code = 0;  // of the last "stopped"
  int pid = 0;        // the service process while it is alive (in any state), else 0
};

class Manager {
 public:
  // root: the folder holding one folder per service; supervisor: the svcsupervisor program.
  Manager(std::string root, std::string supervisor);

  const std::string& root() const { return root_; }
  std::string ServiceDir(const std::string& name) const { return root_ + "/" + name; }

  // Makes the service folder with its definition and the state "stopped 0". kExists when the
  // service is installed already (nothing is changed then).
  Status Create(const ServiceConfig& config);

  // Removes the service folder. kRunning while its process or supervisor lives.
  Status Delete(const std::string& name);

  Status ReadConfig(const std::string& name, ServiceConfig* config) const;

  // The recorded state joined with the liveness of the recorded process: a service whose
  // process is gone counts as stopped, whatever was recorded.
  Status Query(const std::string& name, ServiceStatus* status) const;

  // Launches the supervisor detached (own session, stdio on /dev/null) and returns once it has
  // started the service process, or failed to. A service with a live supervisor waiting to
  // restart its process counts as started.
  Status Start(const std::string& name);

  // Records stop_pending and sends SIGTERM to the service process and its supervisor; the
  // supervisor then restarts nothing. kNotActive when nothing runs.
  Status Stop(const std::string& name);

  // Sends SIGKILL to the service process, waits up to `wait` until it is gone, then records
  // "stopped" unless the supervisor already did. Fails when the process survives.
  Status Kill(const std::string& name, std::chrono::milliseconds wait);

 private:
  Status CheckName(const std::string& name) const;

  std::string root_;
  std::string supervisor_;
};

// The folder named by BREVANE_SERVICE_DIR, or "" when the process is not a supervised service.
std::string ServiceDirFromEnv();

// Records the service process's own state in its folder (see ServiceDirFromEnv). `exit_code`
// counts only with kStopped.
Status ReportState(const std::string& service_dir, State state, int exit_code = 0);

const char* StateName(State state);

}  // namespace platform::servicemgr

#endif  // PLATFORM_SERVICEMGR_SERVICEMGR_H_

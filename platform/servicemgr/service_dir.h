// The files of one service folder, shared by the manager, the supervisor and the service
// process. Not for other users: they go through servicemgr.h.
#ifndef PLATFORM_SERVICEMGR_SERVICE_DIR_H_
#define PLATFORM_SERVICEMGR_SERVICE_DIR_H_

#include <string>

#include "platform/servicemgr/servicemgr.h"

namespace platform::servicemgr::detail {

inline constexpr char kConfigFile[] = "config.json";
inline constexpr char kStateFile[] = "state";
inline constexpr char kPidFile[] = "pid";
inline constexpr char kSupervisorFile[] = "supervisor";

struct StateRecord {
  State state = State::kStopped;
  int exit_code = 0;
};

std::string StateText(const StateRecord& record);
bool ParseState(const std::string& text, StateRecord* record);

// Replaces dir/name with `content` (mode 0600) through a temporary file, fsync and rename.
Status WriteFileAtomic(const std::string& dir, const std::string& name, const std::string& content);

// The whole file; a missing file is kNotInstalled, other failures kIoError.
Status ReadWholeFile(const std::string& path, std::string* content);

Status ReadConfigFile(const std::string& dir, ServiceConfig* config);
Status WriteConfigFile(const std::string& dir, const ServiceConfig& config);

Status ReadStateFile(const std::string& dir, StateRecord* record);
Status WriteStateFile(const std::string& dir, const StateRecord& record);

// The recorded service pid; 0 when none is recorded. Garbage is kCorrupt.
Status ReadPidFile(const std::string& dir, int* pid);
Status WritePidFile(const std::string& dir, int pid);
void RemovePidFile(const std::string& dir);

// True while `pid` is a live (not zombie) process running `executable`. A process of another
// user whose executable cannot be read counts by its pid alone.
bool ProcessAlive(int pid, const std::string& executable);

// The pid of the live supervisor of the folder, 0 when none holds the lock; -1 when one holds it
// but has not written its pid yet.
int LiveSupervisor(const std::string& dir);

// Takes the supervisor lock for this process and records its pid. Returns the locked descriptor
// (close-on-exec; held until the process ends), or -1 with *error set when another holds it.
int LockSupervisor(const std::string& dir, std::string* error);

std::string ErrnoText(int err);

// kIoError with the failed step and the system's reason.
Status IoError(const std::string& what, int err);

}  // namespace platform::servicemgr::detail

#endif  // PLATFORM_SERVICEMGR_SERVICE_DIR_H_

// The process table as the uninstaller needs it: which processes run a given program file, and
// ending them. Matching is by the resolved program file (/proc/<pid>/exe), never by name, so a
// program of the same name elsewhere is left alone.
#ifndef PLATFORM_PROCTABLE_PROCTABLE_H_
#define PLATFORM_PROCTABLE_PROCTABLE_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::proctable {

// Pids whose program file is exactly `exe` (an absolute path, symlinks resolved by the caller).
// Processes this user may not inspect are skipped; zombies have no program file and never match.
std::vector<pid_t> FindByExe(const std::string& exe);

// Sends SIGTERM to each pid that still runs `exe`.
void Terminate(const std::vector<pid_t>& pids, const std::string& exe);

// Sends SIGKILL to each pid that still runs `exe` (checked again, so a reused pid is spared).
void Kill(const std::vector<pid_t>& pids, const std::string& exe);

}  // namespace platform::proctable

#endif  // PLATFORM_PROCTABLE_PROCTABLE_H_

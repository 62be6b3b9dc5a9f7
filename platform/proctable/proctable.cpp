/*
 * Finds processes by the executable their /proc link points to, and signals them. Terminate and
 * Kill take pids together with a path, and check each link again just before signalling, since a
 * pid may have been reused.
 */
#include "platform/proctable/proctable.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::proctable {

namespace {

bool RunsExe(pid_t pid, const std::string& exe) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminator and cuts silently, so a full buffer may hold a shortened path and
  // counts as no match.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  return exe == std::string(buf, static_cast<size_t>(n));
}

void SignalMatching(const std::vector<pid_t>& pids, const std::string& exe, int sig) {
  for (pid_t pid : pids) {
    // kill treats 0 and negative pids as groups, so these are left out, as are init and this
    // process.
    if (pid > 1 && pid != getpid() && RunsExe(pid, exe)) kill(pid, sig);
  }
}

}  // namespace

std::vector<pid_t> FindByExe(const std::string& exe) {
  std::vector<pid_t> found;
  if (exe.empty() || exe[0] != '/') return found;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips names that aren't wholly a positive number, such as "self".
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (RunsExe(static_cast<pid_t>(pid), exe)) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return found;
}

void Terminate(const std::vector<pid_t>& pids, const std::string& exe) {
  SignalMatching(pids, exe, SIGTERM);
}

void Kill(const std::vector<pid_t>& pids, const std::string& exe) {
  SignalMatching(pids, exe, SIGKILL);
}

}  // namespace platform::proctable

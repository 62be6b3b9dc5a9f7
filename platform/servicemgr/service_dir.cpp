/*
 * Turns the small files of a service folder into typed values and back, and answers whether the
 * processes they name still live. Config, state and pid are read through ReadWholeFile and
 * replaced through WriteFileAtomic, while the supervisor file is written in place because its lock
 * belongs to the open file. Liveness takes two forms: ProcessAlive checks a recorded pid against
 * /proc, and LiveSupervisor probes the lock that LockSupervisor takes. Failures come back as a
 * Status, or as an error string from LockSupervisor.
 */
#include "platform/servicemgr/service_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/files/part_file.h"

namespace platform::servicemgr::detail {

namespace {

using nlohmann::json;

// Strict decimal: digits only, within int range.
bool ParseInt(std::string_view text, int* out) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Ten digits cover the int range and cannot overflow long long; "2147483648" gets through here
  // and fails the range check below. The minus is already off, so "-2147483648" passes both.
  if (text.empty() || text.size() > 10) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t end = text.find_last_not_of(" \n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

std::string ErrnoText(int err) { return std::strerror(err); }

Status IoError(const std::string& what, int err) {
  return {Code::kIoError, what + ": " + ErrnoText(err)};
}

std::string StateText(const StateRecord& record) {
  if (record.state == State::kStopped) {
    return std::string(StateName(State::kStopped)) + " " + std::to_string(record.exit_code);
  }
  return StateName(record.state);
}

// *record changes only on success. "stopped 137" loses the eight characters of "stopped " and
// yields code 137; a bare "stopped" is refused because the exit code is required.
bool ParseState(const std::string& text, StateRecord* record) {
  const std::string line = Trimmed(text);
  for (State s : {State::kStartPending, State::kRunning, State::kStopPending}) {
    if (line == StateName(s)) {
      *record = {s, 0};
      return true;
    }
  }
  const std::string stopped = std::string(StateName(State::kStopped)) + " ";
  int code = 0;
  if (line.compare(0, stopped.size(), stopped) == 0 &&
      ParseInt(std::string_view(line).substr(stopped.size()), &code)) {
    *record = {State::kStopped, code};
    return true;
  }
  return false;
}

Status WriteFileAtomic(const std::string& dir, const std::string& name,
                       const std::string& content) {
  common::files::PartFile tmp(dir + "/." + name + ".XXXXXX", {.mode = 0600});
  int err = tmp.Create();
  if (err != 0) return IoError("create " + dir + "/" + name, err);
  if (!tmp.Write(content)) {
    err = errno;
    return IoError("write " + tmp.name(), err);
  }
  // The data is synced before the final name points at it, so that a crash does not leave that
  // name on an empty or partial file.
  err = tmp.Sync();
  if (err == 0) err = tmp.Close();
  if (err != 0) return IoError("sync " + tmp.name(), err);
  const std::string path = dir + "/" + name;
  err = tmp.Commit(path, common::files::Replace::kYes);
  if (err != 0) return IoError("rename to " + path, err);
  return {};
}

Status ReadWholeFile(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file has its own code so that callers can give it their own meaning: not installed
    // for the config, corrupt for the state, no process for the pid file.
    if (errno == ENOENT) return {Code::kNotInstalled, path + " is missing"};
    return IoError("open " + path, errno);
  }
  content->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return IoError("read " + path, err);
    }
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
    // Service files are tiny; anything large is not ours.
    if (content->size() > (1 << 20)) {
      close(fd);
      return {Code::kCorrupt, path + " is too large"};
    }
  }
  close(fd);
  return {};
}

Status ReadConfigFile(const std::string& dir, ServiceConfig* config) {
  const std::string path = dir + "/" + kConfigFile;
  std::string text;
  Status s = ReadWholeFile(path, &text);
  if (!s.ok()) return s;
  try {
    const json j = json::parse(text);
    // Filled apart from *config, so a failure halfway leaves the caller's value untouched.
    ServiceConfig c;
    // at() throws when the key is absent, which makes name and executable mandatory; value() falls
    // back only for an absent key and throws on a wrong type. Both end in the catch as kCorrupt.
    c.name = j.at("name").get<std::string>();
    c.display_name = j.value("display_name", "");
    c.description = j.value("description", "");
    c.user_name = j.value("user_name", "");
    c.executable = j.at("executable").get<std::string>();
    c.arguments = j.value("arguments", std::vector<std::string>{});
    c.dependencies = j.value("dependencies", std::vector<std::string>{});
    c.settings_path = j.value("settings", "");
    c.auto_start = j.value("start_type", "auto") == "auto";
    // An absent list means no restarts, unlike the 1, 2, 5 that a fresh ServiceConfig starts with.
    c.recovery_seconds = j.value("recovery", std::vector<double>{});
    c.reset_period_seconds = j.value("reset_period", 0);
    if (c.executable.empty() || c.executable.front() != '/') {
      return {Code::kCorrupt, path + ": executable is not an absolute path"};
    }
    for (double d : c.recovery_seconds) {
      if (!(d >= 0 && d <= 86400)) return {Code::kCorrupt, path + ": bad recovery delay"};
    }
    *config = std::move(c);
    return {};
  } catch (const std::exception& e) {
    return {Code::kCorrupt, path + " is not a service definition: " + e.what()};
  }
}

// The keys must match those ReadConfigFile looks up: a renamed optional key would silently read
// back as its default.
Status WriteConfigFile(const std::string& dir, const ServiceConfig& c) {
  json j = {{"name", c.name},
            {"display_name", c.display_name},
            {"description", c.description},
            {"user_name", c.user_name},
            {"executable", c.executable},
            {"arguments", c.arguments},
            {"dependencies", c.dependencies},
            {"settings", c.settings_path},
            {"start_type", c.auto_start ? "auto" : "manual"},
            {"recovery", c.recovery_seconds},
            {"reset_period", c.reset_period_seconds}};
  return WriteFileAtomic(dir, kConfigFile, j.dump(2) + "\n");
}

Status ReadStateFile(const std::string& dir, StateRecord* record) {
  const std::string path = dir + "/" + kStateFile;
  std::string text;
  Status s = ReadWholeFile(path, &text);
  if (s.code == Code::kNotInstalled) return {Code::kCorrupt, path + " is missing"};
  if (!s.ok()) return s;
  if (!ParseState(text, record)) return {Code::kCorrupt, path + " holds no service state"};
  return {};
}

Status WriteStateFile(const std::string& dir, const StateRecord& record) {
  return WriteFileAtomic(dir, kStateFile, StateText(record) + "\n");
}

Status ReadPidFile(const std::string& dir, int* pid) {
  const std::string path = dir + "/" + kPidFile;
  std::string text;
  Status s = ReadWholeFile(path, &text);
  *pid = 0;
  if (s.code == Code::kNotInstalled) return {};
  if (!s.ok()) return s;
  int value = 0;
  if (!ParseInt(Trimmed(text), &value) || value <= 0) {
    return {Code::kCorrupt, path + " holds no process id"};
  }
  *pid = value;
  return {};
}

Status WritePidFile(const std::string& dir, int pid) {
  return WriteFileAtomic(dir, kPidFile, std::to_string(pid) + "\n");
}

void RemovePidFile(const std::string& dir) { unlink((dir + "/" + kPidFile).c_str()); }

bool ProcessAlive(int pid, const std::string& executable) {
  if (pid <= 0) return false;
  // Only ESRCH proves absence; EPERM means that the process exists under another account.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  // A zombie still answers kill(pid, 0) until its parent reaps it, but it is gone.
  std::string stat;
  if (!ReadWholeFile(proc + "/stat", &stat).ok()) return false;
  // The program name in parentheses may itself hold spaces or ")", so the last one is taken: in
  // "42 (a) b) S 1" the state is the S two characters after it.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  char run_state = stat[paren + 2];
  if (run_state == 'Z' || run_state == 'X') return false;

  char link[PATH_MAX];
  ssize_t n = readlink((proc + "/exe").c_str(), link, sizeof link - 1);
  if (n < 0) return errno == EACCES || errno == EPERM;
  std::string running(link, static_cast<size_t>(n));
  // Linux adds this suffix when the file was replaced or removed while running; without stripping
  // it, a service updated on disk would look like a foreign program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (running.size() > kDeleted.size() &&
      running.compare(running.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    running.resize(running.size() - kDeleted.size());
  }
  // The pid may have been reused by another program since it was recorded.
  if (running == executable) return true;
  // /proc shows the path with links resolved, so a service configured through a symlink matches
  // only after realpath.
  char* resolved = realpath(executable.c_str(), nullptr);
  bool same = resolved != nullptr && running == resolved;
  std::free(resolved);
  return same;
}

int LiveSupervisor(const std::string& dir) {
  const std::string path = dir + "/" + kSupervisorFile;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  int result = 0;
  // The lock decides, not the file's content: a dead supervisor leaves its pid behind, but the
  // kernel drops its lock. Getting the shared lock means that nobody holds the exclusive one, and
  // it is given back at once.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else {
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    int pid = 0;
    result = (n > 0 && ParseInt(Trimmed(std::string(buf, static_cast<size_t>(n))), &pid) && pid > 0)
                 ? pid
                 : -1;
  }
  close(fd);
  return result;
}

int LockSupervisor(const std::string& dir, std::string* error) {
  const std::string path = dir + "/" + kSupervisorFile;
  // Opened without O_TRUNC: the file may belong to a running supervisor, whose pid must survive
  // this attempt.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "open " + path + ": " + ErrnoText(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = "another supervisor holds " + path;
    close(fd);
    return -1;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied first, or a shorter pid would leave old digits behind: 99 written over 12345 would
  // keep "45" on a second line.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    *error = "write " + path + ": " + ErrnoText(errno);
    close(fd);
    return -1;
  }
  // Closing this descriptor would release the lock.
  return fd;
}

}  // namespace platform::servicemgr::detail

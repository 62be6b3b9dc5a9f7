/*
 * Controls services through their folders and through signals; a Manager remembers nothing about
 * them between calls. Query, Start, Stop and Kill each begin with Look, which joins the config,
 * the recorded state and pid, and the liveness of process and supervisor into one Snapshot to
 * decide on. Start records start_pending, launches the supervisor with a double fork and waits on
 * a pipe for its answer; Stop and Kill signal the recorded process and update the state file. The
 * service records its own progress through ReportState, so Query weighs the record against the
 * liveness checks.
 */
#include "platform/servicemgr/servicemgr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/servicemgr/service_dir.h"

namespace platform::servicemgr {

namespace {

using namespace detail;

constexpr char kNotInstalledText[] =
    "The specified service does not exist as an installed service.";
// How long Start waits for the supervisor to launch the service process.
constexpr int kLaunchTimeoutMs = 10000;

// A missing folder or definition means the service is not installed.
Status LoadConfig(const std::string& dir, ServiceConfig* config) {
  Status s = ReadConfigFile(dir, config);
  if (s.code == Code::kNotInstalled) return {Code::kNotInstalled, kNotInstalledText};
  return s;
}

// Makes `path` (0700) with any missing parents.
Status MakeRoot(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return IoError("mkdir " + path, errno);
  return {};
}

// Reads the supervisor's one-line answer: "R" once the service process runs, "E<text>" when it
// could not be started. EOF without an answer means the supervisor died.
Status AwaitSupervisor(int fd) {
  std::string answer;
  // Fixed once, so interrupted polls and partial reads do not extend the total wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLaunchTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {Code::kIoError, "the service supervisor did not answer"};
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return IoError("poll", errno);
    if (r == 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError("read", errno);
    if (n == 0) break;
    answer.append(buf, static_cast<size_t>(n));
    // "R" is complete by itself and returns while the pipe is still open. An error text has no end
    // mark and may come in pieces, so it is gathered until EOF: "Eno such file" becomes the
    // message "no such file".
    if (answer == "R") return {};
  }
  if (answer.size() > 1 && answer[0] == 'E') return {Code::kIoError, answer.substr(1)};
  if (answer == "R") return {};
  return {Code::kIoError, "the service supervisor ended before starting the service"};
}

// Starts `supervisor dir 3` in a session of its own, reparented to init, stdio on /dev/null,
// with the write end of a pipe as descriptor 3 for its answer.
Status LaunchSupervisor(const std::string& supervisor, const std::string& dir) {
  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile; with a
  // leaked write end, EOF would not arrive.
  if (pipe2(fds, O_CLOEXEC) != 0) return IoError("pipe", errno);
  const char* argv[] = {supervisor.c_str(), dir.c_str(), "3", nullptr};
  pid_t first = fork();
  if (first < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    return IoError("fork", err);
  }
  if (first == 0) {
    // Only async-signal-safe calls from here to exec: the caller may have threads.
    setsid();
    pid_t second = fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; a real dup2 copy starts without it.
    if (fds[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);
    }
    // Drops everything else inherited, including the pipe's original write end. If the pipe got 3
    // and 4, the dup2 above has already replaced the read end at 3.
    close_range(4, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec; a SIGTERM blocked in the caller would keep Stop from reaching
    // the supervisor.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir("/") != 0) _exit(126);
    execv(supervisor.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  // The parent's copy must go, or a supervisor that dies without answering would never show as
  // EOF.
  close(fds[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  Status s = AwaitSupervisor(fds[0]);
  close(fds[0]);
  return s;
}

// What the service's files and processes say at one moment.
struct Snapshot {
  std::string dir;
  ServiceConfig config;
  StateRecord record;
  int pid = 0;         // as recorded
  bool alive = false;  // the recorded process lives
  int supervisor = 0;  // see LiveSupervisor
};

Status Look(const Manager& manager, const std::string& name, Snapshot* out) {
  Status s = manager.ReadConfig(name, &out->config);
  if (!s.ok()) return s;
  out->dir = manager.ServiceDir(name);
  s = ReadStateFile(out->dir, &out->record);
  if (!s.ok()) return s;
  s = ReadPidFile(out->dir, &out->pid);
  if (!s.ok()) return s;
  out->alive = ProcessAlive(out->pid, out->config.executable);
  out->supervisor = LiveSupervisor(out->dir);
  return {};
}

}  // namespace

// These words are also the state file's format: ParseState compares against them, so changing one
// makes existing files unreadable as states.
const char* StateName(State state) {
  switch (state) {
    case State::kStartPending:
      return "start_pending";
    case State::kRunning:
      return "running";
    case State::kStopPending:
      return "stop_pending";
    case State::kStopped:
      break;
  }
  return "stopped";
}

std::string ServiceDirFromEnv() {
  const char* dir = std::getenv(kServiceDirEnv);
  return dir ? dir : "";
}

Status ReportState(const std::string& service_dir, State state, int exit_code) {
  return WriteStateFile(service_dir, {state, state == State::kStopped ? exit_code : 0});
}

Manager::Manager(std::string root, std::string supervisor)
    : root_(std::move(root)), supervisor_(std::move(supervisor)) {}

// ServiceDir merely joins strings, so this must pass first. Refusing a leading dot covers "." and
// "..", and the explicit length 2 makes the NUL part of the searched set.
Status Manager::CheckName(const std::string& name) const {
  // The name becomes a folder: it must stay one component below the root.
  if (name.empty() || name.size() > 255 || name.front() == '.' ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return {Code::kInvalidArgument, "The name is not a valid service name."};
  }
  return {};
}

Status Manager::Create(const ServiceConfig& config) {
  Status s = CheckName(config.name);
  if (!s.ok()) return s;
  if (config.executable.empty() || config.executable.front() != '/') {
    return {Code::kInvalidArgument, "The service executable must be an absolute path."};
  }
  s = MakeRoot(root_);
  if (!s.ok()) return s;
  const std::string dir = ServiceDir(config.name);
  // mkdir both tests and claims the name, so of two concurrent calls just one succeeds.
  if (mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {Code::kExists, "The specified service already exists."};
    return IoError("mkdir " + dir, errno);
  }
  s = WriteConfigFile(dir, config);
  if (s.ok()) s = WriteStateFile(dir, {State::kStopped, 0});
  if (!s.ok()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return s;
}

Status Manager::Delete(const std::string& name) {
  Status s = CheckName(name);
  if (!s.ok()) return s;
  const std::string dir = ServiceDir(name);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {Code::kNotInstalled, kNotInstalledText};
  }
  // A damaged definition must not keep a dead service from being removed.
  ServiceConfig config;
  bool have_config = ReadConfigFile(dir, &config).ok();
  int pid = 0;
  (void)ReadPidFile(dir, &pid);
  // Without a config there is no executable to compare, so the bare pid decides; pid 0 is excluded
  // because kill would then address the caller's own process group.
  bool alive = have_config ? ProcessAlive(pid, config.executable) : (pid > 0 && kill(pid, 0) == 0);
  if (!alive && LiveSupervisor(dir) != 0) {
    // A supervisor whose service has stopped ends within moments; one that waits to restart a
    // crashed service does not.
    StateRecord record;
    bool stopping = ReadStateFile(dir, &record).ok() &&
                    (record.state == State::kStopped || record.state == State::kStopPending);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (stopping && LiveSupervisor(dir) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (alive || LiveSupervisor(dir) != 0) {
    return {Code::kRunning, "The service is running; stop it before deleting it."};
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return {Code::kIoError, "remove " + dir + ": " + ec.message()};
  return {};
}

Status Manager::ReadConfig(const std::string& name, ServiceConfig* config) const {
  Status s = CheckName(name);
  if (!s.ok()) return s;
  return LoadConfig(ServiceDir(name), config);
}

Status Manager::Query(const std::string& name, ServiceStatus* status) const {
  Snapshot now;
  Status s = Look(*this, name, &now);
  if (!s.ok()) return s;
  *status = ServiceStatus{};
  status->pid = now.alive ? now.pid : 0;
  // A process may still live after "stopped" was recorded; then the state is stopped but pid is
  // set. A recorded "running" with a dead process matches no branch and gives stopped, code 0, pid
  // 0.
  if (now.record.state == State::kStopped) {
    status->exit_code = now.record.exit_code;
  } else if (now.alive) {
    status->state = now.record.state;
  } else if (now.record.state == State::kStartPending && now.supervisor != 0) {
    // Between launch and the first recorded pid there is no live process to find, but the
    // supervisor's lock shows that the start goes on.
    status->state = State::kStartPending;
  }
  // Otherwise the process died without recording "stopped": the service is stopped.
  return {};
}

Status Manager::Start(const std::string& name) {
  Snapshot now;
  Status s = Look(*this, name, &now);
  if (!s.ok()) return s;
  if (now.supervisor != 0) {
    if (now.record.state == State::kStopPending) {
      return {Code::kCannotAccept, "The service cannot accept control messages at this time."};
    }
    if (!now.alive) return {};  // its supervisor restarts it shortly
  }
  if (now.alive) return {Code::kAlreadyRunning, "An instance of the service is already running."};
  // Both programs are checked before the state file is touched, so a start refused here leaves the
  // record as it was.
  if (access(now.config.executable.c_str(), X_OK) != 0) {
    return IoError("start " + now.config.executable, errno);
  }
  if (access(supervisor_.c_str(), X_OK) != 0) return IoError("start " + supervisor_, errno);
  // Written before the launch, as the service may record its own state at any moment afterwards
  // and must not be overwritten. If the launch fails and no supervisor remains, Query still gives
  // stopped.
  s = WriteStateFile(now.dir, {State::kStartPending, 0});
  if (!s.ok()) return s;
  RemovePidFile(now.dir);
  return LaunchSupervisor(supervisor_, now.dir);
}

Status Manager::Stop(const std::string& name) {
  Snapshot now;
  Status s = Look(*this, name, &now);
  if (!s.ok()) return s;
  // A supervisor waiting to restart a crashed service counts as active, so Stop can cancel the
  // restart.
  if (!now.alive && (now.supervisor == 0 || now.record.state == State::kStopped)) {
    return {Code::kNotActive, "The service has not been started."};
  }
  // Recorded before the signals: done afterwards, it could overwrite the "stopped" of a process
  // that ends quickly.
  s = WriteStateFile(now.dir, {State::kStopPending, 0});
  if (!s.ok()) return s;
  if (now.alive && kill(now.pid, SIGTERM) != 0 && errno != ESRCH) {
    return IoError("signal the service", errno);
  }
  // LiveSupervisor may give -1, and kill with -1 would signal every process the caller has
  // permission to signal, so only a real pid gets through.
  if (now.supervisor > 0 && kill(now.supervisor, SIGTERM) != 0 && errno != ESRCH) {
    return IoError("signal the service supervisor", errno);
  }
  return {};
}

Status Manager::Kill(const std::string& name, std::chrono::milliseconds wait) {
  Snapshot now;
  Status s = Look(*this, name, &now);
  if (!s.ok()) return s;
  if (now.alive && kill(now.pid, SIGKILL) != 0 && errno != ESRCH) {
    return IoError("kill the service", errno);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Liveness is tested before the deadline, so even a zero wait gets one look; with no recorded
  // pid the loop ends at once.
  while (ProcessAlive(now.pid, now.config.executable)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return {Code::kIoError,
              "the service process " + std::to_string(now.pid) + " is still running"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  StateRecord record;
  // An exit code that was already recorded is kept. Otherwise the code is 128 plus the signal
  // number, as shells report it: 137 for SIGKILL.
  if (ReadStateFile(now.dir, &record).ok() && record.state == State::kStopped) return {};
  return WriteStateFile(now.dir, {State::kStopped, 128 + SIGKILL});
}

}  // namespace platform::servicemgr

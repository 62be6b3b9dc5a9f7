// svcsupervisor <service folder> [<answer descriptor>]
//
// Keeps one service process running for the service manager stand-in: starts the service's
// executable with its arguments and BREVANE_SERVICE_DIR, and restarts it after the configured
// recovery delays whenever it ends without having recorded "stopped". A stop request (SIGTERM,
// or "stop_pending" in the state file) ends the supervision: nothing is restarted after it.
// On the answer descriptor it writes "R" once the first process runs, or "E<reason>".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/servicemgr/service_dir.h"
#include "platform/servicemgr/servicemgr.h"

extern char** environ;

namespace platform::servicemgr {
namespace {

using namespace detail;

class Supervisor {
 public:
  Supervisor(std::string dir, int answer_fd) : dir_(std::move(dir)), answer_fd_(answer_fd) {}

  int Run() {
    sigemptyset(&signals_);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals_, sig);
    sigprocmask(SIG_BLOCK, &signals_, nullptr);
    // A blocked SIGCHLD left at its default action could be dropped; a handler keeps it queued.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGCHLD, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (LockSupervisor(dir_, &error) < 0) {
      Answer("E" + error);  // the state belongs to the supervisor that holds the lock
      return 1;
    }
    ServiceConfig config;
    Status s = ReadConfigFile(dir_, &config);
    if (!s.ok()) return Fail(s.message);

    size_t failures = 0;
    for (;;) {
      pid_t child = Spawn(config);
      if (child < 0) return Fail("fork: " + ErrnoText(errno));
      s = WritePidFile(dir_, child);
      if (!s.ok()) {
        kill(child, SIGKILL);
        WaitChild(child);
        return Fail(s.message);
      }
      Answer("R");
      const int code = WaitChild(child);
      RemovePidFile(dir_);

      StateRecord record;
      const bool known = ReadStateFile(dir_, &record).ok();
      if (known && record.state == State::kStopped) return 0;  // the service said so itself
      if (stop_ || (known && record.state == State::kStopPending) ||
          config.recovery_seconds.empty()) {
        return Stopped(code);
      }
      const double delay =
          config.recovery_seconds[std::min(failures, config.recovery_seconds.size() - 1)];
      ++failures;
      if (!Pause(delay)) return Stopped(code);
      if (ReadStateFile(dir_, &record).ok() && record.state == State::kStopPending) {
        return Stopped(code);
      }
      (void)WriteStateFile(dir_, {State::kStartPending, 0});
    }
  }

 private:
  int Fail(const std::string& reason) {
    Answer("E" + reason);
    (void)WriteStateFile(dir_, {State::kStopped, 1});
    return 1;
  }

  int Stopped(int code) {
    (void)WriteStateFile(dir_, {State::kStopped, code});
    return 0;
  }

  void Answer(const std::string& text) {
    if (answer_fd_ < 0) return;
    ssize_t ignored = write(answer_fd_, text.data(), text.size());
    (void)ignored;
    close(answer_fd_);
    answer_fd_ = -1;
  }

  pid_t Spawn(const ServiceConfig& config) {
    std::vector<std::string> args{config.executable};
    args.insert(args.end(), config.arguments.begin(), config.arguments.end());
    std::vector<std::string> env;
    const std::string marker = std::string(kServiceDirEnv) + "=";
    const std::string settings = "BREVANE_SETTINGS=";
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.rfind(marker, 0) == 0) continue;
      if (!config.settings_path.empty() && entry.rfind(settings, 0) == 0) continue;
      env.push_back(std::move(entry));
    }
    env.push_back(marker + dir_);
    if (!config.settings_path.empty()) env.push_back(settings + config.settings_path);

    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      signal(SIGCHLD, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(config.executable.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }

  static int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
  }

  // Waits for the child to end. A stop request is only noted: the manager signals the service
  // process itself and may kill it after its time-out.
  int WaitChild(pid_t child) {
    for (;;) {
      int status = 0;
      pid_t r = waitpid(child, &status, WNOHANG);
      if (r == child) return ExitCode(status);
      if (r < 0 && errno != EINTR) return 1;
      timespec tick{1, 0};
      int sig = sigtimedwait(&signals_, nullptr, &tick);
      if (sig == SIGTERM || sig == SIGINT) stop_ = true;
    }
  }

  // Sleeps `seconds`; false when a stop request came in meanwhile.
  bool Pause(double seconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const double whole = std::floor(seconds);
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long left_ns =
          (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
      if (left_ns <= 0) return true;
      timespec left{static_cast<time_t>(left_ns / 1000000000LL),
                    static_cast<long>(left_ns % 1000000000LL)};
      int sig = sigtimedwait(&signals_, nullptr, &left);
      if (sig == SIGTERM || sig == SIGINT) return false;
    }
  }

  std::string dir_;
  int answer_fd_;
  sigset_t signals_;
  bool stop_ = false;
};

}  // namespace
}  // namespace platform::servicemgr

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svcsupervisor <service folder> [<answer descriptor>]\n");
    return 2;
  }
  int answer_fd = argc > 2 ? std::atoi(argv[2]) : -1;
  // The service process must not inherit the answer pipe, or Start would wait on it.
  if (answer_fd >= 0 && fcntl(answer_fd, F_SETFD, FD_CLOEXEC) != 0) answer_fd = -1;
  return platform::servicemgr::Supervisor(argv[1], answer_fd).Run();
}

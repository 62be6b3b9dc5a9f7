/*
 * Starts child processes for tests, either run to completion with their output collected or kept
 * alive for a line-by-line exchange. Both ways build pipes and an environment, fork through the
 * same helper and then close the child's ends in the parent, without which end of file would never
 * be seen. Pipes are made close-on-exec, so the child keeps just the copies placed on its standard
 * descriptors. The exit status is collected last, after the output has been drained or closed.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/testing/testing.h"

extern char** environ;

namespace common::testing {

namespace {

// The pointers lead into the strings' own storage, so `strings` must outlive the result and stay
// unmodified. The closing null is the end mark execve needs.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Forks and execs; the child dies with the test process. `fds` are dup'ed onto 0, 1, 2 (-1
// leaves that one inherited).
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const int fds[3]) {
  // Both arrays are built before the fork: in a child of a threaded process, allocating could hang
  // on a lock another thread held.
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> envp = CStrings(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no death signal would come; a changed parent id
  // reveals that.
  if (::getppid() != parent) _exit(127);
  for (int i = 0; i < 3; ++i) {
    // dup2 leaves the copy without close-on-exec, so it survives the execve while the original is
    // closed.
    if (fds[i] >= 0) ::dup2(fds[i], i);
  }
  ::execve(args[0], args.data(), envp.data());
  // Reached only when execve fails. _exit skips the exit handlers and stream buffers inherited
  // from the test process.
  _exit(127);
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives 128 plus its number, as shells do: SIGTERM is 15, so 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads both pipes until the child closes them.
void Drain(int out_fd, int err_fd, ProcessResult* result) {
  // Both pipes are watched together, since a child blocked on a full stderr pipe would never
  // finish the stdout being waited for.
  pollfd polls[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(polls, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(polls[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other goes on.
        polls[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

// A name in `changes` replaces the inherited variable, and an empty value removes it: {A: "1", B:
// ""} sets A and drops B.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) out.push_back(name + "=" + value);
  }
  return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  const int fds[3] = {-1, out_pipe[1], err_pipe[1]};
  const pid_t pid = Spawn(argv, MergedEnvironment(env), fds);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Drain(out_pipe[0], err_pipe[0], &result);
  // Waiting comes after draining, as a child stuck on a full pipe would never exit.
  result.exit_code = ExitCode(pid);
  return result;
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return false;
  }
  const int fds[3] = {in_pipe[0], out_pipe[1], -1};
  pid_ = Spawn(argv, MergedEnvironment(env), fds);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  return pid_ > 0;
}

// Returns one line without its newline and keeps the rest: after "a\nb" arrives it gives "a" and
// holds "b" for the next call. An empty result can mean a blank line, the timeout or the end of
// output.
std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos && stdout_fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p = {stdout_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline check decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) return "";
    pending_.append(buffer, static_cast<size_t>(n));
  }
  if (end == std::string::npos) return "";
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

void ChildProcess::CloseStdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

int ChildProcess::Stop() {
  CloseStdin();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int code = ExitCode(pid_);
  // Clearing the pid makes a later Stop, such as the destructor's, return -1 without signalling a
  // process id that may have been reused.
  pid_ = -1;
  return code;
}

}  // namespace common::testing

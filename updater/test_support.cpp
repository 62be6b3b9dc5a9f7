#include "updater/test_support.h"

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace updater::testing {

namespace {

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

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Forks and execs; the child dies with the test process. `fds` are dup'ed onto 0, 1, 2.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const int fds[3]) {
  std::vector<char*> args = CStrings(argv);
  std::vector<char*> envp = CStrings(env);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  for (int i = 0; i < 3; ++i) {
    if (fds[i] >= 0) dup2(fds[i], i);
  }
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/skelder-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& data, unsigned mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  fchmod(fd, mode);
  close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string PatternBytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  const int fds[3] = {-1, out_pipe[1], err_pipe[1]};
  const pid_t pid = Spawn(argv, MergedEnvironment(env), fds);
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd polls[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(polls, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(polls[i].fd);
        polls[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

std::string WriteSettings(const std::string& dir, const std::string& name,
                          const std::string& json) {
  const std::string path = dir + "/" + name;
  WriteFile(path, json, 0600);
  return path;
}

UpdateHost::UpdateHost(std::string script, std::string root, std::string record,
                       std::string tls_dir)
    : script_(std::move(script)),
      root_(std::move(root)),
      record_(std::move(record)),
      tls_dir_(std::move(tls_dir)) {}

UpdateHost::~UpdateHost() { Stop(); }

bool UpdateHost::Start() {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  const int fds[3] = {in_pipe[0], out_pipe[1], -1};
  std::vector<std::string> env = MergedEnvironment({{"PYTHONDONTWRITEBYTECODE", "1"}});
  pid_ = Spawn(
      {"/usr/bin/python3", script_, "--root", root_, "--record", record_, "--tls-dir", tls_dir_},
      env, fds);
  close(in_pipe[0]);
  close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  // The first line names the ports; certificates are made first, so allow a few seconds.
  std::string line;
  pollfd p = {out_pipe[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  Json::Value ports;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(line);
  if (!Json::parseFromStream(builder, in, &ports, &errors) || !ports.isObject()) return false;
  http_port_ = ports["http"].asInt();
  https_port_ = ports["https"].asInt();
  proxy_port_ = ports["proxy"].asInt();
  return http_port_ > 0 && https_port_ > 0 && proxy_port_ > 0;
}

void UpdateHost::Stop() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::string UpdateHost::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path_and_query;
}

std::string UpdateHost::SecureUrl(const std::string& path_and_query) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path_and_query;
}

std::vector<UpdateHost::Record> UpdateHost::Records() const {
  std::vector<Record> records;
  std::ifstream in(record_);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::istringstream one(line);
    if (!Json::parseFromStream(builder, one, &v, &errors)) continue;
    records.push_back({v["listener"].asString(), v["head"].asString(), v["body"].asString()});
  }
  return records;
}

void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

std::unique_ptr<UpdateHost> StartUpdateHost(const std::string& script, const TempDir& dir) {
  mkdir((dir / "root").c_str(), 0700);
  auto host = std::make_unique<UpdateHost>(script, dir / "root", dir / "record.jsonl", dir / "tls");
  if (!host->Start()) return nullptr;
  return host;
}

}  // namespace updater::testing

/*
 * Drives the service through the service manager and hosts the program's run. The management calls
 * turn the manager's codes into model::Error, with fixed texts for a service that is already there
 * or missing. Run makes a pipe, starts the program and sleeps on the pipe: the signal handler
 * writes 'S' into it for a normal stop, ReportFatal writes 'F' for a failed start. A non-empty
 * service_dir makes Run report its states to the manager. mu_ guards what Run shares with
 * ReportFatal.
 */
#include "server/servicehost/servicehost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/settings/settings.h"
#include "server/lib/logger/go_format.h"

namespace servicehost {

namespace {

namespace sm = platform::servicemgr;
using namespace std::chrono_literals;

constexpr char kStopTimeoutKey[] = "SYSTEM\\CurrentControlSet\\Control";
constexpr char kStopTimeoutValue[] = "WaitToKillServiceTimeout";
constexpr auto kDefaultStopTimeout = 20000ms;
constexpr auto kStopGrace = 100ms;
constexpr auto kStopPoll = 50ms;
// How long a killed service may take to disappear before Stop gives up.
constexpr auto kKillWait = 5000ms;

// The pipe that wakes Run: one byte per SIGINT/SIGTERM. Only one Run waits at a time.
std::atomic<int> g_wake_fd{-1};

// Keeps to an atomic load and write(), which are allowed in a signal handler. On a full pipe the
// byte is lost, but those already in it wake Run just the same.
void OnStopSignal(int) {
  int fd = g_wake_fd.load();
  if (fd < 0) return;
  int saved = errno;
  char c = 'S';
  ssize_t ignored = write(fd, &c, 1);
  (void)ignored;
  errno = saved;
}

// Catches SIGINT and SIGTERM for as long as it lives, whichever thread they reach.
class StopSignals {
 public:
  explicit StopSignals(int fd) {
    // The descriptor is set before the handlers and cleared after the old ones are back, so
    // OnStopSignal finds the pipe for as long as it is installed.
    g_wake_fd.store(fd);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    g_wake_fd.store(-1);
  }

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// Go's strconv.Atoi: an optional sign and decimal digits that fit an int.
bool Atoi(const std::string& text, long long* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so a long run of digits ends before `value` can overflow. The
    // extra 1 lets "-2147483648" through; "2147483648" passes here too and is turned down by the
    // range check below.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  value = negative ? -value : value;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = value;
  return true;
}

std::string SelfExecutable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string Fill(const char* format, const std::string& value) {
  const logger::Arg arg(value);
  std::string out;
  logger::AppendGoFormat(format, &arg, 1, &out);
  return out;
}

model::Error FromStatus(const sm::Status& s) { return model::Error::Plain(s.message); }

}  // namespace

// "5000" gives 5100 ms; "5s" is not a number and gives 20100 ms.
std::chrono::milliseconds StopWait(const platform::registry::Registry& registry) {
  std::string text;
  long long ms = 0;
  auto timeout = kDefaultStopTimeout;
  if (registry
          .Read(platform::registry::Hive::kLocalMachine, kStopTimeoutKey, kStopTimeoutValue, &text)
          .ok() &&
      Atoi(text, &ms)) {
    timeout = std::chrono::milliseconds(ms);
  }
  return timeout + kStopGrace;
}

model::Error New(Interface* program, const Config& config, std::unique_ptr<Service>* out,
                 HostOptions options) {
  if (config.Name.empty()) return model::Error::Plain(kErrNameFieldRequired);
  // The settings are loaded only when one of these two is missing, so a caller who gives both does
  // not depend on a readable settings file.
  if (options.service_root.empty() || options.settings_path.empty()) {
    platform::settings::Settings settings;
    std::string error;
    if (!platform::settings::Load("", &settings, &error)) return model::Error::Plain(error);
    if (options.service_root.empty()) {
      options.service_root =
          settings.service_root.empty()
              ? std::string(platform::settings::kDefaultPlatformRoot) + "/services"
              : settings.service_root;
    }
    if (options.settings_path.empty() && !settings.file.empty()) {
      std::error_code ec;
      // Made absolute because the service need not start in the current directory.
      options.settings_path = std::filesystem::absolute(settings.file, ec).string();
    }
  }
  if (options.supervisor.empty()) {
    options.supervisor =
        std::filesystem::path(SelfExecutable()).parent_path().string() + "/svcsupervisor";
  }
  if (options.service_dir.empty()) options.service_dir = sm::ServiceDirFromEnv();
  *out = std::make_unique<Service>(program, config, std::move(options));
  return {};
}

Service::Service(Interface* program, Config config, HostOptions options)
    : program_(program),
      config_(std::move(config)),
      options_(std::move(options)),
      manager_(options_.service_root, options_.supervisor) {}

Service::~Service() = default;

std::string Service::String() const {
  return config_.DisplayName.empty() ? config_.Name : config_.DisplayName;
}

model::Error Service::Install() {
  std::string executable = config_.Executable;
  if (executable.empty()) {
    executable = SelfExecutable();
    if (executable.empty()) return model::Error::Plain("cannot find the running program's path");
  } else {
    std::error_code ec;
    executable = std::filesystem::absolute(executable, ec).string();
    if (ec) return model::Error::Plain(ec.message());
  }
  sm::ServiceConfig existing;
  sm::Status s = manager_.ReadConfig(config_.Name, &existing);
  // A corrupt configuration still counts as an installed service, so Install does not write over
  // it.
  if (s.ok() || s.code == sm::Code::kCorrupt) {
    return model::Error::Plain(Fill(kErrExistsFormat, config_.Name));
  }
  if (s.code != sm::Code::kNotInstalled) return FromStatus(s);

  sm::ServiceConfig c;
  c.name = config_.Name;
  c.display_name = config_.DisplayName;
  c.description = config_.Description;
  c.user_name = config_.UserName;
  c.executable = executable;
  c.arguments = config_.Arguments;
  c.dependencies = config_.Dependencies;
  c.settings_path = options_.settings_path;
  c.auto_start = true;
  c.recovery_seconds = {1, 2, 5};
  c.reset_period_seconds = 0;
  s = manager_.Create(c);
  // Another process may have installed the name since ReadConfig, so Create can still find it
  // taken.
  if (s.code == sm::Code::kExists) return model::Error::Plain(Fill(kErrExistsFormat, c.name));
  if (!s.ok()) return FromStatus(s);
  return {};
}

model::Error Service::Uninstall() {
  sm::Status s = manager_.Delete(config_.Name);
  if (s.code == sm::Code::kNotInstalled) {
    return model::Error::Plain(Fill(kErrNotInstalledFormat, config_.Name));
  }
  if (!s.ok()) return FromStatus(s);
  return {};
}

// Folds the manager's states into two: starting counts as running, stopping as stopped. kStopped
// therefore does not prove that the process has ended; StopAndWait checks the pid for that. On an
// error *status stays kUnknown.
model::Error Service::Status(servicehost::Status* status) {
  *status = servicehost::Status::kUnknown;
  sm::ServiceStatus st;
  sm::Status s = manager_.Query(config_.Name, &st);
  if (s.code == sm::Code::kNotInstalled) return model::Error::Plain(kErrNotInstalled);
  if (!s.ok()) return FromStatus(s);
  switch (st.state) {
    case sm::State::kStartPending:
    case sm::State::kRunning:
      *status = servicehost::Status::kRunning;
      break;
    case sm::State::kStopPending:
    case sm::State::kStopped:
      *status = servicehost::Status::kStopped;
      break;
  }
  return {};
}

model::Error Service::Start() {
  sm::Status s = manager_.Start(config_.Name);
  return s.ok() ? model::Error() : FromStatus(s);
}

model::Error Service::Stop() { return StopAndWait(); }

model::Error Service::Restart() {
  model::Error err = StopAndWait();
  if (err) return err;
  return Start();
}

// Requests the stop, polls until the process is gone or the time is up, and only then kills. By
// default that is up to 20.1 s of polling, then a kill given 5 s. A failed request or query
// returns at once, without a kill.
model::Error Service::StopAndWait() {
  sm::Status s = manager_.Stop(config_.Name);
  if (!s.ok()) return FromStatus(s);

  platform::registry::Registry registry(options_.registry_root);
  if (options_.registry_root.empty()) (void)platform::registry::Registry::Open(&registry);
  const auto deadline = std::chrono::steady_clock::now() + StopWait(registry);
  for (;;) {
    sm::ServiceStatus st;
    s = manager_.Query(config_.Name, &st);
    if (!s.ok()) return FromStatus(s);
    // Stopped counts only once the process is gone: callers remove its files next.
    if (st.state == sm::State::kStopped && st.pid == 0) return {};
    // Tested after the query, so the state is looked at once more after the last sleep.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kStopPoll);
  }
  s = manager_.Kill(config_.Name, kKillWait);
  return s.ok() ? model::Error() : FromStatus(s);
}

std::unique_ptr<servicehost::Logger> Service::Logger(ErrorSink errors) {
  if (Interactive()) return std::make_unique<ConsoleLogger>();
  std::unique_ptr<servicehost::Logger> out;
  (void)SystemLogger(std::move(errors), &out);
  return out;
}

model::Error Service::SystemLogger(ErrorSink errors, std::unique_ptr<servicehost::Logger>* out) {
  *out = std::make_unique<servicehost::SystemLogger>(config_.Name, std::move(errors));
  return {};
}

void Service::ReportFatal(model::Error error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fatal_set_) return;
  fatal_set_ = true;
  fatal_ = std::move(error);
  // Run returns this error, and an empty one would look like success.
  if (fatal_.ok()) fatal_ = model::Error::Plain("start-up failed");
  // The descriptor is -1 while no Run is active. Run closes the pipe under the same lock, so this
  // write cannot hit a closed or reused descriptor.
  if (wake_[1] >= 0) {
    char c = 'F';
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
  }
}

void Service::Report(sm::State state, int exit_code) {
  // The state file is the service manager's only view of us; a write that fails leaves the
  // previous state, which the liveness check corrects once the process is gone.
  (void)sm::ReportState(options_.service_dir, state, exit_code);
}

// fatal_set_ is tested before each sleep, so a report made while the Start hook was still running
// is not missed. An 'F' byte only wakes poll: the loop goes round and finds the flag. An 'S' ends
// the wait as a normal stop.
bool Service::WaitForStop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fatal_set_) return true;
    }
    pollfd p{wake_[0], POLLIN, 0};
    int r = poll(&p, 1, -1);
    // A signal handler interrupts poll even with SA_RESTART, so the wait is simply taken up again.
    if (r < 0 && errno == EINTR) continue;
    char buf[16];
    ssize_t n = read(wake_[0], buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 'S') return false;
    }
  }
}

model::Error Service::Run() {
  int fds[2];
  // Non-blocking, so neither the signal handler nor ReportFatal can hang on a full pipe;
  // close-on-exec, so programs started from here do not inherit it.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return model::Error::Plain("pipe failed");
  {
    std::lock_guard<std::mutex> lock(mu_);
    error_ = {};
    fatal_ = {};
    fatal_set_ = false;
    wake_[0] = fds[0];
    wake_[1] = fds[1];
  }
  model::Error result;
  {
    // In place before the Start hook: a signal during start-up leaves its byte in the pipe, and
    // WaitForStop returns at once afterwards. The scope ends before the pipe is closed, so the old
    // handlers are back by then.
    StopSignals signals(fds[1]);
    const bool service = !Interactive();
    if (service) Report(sm::State::kStartPending);
    // mu_ is not held here, as the hook may call ReportFatal, which locks it.
    model::Error err = program_->Start(*this);
    if (err) {
      if (service) Report(sm::State::kStopped, 1);
      result = err;
    } else {
      if (service) Report(sm::State::kRunning);
      // A fatal report skips the Stop hook, just as a failing Start does.
      if (WaitForStop()) {
        std::lock_guard<std::mutex> lock(mu_);
        result = fatal_;
        if (service) Report(sm::State::kStopped, 1);
      } else {
        if (service) Report(sm::State::kStopPending);
        err = program_->Stop(*this);
        if (service) Report(sm::State::kStopped, err ? 2 : 0);
        result = err;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!Interactive()) error_ = result;
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  return result;
}

}  // namespace servicehost

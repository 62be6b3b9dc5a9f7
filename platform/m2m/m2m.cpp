// The stand-in remote-connectivity library: answers the server's exports, records each call when
// the settings name a call log, and reports remote clients only when a test tells it to through
// its control socket. It never touches the network.
#include "platform/m2m/m2m.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "platform/settings/settings.h"

namespace {

using nlohmann::json;

constexpr size_t kVersionSize = 64;
constexpr size_t kMaxLine = 64 * 1024;
// Nothing wakes the poll calls in Listen and Serve, so this is about the longest an idle one takes
// to notice stop_listening_.
constexpr int kPollMs = 50;
constexpr char kDefaultVersion[] = "1.0.0-standin";

// One callback the listener asks the session thread to make.
struct Report {
  bool null_text = false;
  std::string text;
  int kind = 0;
  // Given by Deliver when the report is queued; SessionLoop copies it into done_ once the callback
  // has returned.
  uint64_t seq = 0;
};

// Holds all state behind the exports. Up to three threads run beside the callers: the session
// thread makes connection callbacks, the client thread makes status callbacks, and the listener
// thread reads control lines and fills the queues of the other two. Each half has a state mutex
// and a separate start/stop mutex; the start/stop one is taken first and stays held across the
// join.
class StandIn {
 public:
  StandIn();
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int Version(char* buf);
  int SetHostNamePortSN(const char* host, int host_len, const char* port, int port_len,
                        const char* sn, int sn_len);
  int Start(const char* sid, const char* domain, m2m_callback callback);
  int Stop();
  int RequestSystemRequired();

  // Desktop half.
  int CliStart(m2m_status_callback callback, const char* log_folder);
  void CliStop();
  // The guard ends with this function, so for Cli_Stop the counter is already back down while
  // CliStop joins its thread.
  void Note(const char* name, json args) { Call call(this, name, std::move(args)); }
  int ToastShowState(int show);

 private:
  // Counts the exports running now so that the call log shows overlapping calls.
  class Call {
   public:
    Call(StandIn* lib, const char* name, json args) : lib_(lib) {
      // fetch_add returns the count before this call: the first export sees 0 and logs no overlap,
      // and a second one entering meanwhile sees 1 and does. Only the later call's line carries
      // the mark.
      const bool overlap = lib_->in_call_.fetch_add(1) > 0;
      lib_->Log(name, std::move(args), overlap);
    }
    ~Call() { lib_->in_call_.fetch_sub(1); }

   private:
    StandIn* lib_;
  };

  void Log(const char* name, json args, bool overlap);
  bool Failing(const char* name);
  void StopSession();
  void SessionLoop();
  void Listen();
  void Serve(int fd);
  std::string Handle(const std::string& line);
  std::string Deliver(Report report);
  std::string DeliverStatus(const std::string& rest);
  void CliLoop();

  std::string call_log_;
  std::string socket_path_;
  std::atomic<int> in_call_{0};

  std::mutex mutex_;
  std::set<std::string> fail_;             // guarded by mutex_
  std::string version_ = kDefaultVersion;  // guarded by mutex_

  std::mutex session_mutex_;
  std::condition_variable session_cv_;
  m2m_callback callback_ = nullptr;  // guarded by session_mutex_
  bool running_ = false;             // guarded by session_mutex_
  std::deque<Report> queue_;         // guarded by session_mutex_
  // Number of the newest report. Together with done_ it lets Deliver wait for its own report: with
  // queued_ 3 and done_ 2, the third is still pending or running.
  uint64_t queued_ = 0;              // guarded by session_mutex_
  uint64_t done_ = 0;                // guarded by session_mutex_
  std::thread session_;              // touched only by Start, Stop and the destructor
  std::mutex start_stop_mutex_;      // Start and Stop one at a time

  std::mutex cli_mutex_;
  std::condition_variable cli_cv_;
  m2m_status_callback cli_callback_ = nullptr;  // guarded by cli_mutex_
  bool cli_running_ = false;                    // guarded by cli_mutex_
  std::deque<int32_t> cli_queue_;               // guarded by cli_mutex_
  std::thread cli_thread_;                      // touched only by CliStart and CliStop
  std::mutex cli_start_stop_mutex_;

  int listen_fd_ = -1;
  std::atomic<bool> stop_listening_{false};
  std::thread listener_;
};

StandIn::StandIn() {
  platform::settings::Settings s;
  std::string error;
  const std::string path = platform::settings::EnvPath();
  // Without a readable settings file the object stays idle: the exports still answer, but nothing
  // is logged and no control socket is opened.
  if (path.empty() || !platform::settings::LoadFile(path, false, true, &s, &error)) return;
  call_log_ = s.m2m.call_log;
  socket_path_ = s.m2m.control_socket;
  fail_.insert(s.m2m.fail.begin(), s.m2m.fail.end());
  Log("load", json::array(), false);
  if (socket_path_.empty()) return;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path is refused, because the zeroed structure must keep at least one
  // zero after the copied bytes to end the name.
  if (socket_path_.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, socket_path_.data(), socket_path_.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A socket left by an earlier load of the library in the same folder.
  unlink(socket_path_.c_str());
  // The mode is set between bind and listen, so no client can connect before access is limited to
  // the owner.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(socket_path_.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return;
  }
  // Set before the thread starts, because Listen reads it without a lock.
  listen_fd_ = fd;
  listener_ = std::thread([this] { Listen(); });
}

StandIn::~StandIn() {
  // Ending the session first releases a Deliver that holds up the listener thread, which is joined
  // below. The descriptor is closed only after that join, since Listen polls it until then.
  StopSession();
  CliStop();
  stop_listening_ = true;
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  Log("unload", json::array(), false);
}

void StandIn::Log(const char* name, json args, bool overlap) {
  if (call_log_.empty()) return;
  json line = {{"export", name}, {"args", std::move(args)}, {"overlap", overlap}};
  // Arguments come from the caller as raw bytes. With the default handler dump would throw on
  // invalid UTF-8; here such bytes are replaced and the line is still written.
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  int fd = open(call_log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // One write per line: concurrent writers never interleave inside a line.
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
}

// Takes the lock because "fail" control lines change the set on the listener thread while exports
// run.
bool StandIn::Failing(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return fail_.count(name) > 0;
}

int StandIn::Version(char* buf) {
  Call call(this, "Version", json::array());
  if (buf == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (Failing("Version")) {
    errno = EIO;
    return -1;
  }
  std::string v;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    v = version_;
  }
  // The default version has 13 characters, so 13 bytes are copied and buf[13] gets the zero. A
  // 64-byte version fills the buffer, and a zero at buf[64] would land outside it.
  std::memcpy(buf, v.data(), std::min(v.size(), kVersionSize));
  if (v.size() < kVersionSize) buf[v.size()] = '\0';
  // Comes after the work because logging the call may leave errno nonzero even though the export
  // succeeds.
  errno = 0;
  return 0;
}

int StandIn::SetHostNamePortSN(const char* host, int host_len, const char* port, int port_len,
                               const char* sn, int sn_len) {
  // Lets the call be logged before its arguments are checked: a null pointer or a length of zero
  // or less becomes "", and otherwise exactly n bytes are taken, with no closing zero needed.
  auto text = [](const char* p, int n) -> std::string {
    return (n > 0 && p != nullptr) ? std::string(p, static_cast<size_t>(n)) : std::string();
  };
  Call call(this, "SetHostNamePortSN",
            json::array({text(host, host_len), text(port, port_len), text(sn, sn_len)}));
  // A null pointer is accepted as long as its length is 0.
  const bool bad = host_len < 0 || port_len < 0 || sn_len < 0 || (host_len > 0 && !host) ||
                   (port_len > 0 && !port) || (sn_len > 0 && !sn);
  if (bad) {
    errno = EINVAL;
    return -1;
  }
  if (Failing("SetHostNamePortSN")) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  return 0;
}

int StandIn::Start(const char* sid, const char* domain, m2m_callback callback) {
  Call call(this, "Start", json::array({sid ? sid : "", domain ? domain : ""}));
  if (sid == nullptr || domain == nullptr || callback == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (Failing("Start")) {
    errno = EIO;
    return -1;
  }
  std::lock_guard<std::mutex> ss(start_stop_mutex_);
  {
    // A Start during a running session only replaces the callback. SessionLoop fetches callback_
    // anew for each report, so the next report goes to the new one.
    std::lock_guard<std::mutex> lock(session_mutex_);
    callback_ = callback;
    if (!running_) {
      running_ = true;
      // Assigning to a thread that is still joinable would end the process. StopSession joins
      // under start_stop_mutex_, so whenever running_ is false here the old thread is already
      // gone.
      session_ = std::thread([this] { SessionLoop(); });
    }
  }
  errno = 0;
  return 0;
}

int StandIn::Stop() {
  Call call(this, "Stop", json::array());
  // A scripted failure returns before StopSession, so the session keeps running and reports still
  // arrive.
  if (Failing("Stop")) {
    errno = EIO;
    return -1;
  }
  StopSession();
  errno = 0;
  return 0;
}

int StandIn::RequestSystemRequired() {
  Call call(this, "RequestSystemRequired", json::array());
  if (Failing("RequestSystemRequired")) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  return 0;
}

// Answers by return value alone: 1 for a null argument or a scripted failure, otherwise 0. Calling
// it again while running swaps the callback and keeps the thread.
int StandIn::CliStart(m2m_status_callback callback, const char* log_folder) {
  Call call(this, "Cli_Start", json::array({log_folder ? log_folder : ""}));
  if (callback == nullptr || log_folder == nullptr || Failing("Cli_Start")) return 1;
  std::lock_guard<std::mutex> ss(cli_start_stop_mutex_);
  std::lock_guard<std::mutex> lock(cli_mutex_);
  cli_callback_ = callback;
  if (!cli_running_) {
    cli_running_ = true;
    cli_thread_ = std::thread([this] { CliLoop(); });
  }
  return 0;
}

// Also works when the client side was never started, as the destructor relies on. cli_mutex_ is
// released before the join because CliLoop must take it again to see cli_running_ false and
// return.
void StandIn::CliStop() {
  std::lock_guard<std::mutex> ss(cli_start_stop_mutex_);
  {
    std::lock_guard<std::mutex> lock(cli_mutex_);
    cli_running_ = false;
  }
  cli_cv_.notify_all();
  if (cli_thread_.joinable()) cli_thread_.join();
  std::lock_guard<std::mutex> lock(cli_mutex_);
  cli_callback_ = nullptr;
  // Statuses not yet reported are dropped, so a later Cli_Start does not receive them.
  cli_queue_.clear();
}

void StandIn::CliLoop() {
  std::unique_lock<std::mutex> lock(cli_mutex_);
  for (;;) {
    cli_cv_.wait(lock, [this] { return !cli_running_ || !cli_queue_.empty(); });
    // Checked before the queue is read, so a stop wins over statuses still waiting.
    if (!cli_running_) return;
    const int32_t status = cli_queue_.front();
    cli_queue_.pop_front();
    m2m_status_callback cb = cli_callback_;
    // The callback runs without the lock, so DeliverStatus can queue further statuses meanwhile
    // instead of blocking.
    lock.unlock();
    cb(0, status);
    lock.lock();
  }
}

// Queues the status and answers at once, unlike Deliver, which waits for the callback. "-3" is
// queued as -3, "7 x" as 7 because text after the number is ignored, and "2147483648" is an
// "error" because it is one above INT32_MAX.
std::string StandIn::DeliverStatus(const std::string& rest) {
  char* end = nullptr;
  errno = 0;
  const long status = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || errno != 0 || status < INT32_MIN || status > INT32_MAX) return "error";
  std::lock_guard<std::mutex> lock(cli_mutex_);
  if (!cli_running_) return "ignored";
  cli_queue_.push_back(static_cast<int32_t>(status));
  cli_cv_.notify_all();
  return "ok";
}

#ifndef M2M_NO_UWP
int StandIn::ToastShowState(int show) {
  Call call(this, "setUwpToastShowState", json::array({show}));
  return show != 0 ? 1 : 0;
}
#endif

// Shared by Stop and the destructor, and harmless without a session. session_mutex_ is free during
// the join because SessionLoop needs it to finish, also after a callback that is still running.
void StandIn::StopSession() {
  std::lock_guard<std::mutex> ss(start_stop_mutex_);
  {
    std::lock_guard<std::mutex> lock(session_mutex_);
    running_ = false;
  }
  session_cv_.notify_all();
  if (session_.joinable()) session_.join();
  std::lock_guard<std::mutex> lock(session_mutex_);
  callback_ = nullptr;
  queue_.clear();
  // The cleared reports will never run, so their numbers are counted as done. Otherwise a Deliver
  // that wakes only after another Start could wait for a number that never comes.
  done_ = queued_;
  session_cv_.notify_all();
}

void StandIn::SessionLoop() {
  std::unique_lock<std::mutex> lock(session_mutex_);
  for (;;) {
    session_cv_.wait(lock, [this] { return !running_ || !queue_.empty(); });
    if (!running_) return;
    Report r = std::move(queue_.front());
    queue_.pop_front();
    m2m_callback cb = callback_;
    lock.unlock();
    // The text belongs to r, so the pointer is valid only until the callback returns.
    cb(r.null_text ? nullptr : r.text.c_str(), r.kind);
    lock.lock();
    // Set only after the callback has returned; this is what delays the control line's answer
    // until then.
    done_ = r.seq;
    session_cv_.notify_all();
  }
}

// Queues one callback and waits until it ran, or the session ended.
std::string StandIn::Deliver(Report report) {
  std::unique_lock<std::mutex> lock(session_mutex_);
  if (!running_) return "ignored";
  report.seq = ++queued_;
  const uint64_t seq = report.seq;
  queue_.push_back(std::move(report));
  session_cv_.notify_all();
  // The lock is released while waiting, so SessionLoop can take the report. The wait also ends
  // when the session stops, since the report may then have been dropped.
  session_cv_.wait(lock, [&] { return done_ >= seq || !running_ || stop_listening_; });
  return done_ >= seq && running_ ? "ok" : "ignored";
}

std::string StandIn::Handle(const std::string& line) {
  // Splits at the first space only, so "connect 12 34" gives the verb "connect" and the id "12
  // 34". A line without a space is all verb, with an empty rest.
  const size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  Report r;
  if (verb == "connect" || verb == "disconnect") {
    r.kind = verb == "connect" ? 0 : 1;
    r.text = rest;
  } else if (verb == "started" || verb == "reconnected") {
    r.kind = verb == "started" ? 2 : 3;
  } else if (verb == "kind" || verb == "null") {
    char* end = nullptr;
    errno = 0;
    const long kind = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || errno != 0 || kind < INT32_MIN || kind > INT32_MAX) return "error";
    r.kind = static_cast<int>(kind);
    r.null_text = verb == "null";
    // For "kind 7 hello" the number ends at the space and the text is "hello"; for "kind 7" the
    // text stays empty. Text after the number of a "null" line is ignored.
    if (!r.null_text && *end == ' ') r.text = end + 1;
  } else if (verb == "fail") {
    const size_t sp = rest.find(' ');
    const std::string name = rest.substr(0, sp);
    const std::string mode = sp == std::string::npos ? "" : rest.substr(sp + 1);
    // The export name is not compared with a list, so a misspelt one is answered "ok" and has no
    // effect.
    if (name.empty() || (mode != "on" && mode != "off")) return "error";
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode == "on") {
      fail_.insert(name);
    } else {
      fail_.erase(name);
    }
    return "ok";
  } else if (verb == "status") {
    return DeliverStatus(rest);
  } else if (verb == "version") {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cut to the size of the caller's buffer: of a 70-byte text the first 64 bytes are kept.
    version_ = rest.substr(0, kVersionSize);
    return "ok";
  } else {
    return "error";
  }
  return Deliver(std::move(r));
}

// Serves one control connection until the peer closes it, an error occurs or the library unloads.
// Each complete line gets one answer line, in the order received.
void StandIn::Serve(int fd) {
  std::string buffer;
  bool skipping = false;  // inside a line that is too long
  char chunk[4096];
  while (!stop_listening_) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    // An interrupted poll is not an error: it falls through to the next line and the loop tries
    // again.
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // A read may end anywhere in a line. After "started\nconn" the first line is handled and
    // "conn" stays in the buffer until the rest arrives.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string answer = skipping ? "error" : Handle(line);
      skipping = false;
      const std::string out = answer + "\n";
      if (write(fd, out.data(), out.size()) < 0) return;
    }
    // Limits what a line without an end can occupy. The buffered part is dropped, and the
    // remainder up to the next newline gets a single "error" in place of being run as a command.
    if (buffer.size() > kMaxLine) {
      buffer.clear();
      skipping = true;
    }
  }
}

void StandIn::Listen() {
  while (!stop_listening_) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Handled on this same thread, so one connection is served at a time and others wait in the
    // backlog.
    Serve(fd);
    close(fd);
  }
}

// Process-wide: the C exports carry no context. Made when the library is loaded and destroyed
// when it is unloaded, so unloading joins every thread the library started.
StandIn g_lib;

}  // namespace

// The library is built with hidden visibility; only these are exported.
#define M2M_EXPORT __attribute__((visibility("default")))

extern "C" {

// The function-level catch keeps C++ exceptions, such as a failed allocation or thread start, from
// crossing the C interface; the caller sees -1 with EIO.
M2M_EXPORT int Version(char* buf64) try { return g_lib.Version(buf64); } catch (...) {
  errno = EIO;
  return -1;
}

M2M_EXPORT int SetHostNamePortSN(const char* host, int host_len, const char* port, int port_len,
                                 const char* sn, int sn_len) try {
  return g_lib.SetHostNamePortSN(host, host_len, port, port_len, sn, sn_len);
} catch (...) {
  errno = EIO;
  return -1;
}

M2M_EXPORT int Start(const char* sid, const char* domain, m2m_callback callback) try {
  return g_lib.Start(sid, domain, callback);
} catch (...) {
  errno = EIO;
  return -1;
}

M2M_EXPORT int Stop(void) try { return g_lib.Stop(); } catch (...) {
  errno = EIO;
  return -1;
}

M2M_EXPORT int RequestSystemRequired(void) try {
  return g_lib.RequestSystemRequired();
} catch (...) {
  errno = EIO;
  return -1;
}

M2M_EXPORT int Cli_Start(m2m_status_callback callback, const char* log_folder) try {
  return g_lib.CliStart(callback, log_folder);
} catch (...) {
  // Uses the same value as a refused start, so the caller has one failure result to check.
  return 1;
}

M2M_EXPORT void Cli_Stop(void) try {
  // Logged before the stop, so the line is in the call log even while the join still waits for a
  // running callback.
  g_lib.Note("Cli_Stop", json::array());
  g_lib.CliStop();
} catch (...) {
}

M2M_EXPORT void setPowerStateEvent(int state) try {
  // Only recorded in the call log; no state changes.
  g_lib.Note("setPowerStateEvent", json::array({state}));
} catch (...) {
}

M2M_EXPORT void setMouseKeyboadEvent(void) try {
  g_lib.Note("setMouseKeyboadEvent", json::array());
} catch (...) {
}

#ifndef M2M_NO_UWP
M2M_EXPORT void setHaveUwp(int have) try {
  g_lib.Note("setHaveUwp", json::array({have}));
} catch (...) {
}

M2M_EXPORT int setUwpToastShowState(int show) try {
  return g_lib.ToastShowState(show);
} catch (...) {
  return 0;
}
#endif

}  // extern "C"

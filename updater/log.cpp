/*
 * Formats log messages, filters them by level and appends them to two files named from one path.
 * WriteLog passes its text to AppendLogFile, which hands a finished line to the main writer;
 * AppendHttpTrace goes to the other writer without a level test. The path and threshold sit in one
 * mutex-guarded record, while each writer has its own lock and descriptor. A writer settles on its
 * file at its first write with a path, so a later SetLogLevel changes the threshold but not a file
 * already opened.
 */
#include "updater/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/files/files.h"
#include "updater/utils.h"

namespace updater {

namespace {

constexpr off_t kMaxLogSize = 512000;
constexpr char kBom[] = "\xEF\xBB\xBF";

struct LogSettings {
  std::mutex mutex;
  std::string path;   // guarded by mutex
  int threshold = 3;  // guarded by mutex
};

LogSettings& Settings() {
  static LogSettings* settings = new LogSettings;  // lives until the process ends
  return *settings;
}

// Returns a copy so that the settings lock is released before any file work starts.
std::string CurrentLogPath(int* threshold) {
  LogSettings& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (threshold != nullptr) *threshold = s.threshold;
  return s.path;
}

// Writers stay open to the end of the process, after every static destructor that might log.
LogWriter& MainLog() {
  static LogWriter* writer = new LogWriter("normal");
  return *writer;
}

LogWriter& HttpLog() {
  static LogWriter* writer = new LogWriter("http");
  return *writer;
}

int64_t MonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t RealtimeMicros() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Monotonic ticks anchored to the wall clock, re-anchored every 2 ms so that a clock change
// shows up quickly while lines within one burst keep their order.
class LogClock {
 public:
  int64_t NowMicros() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t tick = MonotonicMicros();
    // With the anchor at tick 10000, tick 11500 gives the anchor time plus 1500; tick 12000 is
    // 2000 past it and reads the wall clock again.
    if (!anchored_ || tick - anchor_tick_ >= 2000) {
      anchor_tick_ = tick;
      anchor_time_ = RealtimeMicros();
      anchored_ = true;
    }
    return anchor_time_ + (tick - anchor_tick_);
  }

 private:
  std::mutex mutex_;
  bool anchored_ = false;
  int64_t anchor_tick_ = 0;
  int64_t anchor_time_ = 0;
};

LogClock& Clock() {
  static LogClock* clock = new LogClock;
  return *clock;
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it walks, so the first pass takes a copy and `args` stays fresh for
  // the second.
  va_copy(copy, args);
  char small[1024];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return "Log format is invalid!!!";
  // `n` leaves out the closing zero: 1023 characters fit, 1024 need the second pass with a buffer
  // of 1025.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  if (std::vsnprintf(big.data(), big.size(), format, args) < 0) return "Log format is invalid!!!";
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

void SetLogLevel(const std::string& log_path, int threshold) {
  LogSettings& s = Settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.path = log_path;
  s.threshold = threshold;
}

void WriteLog(const LogRecord& record, const char* format, ...) {
  int threshold = 0;
  CurrentLogPath(&threshold);
  // Tested before formatting, so a filtered message costs no vsnprintf call.
  if (record.level > threshold) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatV(format, args);
  va_end(args);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "(%d)(%d): ", record.line, static_cast<int>(gettid()));
  AppendLogFile(BaseName(record.source), prefix + message, record.level);
}

void AppendLogFile(std::string_view file_name, std::string_view text, int level) {
  int threshold = 0;
  const std::string path = CurrentLogPath(&threshold);
  if (level > threshold) return;
  std::string line;
  line.reserve(file_name.size() + text.size() + 4);
  line.append(file_name).append("  ").append(text).append("\r\n");
  MainLog().Write(path, false, line);
}

void AppendHttpTrace(std::string_view entry) {
  HttpLog().Write(CurrentLogPath(nullptr), true, entry);
}

std::string DefaultLogPath() {
  const std::string dir = GetTempDir();
  if (dir.empty()) return "";
  char exe[4096];
  // readlink adds no closing zero; the length `n` bounds the name instead.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  return dir + "update." + std::string(BaseName(std::string_view(exe, static_cast<size_t>(n)))) +
         ".log";
}

std::string KindLogPath(const std::string& log_path, const std::string& kind) {
  const size_t slash = log_path.find_last_of('/');
  const size_t dot = log_path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/c.d/update" with "http" becomes
  // "/c.d/update.http".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return log_path + "." + kind;
  }
  return log_path.substr(0, dot) + "." + kind + log_path.substr(dot);
}

std::string LogTimestamp() {
  const int64_t micros = Clock().NowMicros();
  const time_t seconds = static_cast<time_t>(micros / 1000000);
  // For 5123456 microseconds, `seconds` is 5 and this is 5123 % 1000 = 123.
  const int millis = static_cast<int>((micros / 1000) % 1000);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    local = tm{};
    local.tm_year = -1900;  // reads as year 0
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

LogWriter::~LogWriter() {
  if (fd_ >= 0) close(fd_);
}

void LogWriter::Write(const std::string& log_path, bool line_break, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!opened_) Open(log_path);
  if (fd_ < 0) return;
  // Stamped under the lock, so entries get their stamps in the order they reach the file.
  std::string entry = LogTimestamp();
  entry.append(line_break ? "\r\n" : "  ").append(line);
  common::files::WriteAll(fd_, entry.data(), entry.size());  // a failed write is ignored
}

void LogWriter::Open(const std::string& log_path) {
  if (log_path.empty()) return;  // not set yet: the next write tries again
  // Set before the file is tried, so a failed open is not repeated and later writes return on the
  // negative descriptor.
  opened_ = true;
  const std::string name = KindLogPath(log_path, kind_);
  struct stat st;
  // lstat looks at the link itself, so a symlink does not count as a regular file and is not
  // removed here.
  if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxLogSize) {
    unlink(name.c_str());  // when this fails the file is appended to unchanged
  }
  bool created = true;
  // O_EXCL lets this succeed only for a file it creates, which is how `created` tells a new trace
  // from an existing one. A symlink, even a dangling one, also gives EEXIST and is then refused by
  // O_NOFOLLOW below.
  fd_ = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno == EEXIST) {
    created = false;
    fd_ = open(name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd_ >= 0 && created && kind_ == "http") common::files::WriteAll(fd_, kBom, 3);
}

}  // namespace updater

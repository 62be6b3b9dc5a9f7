// The update library's own log: a main log ("normal") and an HTTP trace ("http"), two UTF-8
// files named from one log path, each line stamped with the local time to the millisecond.
// Logging never fails towards the caller: a file that cannot be opened stays off for the process.
#ifndef UPDATER_LOG_H_
#define UPDATER_LOG_H_

#include <mutex>
#include <string>
#include <string_view>

namespace updater {

inline constexpr int kLogError = 1;
inline constexpr int kLogNormal = 3;

// One per call site: level (1 error, 3 normal), the source unit and its line.
struct LogRecord {
  int level;
  const char* source;
  int line;
};

// Sets the threshold (messages with a level up to it are written) and the log path from which
// both files are named. Until it is called nothing is written; an empty path keeps logging off.
void SetLogLevel(const std::string& log_path, int threshold);

// Writes "(line)(thread id): message" to the main log; a format that fails is written as
// "Log format is invalid!!!".
void WriteLog(const LogRecord& record, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Writes file name + "  " + text to the main log when `level` is within the threshold.
void AppendLogFile(std::string_view file_name, std::string_view text, int level);

// Writes one entry to the HTTP trace, its timestamp on a line of its own.
void AppendHttpTrace(std::string_view entry);

// The log path of the host program: the temporary folder, "update.", the executable's file
// name and ".log"; "" when there is no usable temporary folder.
std::string DefaultLogPath();

// "update.x.log" with the kind word "http" gives "update.x.http.log".
std::string KindLogPath(const std::string& log_path, const std::string& kind);

// The local time as "%04d-%02d-%02d %02d:%02d:%02d %03d".
std::string LogTimestamp();

// One log file. It is opened at the first write that has a log path: a file over 512000 bytes
// is started afresh, a new HTTP trace begins with a UTF-8 byte-order mark, symlinks are not
// followed. The size is looked at only then, once per writer. Thread-safe; each entry is one
// write.
class LogWriter {
 public:
  explicit LogWriter(std::string kind) : kind_(std::move(kind)) {}
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Timestamp, then "\r\n" (`line_break`) or two spaces, then `line`.
  void Write(const std::string& log_path, bool line_break, std::string_view line);

 private:
  void Open(const std::string& log_path);

  const std::string kind_;
  std::mutex mutex_;
  bool opened_ = false;  // guarded by mutex_
  int fd_ = -1;          // guarded by mutex_
};

}  // namespace updater

#define SKELDER_LOG(level, ...) \
  ::updater::WriteLog(::updater::LogRecord{(level), __FILE__, __LINE__}, __VA_ARGS__)

#endif  // UPDATER_LOG_H_

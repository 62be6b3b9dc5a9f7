// The log's file output: appends whole messages to one file and rotates it into
// "<base>.<YYYY-MM-DD>.<NNN><ext>" (001..999 a day, mode 0440) when it reaches the size limit,
// holds kMaxLines lines, or a new local day begins; rotated files older than MaxDays are deleted.
#ifndef SERVER_LIB_LOGGER_FILE_WRITER_H_
#define SERVER_LIB_LOGGER_FILE_WRITER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "server/lib/logger/logger.h"

namespace logger {

class FileWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr int64_t kMaxLines = 10000000;
  static constexpr int kMaxFilesPerDay = 999;
  static constexpr size_t kMaxPending = 4 << 20;

  // Opens (creating when missing) conf.Filename; new files get conf.Perm (0640 when it is not
  // an octal number), missing folders 0750. Symlinks are never followed. A file that cannot be
  // opened is retried at most once a second; meanwhile its lines are lost. `clock` (the system
  // clock when empty) decides days, rotated names and the age of rotated files.
  explicit FileWriter(const LoggerConf& conf, Clock clock = {});
  ~FileWriter();

  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Appends one message (one or more whole lines). Thread-safe; never fails towards the caller.
  // A message that arrives while another thread writes is queued and goes out, whole, in that
  // thread's next write, which it makes before it returns; otherwise the caller writes it.
  void Write(std::string_view message);

  // Returns once every queued message is written.
  void Flush();

  // Closes the file; later writes are dropped.
  void Close();

  // The rotated name for a date and number, e.g. "/x/brevane.2024-05-01.001.log".
  std::string RotatedName(const std::string& date, int number) const;

 private:
  using TimePoint = std::chrono::system_clock::time_point;

  // The steps below belong to the one writing thread (writing_, or mu_ held while nobody writes).
  void WriteBatch(std::string_view batch);
  void Open(TimePoint now);
  bool NeedRotate(TimePoint now) const;
  void Rotate(TimePoint now);
  void DeleteOld(TimePoint now);

  const LoggerConf conf_;
  const Clock clock_;
  std::string dir_;   // folder of the file
  std::string stem_;  // file name without folder and extension
  std::string ext_;   // extension with its dot, ".log" when the name has none
  unsigned perm_;

  std::mutex mu_;
  std::condition_variable drained_cv_;
  std::string pending_;   // guarded by mu_; messages waiting for the next write
  bool writing_ = false;  // guarded by mu_; a thread is writing outside the lock
  bool closed_ = false;   // guarded by mu_

  // Owned by the writing thread.
  std::string batch_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t lines_ = 0;
  std::string open_date_;  // day the file's lines belong to
  TimePoint day_end_;      // start of the next local day
  TimePoint retry_open_at_;
  TimePoint retry_rotate_at_;  // after a failed rename, or a day with every number taken
};

}  // namespace logger

#endif  // SERVER_LIB_LOGGER_FILE_WRITER_H_

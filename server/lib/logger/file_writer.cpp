#include "server/lib/logger/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/files/files.h"

namespace logger {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr unsigned kDefaultPerm = 0640;
constexpr unsigned kFolderPerm = 0750;
constexpr unsigned kRotatedPerm = 0440;

// The local date of t as "YYYY-MM-DD", and the start of the local day after it.
std::string LocalDate(TimePoint t, TimePoint* day_end) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  std::string date = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (day_end != nullptr) {
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    *day_end = std::chrono::system_clock::from_time_t(mktime(&tm));
  }
  return date;
}

unsigned ParsePerm(const std::string& text) {
  if (text.empty()) return kDefaultPerm;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 8);
  if (*end != '\0' || v > 07777) return kDefaultPerm;
  return static_cast<unsigned>(v);
}

// Counts the lines of the file open at the path, reading through a second descriptor since the
// log's own is write-only.
int64_t CountLines(const std::string& path, const struct stat& open_file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != open_file.st_dev || st.st_ino != open_file.st_ino) {
    close(fd);
    return 0;
  }
  int64_t lines = 0;
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof(buf), off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines += std::count(buf, buf + n, '\n');
    off += n;
  }
  close(fd);
  return lines;
}

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

FileWriter::FileWriter(const LoggerConf& conf, Clock clock)
    : conf_(conf),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      perm_(ParsePerm(conf.Perm)) {
  const std::string& path = conf_.Filename;
  size_t slash = path.rfind('/');
  dir_ = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem_ = name;
    ext_ = ".log";
  } else {
    stem_ = name.substr(0, dot);
    ext_ = name.substr(dot);
  }
  TimePoint now = clock_();
  Open(now);
  DeleteOld(now);
}

FileWriter::~FileWriter() { Close(); }

void FileWriter::Close() {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  drained_cv_.notify_all();
  drained_cv_.wait(lock, [this] { return !writing_; });
  pending_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string FileWriter::RotatedName(const std::string& date, int number) const {
  return fmt::format("{}/{}.{}.{:03}{}", dir_, stem_, date, number, ext_);
}

void FileWriter::Write(std::string_view message) {
  std::unique_lock<std::mutex> lock(mu_);
  // Bounds the memory a slow disk can take; the writer wakes us as it drains.
  drained_cv_.wait(lock, [this] { return closed_ || pending_.size() < kMaxPending; });
  if (closed_) return;
  pending_.append(message);
  // A thread already writing takes this message along before it stops.
  if (writing_) return;
  writing_ = true;
  while (!pending_.empty() && !closed_) {
    batch_.swap(pending_);
    lock.unlock();
    drained_cv_.notify_all();
    WriteBatch(batch_);
    batch_.clear();
    lock.lock();
  }
  writing_ = false;
  drained_cv_.notify_all();
}

void FileWriter::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  drained_cv_.wait(lock, [this] { return !writing_ && pending_.empty(); });
}

void FileWriter::WriteBatch(std::string_view batch) {
  TimePoint now = clock_();
  if (fd_ < 0) {
    if (now < retry_open_at_) return;
    Open(now);
    if (fd_ < 0) return;
  }
  if (NeedRotate(now)) Rotate(now);
  if (fd_ < 0) return;
  const char* p = batch.data();
  size_t left = batch.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // disk full or I/O error: the rest is lost
    size_ += n;
    p += n;
    left -= n;
  }
  lines_ += std::count(batch.begin(), batch.end(), '\n');
}

void FileWriter::Open(TimePoint now) {
  (void)common::files::MakeDirs(
      dir_, {.mode = kFolderPerm, .parent_mode = kFolderPerm, .ignore_umask = true});
  const std::string& path = conf_.Filename;
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is cleared below.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, perm_);
  bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), flags);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    retry_open_at_ = now + std::chrono::seconds(1);
    return;
  }
  // The umask must not decide who may read the log.
  if (created) fchmod(fd, perm_);
  fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  fd_ = fd;
  size_ = st.st_size;
  lines_ = size_ > 0 ? CountLines(path, st) : 0;
  // Lines already in the file belong to the day it was last written.
  TimePoint since = now;
  if (size_ > 0) {
    since = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (since > now) since = now;
  }
  open_date_ = LocalDate(since, &day_end_);
}

bool FileWriter::NeedRotate(TimePoint now) const {
  if (now < retry_rotate_at_) return false;
  if (now >= day_end_) return true;
  if (size_ == 0) return false;
  return (conf_.MaxSize > 0 && size_ >= conf_.MaxSize) || lines_ >= kMaxLines;
}

void FileWriter::Rotate(TimePoint now) {
  if (size_ == 0) {
    // An empty file needs no rotation, only the new day.
    open_date_ = LocalDate(now, &day_end_);
    return;
  }
  std::string target;
  for (int n = 1; n <= kMaxFilesPerDay && target.empty(); ++n) {
    std::string candidate = RotatedName(open_date_, n);
    struct stat st {};
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) target = candidate;
  }
  if (target.empty()) {
    // Every number of the day is taken: keep writing to the file until the next day.
    if (now >= day_end_) open_date_ = LocalDate(now, &day_end_);
    retry_rotate_at_ = day_end_;
    return;
  }
  if (::rename(conf_.Filename.c_str(), target.c_str()) != 0) {
    retry_rotate_at_ = now + std::chrono::seconds(1);
    return;
  }
  fchmod(fd_, kRotatedPerm);
  close(fd_);
  fd_ = -1;
  Open(now);
  DeleteOld(now);
}

void FileWriter::DeleteOld(TimePoint now) {
  if (conf_.MaxDays <= 0) return;
  DIR* d = opendir(dir_.c_str());
  if (d == nullptr) return;
  const auto max_age = std::chrono::hours(24) * conf_.MaxDays;
  const std::string prefix = stem_ + ".";
  // "<stem>.YYYY-MM-DD.NNN<ext>": only rotated files, never the live one or anything else.
  const size_t want = prefix.size() + 10 + 1 + 3 + ext_.size();
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() != want || !name.starts_with(prefix) || !name.ends_with(ext_)) continue;
    std::string_view date = name.substr(prefix.size(), 10);
    std::string_view num = name.substr(prefix.size() + 11, 3);
    if (!IsDigits(date.substr(0, 4)) || date[4] != '-' || !IsDigits(date.substr(5, 2)) ||
        date[7] != '-' || !IsDigits(date.substr(8, 2)) || name[prefix.size() + 10] != '.' ||
        !IsDigits(num)) {
      continue;
    }
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    auto mtime = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (mtime + max_age < now) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace logger

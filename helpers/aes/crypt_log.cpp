#include "helpers/aes/crypt_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/files/files.h"
#include "helpers/aes/library_settings.h"
#include "platform/registry/registry.h"

namespace helpers::aes {

namespace {

constexpr size_t kMessageSize = 4096;
constexpr size_t kMaxWorkdir = 512;     // value buffer, closing zero included
constexpr off_t kTrimAbove = 0xA00000;  // 10 MiB
constexpr off_t kKeepFrom = 0x500000;   // the oldest 5 MiB go
constexpr int kUtcPlus8 = 28800;

std::atomic<unsigned char> debug_flag{1};

std::mutex log_mutex;
std::string workdir;  // guarded by log_mutex; empty until a lookup succeeds

// Looks BrevaneWorkdir up in the 32-bit view first, then the plain key. A key that opens but has
// no usable value says so on stdout; nothing is cached after a failure, so the next message
// tries again.
bool LookUpWorkdir(std::string* out) {
  using platform::registry::Code;
  platform::registry::Registry registry;
  if (platform::registry::Registry::Open(&registry).ok()) {
    const std::pair<const char*, const char*> keys[] = {{kProductKeyWow, "read WOW6432Node fail\n"},
                                                        {kProductKey, "read x86 fail\n"}};
    for (const auto& [key, failed] : keys) {
      std::string value;
      platform::registry::Status s =
          registry.Read(platform::registry::Hive::kLocalMachine, key, kWorkdirValue, &value);
      if (s.ok() && value.size() < kMaxWorkdir) {
        *out = value;
        return true;
      }
      if (s.ok() || s.code == Code::kValueNotFound) PrintOut(failed);
    }
  }
  PrintOut("read BrevaneWorkdir from reg error\n");
  return false;
}

// Above 10 MiB the file keeps only what lies past its first 5 MiB.
void TrimLog(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= kTrimAbove) {
    close(fd);
    return;
  }
  std::string kept(static_cast<size_t>(st.st_size - kKeepFrom), '\0');
  ssize_t n = pread(fd, kept.data(), kept.size(), kKeepFrom);
  close(fd);
  if (n < 0) return;
  kept.resize(static_cast<size_t>(n));
  fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  common::files::WriteAll(fd, kept.data(), kept.size());
  close(fd);
}

// "[%2d-%2d %2d:%02d:%02d ]": month, day and time of day in UTC+8, whatever the local zone.
std::string TimePrefix() {
  std::time_t now = std::time(nullptr) + kUtcPlus8;
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%2d-%2d %2d:%02d:%02d ]", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

void AppendLog(const std::string& path, const char* message) {
  // Never through a symlink: the log folder may be writable by others than the server.
  int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd >= 0) {
    fchmod(fd, 0640);  // whatever the umask says
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string line = TimePrefix() + message;
    common::files::WriteAll(fd, line.data(), line.size());
  }
  close(fd);
}

}  // namespace

unsigned char SetDebug(unsigned char flag) {
  debug_flag.store(flag);
  return flag;
}

void PrintOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void CryptLog(const char* format, ...) {
  // Callers set errno to a failure's code before they log it: the log's own file calls must not
  // leave theirs in its place.
  struct KeepErrno {
    const int saved = errno;
    ~KeepErrno() { errno = saved; }
  } keep;
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);

  if (debug_flag.load() == 0) {
    PrintOut(message);
    return;
  }
  std::lock_guard<std::mutex> lock(log_mutex);
  if (workdir.empty() && !LookUpWorkdir(&workdir)) return;
  const std::string path = workdir + "/brevane/log/Crypt.log";
  TrimLog(path);
  AppendLog(path, message);
}

}  // namespace helpers::aes

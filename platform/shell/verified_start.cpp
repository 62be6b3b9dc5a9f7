/*
 * Checks an installer package through one open descriptor, then executes that same descriptor in a
 * detached process. Control runs from the path's text to the folder's identity, the file's type,
 * owner and mode, and its MD5; the first failure returns before anything is forked. The launch
 * forks twice and learns how the exec went from a close-on-exec pipe. Checks and launch share the
 * descriptor, so it has to stay open until the launch returns.
 */
#include "platform/shell/verified_start.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace platform::shell {
namespace {

// Closes its descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    // Negative means nothing to close: a failed open, or an end already closed by hand.
    if (fd >= 0) close(fd);
  }
};

StartOutcome outcome(StartResult result, int error, std::string reason) {
  return StartOutcome{result, error, std::move(reason)};
}

std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Inode numbers are unique within one file system, so the device has to match too.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The stem of "<stem>.exe" (any case of the suffix), or empty for any other name.
std::string packageStem(const std::string& name) {
  // A bare ".exe" has four characters and no stem, so it yields empty like a wrong suffix;
  // "ab.EXE" yields "ab".
  if (name.size() <= 4 || !equalsIgnoringCase(name.substr(name.size() - 4), ".exe")) return {};
  return name.substr(0, name.size() - 4);
}

// The grandchild: runs the checked descriptor, or writes errno to `report` and exits. Only
// async-signal-safe calls, since the parent may have other threads.
[[noreturn]] void execChild(int fd, int report, char* const argv[]) {
  fcntl(fd, F_SETFD, 0);  // a "#!" script is read through /dev/fd/N after the exec
  fexecve(fd, argv, environ);
  const int error = errno;
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  // _exit skips the exit handlers and the stdio buffers copied from the parent.
  _exit(127);
}

// Double fork, so the installer is no child of ours and outlives our exit; the pipe closes on
// a successful exec and carries errno otherwise.
StartOutcome spawn(int fd, const std::string& path, const std::vector<std::string>& args) {
  // Built before the fork because allocation is not async-signal-safe. `argv` points into these
  // strings, so it is filled after the last insertion, which could move them.
  std::vector<std::string> owned;
  owned.push_back(path);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return outcome(StartResult::kExecFailed, errno, "pipe");
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);
  const pid_t child = fork();
  if (child < 0) return outcome(StartResult::kExecFailed, errno, "fork");
  if (child == 0) {
    // A new session cuts the package off from our controlling terminal.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) execChild(fd, writeEnd.fd, argv.data());
    const int error = errno;
    if (grandchild < 0) {
      ssize_t ignored = write(writeEnd.fd, &error, sizeof error);
      (void)ignored;
    }
    // The middle process ends at once, which orphans the grandchild and lets the parent's waitpid
    // return.
    _exit(0);
  }
  // While the parent holds a write end, the read below cannot see end of file. The -1 keeps the
  // destructor from closing a number that another thread may have reused.
  close(writeEnd.fd);
  writeEnd.fd = -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(readEnd.fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // No bytes means the write ends closed without a report, as a successful exec does; a full int
  // is the errno, and a failed or short read becomes EIO.
  if (got == 0) return outcome(StartResult::kStarted, 0, "");
  return outcome(StartResult::kExecFailed, got == sizeof error ? error : EIO, "exec");
}

}  // namespace

std::string md5OfDescriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so the descriptor's position neither matters nor moves.
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // For byte 0xAF the high half, 10, gives 'a' and the low half, 15, gives 'f'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

StartOutcome startVerifiedPackage(const std::string& path, const std::string& packageFolder,
                                  const std::vector<std::string>& args) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    return outcome(StartResult::kRefused, 0, "not a file path");
  }
  const std::string name = path.substr(slash + 1);
  const std::string stem = packageStem(name);
  if (stem.empty()) return outcome(StartResult::kRefused, 0, "not a package name");
  // The folder is compared by identity, so neither "..", a second name nor a symlinked folder
  // can place the file elsewhere.
  struct stat folderStat {};
  struct stat parentStat {};
  // "/x.exe" has its slash at 0, where substr would give an empty folder name.
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  Fd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (parentFd.fd < 0) {
    return outcome(errno == ENOENT ? StartResult::kNotFound : StartResult::kRefused, errno,
                   "folder");
  }
  if (stat(stripTrailingSlashes(packageFolder).c_str(), &folderStat) != 0 ||
      fstat(parentFd.fd, &parentStat) != 0 || !sameFile(folderStat, parentStat)) {
    return outcome(StartResult::kRefused, 0, "outside the package folder");
  }
  // Looked up relative to the folder descriptor just compared, so renaming the folder in between
  // does not redirect the open.
  Fd fd(openat(parentFd.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    const int error = errno;
    return outcome(error == ENOENT ? StartResult::kNotFound : StartResult::kRefused, error,
                   error == ELOOP ? "symbolic link" : "open");
  }
  struct stat st {};
  // A folder can be opened read-only, so the open above does not rule it out.
  if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return outcome(StartResult::kRefused, 0, "not a regular file");
  }
  if (st.st_uid != geteuid()) return outcome(StartResult::kRefused, 0, "owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return outcome(StartResult::kRefused, 0, "writable by group or others");
  }
  const std::string digest = md5OfDescriptor(fd.fd);
  if (digest.empty() || !equalsIgnoringCase(digest, stem)) {
    return outcome(StartResult::kRefused, 0, "md5 does not match the name");
  }
  // Comes after the checks, so a file they refuse keeps its mode.
  if (fchmod(fd.fd, 0700) != 0) return outcome(StartResult::kRefused, errno, "fchmod");
  return spawn(fd.fd, path, args);
}

}  // namespace platform::shell

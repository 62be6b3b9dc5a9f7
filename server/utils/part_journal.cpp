#include "server/utils/part_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/files/files.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

// Longer paths no system call takes; an entry holds one and a short head.
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxEntry = kMaxPath + 128;
constexpr std::string_view kHead = "part-journal 2\n";
// The head of an entry that names a scratch folder.
constexpr std::string_view kFolderHead = "part-journal 2 folder\n";
// The head of an entry that names a folder holding a copy being built.
constexpr std::string_view kTreeHead = "part-journal 2 tree\n";
// Entries set aside keep this prefix: no later sweep reads them again.
constexpr std::string_view kAside = "aside-";

model::Error Failed(const char* step) {
  return model::Error::Plain(std::string(step) + ": " + std::strerror(errno));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// This process's entries carry its mark, so that a sweep at any time leaves them alone.
const std::string& RunMark() {
  static const std::string mark = RandomString(8) + "-";
  return mark;
}

// Opening and setting aside the journal folder happen one at a time.
std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}

// An absolute path of plain names only: no empty element, no "." and no "..", so that the walk
// from "/" goes exactly where the text says and never climbs.
bool PlainAbsolute(std::string_view path) {
  if (path.empty() || path.size() > kMaxPath || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\n') != std::string_view::npos)
    return false;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

bool PartPath(std::string_view path) {
  return PlainAbsolute(path) && IsPartFileName(path.substr(path.rfind('/') + 1));
}

// What one entry names: the part's path and, from entries of this form, its folder's identity.
struct Noted {
  std::string path;
  bool folder = false;  // a scratch folder of empty files
  bool tree = false;    // a folder of a copy being built
  bool identified = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

enum class Parsed { kCut, kBad, kOk };

// An entry is written whole and flushed before its part is made, so one a crash cut short (any
// beginning of the form) names nothing that was made.
Parsed Parse(std::string_view text, Noted* noted) {
  if (text.empty() || text.back() != '\n') return Parsed::kCut;
  std::string_view path = text.substr(0, text.size() - 1);
  noted->folder = text.starts_with(kFolderHead);
  noted->tree = text.starts_with(kTreeHead);
  if (text.starts_with(kHead) || noted->folder || noted->tree) {
    const std::string_view head = noted->folder ? kFolderHead : noted->tree ? kTreeHead : kHead;
    const std::string_view rest = text.substr(head.size());
    const size_t line = rest.find('\n');
    if (line + 1 == rest.size()) return Parsed::kCut;
    const std::string_view id = rest.substr(0, line);
    const size_t space = id.find(' ');
    unsigned long long dev = 0, ino = 0;
    if (space == std::string_view::npos ||
        std::from_chars(id.data(), id.data() + space, dev).ptr != id.data() + space ||
        std::from_chars(id.data() + space + 1, id.data() + id.size(), ino).ptr !=
            id.data() + id.size()) {
      return Parsed::kBad;
    }
    noted->identified = true;
    noted->dev = static_cast<dev_t>(dev);
    noted->ino = static_cast<ino_t>(ino);
    path = rest.substr(line + 1, rest.size() - line - 2);
  }
  // An entry of the earlier form is the path alone.
  if (!PartPath(path)) return Parsed::kBad;
  noted->path = std::string(path);
  return Parsed::kOk;
}

// Renames the journal folder's name (a link itself, never what it points to) out of the way.
bool SetFolderAside(const std::string& folder, const char* why) {
  const std::string aside = folder + "." + std::string(kAside) + RandomString(8);
  if (::rename(folder.c_str(), aside.c_str()) != 0) {
    logger::Error("Part journal cannot be set aside:", folder, std::strerror(errno));
    return false;
  }
  logger::Warn("Part journal set aside:", why, aside);
  return true;
}

void SetEntryAside(int dir, const char* name, const char* why) {
  const std::string aside = std::string(kAside) + RandomString(16);
  if (::renameat(dir, name, dir, aside.c_str()) != 0) {
    logger::Error("Part journal entry cannot be set aside:", name, std::strerror(errno));
    return;
  }
  logger::Warn("Part journal entry set aside:", why, aside);
}

// The journal folder, opened without following a link. A link, a file or a folder of another
// owner at its name is set aside (and a fresh folder made when `make`). -1 with errno when there
// is none or it cannot be had.
int OpenFolder(const std::string& folder, bool make) {
  std::lock_guard<std::mutex> lock(FolderMutex());
  for (int round = 0; round < 4; ++round) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid()) return fd.release();
      if (!SetFolderAside(folder, "not the server's own folder")) return -1;
    } else if (errno == ENOENT) {
      if (!make) return -1;
      if (const int err = common::files::MakeDirs(folder, {.mode = 0700}); err > 0) {
        errno = err;
        return -1;
      }
    } else if (errno == ELOOP || errno == ENOTDIR) {
      if (!SetFolderAside(folder, "not a folder")) return -1;
    } else {
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

enum class Swept { kRemoved, kAbsent, kKept };

// Removes a scratch folder (opened in `dir`, never through a link) with the empty files in it,
// all it ever holds; anything else in it is not ours and keeps it where it is.
Swept RemoveScratch(int dir, const std::string& name, std::string* why) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::unique_ptr<DIR, int (*)(DIR*)> scratch(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
  if (!scratch) {
    if (fd >= 0) ::close(fd);
    *why = std::strerror(errno);
    return Swept::kKept;
  }
  const int at = ::dirfd(scratch.get());
  while (const dirent* e = ::readdir(scratch.get())) {
    struct stat st {};
    if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0) {
      ::unlinkat(at, e->d_name, 0);
    }
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return Swept::kRemoved;
  logger::Warn("Part folder left as it is:", name, std::strerror(errno));
  return Swept::kAbsent;
}

// Removes the folder `name` in `dir` with everything below it; links go themselves, never what
// they point to. False (errno set) when something stays.
bool RemoveTree(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::unique_ptr<DIR, int (*)(DIR*)> tree(fd < 0 ? nullptr : ::fdopendir(fd), ::closedir);
  if (!tree) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const int at = ::dirfd(tree.get());
  while (const dirent* e = ::readdir(tree.get())) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (void)RemoveTree(at, e->d_name);
    } else {
      ::unlinkat(at, e->d_name, 0);
    }
  }
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

// Walks to the noted part from "/" one folder at a time, never through a link, and removes it
// there if it is a regular file. *why says what kept it.
Swept SweepPart(const Noted& noted, std::string* why) {
  const size_t slash = noted.path.rfind('/');
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t start = 1; start < slash;) {
    const size_t end = noted.path.find('/', start);
    const std::string element = noted.path.substr(start, end - start);
    Fd next(::openat(dir.get(), element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (next.get() < 0 || ::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // Away (a disk not mounted), a link or a file now: the part may be elsewhere, or come back.
      *why = element + ": " + (next.get() < 0 ? std::strerror(errno) : "not a folder");
      return Swept::kKept;
    }
    dir = std::move(next);
    start = end + 1;
  }
  struct stat folder {};
  if (dir.get() < 0 || ::fstat(dir.get(), &folder) != 0) {
    *why = std::strerror(errno);
    return Swept::kKept;
  }
  // Only the folder the part was made in can show it is gone: at the same path another may stand
  // (an empty mount point, a folder renamed and made again).
  const bool same = !noted.identified || (folder.st_dev == noted.dev && folder.st_ino == noted.ino);
  const std::string name = noted.path.substr(slash + 1);
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && same) return Swept::kAbsent;
    *why = errno == ENOENT ? "not the folder it was made in" : std::strerror(errno);
    return Swept::kKept;
  }
  if (noted.folder && S_ISDIR(st.st_mode)) return RemoveScratch(dir.get(), name, why);
  if (noted.tree && S_ISDIR(st.st_mode)) {
    if (RemoveTree(dir.get(), name.c_str())) return Swept::kRemoved;
    *why = std::strerror(errno);
    return Swept::kKept;
  }
  if (!S_ISREG(st.st_mode) || noted.folder || noted.tree) {
    // A link or a folder of that name is not ours, nor a file where a folder was: left as is.
    if (same) return Swept::kAbsent;
    *why = "not the folder it was made in";
    return Swept::kKept;
  }
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    *why = std::strerror(errno);
    return Swept::kKept;
  }
  return Swept::kRemoved;
}

// Reads one entry of the journal folder `dir`; false (with *why) when it is not one the server
// writes: not a regular file, or longer than any entry.
bool ReadEntry(int dir, const char* name, std::string* text, const char** why) {
  Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a file";
    return false;
  }
  if (st.st_size > static_cast<off_t>(kMaxEntry)) {
    *why = "too long";
    return false;
  }
  char buf[kMaxEntry + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxEntry) {
    *why = "too long";
    return false;
  }
  text->assign(buf, got);
  return true;
}

}  // namespace

PartJournal::Entry::~Entry() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

model::Error PartJournal::Add(const std::string& part, Entry* entry) const {
  return Note(part, kHead, entry);
}

model::Error PartJournal::AddFolder(const std::string& scratch, Entry* entry) const {
  return Note(scratch, kFolderHead, entry);
}

model::Error PartJournal::AddTree(const std::string& staged, Entry* entry) const {
  return Note(staged, kTreeHead, entry);
}

model::Error PartJournal::Add(int dir, const std::string& name, Entry* entry) const {
  return Note(dir, name, kHead, entry);
}

model::Error PartJournal::Note(const std::string& part, std::string_view head, Entry* entry) const {
  if (!PartPath(part)) return model::Error::Plain("not a part file: " + part);
  const size_t slash = part.rfind('/');
  const std::string parent = slash == 0 ? "/" : part.substr(0, slash);
  Fd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Failed("part folder");
  return Note(dir.get(), part.substr(slash + 1), head, entry);
}

model::Error PartJournal::Note(int dir, const std::string& name, std::string_view head,
                               Entry* entry) const {
  if (name.find('/') != std::string::npos || !IsPartFileName(name))
    return model::Error::Plain("not a part file: " + name);
  if (folder_.empty()) return model::Error::Plain("no folder for the part journal");
  // The folder as the descriptor holds it, links resolved: the sweep walks it refusing links.
  struct stat st {};
  if (::fstat(dir, &st) != 0) return Failed("part folder");
  if (!S_ISDIR(st.st_mode) || st.st_nlink == 0) return model::Error::Plain("part folder is gone");
  std::string real(kMaxPath + 1, '\0');
  const ssize_t n =
      ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), real.data(), real.size());
  if (n < 0) return Failed("part folder");
  real.resize(static_cast<size_t>(n));
  const std::string part = (real == "/" ? "" : real) + "/" + name;
  if (!PartPath(part)) return model::Error::Plain("part folder cannot be noted: " + real);
  const std::string text = std::string(head) + std::to_string(st.st_dev) + " " +
                           std::to_string(st.st_ino) + "\n" + part + "\n";

  Fd journal(OpenFolder(folder_, true));
  if (journal.get() < 0) return Failed("part journal");
  const std::string file = RunMark() + RandomString(16);
  Fd fd(::openat(journal.get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 0600));
  if (fd.get() < 0) return Failed("part journal entry");
  // On disk before the part is: a crash between the two then still finds it listed.
  bool ok = common::files::WriteAll(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok) {
    const model::Error err = Failed("part journal entry");
    ::unlinkat(journal.get(), file.c_str(), 0);
    return err;
  }
  ::fsync(journal.get());
  entry->path_ = JoinPath(folder_, file);
  return {};
}

void PartJournal::Sweep() const {
  if (folder_.empty()) return;
  const int fd = OpenFolder(folder_, false);
  if (fd < 0) {
    if (errno != ENOENT) logger::Error("Part journal cannot be opened:", std::strerror(errno));
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    ::close(fd);
    return;
  }
  const int at = ::dirfd(dir.get());
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name.starts_with(kAside) || name.starts_with(RunMark()))
      continue;
    std::string text;
    const char* why = nullptr;
    if (!ReadEntry(at, e->d_name, &text, &why)) {
      SetEntryAside(at, e->d_name, why);
      continue;
    }
    Noted noted;
    const Parsed parsed = Parse(text, &noted);
    if (parsed == Parsed::kBad) {
      SetEntryAside(at, e->d_name, "not an entry");
      continue;
    }
    if (parsed == Parsed::kOk) {
      std::string kept;
      const Swept swept = SweepPart(noted, &kept);
      if (swept == Swept::kKept) {
        logger::Warn("Part file kept on the journal:", noted.path, kept);
        continue;
      }
      if (swept == Swept::kRemoved) logger::Info("Remove leftover part file:", noted.path);
    }
    ::unlinkat(at, e->d_name, 0);
  }
}

}  // namespace utils

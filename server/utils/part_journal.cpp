#include "server/utils/part_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files/files.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

// Longer paths no system call takes; an entry holds one and a short head.
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxEntry = kMaxPath + 128;
// Heads of the entries written now: a part file, a scratch folder, a folder holding a copy
// being built. The item's identity follows the path once it is made.
constexpr std::string_view kHead = "part-journal 3 file";
constexpr std::string_view kFolderHead = "part-journal 3 folder";
constexpr std::string_view kTreeHead = "part-journal 3 tree";
// A folder holding an item set aside under its name (hex after the head) until a replace is
// whole: after a crash the item goes back, never away.
constexpr std::string_view kAsideHead = "part-journal 3 aside ";
// Heads of the earlier version, read still: they hold no item's identity.
constexpr std::string_view kHead2 = "part-journal 2";
constexpr std::string_view kFolderHead2 = "part-journal 2 folder";
constexpr std::string_view kTreeHead2 = "part-journal 2 tree";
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

// The items this process made and has on a journal, by device and inode.
struct Live {
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> items;  // guarded by mutex
};
Live& LiveItems() {
  static Live live;
  return live;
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

// An item by its device and inode, and for the item the server made its birth time where the
// file system keeps one: an inode number freed by a removal may be given to the next item made.
struct Identity {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool born_known = false;
  int64_t born_sec = 0;
  uint32_t born_nsec = 0;
  bool Of(const struct stat& st) const { return known && st.st_dev == dev && st.st_ino == ino; }
  bool Is(const Identity& found) const {
    return known && found.known && found.dev == dev && found.ino == ino &&
           (!born_known || !found.born_known ||
            (found.born_sec == born_sec && found.born_nsec == born_nsec));
  }
};

// The identity of `name` in `dir` (not followed), or of `dir` itself for an empty name.
bool Look(int dir, const char* name, Identity* id, mode_t* mode = nullptr) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return false;
  *id = {true,
         makedev(sx.stx_dev_major, sx.stx_dev_minor),
         static_cast<ino_t>(sx.stx_ino),
         (sx.stx_mask & STATX_BTIME) != 0,
         sx.stx_btime.tv_sec,
         sx.stx_btime.tv_nsec};
  if (mode != nullptr) *mode = sx.stx_mode;
  return true;
}

// What one entry names: the item's path, its folder's identity and the item's own.
struct Noted {
  std::string path;
  bool folder = false;  // a scratch folder of empty files
  bool tree = false;    // a folder of a copy being built
  std::string aside;    // the name of the item set aside in the folder
  Identity dir, item;
};

enum class Parsed { kCut, kBad, kOk };

// "<dev> <ino>", and for an item "<dev> <ino> <birth seconds> <birth nanoseconds>" where known.
bool ParseIdentity(std::string_view text, Identity* id) {
  unsigned long long values[4] = {};
  size_t count = 0;
  for (size_t start = 0;; ++count) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (count == 4 || end == start ||
        std::from_chars(text.data() + start, text.data() + end, values[count]).ptr !=
            text.data() + end) {
      return false;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (count != 1 && count != 3) return false;  // the index of the last value read
  *id = {true,       static_cast<dev_t>(values[0]),   static_cast<ino_t>(values[1]),
         count == 3, static_cast<int64_t>(values[2]), static_cast<uint32_t>(values[3])};
  return true;
}

std::string IdentityLine(const Identity& id) {
  std::string line = std::to_string(id.dev) + " " + std::to_string(id.ino);
  if (id.born_known) line += " " + std::to_string(id.born_sec) + " " + std::to_string(id.born_nsec);
  return line + "\n";
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A plain name (no "/", ".", ".." or empty) from its hex form.
bool Unhex(std::string_view hex, std::string* out) {
  out->clear();
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16).ptr != hex.data() + i + 2)
      return false;
    out->push_back(static_cast<char>(value));
  }
  return *out != "." && *out != ".." && out->find('/') == std::string::npos &&
         out->find('\0') == std::string::npos;
}

// "a_1.txt" for ("a.txt", 1): the numbered names "keep both" gives.
std::string Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  return base + "_" + std::to_string(n) + (dot == std::string::npos ? "" : name.substr(dot));
}

// An entry is written whole and flushed before its item is made, so one a crash cut short (any
// beginning of the form) names nothing that was made. Its lines: a head, the folder's identity,
// the path, and once the item is made the item's identity. The earliest form is the path alone.
Parsed Parse(std::string_view text, Noted* noted) {
  if (text.empty() || text.back() != '\n') return Parsed::kCut;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view head = lines.front();
  const bool aside = head.starts_with(kAsideHead);
  if (aside && !Unhex(head.substr(kAsideHead.size()), &noted->aside)) return Parsed::kBad;
  const bool v3 = head == kHead || head == kFolderHead || head == kTreeHead || aside;
  const bool v2 = head == kHead2 || head == kFolderHead2 || head == kTreeHead2;
  std::string_view path = head;
  if (v2 || v3) {
    if (lines.size() < 3) return Parsed::kCut;
    if (lines.size() > (v3 ? 4u : 3u) || !ParseIdentity(lines[1], &noted->dir) ||
        (lines.size() == 4 && !ParseIdentity(lines[3], &noted->item))) {
      return Parsed::kBad;
    }
    noted->folder = head == kFolderHead || head == kFolderHead2;
    noted->tree = head == kTreeHead || head == kTreeHead2;
    path = lines[2];
  } else if (lines.size() != 1) {
    return Parsed::kBad;
  }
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

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// A listing of the open folder `fd` through a descriptor of its own (null with errno set).
Listing ListOf(int fd) {
  const int copy = ::dup(fd);
  DIR* list = copy < 0 ? nullptr : ::fdopendir(copy);
  if (list == nullptr && copy >= 0) ::close(copy);
  return Listing(list, ::closedir);
}

// Removes the empty files in the open scratch folder `fd`, all it ever holds; anything else in it
// is not ours and keeps the folder where it is.
void RemoveEmptyFiles(int fd) {
  const Listing scratch = ListOf(fd);
  if (!scratch) return;
  const int at = ::dirfd(scratch.get());
  while (const dirent* e = ::readdir(scratch.get())) {
    struct stat st {};
    if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0) {
      ::unlinkat(at, e->d_name, 0);
    }
  }
}

// Removes everything below the open folder `fd`; links go themselves, never what they point to.
void RemoveBelow(int fd) {
  const Listing tree = ListOf(fd);
  if (!tree) return;
  const int at = ::dirfd(tree.get());
  while (const dirent* e = ::readdir(tree.get())) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() >= 0) RemoveBelow(sub.get());
      ::unlinkat(at, e->d_name, AT_REMOVEDIR);
    } else {
      ::unlinkat(at, e->d_name, 0);
    }
  }
}

// Puts the item set aside in the noted folder (open as `fd`) back into `dir` under its own name,
// or under the first free numbered one when that is taken (*renamed: that name), then removes the
// emptied folder.
Swept PutBack(const Noted& noted, int dir, const std::string& name, int fd, std::string* why,
              std::string* renamed) {
  Identity held;
  if (!Look(fd, noted.aside.c_str(), &held)) {
    if (errno != ENOENT) {
      *why = std::strerror(errno);
      return Swept::kKept;
    }
  } else {
    std::string placed = noted.aside;
    int err = EEXIST;
    for (int n = 0; err == EEXIST && n <= 10000; ++n) {
      if (n > 0) placed = Numbered(noted.aside, n);
      err = ::renameat2(fd, noted.aside.c_str(), dir, placed.c_str(), RENAME_NOREPLACE) == 0
                ? 0
                : errno;
      if (err == EINVAL) {
        // No such rename on this file system: a last look, then a plain rename.
        Identity there;
        err = Look(dir, placed.c_str(), &there)                               ? EEXIST
              : errno != ENOENT                                               ? errno
              : ::renameat(fd, noted.aside.c_str(), dir, placed.c_str()) == 0 ? 0
                                                                              : errno;
      }
    }
    if (err != 0) {
      *why = std::strerror(err);
      return Swept::kKept;
    }
    const size_t slash = noted.path.rfind('/');
    logger::Info("Replaced item put back after a crash:", noted.path.substr(0, slash + 1) + placed);
    if (placed != noted.aside) *renamed = placed;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return Swept::kRemoved;
  *why = std::strerror(errno);
  return Swept::kKept;
}

// Removes the noted folder `name` in `dir` once it is opened as that very folder: a scratch
// folder with its empty files, a built copy with everything below it.
Swept RemoveFolder(const Noted& noted, int dir, const std::string& name, std::string* why,
                   std::string* renamed) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Identity opened;
  if (fd.get() < 0 || !Look(fd.get(), "", &opened)) {
    *why = std::strerror(errno);
    return Swept::kKept;
  }
  if (!noted.item.Is(opened)) {
    *why = "another folder took its name";
    return Swept::kKept;
  }
  if (!noted.aside.empty()) return PutBack(noted, dir, name, fd.get(), why, renamed);
  if (noted.tree) {
    RemoveBelow(fd.get());
  } else {
    RemoveEmptyFiles(fd.get());
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return Swept::kRemoved;
  if (noted.tree) {
    *why = std::strerror(errno);
    return Swept::kKept;
  }
  logger::Warn("Part folder left as it is:", noted.path, std::strerror(errno));
  return Swept::kAbsent;
}

// Walks to the noted item from "/" one folder at a time, never through a link, and removes it
// there if it is the item the server made. *why says what kept it.
Swept SweepPart(const Noted& noted, std::string* why, std::string* renamed) {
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
  // Only the folder the item was made in can show it is gone: at the same path another may stand
  // (an empty mount point, a folder renamed and made again).
  const bool same = !noted.dir.known || noted.dir.Of(folder);
  const std::string name = noted.path.substr(slash + 1);
  Identity found;
  mode_t mode = 0;
  if (!Look(dir.get(), name.c_str(), &found, &mode)) {
    if (errno == ENOENT && same) return Swept::kAbsent;
    *why = errno == ENOENT ? "not the folder it was made in" : std::strerror(errno);
    return Swept::kKept;
  }
  if (!noted.item.Is(found)) {
    if (!same) {
      *why = "not the folder it was made in";
      return Swept::kKept;
    }
    // Whoever can write in the folder may have put anything under the name meanwhile.
    logger::Warn(noted.item.known ? "Part name holds what the server did not make, left as it is:"
                                  : "Part cannot be told as the server's, left as it is:",
                 noted.path);
    return Swept::kAbsent;
  }
  if (noted.folder || noted.tree || !noted.aside.empty())
    return RemoveFolder(noted, dir.get(), name, why, renamed);
  if (!S_ISREG(mode)) return Swept::kAbsent;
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
  if (ino_ != 0) {
    std::lock_guard<std::mutex> lock(LiveItems().mutex);
    LiveItems().items.erase({dev_, ino_});
  }
  if (!file_.empty()) ::unlink(JoinPath(folder_, file_).c_str());
}

bool PartJournal::Holds(const struct stat& st) {
  std::lock_guard<std::mutex> lock(LiveItems().mutex);
  return LiveItems().items.contains({st.st_dev, st.st_ino});
}

model::Error PartJournal::Entry::Made(int fd) {
  if (text_.empty()) return model::Error::Plain("no journal entry");
  if (!file_.empty()) return {};
  Identity made;
  if (!Look(fd, "", &made)) return Failed("part");
  // Written once the item exists, with its identity: an entry without one could never remove
  // anything, so an entry written before the item would buy nothing for a kill in between.
  Fd journal(OpenFolder(folder_, true));
  if (journal.get() < 0) return Failed("part journal");
  const std::string file = RunMark() + RandomString(16);
  Fd out(::openat(journal.get(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  0600));
  if (out.get() < 0) return Failed("part journal entry");
  const std::string text = text_ + IdentityLine(made);
  bool ok = common::files::WriteAll(out.get(), text.data(), text.size()) &&
            (!flushed_ || ::fsync(out.get()) == 0);
  ok = ::close(out.release()) == 0 && ok;
  if (!ok) {
    const model::Error err = Failed("part journal entry");
    ::unlinkat(journal.get(), file.c_str(), 0);
    return err;
  }
  if (flushed_) ::fsync(journal.get());
  file_ = file;
  std::lock_guard<std::mutex> lock(LiveItems().mutex);
  LiveItems().items.insert({made.dev, made.ino});
  dev_ = made.dev;
  ino_ = made.ino;
  return {};
}

model::Error PartJournal::Add(const std::string& part, Entry* entry) const {
  return Note(part, kHead, entry, true);
}

model::Error PartJournal::AddFolder(const std::string& scratch, Entry* entry) const {
  return Note(scratch, kFolderHead, entry, true);
}

model::Error PartJournal::AddTree(const std::string& staged, Entry* entry) const {
  return Note(staged, kTreeHead, entry, true);
}

model::Error PartJournal::Add(int dir, const std::string& name, Entry* entry, bool flushed) const {
  return Note(dir, name, kHead, entry, flushed);
}

model::Error PartJournal::AddTree(int dir, const std::string& name, Entry* entry) const {
  return Note(dir, name, kTreeHead, entry, true);
}

model::Error PartJournal::AddAside(int dir, const std::string& name, const std::string& held,
                                   Entry* entry) const {
  std::string unused;
  if (!Unhex(Hex(held), &unused)) return model::Error::Plain("not a name: " + held);
  return Note(dir, name, std::string(kAsideHead) + Hex(held), entry, true);
}

model::Error PartJournal::Note(const std::string& part, std::string_view head, Entry* entry,
                               bool flushed) const {
  if (!PartPath(part)) return model::Error::Plain("not a part file: " + part);
  const size_t slash = part.rfind('/');
  const std::string parent = slash == 0 ? "/" : part.substr(0, slash);
  Fd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Failed("part folder");
  return Note(dir.get(), part.substr(slash + 1), head, entry, flushed);
}

model::Error PartJournal::Note(int dir, const std::string& name, std::string_view head,
                               Entry* entry, bool flushed) const {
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
  entry->folder_ = folder_;
  entry->text_ =
      std::string(head) + "\n" + IdentityLine({true, st.st_dev, st.st_ino}) + part + "\n";
  entry->flushed_ = flushed;
  return {};
}

void PartJournal::Sweep(const PutBackNote& put_back) const {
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
      std::string kept, renamed;
      const Swept swept = SweepPart(noted, &kept, &renamed);
      if (!renamed.empty() && put_back) {
        const std::string folder = noted.path.substr(0, noted.path.rfind('/') + 1);
        put_back(folder + noted.aside, folder + renamed);
      }
      if (swept == Swept::kKept) {
        logger::Warn("Part file kept on the journal:", noted.path, kept);
        continue;
      }
      if (swept == Swept::kRemoved) logger::Info("Remove leftover part:", noted.path);
    }
    ::unlinkat(at, e->d_name, 0);
  }
}

namespace {

// Gives the unnamed file `fd` the name `name` in `dir`: through its descriptor where the process
// may (CAP_DAC_READ_SEARCH), else through its /proc entry.
int LinkUnnamed(int fd, int dir, const std::string& name) {
  if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

int MakePart(int dir, const std::string& name, mode_t mode, PartJournal::Entry* entry,
             const PartOpener& open) {
  const auto opened = [&](const char* at, int flags) {
    if (open) {
      const int fd = open(dir, at, flags, mode);
      if (fd < 0) errno = -fd;
      return fd < 0 ? -1 : fd;
    }
    return ::openat(dir, at, flags | O_CLOEXEC, mode);
  };
  // Never with O_EXCL: an unnamed file made so can never be linked.
  Fd fd(opened(".", O_TMPFILE | O_WRONLY));
  const bool unnamed = fd.get() >= 0;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    fd = Fd(opened(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
    if (fd.get() < 0) return -1;
  }
  int err = 0;
  if (model::Error noted = entry->Made(fd.get())) {
    logger::Warn("Note part error:", name, noted);
    err = EIO;
  } else if (unnamed) {
    err = LinkUnnamed(fd.get(), dir, name);
  }
  if (err == 0) return fd.release();
  struct stat made {};
  struct stat named {};
  // Only the very file made goes: another may have taken the name meanwhile.
  if (!unnamed && ::fstat(fd.get(), &made) == 0 &&
      ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
    ::unlinkat(dir, name.c_str(), 0);
  }
  errno = err;
  return -1;
}

int MakeOwnFolder(int dir, const std::string& name, mode_t mode) {
  if (::mkdirat(dir, name.c_str(), mode) != 0) return -1;
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return -1;
  // Opened by name after the mkdir: what stands there now must still be that empty folder.
  bool empty = st.st_uid == ::geteuid();
  const Listing list = empty ? ListOf(fd.get()) : Listing(nullptr, ::closedir);
  empty = empty && list != nullptr;
  while (empty) {
    const dirent* e = ::readdir(list.get());
    if (e == nullptr) break;
    const std::string_view entry = e->d_name;
    empty = entry == "." || entry == "..";
  }
  if (!empty) {
    errno = EEXIST;
    return -1;
  }
  return fd.release();
}

}  // namespace utils

#include "server/api/file/disk_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/codes.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_type.h"
#include "server/utils/part_journal.h"
#include "server/utils/utils.h"

namespace api::file {

namespace fs = std::filesystem;

namespace {

model::Error Undecided(const std::string& why) {
  return model::Error(model::kCodePermission, std::string(kMsgNameUndecided) + ": " + why);
}

// A lookup error that means "no such name here" rather than "cannot tell".
bool Missing(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Two lookups of one entry on a disk whose inode numbers follow the name looked up agree on
// everything else.
bool SameLooks(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

// One folder's names as read once, with their inode numbers; the lower-cased index is made the
// first time a name is looked for by case.
struct DiskNames::Listing {
  std::vector<std::string> names;
  std::unordered_map<std::string, size_t> exact;
  std::unordered_multimap<ino_t, size_t> by_ino;
  std::unordered_multimap<std::string, size_t> folded;
  bool folded_made = false;
  int err = 0;  // of the read; the listing is then not to be trusted

  const std::unordered_multimap<std::string, size_t>& Folded() {
    if (!folded_made) {
      folded.reserve(names.size());
      for (size_t i = 0; i < names.size(); ++i) folded.emplace(model::LowerText(names[i]), i);
      folded_made = true;
    }
    return folded;
  }
};

bool SameFound(const struct stat& a, const struct stat& b) {
  return SameEntry(a, b) || SameLooks(a, b);
}

DiskNames::DiskNames() = default;
DiskNames::~DiskNames() = default;

DiskNames::Listing* DiskNames::Read(int dir, const std::string& folder) {
  auto& slot = folders_[folder];
  if (slot) return slot.get();
  slot = std::make_unique<Listing>();
  Listing& l = *slot;
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (d == nullptr) {
    l.err = errno;
    if (fd >= 0) close(fd);
    return &l;
  }
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    l.exact.emplace(name, l.names.size());
    l.by_ino.emplace(e->d_ino, l.names.size());
    l.names.push_back(name);
    errno = 0;
  }
  l.err = errno;
  closedir(d);
  return &l;
}

model::Error DiskNames::Name(const std::string& folder, const std::string& name,
                             std::string* listed, bool* found) {
  // Sources of one job share their folders: each element is looked up once, and keeps its answer.
  const std::string key = folder + '\0' + name;
  if (const auto it = names_.find(key); it != names_.end()) {
    *listed = it->second.listed;
    *found = it->second.found;
    return {};
  }
  model::Error err = LookUp(folder, name, listed, found);
  if (!err) names_.emplace(key, Answer{*listed, *found});
  return err;
}

model::Error DiskNames::LookUp(const std::string& folder, const std::string& name,
                               std::string* listed, bool* found) {
  *listed = name;
  *found = false;
  if (name == "." || name == "..") return Undecided("\"" + name + "\" in a path");
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return Missing(errno) ? model::Error() : Undecided(folder + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Missing(errno) ? model::Error() : Undecided(name + ": " + std::strerror(errno));
  }
  *found = true;
  // Only the listing tells whether the name found is the one listed: a lookup in another case
  // that finds nothing proves nothing (a disk need not fold every letter our case tables fold,
  // and it may join names that differ in more than case).
  Listing* l = Read(dir.get(), folder);
  if (l->err != 0) return Undecided(folder + ": " + std::strerror(l->err));
  if (l->exact.count(name) != 0) return {};
  // The entry of the same identity; on a disk whose inode numbers follow the name looked up
  // (some FUSE drivers) none is, and the one name that lower-cases alike is taken, only when it
  // looks up as the same entry.
  std::vector<size_t> same;
  const auto [first, last] = l->by_ino.equal_range(st.st_ino);
  for (auto it = first; it != last; ++it) {
    struct stat at {};
    if (fstatat(dir.get(), l->names[it->second].c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameEntry(at, st)) {
      same.push_back(it->second);
    }
  }
  if (same.size() > 1) return Undecided(name + ": several entries of one file");
  if (same.size() == 1) {
    *listed = l->names[same.front()];
    return {};
  }
  const auto [from, to] = l->Folded().equal_range(model::LowerText(name));
  size_t fits = 0;
  for (auto it = from; it != to; ++it) {
    ++fits;
    *listed = l->names[it->second];
  }
  if (fits != 1) {
    *listed = name;
    return Undecided(name + (fits == 0 ? ": no listed name fits" : ": several listed names fit"));
  }
  struct stat at {};
  if (fstatat(dir.get(), listed->c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || !SameLooks(at, st)) {
    const std::string seen = *listed;
    *listed = name;
    return Undecided(name + ": finds another entry than " + seen);
  }
  return {};
}

model::Error DiskNames::Listed(const std::string& disk, const std::string& kept, std::string* out,
                               bool* exists) {
  const fs::path path = fs::path(disk).lexically_normal();
  fs::path rest;
  fs::path done;
  const fs::path keep = kept.empty() ? fs::path() : fs::path(kept).lexically_normal();
  const std::string keep_text = keep.string();
  const std::string path_text = path.string();
  if (!keep_text.empty() && path_text.compare(0, keep_text.size(), keep_text) == 0 &&
      (path_text.size() == keep_text.size() || path_text[keep_text.size()] == '/' ||
       keep_text.back() == '/')) {
    done = keep;
    rest = path_text.size() > keep_text.size()
               ? fs::path(path_text.substr(keep_text.size())).relative_path()
               : fs::path();
  } else {
    done = path.root_path();
    rest = path.relative_path();
  }
  bool found = true;
  for (const fs::path& element : rest) {
    const std::string name = element.string();
    if (name.empty()) continue;
    std::string listed = name;
    if (found) {
      if (model::Error err = Name(done.string(), name, &listed, &found); err) return err;
    }
    done /= listed;
  }
  *out = done.string();
  *exists = found;
  return {};
}

bool DiskNames::RealPath(const std::string& path, std::string* out) {
  if (const auto it = real_.find(path); it != real_.end()) {
    *out = it->second;
    return true;
  }
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return false;
  *out = buf;
  real_.emplace(path, *out);
  return true;
}

model::Error DiskNames::Resolve(const std::string& disk, const std::string& kept, DiskPath* out) {
  *out = {};
  if (disk.empty() || disk.front() != '/') return Undecided("not an absolute path");
  if (model::Error err = Listed(disk, kept, &out->path, &out->exists); err) return err;
  // The folders' links resolved: the longest existing prefix of the folder, named as listed.
  // A path given with a trailing "/" is a folder: its last element is followed too.
  const bool folder = disk.back() == '/';
  const fs::path path(out->path);
  fs::path probe = folder ? path : path.parent_path();
  fs::path tail = folder ? fs::path() : path.filename();
  for (;;) {
    std::string found;
    if (RealPath(probe.string(), &found)) {
      std::string real;
      bool unused = false;
      if (model::Error err = Listed(found, "", &real, &unused); err) return err;
      out->real = (fs::path(real) / tail).lexically_normal().string();
      while (out->real.size() > 1 && out->real.back() == '/') out->real.pop_back();
      return {};
    }
    if (!Missing(errno)) return Undecided(probe.string() + ": " + std::strerror(errno));
    if (!probe.has_relative_path()) return Undecided(probe.string() + ": not found");
    tail = probe.filename() / tail;
    probe = probe.parent_path();
  }
}

namespace {

// The nearest existing folder at or above `folder`, links resolved.
std::string ExistingFolder(fs::path folder) {
  for (;;) {
    char buf[PATH_MAX];
    struct stat st {};
    if (realpath(folder.c_str(), buf) != nullptr && stat(buf, &st) == 0 && S_ISDIR(st.st_mode)) {
      return buf;
    }
    if (!folder.has_relative_path()) return "";
    folder = folder.parent_path();
  }
}

model::Error ProbeFailed(int err) {
  return model::Error(err == ENOSPC || err == EDQUOT ? model::kCodeDiskFull : model::kCodeFailed,
                      std::string("Same-name check failed: ") + std::strerror(err));
}

}  // namespace

model::Error NamesTakenEarlier(const std::string& folder, const std::vector<std::string>& names,
                               const std::string& journal, std::vector<bool>* taken) {
  taken->assign(names.size(), false);
  bool all_equal_known = true;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < i && !(*taken)[i]; ++j) (*taken)[i] = names[j] == names[i];
    all_equal_known = all_equal_known && (i == 0 || (*taken)[i]);
  }
  if (names.size() < 2 || all_equal_known) return {};
  const std::string holder = ExistingFolder(folder);
  if (holder.empty()) return ProbeFailed(ENOENT);
  // A part name: listings, walks and counts never show it.
  const std::string scratch = (fs::path(holder) / utils::PartFileName()).string();
  utils::PartJournal::Entry noted;
  if (!journal.empty()) {
    if (model::Error err = utils::PartJournal(journal).AddFolder(scratch, &noted); err) {
      return model::Error(model::kCodeFailed, "Same-name check failed: " + err.msg());
    }
  }
  Fd held(open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (held.get() < 0) return ProbeFailed(errno);
  Fd dir(utils::MakeOwnFolder(held.get(), fs::path(scratch).filename(), 0700));
  if (dir.get() < 0) return ProbeFailed(errno);
  if (model::Error err = noted.Made(dir.get()); err && !journal.empty()) {
    (void)unlinkat(held.get(), fs::path(scratch).filename().c_str(), AT_REMOVEDIR);
    return model::Error(model::kCodeFailed, "Same-name check failed: " + err.msg());
  }
  int failed = 0;
  std::vector<std::string> made;
  for (size_t i = 0; failed == 0 && i < names.size(); ++i) {
    if ((*taken)[i]) continue;
    const int fd = openat(dir.get(), names[i].c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      made.push_back(names[i]);
    } else if (errno == EEXIST) {
      (*taken)[i] = true;
    } else {
      failed = errno;
    }
  }
  for (const std::string& name : made) unlinkat(dir.get(), name.c_str(), 0);
  if (unlinkat(held.get(), fs::path(scratch).filename().c_str(), AT_REMOVEDIR) != 0)
    logger::Warn("Remove scratch folder error:", scratch);
  return failed == 0 ? model::Error() : ProbeFailed(failed);
}

void RemoveProbeLeftovers(const std::string& journal) {
  if (!journal.empty()) utils::PartJournal(journal).Sweep();
}

}  // namespace api::file

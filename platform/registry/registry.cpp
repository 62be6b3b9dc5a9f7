/*
 * Keeps each registry hive as one flat JSON object: a full key path is a member name with its
 * values one level below, so a parent key may exist merely as a shared prefix of longer names. The
 * public methods first reduce the key path to a normal form. Reads then load and check the whole
 * file without a lock and search it in memory. Changes go through one helper that makes the root,
 * takes the lock, loads, runs the caller's lambda and saves, in that order.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "common/files/files.h"
#include "common/files/part_file.h"
#include "platform/settings/settings.h"

namespace platform::registry {

namespace {

using Doc = nlohmann::ordered_json;

// Hives hold a handful of keys; a file far larger than this is not one of ours.
constexpr off_t kMaxHiveSize = 64 << 20;

// Bytes outside A to Z pass through, whatever the locale, so the bytes of a multi-byte UTF-8
// letter are untouched and "Ü" stays different from "ü".
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// True when `key` lies strictly below `parent` (both normalised).
bool IsBelow(std::string_view key, std::string_view parent) {
  // The size test comes first so that the index is in range. The backslash test keeps siblings
  // apart: for parent "A", "A\B" is below, but "AB" has 'B' at index 1 and is not.
  return key.size() > parent.size() && key[parent.size()] == '\\' &&
         SameName(key.substr(0, parent.size()), parent);
}

// Drops empty components and folds the 32-bit view onto the plain one:
// "SOFTWARE\WOW6432Node\X" and "SOFTWARE\X" are one key here.
std::string NormaliseKey(std::string_view key) {
  std::string out;
  size_t index = 0;
  bool skip_wow = false;
  size_t start = 0;
  // At the last component end is key.size(), so start moves one past it and the loop stops. An
  // empty key yields one empty part and so an empty result.
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (index == 0) skip_wow = SameName(part, "SOFTWARE");
    // For "SOFTWARE\WOW6432Node\X" the second part is dropped but still counted, so index is 2 at
    // "X" and a further "WOW6432Node" would be kept. After another first part, such as "CLSID",
    // nothing is dropped.
    if (index == 1 && skip_wow && SameName(part, "WOW6432Node")) {
      ++index;
      continue;
    }
    if (!out.empty()) out += '\\';
    out += part;
    ++index;
  }
  return out;
}

std::string HiveName(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
    default:
      return "HKEY_CURRENT_USER";
  }
}

std::string HivePath(const std::string& root, Hive hive) {
  if (hive != Hive::kCurrentUser) return root + "/" + HiveName(hive) + ".json";
  return root + "/HKEY_CURRENT_USER." + std::to_string(geteuid()) + ".json";
}

mode_t HiveMode(Hive hive) { return hive == Hive::kCurrentUser ? 0600 : 0644; }

Status Fail(Code code, std::string message) { return Status{code, std::move(message)}; }

// Reads errno, so call it straight after the failing call, before a close or other clean-up can
// change it.
Status IoFail(const std::string& path, const char* what) {
  return Fail(Code::kIoError, "registry file " + path + ": " + what + ": " + std::strerror(errno));
}

// Accepts exactly two levels, objects of text values. List relies on this when it calls
// get<std::string>() on a value without checking its type.
bool ValidHive(const Doc& doc) {
  if (!doc.is_object()) return false;
  for (const auto& [key, values] : doc.items()) {
    if (!values.is_object()) return false;
    for (const auto& [name, value] : values.items()) {
      if (!value.is_string()) return false;
    }
  }
  return true;
}

// Loads a hive; a missing file is an empty hive. Never writes.
Status LoadHive(const std::string& path, Doc* doc) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *doc = Doc::object();
      return {};
    }
    return IoFail(path, "open");
  }
  std::string text;
  struct stat st;
  Status status;
  if (fstat(fd, &st) != 0) {
    status = IoFail(path, "stat");
  } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxHiveSize) {
    status = Fail(Code::kCorrupt, "registry file " + path + ": not a hive file");
  } else {
    if (common::files::ReadAll(fd, &text) != 0) status = IoFail(path, "read");
  }
  close(fd);
  if (!status.ok()) return status;
  *doc = Doc::parse(text, nullptr, /*allow_exceptions=*/false);
  // An empty file lands here too: it does not parse, so it is kCorrupt, while a file that does not
  // exist is an empty hive.
  if (doc->is_discarded() || !ValidHive(*doc)) {
    return Fail(Code::kCorrupt, "registry file " + path + ": not a valid hive (damaged?)");
  }
  return {};
}

Doc::iterator FindKey(Doc& doc, std::string_view key) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (SameName(it.key(), key)) return it;
  }
  return doc.end();
}

Doc::const_iterator FindKey(const Doc& doc, std::string_view key) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (SameName(it.key(), key)) return it;
  }
  return doc.end();
}

bool HasSubkey(const Doc& doc, std::string_view key) {
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (IsBelow(it.key(), key)) return true;
  }
  return false;
}

// The stored spelling of a value name, or "" with false when the key has no such value.
bool FindValue(const Doc& values, std::string_view name, std::string* stored) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (SameName(it.key(), name)) {
      *stored = it.key();
      return true;
    }
  }
  return false;
}

// Replaces the hive file in one step: readers see the old or the new file, never a part.
Status SaveHive(const std::string& path, mode_t mode, const Doc& doc) {
  std::string text;
  try {
    // dump throws on text that is not UTF-8. It runs before the temporary file is made, so such a
    // write leaves the hive file as it was.
    text = doc.dump(2) + "\n";
  } catch (const Doc::type_error&) {
    return Fail(Code::kInvalidArgument, "registry file " + path + ": a name or value is not UTF-8");
  }
  // The temporary sits beside the hive, because a rename replaces a file in one step only within
  // one filesystem.
  common::files::PartFile tmp(path + ".XXXXXX", {.mode = mode});
  if (tmp.Create() != 0) return IoFail(path, "create temporary");
  if (fchmod(tmp.fd(), mode) != 0) return IoFail(tmp.name(), "chmod");  // whatever the umask
  if (!tmp.Write(text)) return IoFail(tmp.name(), "write");
  // The data must reach the disk before the rename does, or a crash could leave the hive's name on
  // an incomplete file.
  if (tmp.Sync() != 0) return IoFail(tmp.name(), "sync");
  if (tmp.Close() != 0) return IoFail(tmp.name(), "close");
  if (tmp.Commit(path, common::files::Replace::kYes) != 0) return IoFail(path, "rename");
  // The rename itself lives in the folder; sync it so a crash cannot undo it.
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

Status MakeRoot(const std::string& root) {
  // Readable by every user, like the machine hive; each missing parent is made too.
  for (size_t pos = 1; pos <= root.size(); ++pos) {
    // Stops at each slash after the first character and at the end: "/var/reg" makes "/var", then
    // "/var/reg". EEXIST is accepted, since a parent may be there already or another writer may
    // have just made it.
    if (pos != root.size() && root[pos] != '/') continue;
    const std::string part = root.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(Code::kIoError, "registry root " + root + ": " + std::strerror(errno));
    }
  }
  return {};
}

// Holds the hive's writer lock for its lifetime. The lock sits on a file of its own because the
// hive file itself is replaced by every write.
class WriterLock {
 public:
  explicit WriterLock(const std::string& hive_path, mode_t mode) {
    const std::string path = hive_path + ".lock";
    // Each WriterLock opens the file anew, and flock belongs to that opening, so two threads of
    // one process exclude each other as two processes do. The file must stay after use: were it
    // removed, two writers could lock different files of the same name.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
      status_ = IoFail(path, "open lock");
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = IoFail(path, "lock");
        return;
      }
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  const Status& status() const { return status_; }

 private:
  int fd_ = -1;
  Status status_;
};

// Runs `change` on the hive under the writer lock and saves it when `change` asks to.
template <class Change>
Status Modify(const std::string& root, Hive hive, Change change) {
  // The root must exist before the lock file can be created in it. Loading comes after locking, so
  // the change works on the last writer's result. Even a delete that finds nothing leaves a lock
  // file behind.
  if (Status s = MakeRoot(root); !s.ok()) return s;
  const std::string path = HivePath(root, hive);
  WriterLock lock(path, HiveMode(hive));
  if (!lock.status().ok()) return lock.status();
  Doc doc;
  if (Status s = LoadHive(path, &doc); !s.ok()) return s;
  bool save = false;
  if (Status s = change(doc, &save); !s.ok()) return s;
  // SaveHive finishes before the lock's destructor runs, so the next writer loads the saved file.
  return save ? SaveHive(path, HiveMode(hive), doc) : Status{};
}

Status KeyMissing(Hive hive, const std::string& key) {
  return Fail(Code::kKeyNotFound, "registry key " + HiveName(hive) + "\\" + key + " not found");
}

Status ValueMissing(Hive hive, const std::string& key, const std::string& name) {
  return Fail(Code::kValueNotFound,
              "registry value " + name + " not found in key " + HiveName(hive) + "\\" + key);
}

Status BadKey() { return Fail(Code::kInvalidArgument, "registry key path is empty"); }

}  // namespace

Registry::Registry(std::string root) : root_(std::move(root)) {}

Status Registry::Open(Registry* out) {
  std::string root, error;
  if (!settings::RegistryRoot(&root, &error)) return Fail(Code::kIoError, error);
  *out = Registry(std::move(root));
  return {};
}

Status Registry::List(Hive hive, const std::string& key,
                      std::map<std::string, std::string>* values) const {
  const std::string k = NormaliseKey(key);
  if (k.empty()) return BadKey();
  Doc doc;
  if (Status s = LoadHive(HivePath(root_, hive), &doc); !s.ok()) return s;
  values->clear();
  auto it = FindKey(doc, k);
  if (it == doc.end()) return HasSubkey(doc, k) ? Status{} : KeyMissing(hive, k);
  for (const auto& [name, value] : it->items()) (*values)[name] = value.get<std::string>();
  return {};
}

Status Registry::Read(Hive hive, const std::string& key, const std::string& name,
                      std::string* value) const {
  std::map<std::string, std::string> all;
  if (Status s = List(hive, key, &all); !s.ok()) return s;
  for (const auto& [stored, text] : all) {
    if (SameName(stored, name)) {
      *value = text;
      return {};
    }
  }
  return ValueMissing(hive, NormaliseKey(key), name);
}

Status Registry::ReadMany(Hive hive, const std::string& key, const std::vector<std::string>& names,
                          std::map<std::string, std::string>* values) const {
  std::map<std::string, std::string> all;
  if (Status s = List(hive, key, &all); !s.ok()) return s;
  values->clear();
  for (const std::string& name : names) {
    // Creates the entry under the caller's spelling with "", which stays when no stored name
    // matches.
    std::string& out = (*values)[name];
    for (const auto& [stored, text] : all) {
      if (SameName(stored, name)) out = text;
    }
  }
  return {};
}

bool Registry::KeyExists(Hive hive, const std::string& key) const {
  const std::string k = NormaliseKey(key);
  Doc doc;
  if (k.empty() || !LoadHive(HivePath(root_, hive), &doc).ok()) return false;
  return FindKey(std::as_const(doc), k) != doc.cend() || HasSubkey(doc, k);
}

Status Registry::Write(Hive hive, const std::string& key,
                       const std::map<std::string, std::string>& values, bool* created) {
  if (created) *created = false;
  if (values.empty()) return {};
  const std::string k = NormaliseKey(key);
  if (k.empty()) return BadKey();
  return Modify(root_, hive, [&](Doc& doc, bool* save) {
    auto it = FindKey(doc, k);
    if (it == doc.end()) {
      // With "A\B\C" stored, writing "A" adds an entry but reports false, since "A" already
      // existed as a parent. The flag is set before the save, so it counts only when the returned
      // status is ok.
      if (created) *created = !HasSubkey(doc, k);
      doc[k] = Doc::object();
      it = FindKey(doc, k);
    }
    for (const auto& [name, value] : values) {
      // Keeps the spelling stored first: writing "BREVANEWORKDIR" over "BrevaneWorkdir" changes
      // the value, not the name. Using the new spelling would add a second entry, because JSON
      // names compare exactly.
      std::string stored;
      (*it)[FindValue(*it, name, &stored) ? stored : name] = value;
    }
    *save = true;
    return Status{};
  });
}

Status Registry::DeleteKey(Hive hive, const std::string& key) {
  const std::string k = NormaliseKey(key);
  if (k.empty()) return BadKey();
  return Modify(root_, hive, [&](Doc& doc, bool* save) {
    Doc kept = Doc::object();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (SameName(it.key(), k) || IsBelow(it.key(), k)) {
        *save = true;
      } else {
        kept[it.key()] = std::move(it.value());
      }
    }
    // On this path the values have already been moved out of doc; the error makes Modify drop it
    // without saving.
    if (!*save) return KeyMissing(hive, k);
    doc = std::move(kept);
    return Status{};
  });
}

Status Registry::DeleteValue(Hive hive, const std::string& key, const std::string& name) {
  const std::string k = NormaliseKey(key);
  if (k.empty()) return BadKey();
  return Modify(root_, hive, [&](Doc& doc, bool* save) {
    auto it = FindKey(doc, k);
    std::string stored;
    if (it == doc.end()) {
      if (!HasSubkey(doc, k)) return KeyMissing(hive, k);
    } else if (FindValue(*it, name, &stored)) {
      // erase matches exactly, hence the stored spelling. The key keeps its entry even when its
      // last value goes, so it still exists afterwards.
      it->erase(stored);
      *save = true;
      return Status{};
    }
    return ValueMissing(hive, k, name);
  });
}

}  // namespace platform::registry

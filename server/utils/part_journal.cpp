#include "server/utils/part_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "common/files/files.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

model::Error Failed(const char* step) {
  return model::Error::Plain(std::string(step) + ": " + std::strerror(errno));
}

// The part an entry names: its whole text is one absolute path ending in a part file's name and
// a line end, so that an entry cut short by a crash names nothing.
bool PartOf(const std::string& text, std::string* part) {
  if (text.size() < 2 || text.front() != '/' || text.back() != '\n') return false;
  std::string path = text.substr(0, text.size() - 1);
  if (path.find('\n') != std::string::npos || path.find('\0') != std::string::npos) return false;
  const size_t slash = path.rfind('/');
  if (!IsPartFileName(std::string_view(path).substr(slash + 1))) return false;
  *part = std::move(path);
  return true;
}

}  // namespace

PartJournal::Entry::~Entry() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

model::Error PartJournal::Add(const std::string& part, Entry* entry) const {
  std::string checked;
  if (!PartOf(part + "\n", &checked)) return model::Error::Plain("not a part file: " + part);
  if (folder_.empty()) return model::Error::Plain("no folder for the part journal");
  if (common::files::MakeDirs(folder_, {.mode = 0700}) != 0) return Failed("part journal");
  const std::string path = JoinPath(folder_, RandomString(16));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Failed("part journal entry");
  const std::string text = part + "\n";
  // On disk before the part is: a crash between the two then still finds it listed.
  bool ok = common::files::WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    const model::Error err = Failed("part journal entry");
    ::unlink(path.c_str());
    return err;
  }
  if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  entry->path_ = path;
  return {};
}

void PartJournal::Sweep() const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = JoinPath(folder_, name);
    std::string text, part;
    if (const int fd = common::files::OpenRegularRead(path); fd >= 0) {
      (void)common::files::ReadAll(fd, &text);
      ::close(fd);
    }
    struct stat st {};
    // Only the listed name, and only a file: whatever else stands there now is not ours.
    if (PartOf(text, &part) && ::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(part.c_str()) == 0) {
      logger::Info("Remove leftover part file:", part);
    }
    ::unlink(path.c_str());
  }
}

}  // namespace utils

#include "uninstaller/file_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Deletes what `dirfd` holds, descending by descriptor so that a folder swapped for a symlink
// during the walk is never followed.
bool removeContents(int dirfd) {
  DIR* dir = fdopendir(dirfd);
  if (dir == nullptr) {
    close(dirfd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (unlinkat(dirfd, name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = ok && errno == ENOENT;
      continue;
    }
    const int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      ok = false;
      continue;
    }
    // A mount below is another folder shown here (a bind mount may show a work folder): its
    // files are not ours to delete.
    struct statx sx;
    if (statx(sub, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
      close(sub);
      ok = false;
      continue;
    }
    ok = removeContents(sub) && ok;
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0) ok = false;
  }
  closedir(dir);
  return ok;
}

bool statPath(const QString& path, struct stat* st) {
  return stat(QFile::encodeName(path).constData(), st) == 0;
}

bool sameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A mount point as /proc/self/mountinfo writes it: space, tab, line feed and backslash as
// three octal digits after a backslash.
QString decodeMountPath(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const std::string digits = i + 3 < field.size() ? field.substr(i + 1, 3) : std::string();
    if (field[i] == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string::npos) {
      out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return QFile::decodeName(QByteArray::fromStdString(out));
}

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isRegularFile(const QString& path) {
  struct stat st;
  return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool removeTree(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  if (lstat(native.constData(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(native.constData()) == 0;
  const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = removeContents(fd);
  return rmdir(native.constData()) == 0 && ok;
}

bool removeFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  if (lstat(native.constData(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  return unlink(native.constData()) == 0;
}

bool isOwnedFolder(const QString& folder, uint owner) {
  struct stat st;
  return lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == owner;
}

QString resolvedPath(const QString& path) {
  // ".." is left to the kernel: after a symlink it leads to the link target's parent.
  QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + '/' + path;
  QStringList tail;
  for (;;) {
    if (char* real = realpath(QFile::encodeName(absolute).constData(), nullptr)) {
      QString resolved = QFile::decodeName(real);
      free(real);
      // What does not exist holds no links: its names are taken as written.
      return tail.isEmpty() ? resolved : QDir::cleanPath(resolved + '/' + tail.join('/'));
    }
    const int slash = absolute.lastIndexOf('/');
    if (slash < 0) return QDir::cleanPath(absolute);
    const QString name = absolute.mid(slash + 1);
    if (!name.isEmpty()) tail.prepend(name);
    absolute = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
  }
}

bool isSameFolder(const QString& a, const QString& b) {
  struct stat sa, sb;
  if (statPath(a, &sa) && statPath(b, &sb)) return sameNode(sa, sb);
  return resolvedPath(a) == resolvedPath(b);
}

bool isInside(const QString& path, const QString& folder) {
  const QString p = resolvedPath(path);
  const QString f = resolvedPath(folder);
  if (p == f || p.startsWith(f.endsWith('/') ? f : f + '/')) return true;
  // Another spelling of the same folder (a bind mount, a second mount of the file system) shows
  // as the same device and inode on one of the path's ancestors.
  struct stat target;
  if (!statPath(f, &target)) return false;
  for (QString ancestor = p;; ancestor = parentOf(ancestor)) {
    struct stat st;
    if (statPath(ancestor, &st) && sameNode(st, target)) return true;
    if (ancestor == "/") return false;
  }
}

QString mountBelow(const QString& folder) {
  const QString f = resolvedPath(folder);
  const QString prefix = f.endsWith('/') ? f : f + '/';
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // id, parent id, major:minor, root, mount point, ...
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const QString point = decodeMountPath(line.substr(at, line.find(' ', at) - at));
    if (point.startsWith(prefix)) return point;
  }
  return QString();
}

bool isInstallFolder(const QString& folder, const QString& runningProgram, const QStringList& homes,
                     QString* why) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
    *why = QStringLiteral("no absolute install folder");
    return false;
  }
  // The folder itself as given (no trailing "/", which would follow a link) must be no link;
  // everything else is judged where it really is, as the removal will find it.
  QString given = folder;
  while (given.size() > 1 && given.endsWith('/')) given.chop(1);
  struct stat st;
  if (lstat(QFile::encodeName(given).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = QStringLiteral("not a real folder");
    return false;
  }
  const QString clean = resolvedPath(given);
  if (clean == "/" || clean.count('/') < 2 || isSameFolder(clean, "/")) {
    *why = QStringLiteral("the root or a folder directly under it");
    return false;
  }
  for (const QString& home : homes) {
    if (!home.isEmpty() && isSameFolder(home, clean)) {
      *why = QStringLiteral("a home folder");
      return false;
    }
  }
  for (const char* name : {"brevane", "Tessaly"}) {
    if (!isRegularFile(clean + '/' + name)) {
      *why = QStringLiteral("no program file ") + name;
      return false;
    }
  }
  if (!isRegularFile(runningProgram) ||
      !isSameFolder(QFileInfo(runningProgram).absolutePath(), clean)) {
    *why = QStringLiteral("the uninstaller is not inside it");
    return false;
  }
  return true;
}

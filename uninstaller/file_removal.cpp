#include "uninstaller/file_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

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
    ok = removeContents(sub) && ok;
    if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0) ok = false;
  }
  closedir(dir);
  return ok;
}

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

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

bool isInside(const QString& path, const QString& folder) {
  const QString p = cleanAbsolute(path);
  const QString f = cleanAbsolute(folder);
  return p == f || p.startsWith(f.endsWith('/') ? f : f + '/');
}

bool isInstallFolder(const QString& folder, const QString& runningProgram, const QStringList& homes,
                     QString* why) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
    *why = QStringLiteral("no absolute install folder");
    return false;
  }
  const QString clean = cleanAbsolute(folder);
  struct stat st;
  if (lstat(QFile::encodeName(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = QStringLiteral("not a real folder");
    return false;
  }
  if (clean == "/" || clean.count('/') < 2) {
    *why = QStringLiteral("the root or a folder directly under it");
    return false;
  }
  for (const QString& home : homes) {
    if (!home.isEmpty() && cleanAbsolute(home) == clean) {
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
      cleanAbsolute(QFileInfo(runningProgram).absolutePath()) != clean) {
    *why = QStringLiteral("the uninstaller is not inside it");
    return false;
  }
  return true;
}

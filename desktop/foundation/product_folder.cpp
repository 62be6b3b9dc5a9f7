/*
 * Finds or makes the private cache folder and opens files without being led astray by links or
 * pipes. productFolder takes an absolute base from the environment, creates the path, then puts
 * the result through isPrivateFolder; an empty text reports a failure at any step. Creation must
 * come before the check, because makePath also accepts whatever already stands under that name.
 * Nothing is kept between calls.
 */
#include "desktop/foundation/product_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QtGlobal>
#include <cerrno>

namespace {

QString cacheHome() {
  const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
  // The base-directory rules ignore a relative value.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) return QString();
  return QDir::cleanPath(home + QStringLiteral("/.cache"));
}

// mkdir -p with 0700 for each folder made; existing folders are left as they are.
bool makePath(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  // The parent is worked out from the text alone: "/a/b/.." becomes "/a". A path that is its own
  // parent ends the recursion.
  const QString parent = QDir::cleanPath(path + QStringLiteral("/.."));
  if (parent == path || !makePath(parent)) return false;
  // Another process may have made the folder in the meantime, so EEXIST counts as success here
  // too.
  return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool isPrivateFolder(const QString& folder) {
  struct stat st {};
  // lstat describes a link itself, so a symlink to a private folder fails the S_ISDIR test below.
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return false;
  // 077 covers all group and other bits: 0700 passes, 0750 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString productFolder() {
  const QString cache = cacheHome();
  if (cache.isEmpty()) {
    qWarning("product folder: neither XDG_CACHE_HOME nor HOME is set");
    return QString();
  }
  const QString folder = cache + QStringLiteral("/Tessaly");
  if (!makePath(folder)) {
    qWarning("product folder: cannot create %s", qPrintable(folder));
    return QString();
  }
  // Tokens and decrypted copies live here: a folder another user could read or swap is refused.
  if (!isPrivateFolder(folder)) {
    qWarning("product folder: %s is a symlink, not ours or open to others; refused",
             qPrintable(folder));
    return QString();
  }
  return folder;
}

int openOwnFile(const QString& path) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // fstat asks about the file already opened, so swapping the path after the open changes nothing.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool openOwnFile(const QString& path, QFile* file) {
  const int fd = openOwnFile(path);
  if (fd < 0) return false;
  if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  return false;
}

void removeUnlessRegular(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    ::unlink(native.constData());
}

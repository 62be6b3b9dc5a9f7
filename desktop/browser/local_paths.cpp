/*
 * Brings paths into one form and compares them as plain text. Folders are compared with a closing
 * "/", so "/srv/store2" does not pass for "/srv/store". localFilePath looks at the disk and needs
 * existing files, while isInBackupFolder resolves no links.
 */
#include "desktop/browser/local_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include "desktop/foundation/utilities.h"

// The server names the row; ".." or a link in it must not reach outside the backup folder.
QString localFilePath(const VarnekPC::FileInfo& row, const QString& backupPath) {
  if (areaOfShowpath(row) != 0) {
    const bool clean = QDir::isAbsolutePath(row.path) && QDir::cleanPath(row.path) == row.path;
    return clean && QFileInfo::exists(row.path) ? row.path : QString();
  }
  const QString folder = QString(backupPath).replace('\\', '/');
  const QString base = QFileInfo(folder).canonicalFilePath();
  const QString real = QFileInfo(QDir::cleanPath(folder + row.path)).canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist, so this covers a missing backup
  // folder and a missing file.
  if (base.isEmpty() || real.isEmpty()) return QString();
  if (real != base && !real.startsWith(base.endsWith('/') ? base : base + '/')) return QString();
  return real;
}

QString cleanAbsolutePath(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString backupFolderPrefix(const QString& backupPath) {
  QString prefix = QString(backupPath).replace('\\', '/');
  while (prefix.endsWith('/')) prefix.chop(1);
  // The test reads backupPath, not prefix: a backup path of "/" is chopped to nothing above and
  // must still come out as "/".
  return backupPath.isEmpty() ? QString() : prefix + '/';
}

bool isInBackupFolder(const QString& path, const QString& backupPath) {
  const QString prefix = backupFolderPrefix(backupPath);
  if (prefix.isEmpty()) return false;
  QString candidate = cleanAbsolutePath(path);
  if (!candidate.endsWith('/')) candidate += '/';
  return candidate.startsWith(prefix);
}

bool isDriveRoot(const QString& path) {
  const QString clean = cleanAbsolutePath(path);
  if (clean == QLatin1String("/")) return true;
  const QStorageInfo volume(clean);
  return volume.isValid() && volume.rootPath() == clean;
}

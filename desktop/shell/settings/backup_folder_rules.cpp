/*
 * Tests folder paths as plain text, with both sides ended in a slash so that "/usr/" matches
 * "/usr/share/" but not "/users/".
 */
#include "desktop/shell/settings/backup_folder_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QStorageInfo>

namespace {

const char* const kSystemFolders[] = {"/bin",   "/boot",  "/dev",    "/etc",  "/lib",
                                      "/lib32", "/lib64", "/libx32", "/proc", "/run",
                                      "/sbin",  "/sys",   "/usr",    "/var"};

QString withSlash(const QString& path) {
  return path.endsWith('/') || path.endsWith('\\') ? path : path + '/';
}

}  // namespace

QString backupFolderForRoot(const QString& path) {
  const QString root = QStorageInfo(path).rootPath();
  // For a disk mounted at "/mnt/disk", that path gains the extra folder while "/mnt/disk/photos"
  // is returned unchanged. An empty root, when no volume is found, also returns the path as it is.
  if (root.isEmpty() || withSlash(root) != withSlash(path)) return path;
  return withSlash(path) + QStringLiteral("Tessaly");
}

QString backupFolderRefusal(const QString& path, const QString& programDir) {
  const QString comparable = withSlash(path);
  for (const char* folder : kSystemFolders) {
    if (comparable.startsWith(QString::fromLatin1(folder) + '/')) {
      return QCoreApplication::translate("SetWidget", "不支持选择Windows系统文件夹，请修改！");
    }
  }
  // An empty `programDir` must be skipped: withSlash() would make it "/", which begins every
  // absolute path.
  if (!programDir.isEmpty() && comparable.startsWith(withSlash(programDir))) {
    return QCoreApplication::translate("SetWidget", "选择的文件夹包含程序安装的目录，请修改！");
  }
  return QString();
}

bool backupFolderHasVisibleEntries(const QString& path) {
  // Hidden entries are left out because QDir::Hidden is not given. A missing folder lists nothing
  // and gives false.
  return !QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

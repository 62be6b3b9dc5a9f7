// Local names of what the browser lists and of what the owner picks to share: the file behind a
// listed row, the backup-folder and drive-root tests of the share checks. Pure, any thread.
#ifndef DESKTOP_BROWSER_LOCAL_PATHS_H_
#define DESKTOP_BROWSER_LOCAL_PATHS_H_

#include <QString>

#include "desktop/foundation/records.h"

// The existing local file or folder of a listed row, or empty when it is missing or would lie
// outside where the row belongs. Share and safebox rows name themselves and must be clean
// absolute paths; a backup row's server path is joined to `backupPath` and must stay inside it
// once links and ".." are resolved (the result is then the canonical name).
QString localFilePath(const VarnekPC::FileInfo& row, const QString& backupPath);

// `path` made absolute and cleaned ("/" separators, no trailing "/" but for the root).
QString cleanAbsolutePath(const QString& path);

// `backupPath` as the share checks compare it: "\" turned into "/" (the server reports its root
// with backslashes) and exactly one "/" at its end; empty when `backupPath` is.
QString backupFolderPrefix(const QString& backupPath);

// `path` is the backup folder or lies inside it: a case-sensitive prefix test of the cleaned
// absolute path plus "/". A folder that merely contains the backup folder is not inside it.
bool isInBackupFolder(const QString& path, const QString& backupPath);

// "/" or the mount point of a file system: a whole volume.
bool isDriveRoot(const QString& path);

#endif  // DESKTOP_BROWSER_LOCAL_PATHS_H_

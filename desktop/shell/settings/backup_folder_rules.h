// The local checks of a chosen backup folder, shared by the settings panel and the first-use
// window. They are advice to the owner; the server's own path checks stay the guard. Paths are
// POSIX and compare byte-exact (no case folding).
#ifndef DESKTOP_SHELL_SETTINGS_BACKUP_FOLDER_RULES_H_
#define DESKTOP_SHELL_SETTINGS_BACKUP_FOLDER_RULES_H_

#include <QString>

// The folder to use for `path`: the root of a file system ("/" included) gets "/Tessaly"
// appended, any other folder stays as it is.
QString backupFolderForRoot(const QString& path);

// The refusal text for `path` as a system folder (equal to or below one of the Linux system
// folders, by whole components) or inside `programDir` (its own folder, byte-exact prefix with a
// "/" appended); empty when neither applies.
QString backupFolderRefusal(const QString& path, const QString& programDir);

// Whether `path` holds an entry that is neither a dot-name nor a special file.
bool backupFolderHasVisibleEntries(const QString& path);

#endif  // DESKTOP_SHELL_SETTINGS_BACKUP_FOLDER_RULES_H_

// Careful deletion for the uninstaller: never follows a symlink, never strays from the folder it
// was given.
#ifndef UNINSTALLER_FILE_REMOVAL_H_
#define UNINSTALLER_FILE_REMOVAL_H_

#include <QString>
#include <QStringList>

// Deletes `path` and everything below it. A symlink anywhere (the top included) is removed as a
// link, never followed. A missing path counts as done. False when anything stayed.
bool removeTree(const QString& path);

// Deletes one file or symlink; never a folder. A missing file counts as done.
bool removeFile(const QString& path);

// True when `folder` is a real folder (not a symlink) owned by `owner`.
bool isOwnedFolder(const QString& folder, uint owner);

// True when `folder` may be deleted as the product's install folder: an absolute real folder
// (no symlink), neither "/" nor a folder directly under it nor one of `homes`, that holds the
// regular files "brevane" and "Tessaly" and the running program `runningProgram`. Otherwise
// *why says what is missing.
bool isInstallFolder(const QString& folder, const QString& runningProgram, const QStringList& homes,
                     QString* why);

// True when `path` is `folder` or lies below it (both made absolute and clean, no case folding).
bool isInside(const QString& path, const QString& folder);

#endif  // UNINSTALLER_FILE_REMOVAL_H_

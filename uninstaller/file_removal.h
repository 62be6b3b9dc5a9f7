// Careful deletion for the uninstaller: never follows a symlink, never strays from the folder it
// was given.
#ifndef UNINSTALLER_FILE_REMOVAL_H_
#define UNINSTALLER_FILE_REMOVAL_H_

#include <QString>
#include <QStringList>

// Deletes `path` and everything below it. A symlink anywhere (the top included) is removed as a
// link, never followed, and a mount below is left alone. A missing path counts as done. False
// when anything stayed.
bool removeTree(const QString& path);

// Deletes one file or symlink; never a folder. A missing file counts as done.
bool removeFile(const QString& path);

// True when `folder` is a real folder (not a symlink) owned by `owner`.
bool isOwnedFolder(const QString& folder, uint owner);

// True when `folder` may be deleted as the product's install folder: an absolute real folder
// (no symlink) that, resolved, is neither "/" nor a folder directly under it nor one of `homes`
// and holds the regular files "brevane" and "Tessaly" and the running program `runningProgram`.
// Otherwise *why says what is missing. What is verified is resolvedPath(folder): remove that.
bool isInstallFolder(const QString& folder, const QString& runningProgram, const QStringList& homes,
                     QString* why);

// `path` made absolute with every symlink, "." and ".." resolved; names below the deepest
// existing folder are taken as written.
QString resolvedPath(const QString& path);

// True when `path` is `folder` or lies below it, however either is spelt: both are compared
// resolved, and each folder above `path` by device and inode (bind mounts). No case folding.
bool isInside(const QString& path, const QString& folder);

// The first mount point strictly below `folder` (resolved), or empty: a removal of the folder
// would delete what is mounted there.
QString mountBelow(const QString& folder);

// True when both name the same folder: the same device and inode, or when either is missing the
// same resolved path.
bool isSameFolder(const QString& a, const QString& b);

#endif  // UNINSTALLER_FILE_REMOVAL_H_

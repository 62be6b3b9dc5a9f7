// The desktop program's private product folder: tokens, decrypted copies, update packages.
#ifndef DESKTOP_FOUNDATION_PRODUCT_FOLDER_H_
#define DESKTOP_FOUNDATION_PRODUCT_FOLDER_H_

#include <QFile>
#include <QString>

// "$XDG_CACHE_HOME/Tessaly", else "$HOME/.cache/Tessaly": an absolute path without a trailing
// slash. Made 0700 when missing (and its parent, when that is missing too). When it is a
// symlink, not a folder, owned by another user or open to group or others, gives an empty text
// after a warning; callers then do no file work. Any thread.
QString productFolder();

// True when `folder` is a real folder (no symlink) owned by this user with no group or other
// access.
bool isPrivateFolder(const QString& folder);

// The product's own files are opened without following a link and without blocking, and read
// only when they are regular files: a FIFO or a link planted under such a name is refused
// instead of stalling or redirecting the program. Any thread.
//
// A read-only descriptor (close-on-exec, non-blocking) of the regular file at `path`; -1 when
// it is missing, a link or anything else.
int openOwnFile(const QString& path);
// The same as a read-only QFile that owns the descriptor; false (and `file` closed) otherwise.
bool openOwnFile(const QString& path, QFile* file);
// Removes what stands at `path` when it is neither a regular file nor a folder, so that a
// writer that follows links, or a reader that would block, never meets it.
void removeUnlessRegular(const QString& path);

#endif  // DESKTOP_FOUNDATION_PRODUCT_FOLDER_H_

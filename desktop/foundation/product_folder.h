// The desktop program's private product folder: tokens, decrypted copies, update packages.
#ifndef DESKTOP_FOUNDATION_PRODUCT_FOLDER_H_
#define DESKTOP_FOUNDATION_PRODUCT_FOLDER_H_

#include <QString>

// "$XDG_CACHE_HOME/Tessaly", else "$HOME/.cache/Tessaly": an absolute path without a trailing
// slash. Made 0700 when missing (and its parent, when that is missing too). When it is a
// symlink, not a folder, owned by another user or open to group or others, gives an empty text
// after a warning; callers then do no file work. Any thread.
QString productFolder();

// True when `folder` is a real folder (no symlink) owned by this user with no group or other
// access.
bool isPrivateFolder(const QString& folder);

#endif  // DESKTOP_FOUNDATION_PRODUCT_FOLDER_H_

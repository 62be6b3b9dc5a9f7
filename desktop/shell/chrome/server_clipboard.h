// Server files on the system clipboard, for copy and cut in the file views. The server runs on
// this PC, so its paths are local paths: the clipboard gets their file URLs, the drop effect
// (copy or move), the file managers' "x-special/gnome-copied-files" list, the program's own
// "Corvanth FileInfos" record and, for one file, a link to it on the local server without any
// token. Window thread only.
#ifndef DESKTOP_SHELL_CHROME_SERVER_CLIPBOARD_H_
#define DESKTOP_SHELL_CHROME_SERVER_CLIPBOARD_H_

#include <QString>

#include "desktop/foundation/records.h"

class QMimeData;

// The content for `files`, or null for an empty list; the caller owns it. `host` and `port`
// are the local server's.
QMimeData* serverFilesMimeData(const VarnekPC::FileInfoList& files, bool cut, const QString& host,
                               const QString& port);

// Puts that content on the system clipboard (not the selection); an empty list leaves the
// clipboard as it was.
void setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut, const QString& host,
                       const QString& port);

#endif  // DESKTOP_SHELL_CHROME_SERVER_CLIPBOARD_H_

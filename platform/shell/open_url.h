// Opening a web page or a local file in the user's own program for it, and showing a file in
// the desktop's file manager.
#ifndef PLATFORM_SHELL_OPEN_URL_H_
#define PLATFORM_SHELL_OPEN_URL_H_

#include <QString>
#include <QUrl>

namespace platform::shell {

// Hands `url` (a web page or a local-file URL) whole, as one argument, to the desktop's opener
// (xdg-open); no shell parses it. False when no opener took it. Window thread.
bool openUrl(const QUrl& url);

// Shows the local file `path` selected in the file manager: the freedesktop FileManager1
// "ShowItems" call with its file URL, else its parent folder opened as `openUrl` does. The path
// goes unchanged and whole; false when neither was taken. Window thread.
bool revealInFileManager(const QString& path);

// For a Windows back-end: the Explorer names of a "/"-separated path. The characters that
// Windows forbids in names become look-alikes (":" "：", "*" "×", "?" "？", "\"" "、", "<" "《",
// ">" "》", "|" "｜", in that order), the drive's "：/" turns back into ":/", "/" becomes "\".
QString explorerLookAlikePath(const QString& path);
// The Explorer parameters that select `path`: " /select," and the look-alike path in quotes.
QString explorerSelectParameters(const QString& path);

}  // namespace platform::shell

#endif  // PLATFORM_SHELL_OPEN_URL_H_

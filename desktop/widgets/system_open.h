// Opening a web page or a local file in the system's own program for it, or showing a file in
// the file manager, and telling the person when the system could not: a 提示 box over `parent`
// that names the address or the file, whose text can be selected and copied. Every place of the
// program that opens a link or a file goes through here. Window thread only.
#ifndef DESKTOP_WIDGETS_SYSTEM_OPEN_H_
#define DESKTOP_WIDGETS_SYSTEM_OPEN_H_

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// What hands an address to the system; true when something took it. Tests give their own.
using UrlOpener = std::function<bool(const QUrl& url)>;
using PathRevealer = std::function<bool(const QString& path)>;

// Opens `url` through `opener` (the platform's when empty). False, after the box, when nothing
// took it.
bool openOrTell(QWidget* parent, const QUrl& url, const UrlOpener& opener = {});

// Shows the local file `path` in the file manager through `revealer` (the platform's when
// empty). False, after the box, when nothing took it.
bool revealOrTell(QWidget* parent, const QString& path, const PathRevealer& revealer = {});

// The box's text for an address that could not be opened: a web page's whole address, a local
// file's path.
QString cannotOpenText(const QUrl& url);

#endif  // DESKTOP_WIDGETS_SYSTEM_OPEN_H_

// The few outside calls of the browser's file actions that tests replace: the toast, the
// system file dialog, the USB test, running a context menu, opening a local file in its program
// and showing one in the file manager. The browser's host hands them over;
// an empty function stands for the real one. Window thread only.
#ifndef DESKTOP_BROWSER_VIEW_SEAMS_H_
#define DESKTOP_BROWSER_VIEW_SEAMS_H_

#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QPoint;
class QWidget;

struct ViewSeams {
  std::function<void(const QString& text, QWidget* mainWindow)> toast;
  std::function<QStringList(QWidget* parent, bool folders)> chooseLocalPaths;
  std::function<bool(const QString& path)> onUsbDrive;
  std::function<void(QMenu* menu, const QPoint& pos)> runMenu;
  // True when something took the file.
  std::function<bool(const QString& localPath)> openLocalFile;
  std::function<bool(const QString& path)> revealPath;
};

// Shows `text` as a toast over `mainWindow`'s browser area.
void showViewToast(const ViewSeams& seams, const QString& text, QWidget* mainWindow);

// What the owner picks to share: a modal open dialog on `parent` for one folder (`folders`) or
// existing files; empty when it was cancelled.
QStringList chooseLocalPaths(const ViewSeams& seams, QWidget* parent, bool folders);

// Whether `path` lies on a USB drive (the foundation's test by default).
bool onUsbDrive(const ViewSeams& seams, const QString& path);

// Runs `menu` modally at the screen position `pos` (`exec` by default).
void runMenu(const ViewSeams& seams, QMenu* menu, const QPoint& pos);

// Opens the local file `localPath` in the desktop's program for it (the platform's opener by
// default); when nothing took it, a box over `parent` names it.
void openLocalFile(const ViewSeams& seams, QWidget* parent, const QString& localPath);

// Shows `path` selected in the file manager (the platform's by default); when nothing took it,
// a box over `parent` names it.
void revealPath(const ViewSeams& seams, QWidget* parent, const QString& path);

#endif  // DESKTOP_BROWSER_VIEW_SEAMS_H_

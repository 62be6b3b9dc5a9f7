/*
 * Sends each outside call of the file actions to the host's replacement when that function is set,
 * and otherwise to the real widget or platform call. The choice is made anew at each call and
 * nothing is stored. Opening and revealing pass through openOrTell and revealOrTell either way, so
 * a replacement that returns false leads to the same box as a real failure.
 */
#include "desktop/browser/view_seams.h"

#include <QMenu>
#include <QUrl>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/system_open.h"

void showViewToast(const ViewSeams& seams, const QString& text, QWidget* mainWindow) {
  if (seams.toast)
    seams.toast(text, mainWindow);
  else
    MyToastWidget::showToast(text, mainWindow);
}

QStringList chooseLocalPaths(const ViewSeams& seams, QWidget* parent, bool folders) {
  return seams.chooseLocalPaths
             ? seams.chooseLocalPaths(parent, folders)
             : chooseLocal(parent, folders ? LocalChoice::kFolder : LocalChoice::kFiles);
}

bool onUsbDrive(const ViewSeams& seams, const QString& path) {
  return seams.onUsbDrive ? seams.onUsbDrive(path) : isUsbDrive(path);
}

void runMenu(const ViewSeams& seams, QMenu* menu, const QPoint& pos) {
  if (seams.runMenu)
    seams.runMenu(menu, pos);
  else
    menu->exec(pos);
}

void openLocalFile(const ViewSeams& seams, QWidget* parent, const QString& localPath) {
  UrlOpener opener;
  // The lambda refers to `seams` without copying it, so it may be used only while the caller's
  // object lives.
  if (seams.openLocalFile)
    opener = [&seams](const QUrl& url) { return seams.openLocalFile(url.toLocalFile()); };
  openOrTell(parent, QUrl::fromLocalFile(localPath), opener);
}

void revealPath(const ViewSeams& seams, QWidget* parent, const QString& path) {
  revealOrTell(parent, path, seams.revealPath);
}

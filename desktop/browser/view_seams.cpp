#include "desktop/browser/view_seams.h"

#include <QMenu>
#include <QUrl>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/local_chooser.h"
#include "desktop/widgets/my_toast_widget.h"
#include "platform/shell/open_url.h"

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

void openLocalFile(const ViewSeams& seams, const QString& localPath) {
  if (seams.openLocalFile)
    seams.openLocalFile(localPath);
  else
    platform::shell::openUrl(QUrl::fromLocalFile(localPath));
}

void revealPath(const ViewSeams& seams, const QString& path) {
  if (seams.revealPath)
    seams.revealPath(path);
  else
    platform::shell::revealInFileManager(path);
}

/*
 * Small helpers shared by the file views: status text, blank-menu wiring and key handling. They
 * keep no state and work on the pointers they are given. A null status bar or null ViewActions
 * turns the matching step into a no-op.
 */
#include "desktop/browser/view_common.h"

#include <QKeyEvent>
#include <QScrollBar>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/widgets/status_bar.h"

void showSelectionCount(BrowserHost* host, FileModel* model) {
  StatusBar* bar = host->statusBar();
  if (!bar) return;
  const int n = model->selectedCount();
  if (n == 1 && model->selectedFiles().first().isdir)
    bar->showStatus(QObject::tr("选中1个文件夹"), 5000);
  else
    bar->showStatus(QObject::tr("选中%1个文件").arg(n), 5000);
}

// The menu is the context object of each connection, so they end when it is deleted. The lambdas
// hold the bare `actions` pointer, which must outlive the menu.
void connectBlankMenuActions(FileMenu* menu, ViewActions* actions) {
  if (!actions) return;
  QObject::connect(menu, &FileMenu::showicon, menu, [actions] { actions->onShowIcon(); });
  QObject::connect(menu, &FileMenu::showlist, menu, [actions] { actions->onShowList(); });
  QObject::connect(menu, &FileMenu::sortbyname, menu, [actions] { actions->onSortByName(); });
  QObject::connect(menu, &FileMenu::sortbytime, menu, [actions] { actions->onSortByTime(); });
  QObject::connect(menu, &FileMenu::sortbysize, menu, [actions] { actions->onSortBySize(); });
  QObject::connect(menu, &FileMenu::sortup, menu, [actions] { actions->onSortUp(); });
  QObject::connect(menu, &FileMenu::sortdown, menu, [actions] { actions->onSortDown(); });
  QObject::connect(menu, &FileMenu::sortByDurationSignal, menu,
                   [actions] { actions->OnSortByDurationSlot(); });
}

bool ctrlOnly(const QKeyEvent* event) {
  return (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

void putSelectionOnClipboard(ViewActions* actions, FileModel* model, bool cut) {
  if (actions) actions->setClipboardFiles(model->selectedFiles(), cut);
}

bool handleCommonKey(QKeyEvent* event, ViewActions* actions, FileModel* model) {
  const int key = event->key();
  if (key == Qt::Key_F6) {
    if (actions) actions->restorePathButton();
    return true;
  }
  // C and X count as handled whatever the modifiers, but only the plain Ctrl combination reaches
  // the clipboard: Ctrl+Shift+C returns true and copies nothing.
  if (key != Qt::Key_C && key != Qt::Key_X) return false;
  if (ctrlOnly(event)) putSelectionOnClipboard(actions, model, key == Qt::Key_X);
  return true;
}

bool isUnshareRelease(const QKeyEvent* event, BrowserHost* host) {
  return event->key() == Qt::Key_Delete && !event->isAutoRepeat() &&
         host->currentPath() == QLatin1String("share/");
}

bool pastPagingPoint(const QScrollBar* bar, int value) {
  // With a maximum of 101 the product 80.8 is cut to 80, so 81 is the first value past the point.
  // With a maximum of 0, value 0 is not past it.
  return value > int(float(bar->maximum()) * 0.8f);
}

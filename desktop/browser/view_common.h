// What the icon view and the details view share: the selection-count status text and the
// wiring of their two right-click menus. Window thread only.
#ifndef DESKTOP_BROWSER_VIEW_COMMON_H_
#define DESKTOP_BROWSER_VIEW_COMMON_H_

#include <QPoint>

#include "desktop/browser/file_menu.h"
#include "desktop/browser/view_actions.h"
#include "desktop/browser/view_seams.h"

class BrowserHost;
class FileModel;
class QKeyEvent;
class QScrollBar;

// "选中1个文件夹" for one selected folder, else "选中n个文件", for 5000 ms; nothing without a
// status bar.
void showSelectionCount(BrowserHost* host, FileModel* model);

// The selection to the window's clipboard call; `cut` offers it for moving. Nothing without
// `actions`.
void putSelectionOnClipboard(ViewActions* actions, FileModel* model, bool cut);
// F6, Ctrl+C and Ctrl+X, the keys both views treat alike; false for any other key.
bool handleCommonKey(QKeyEvent* event, ViewActions* actions, FileModel* model);
// Ctrl and no other modifier (keypad keys aside).
bool ctrlOnly(const QKeyEvent* event);
// A release of Delete at "share/" that is not auto-repeated: holding the key asks once.
bool isUnshareRelease(const QKeyEvent* event, BrowserHost* host);
// The scroll value lies past 80 % of the range (single precision, truncated).
bool pastPagingPoint(const QScrollBar* bar, int value);

// Connects the blank-area menu's view and sort entries to the main window (direct calls).
void connectBlankMenuActions(FileMenu* menu, ViewActions* actions);

// Item menu: the view's hosted operations run after the menu has returned (queued).
template <class View>
void runItemMenu(const ViewSeams& seams, FileMenu* menu, View* view, const QPoint& globalPos) {
  if (!menu) return;
  QObject::connect(menu, &FileMenu::open, view, &View::open, Qt::QueuedConnection);
  QObject::connect(menu, &FileMenu::delfile, view, &View::delfile, Qt::QueuedConnection);
  QObject::connect(menu, &FileMenu::attribute, view, &View::attribute, Qt::QueuedConnection);
  QObject::connect(menu, &FileMenu::openspace, view, &View::openspace, Qt::QueuedConnection);
  runMenu(seams, menu, globalPos);
  menu->deleteLater();
}

// Blank-area menu: refresh and the share additions reach the view at once.
template <class View>
void runBlankMenu(const ViewSeams& seams, FileMenu* menu, View* view, ViewActions* actions,
                  const QPoint& globalPos) {
  if (!menu) return;
  QObject::connect(menu, &FileMenu::refresh, view, &View::onRefresh);
  QObject::connect(menu, &FileMenu::addsharefile, view, &View::onAddShareFile);
  QObject::connect(menu, &FileMenu::addsharedir, view, &View::onAddShareDir);
  connectBlankMenuActions(menu, actions);
  runMenu(seams, menu, globalPos);
  menu->deleteLater();
}

#endif  // DESKTOP_BROWSER_VIEW_COMMON_H_

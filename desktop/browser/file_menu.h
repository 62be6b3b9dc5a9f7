// The file browser's right-click menu: one class with every action a browser menu can show, and
// three builders that pick the actions for the current place and selection. A menu lives for one
// right-click: the caller connects its signals, runs it through `runMenu` (view_seams.h) and
// deletes it later. Window thread only.
#ifndef DESKTOP_BROWSER_FILE_MENU_H_
#define DESKTOP_BROWSER_FILE_MENU_H_

#include <QMenu>

#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/records.h"

class BrowserHost;
class SettingsStore;
class QActionGroup;

class FileMenu : public QMenu {
  Q_OBJECT

 public:
  // Every action, group and sub-menu; the sheet by `config`'s scale (null: the normal one).
  FileMenu(SettingsStore* config, QWidget* parent = nullptr);
  ~FileMenu() override;

  // forItem: open and attributes; else refresh.
  static FileMenu* simpleMenu(bool forItem, BrowserHost* host, SettingsStore* config,
                              QWidget* parent);
  // Null for several files outside the share area.
  static FileMenu* itemMenu(const VarnekPC::FileInfoList& files, WorkStation work,
                            BrowserHost* host, SettingsStore* config, QWidget* parent);
  static FileMenu* blankMenu(WorkStation work, BrowserHost* host, SettingsStore* config,
                             QWidget* parent);

  QAction* openAction() const { return m_open; }
  QAction* addShareFileAction() const { return m_addShareFile; }
  QAction* addShareDirAction() const { return m_addShareDir; }
  QAction* unshareAction() const { return m_unshare; }
  QAction* refreshAction() const { return m_refresh; }
  QAction* openSpaceAction() const { return m_openSpace; }
  QAction* attributeAction() const { return m_attribute; }
  QMenu* viewMenu() const { return m_viewMenu; }
  QAction* gridAction() const { return m_grid; }
  QAction* listAction() const { return m_list; }
  QMenu* sortMenu() const { return m_sortMenu; }
  QAction* byNameAction() const { return m_byName; }
  QAction* bySizeAction() const { return m_bySize; }
  QAction* byTimeAction() const { return m_byTime; }
  QAction* byDurationAction() const { return m_byDuration; }
  QAction* upAction() const { return m_up; }
  QAction* downAction() const { return m_down; }

 signals:
  void open();
  void addsharefile();
  void addsharedir();
  void delfile();
  void refresh();
  void attribute();
  void openspace();
  void showicon();
  void showlist();
  void sortbyname();
  void sortbysize();
  void sortbytime();
  void sortup();
  void sortdown();
  void sortByDurationSignal();

 private:
  QAction* addItem(QMenu* menu, const QString& text, void (FileMenu::*signal)());
  QAction* addChoice(QMenu* menu, QActionGroup* group, const QString& text, bool checked,
                     void (FileMenu::*signal)());
  void checkSort(int sorttypeone, int sorttypetwo);

  QAction* m_open = nullptr;
  QAction* m_addShareFile = nullptr;
  QAction* m_addShareDir = nullptr;
  QAction* m_unshare = nullptr;
  QAction* m_refresh = nullptr;
  QAction* m_openSpace = nullptr;
  QAction* m_attribute = nullptr;
  QMenu* m_viewMenu = nullptr;
  QAction* m_grid = nullptr;
  QAction* m_list = nullptr;
  QMenu* m_sortMenu = nullptr;
  QAction* m_byName = nullptr;
  QAction* m_bySize = nullptr;
  QAction* m_byTime = nullptr;
  QAction* m_byDuration = nullptr;
  QAction* m_up = nullptr;
  QAction* m_down = nullptr;
};

#endif  // DESKTOP_BROWSER_FILE_MENU_H_

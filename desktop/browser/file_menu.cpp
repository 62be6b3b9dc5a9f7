/*
 * Builds right-click menus by making the whole set of actions first and then attaching just those
 * that fit the place. Each action forwards its trigger to a signal of the menu, so a caller
 * connects to the menu and not to its actions. The host tells the place: its path separates the
 * top of the share area from the folders inside, and the depth of its area decides whether sorting
 * is offered. The settings give the checks and the sheet. Each builder records one usage event
 * before anything else, even when it then returns null.
 */
#include "desktop/browser/file_menu.h"

#include <QActionGroup>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/view_styles.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"

namespace {

void trackMenuEvent() {
  trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("toolbar"), 0, 1,
                  {{QStringLiteral("7"), QStringLiteral("右键菜单")}});
}

}  // namespace

// Entries made with a null menu belong to this object but show nowhere until a builder attaches
// them, so a builder that leaves one out has nothing to clean up.
FileMenu::FileMenu(SettingsStore* config, QWidget* parent) : QMenu(parent) {
  m_open = addItem(nullptr, tr("打开"), &FileMenu::open);
  m_addShareFile = addItem(nullptr, tr("添加共享文件"), &FileMenu::addsharefile);
  m_addShareDir = addItem(nullptr, tr("添加共享文件夹"), &FileMenu::addsharedir);
  m_unshare = addItem(nullptr, tr("取消共享"), &FileMenu::delfile);
  m_refresh = addItem(nullptr, tr("刷新"), &FileMenu::refresh);
  m_openSpace = addItem(nullptr, tr("打开文件位置"), &FileMenu::openspace);
  m_attribute = addItem(nullptr, tr("属性"), &FileMenu::attribute);

  m_viewMenu = new QMenu(tr("查看"), this);
  auto* views = new QActionGroup(this);
  m_grid = addChoice(m_viewMenu, views, tr("网格"), true, &FileMenu::showicon);
  m_list = addChoice(m_viewMenu, views, tr("列表"), false, &FileMenu::showlist);

  m_sortMenu = new QMenu(tr("排序方式"), this);
  auto* keys = new QActionGroup(this);
  m_byName = addChoice(m_sortMenu, keys, tr("文件名"), true, &FileMenu::sortbyname);
  m_bySize = addChoice(m_sortMenu, keys, tr("大小"), false, &FileMenu::sortbysize);
  m_byTime = addChoice(m_sortMenu, keys, tr("上传时间"), false, &FileMenu::sortbytime);
  m_byDuration = addChoice(m_sortMenu, keys, tr("时长"), false, &FileMenu::sortByDurationSignal);
  m_byDuration->setVisible(false);
  m_sortMenu->addSeparator();
  auto* orders = new QActionGroup(this);
  m_up = addChoice(m_sortMenu, orders, tr("升序"), true, &FileMenu::sortup);
  m_down = addChoice(m_sortMenu, orders, tr("降序"), false, &FileMenu::sortdown);

  // Strictly above 1.5, so a scale of exactly 1.5 keeps the normal sheet, as does a null `config`.
  const bool large = config && config->dpiscale > 1.5;
  const QString sheet = browserStyleSheet(large ? "FileMenu2x" : "FileMenu");
  setStyleSheet(sheet);
  m_viewMenu->setStyleSheet(sheet);
  m_sortMenu->setStyleSheet(sheet);
  setCursor(Qt::ArrowCursor);
}

FileMenu::~FileMenu() = default;

// `menu` picks only where the action shows; its owner is this object either way, and its trigger
// is wired straight to the signal.
QAction* FileMenu::addItem(QMenu* menu, const QString& text, void (FileMenu::*signal)()) {
  auto* action = new QAction(text, this);
  connect(action, &QAction::triggered, this, signal);
  if (menu) menu->addAction(action);
  return action;
}

QAction* FileMenu::addChoice(QMenu* menu, QActionGroup* group, const QString& text, bool checked,
                             void (FileMenu::*signal)()) {
  QAction* action = addItem(menu, text, signal);
  action->setCheckable(true);
  action->setChecked(checked);
  group->addAction(action);
  return action;
}

// A saved key is an index into `keys`, whose order is not the menu's: 1 is time and 2 is size. A
// value outside it, such as 9, leaves the constructor's check on the name. setChecked clears the
// group's other checks without emitting triggered, so applying the settings asks for no new sort.
void FileMenu::checkSort(int sorttypeone, int sorttypetwo) {
  const QList<QAction*> keys = {m_byName, m_byTime, m_bySize, m_byDuration};
  if (sorttypeone >= code(SortKey::kName) && sorttypeone < keys.size())
    keys.at(sorttypeone)->setChecked(true);
  if (sorttypetwo == code(SortOrder::kAscending)) m_up->setChecked(true);
  if (sorttypetwo == code(SortOrder::kDescending)) m_down->setChecked(true);
}

FileMenu* FileMenu::simpleMenu(bool forItem, BrowserHost*, SettingsStore* config, QWidget* parent) {
  trackMenuEvent();
  auto* menu = new FileMenu(config, parent);
  if (forItem) {
    menu->addAction(menu->m_open);
    menu->addAction(menu->m_attribute);
  } else {
    menu->addAction(menu->m_refresh);
  }
  return menu;
}

FileMenu* FileMenu::itemMenu(const VarnekPC::FileInfoList& files, WorkStation station,
                             BrowserHost* host, SettingsStore* config, QWidget* parent) {
  trackMenuEvent();
  const int n = files.size();
  if (n > 1 && station != WorkStation::kShare) return nullptr;
  auto* menu = new FileMenu(config, parent);
  const bool atShareTop = host->currentPath() == QLatin1String("share/");
  menu->m_unshare->setEnabled(atShareTop);
  if (n == 1) menu->addAction(menu->m_open);
  if (station == WorkStation::kShare) menu->addAction(menu->m_unshare);
  if (n == 1 && station == WorkStation::kShare) menu->addAction(menu->m_openSpace);
  // Both tests count: a category can list a file whose path starts with "safebox" while the
  // station is not the safebox.
  if (n == 1 && !files.first().path.startsWith(QLatin1String("safebox")) &&
      station != WorkStation::kSafebox)
    menu->addAction(menu->m_attribute);
  if (host->fileType() == FileType::kVideo) menu->m_byDuration->setVisible(true);
  return menu;
}

FileMenu* FileMenu::blankMenu(WorkStation station, BrowserHost* host, SettingsStore* config,
                              QWidget* parent) {
  trackMenuEvent();
  auto* menu = new FileMenu(config, parent);
  // Empty parts are dropped, so "backup/pc1" and "backup/pc1/" both give 2.
  const int parts = host->currentArea().split('/', Qt::SkipEmptyParts).size();
  if (station == WorkStation::kShare) {
    const bool atShareTop = host->currentPath() == QLatin1String("share/");
    menu->m_addShareFile->setEnabled(atShareTop);
    menu->m_addShareDir->setEnabled(atShareTop);
    menu->addAction(menu->m_addShareFile);
    menu->addAction(menu->m_addShareDir);
    menu->m_byTime->setText(tr("时间"));
  }
  menu->addAction(menu->m_refresh);
  // A PC backup sorts from three parts ("backup/pc1/D/") and a safebox from two ("safebox/u1/");
  // the levels above them get no sort sub-menu.
  bool sortable = true;
  if (station == WorkStation::kBackup) sortable = parts > 2;
  if (station == WorkStation::kSafebox) sortable = parts > 1;
  if (host->fileType() == FileType::kVideo) menu->m_byDuration->setVisible(true);
  const ShowMode mode = showModeOf(config ? config->showmode : 0);
  if (mode == ShowMode::kGrid) menu->m_grid->setChecked(true);
  if (mode == ShowMode::kList) menu->m_list->setChecked(true);
  menu->addMenu(menu->m_viewMenu);
  // Mobile backups need three parts whatever the station: "backup/" gives 1 and goes without
  // sorting, "backup/u1/图片/" gives 3 and has it.
  if ((host->fileType() != FileType::kMobileBackups || parts >= 3) && sortable) {
    if (config) menu->checkSort(config->sorttypeone, config->sorttypetwo);
    menu->addMenu(menu->m_sortMenu);
  }
  return menu;
}

#include "desktop/shell/browser_navigation.h"

#include <QHash>
#include <QStackedWidget>
#include <QTimer>

#include "desktop/browser/path_group.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/shell/chrome/server_clipboard.h"
#include "desktop/shell/main_widget.h"

namespace {
constexpr int kGridPage = 0;
constexpr int kListPage = 1;
constexpr int kTimelinePage = 2;
}  // namespace

BrowserNavigation::BrowserNavigation(MainWidget& window, SettingsStore* config)
    : m_window(window), m_config(config) {
  connect(this, &BrowserNavigation::pathChanged, &window, &MainWidget::pathChanged);
  connect(this, &BrowserNavigation::fileTypeChanged, &window, &MainWidget::fileTypeChanged);
  connect(this, &BrowserNavigation::mousebuttonpress, &window, &MainWidget::mousebuttonpress);
}

bool BrowserNavigation::visibleListLoading() const {
  return showModeOf(m_config->showmode) == ShowMode::kGrid ? m_window.m_fileView->isLoading()
                                                           : m_window.m_treeView->isLoading();
}

void BrowserNavigation::showListPage() {
  const bool list = showModeOf(m_config->showmode) == ShowMode::kList;
  m_window.m_stack->setCurrentIndex(list ? kListPage : kGridPage);
}

void BrowserNavigation::changeFileType(const QString& type) {
  MainWidget& w = m_window;
  QStackedWidget* stack = w.m_stack;
  const bool timeline = stack->currentIndex() == kTimelinePage;
  if (type == "pic" || type == "video") {
    if (m_config->istimeaxis)
      stack->setCurrentIndex(kTimelinePage);
    else
      showListPage();
  } else if (type == "audio") {
    if (m_config->audiogroup != 0)
      stack->setCurrentIndex(kTimelinePage);
    else
      showListPage();
  } else if (timeline) {
    showListPage();
  }
  const bool media = type == "pic" || type == "video" || type == "audio";
  if (media && stack->currentIndex() == kTimelinePage) w.m_timeAxis->setGroupMode(type != "audio");
  if (visibleListLoading()) return;

  struct Area {
    const char* type;
    const char* path;
    WorkStation work;
    FileType fileType;
  };
  static const Area areas[] = {
      {"mobile", "backup/", WorkStation::kCategory, FileType::kMobileBackups},
      {"safebox", "safebox/", WorkStation::kSafebox, FileType::kSafebox},
      {"pc", "share/", WorkStation::kShare, FileType::kServerShare},
      {"pcclient", "backup/", WorkStation::kBackup, FileType::kPcBackups}};
  for (const Area& area : areas) {
    if (type != area.type) continue;
    w.m_fileType = area.fileType;
    changePath(area.path, area.path, area.work, PathChangedReason::kArea);
    return;
  }
  w.m_previousWorkStation = w.m_workStation;
  w.m_previousPath = w.m_workPath;
  w.m_previousShowPath = w.m_showPath;
  w.m_workPath = w.m_showPath = QStringLiteral("backup/");
  w.m_workStation = WorkStation::kCategory;
  static const QHash<QString, FileType> categories{{"doc", FileType::kDocuments},
                                                   {"pic", FileType::kPictures},
                                                   {"audio", FileType::kAudio},
                                                   {"video", FileType::kVideo}};
  w.m_fileType = categories.value(type, w.m_fileType);
  w.m_pathWidget->refreshPath();
  emit fileTypeChanged(type);
}

void BrowserNavigation::changePath(const QString& workpath, const QString& showworkpath,
                                   WorkStation workstation, PathChangedReason reason) {
  MainWidget& w = m_window;
  w.m_previousPath = w.m_workPath;
  w.m_previousShowPath = w.m_showPath;
  w.m_previousWorkStation = w.m_workStation;
  w.m_workPath = workpath;
  w.m_workStation = workstation;
  w.m_showPath = showworkpath;
  if (NavigationHistory::isRecorded(w.m_previousPath, w.m_previousWorkStation, workpath, reason))
    w.m_history.pushUndo(w.m_previousPath, w.m_previousShowPath, w.m_previousWorkStation, workpath,
                         showworkpath, reason, w.m_workStation);
  if (reason != PathChangedReason::kArea)
    w.m_leftWidget->selectEntryForPath(showworkpath, workstation);
  if (w.m_workStation == WorkStation::kBackup) {
    w.m_fileType = FileType::kPcBackups;
    if (w.m_stack->currentIndex() == kTimelinePage) showListPage();
  }
  w.m_pathWidget->refreshPath();
  emit pathChanged(w.m_workPath, w.m_showPath, w.m_workStation, reason);
}

// A search lists into the visible view only: the place, the history and the bars keep theirs.
void BrowserNavigation::search(const QString& path, const QString& showpath, WorkStation work,
                               PathChangedReason reason) {
  MainWidget& w = m_window;
  if (w.m_fileType == FileType::kDocuments || w.m_stack->currentIndex() == kTimelinePage)
    w.m_pathWidget->leaveTimelineMode();
  if (showModeOf(m_config->showmode) == ShowMode::kGrid) {
    w.m_fileView->handlePathChanged(path, showpath, work, reason);
    w.m_stack->setCurrentIndex(kGridPage);
  } else {
    w.m_treeView->handlePathChanged(path, showpath, work, reason);
    w.m_stack->setCurrentIndex(kListPage);
  }
}

void BrowserNavigation::changeView(char type) {
  MainWidget& w = m_window;
  emit mousebuttonpress();
  if (type == 1) {
    if (showModeOf(m_config->showmode) == ShowMode::kList) {
      w.m_stack->setCurrentIndex(kListPage);
      w.m_treeView->onRefresh();
    } else {
      w.m_stack->setCurrentIndex(kGridPage);
      w.m_fileView->onRefresh();
    }
    return;
  }
  w.m_stack->setCurrentIndex(kTimelinePage);
  w.m_timeAxis->setGroupMode(type == 2);
  w.m_timeAxis->reloadFiles();
}

void BrowserNavigation::onShowIcon() {
  m_config->showmode = code(ShowMode::kGrid);
  m_window.m_stack->setCurrentIndex(kGridPage);
  m_window.m_fileView->onLoadThumb();
  m_window.m_pathWidget->onModeChanged(code(ShowMode::kGrid));
}

void BrowserNavigation::onShowList() {
  m_config->showmode = code(ShowMode::kList);
  m_window.m_stack->setCurrentIndex(kListPage);
  QTimer::singleShot(20, m_window.m_treeView, &TreeView::sizeChanged2);
  m_window.m_pathWidget->onModeChanged(code(ShowMode::kList));
}

void BrowserNavigation::toggleViewMode() {
  if (showModeOf(m_config->showmode) == ShowMode::kGrid)
    onShowList();
  else
    onShowIcon();
}

void BrowserNavigation::sortChosen(qint32* field, qint32 value, bool save) {
  trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("sort"), 0, 1,
                  {{QStringLiteral("9"), QStringLiteral("文件排序")}});
  *field = value;
  if (save) m_config->save();
  refresh();
}

void BrowserNavigation::onSortByName() { sortChosen(&m_config->sorttypeone, 0, true); }
void BrowserNavigation::onSortByTime() { sortChosen(&m_config->sorttypeone, 1, true); }
void BrowserNavigation::onSortBySize() { sortChosen(&m_config->sorttypeone, 2, true); }
// Duration sorting lasts only within video, so it is not kept.
void BrowserNavigation::OnSortByDurationSlot() { sortChosen(&m_config->sorttypeone, 3, false); }
void BrowserNavigation::onSortUp() { sortChosen(&m_config->sorttypetwo, 0, true); }
void BrowserNavigation::onSortDown() { sortChosen(&m_config->sorttypetwo, 1, true); }

void BrowserNavigation::refresh() {
  MainWidget& w = m_window;
  w.m_treeView->updateSortIndicator();
  emit mousebuttonpress();
  switch (w.m_stack->currentIndex()) {
    case kGridPage:
      w.m_fileView->onRefresh();
      break;
    case kListPage:
      w.m_treeView->onRefresh();
      break;
    case kTimelinePage:
      w.m_timeAxis->reloadFiles();
      break;
    default:
      break;
  }
}

void BrowserNavigation::showEmptyState(int type) {
  m_window.m_nullType = emptyPageOf(type);
  if (m_window.m_nullType == EmptyPage::kNone)
    m_window.m_fileNullWidget->hideEmptyState();
  else
    m_window.m_fileNullWidget->setNullType(type);
}

void BrowserNavigation::pageChanged(int index) {
  if (index == m_lastPage) return;
  if (m_lastPage == kTimelinePage) m_window.m_timeAxis->clearGroups();
  if (m_lastPage == kGridPage) m_window.m_fileView->stopIconLoading();
  m_lastPage = index;
}

void BrowserNavigation::addShareFile() {
  if (showModeOf(m_config->showmode) == ShowMode::kList)
    m_window.m_treeView->onAddShareFile();
  else
    m_window.m_fileView->onAddShareFile();
}

void BrowserNavigation::addShareDir() {
  if (showModeOf(m_config->showmode) == ShowMode::kList)
    m_window.m_treeView->onAddShareDir();
  else
    m_window.m_fileView->onAddShareDir();
}

void BrowserNavigation::undo() {
  MainWidget& w = m_window;
  const auto step = w.m_history.undo(w.m_workPath, w.m_showPath, w.m_workStation);
  if (!step) return;
  w.m_fileType = step->fileType;
  changePath(step->path, step->showpath, step->work, PathChangedReason::kHistory);
}

void BrowserNavigation::redo() {
  const auto step = m_window.m_history.redo();
  if (!step) return;
  m_window.m_fileType = step->fileType;
  changePath(step->path, step->showpath, step->work, PathChangedReason::kHistory);
}

// F6 in a view: the path bar leaves its editor page for the crumbs.
void BrowserNavigation::restorePathButton() {
  m_window.m_pathWidget->pathGroup()->restorePathButton();
}

void BrowserNavigation::setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) {
  ::setClipboardFiles(files, cut, m_config->m_httpConf.host, m_config->m_httpConf.port);
}

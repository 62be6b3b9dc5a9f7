// The browser's place: area and category switches, folder opening, search, view mode, sort,
// refresh and the back and forward history, relayed to the views and the two bars.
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

QString MainWidget::currentDeviceUuid() const {
  return m_pathWidget ? m_pathWidget->currentDeviceUuid() : QString();
}

QString MainWidget::selectedClientKind() const {
  return m_pathWidget ? m_pathWidget->selectedClientUuids() : QString();
}

bool MainWidget::visibleListLoading() const {
  return m_config->showmode == 0 ? m_fileView->isLoading() : m_treeView->isLoading();
}

void MainWidget::showListPage() {
  m_stack->setCurrentIndex(m_config->showmode == 1 ? kListPage : kGridPage);
}

void MainWidget::handleFileTypeChanged(QString type) {
  const bool timeline = m_stack->currentIndex() == kTimelinePage;
  if (type == "pic" || type == "video") {
    if (m_config->istimeaxis)
      m_stack->setCurrentIndex(kTimelinePage);
    else
      showListPage();
  } else if (type == "audio") {
    if (m_config->audiogroup != 0)
      m_stack->setCurrentIndex(kTimelinePage);
    else
      showListPage();
  } else if (timeline) {
    showListPage();
  }
  const bool media = type == "pic" || type == "video" || type == "audio";
  if (media && m_stack->currentIndex() == kTimelinePage) m_timeAxis->setGroupMode(type != "audio");
  if (visibleListLoading()) return;

  struct Area {
    const char* type;
    const char* path;
    int work;
    int fileType;
  };
  static const Area areas[] = {{"mobile", "backup/", 0, 0},
                               {"safebox", "safebox/", 2, 6},
                               {"pc", "share/", 1, 5},
                               {"pcclient", "backup/", 3, 7}};
  for (const Area& area : areas) {
    if (type != area.type) continue;
    m_fileType = area.fileType;
    handlePathChanged(area.path, area.path, area.work, 5);
    return;
  }
  m_previousWorkStation = m_workStation;
  m_previousPath = m_workPath;
  m_previousShowPath = m_showPath;
  m_workPath = m_showPath = QStringLiteral("backup/");
  m_workStation = 0;
  static const QStringList categories{"doc", "pic", "audio", "video"};
  const int index = categories.indexOf(type);
  if (index >= 0) m_fileType = index + 1;
  m_pathWidget->refreshPath();
  emit fileTypeChanged(type);
}

void MainWidget::handlePathChanged(QString workpath, QString showworkpath, int workstation,
                                   int reason) {
  m_previousPath = m_workPath;
  m_previousShowPath = m_showPath;
  m_previousWorkStation = m_workStation;
  m_workPath = workpath;
  m_workStation = workstation;
  m_showPath = showworkpath;
  if (NavigationHistory::isRecorded(m_previousPath, m_previousWorkStation, workpath, reason))
    m_history.pushUndo(m_previousPath, m_previousShowPath, m_previousWorkStation, workpath,
                       showworkpath, reason, m_workStation);
  if (reason != 5) m_leftWidget->selectEntryForPath(showworkpath, workstation);
  if (workstation == 3) {
    m_fileType = 7;
    if (m_stack->currentIndex() == kTimelinePage) showListPage();
  }
  m_pathWidget->refreshPath();
  emit pathChanged(m_workPath, m_showPath, static_cast<WorkStation>(m_workStation), reason);
}

// A search lists into the visible view only: the place, the history and the bars keep theirs.
void MainWidget::OnSearchChangedSlot(QString path, QString showpath, int work, int reason) {
  if (m_fileType == 1 || m_stack->currentIndex() == kTimelinePage)
    m_pathWidget->leaveTimelineMode();
  if (m_config->showmode == 0) {
    m_fileView->handlePathChanged(path, showpath, work, reason);
    m_stack->setCurrentIndex(kGridPage);
  } else {
    m_treeView->handlePathChanged(path, showpath, work, reason);
    m_stack->setCurrentIndex(kListPage);
  }
}

void MainWidget::OnViewChangedSlot(char type) {
  emit mousebuttonpress();
  if (type == 1) {
    if (m_config->showmode == 1) {
      m_stack->setCurrentIndex(kListPage);
      m_treeView->onRefresh();
    } else {
      m_stack->setCurrentIndex(kGridPage);
      m_fileView->onRefresh();
    }
    return;
  }
  m_stack->setCurrentIndex(kTimelinePage);
  m_timeAxis->setGroupMode(type == 2);
  m_timeAxis->reloadFiles();
}

void MainWidget::onShowIcon() {
  m_config->showmode = 0;
  m_stack->setCurrentIndex(kGridPage);
  m_fileView->onLoadThumb();
  m_pathWidget->onModeChanged(0);
}

void MainWidget::onShowList() {
  m_config->showmode = 1;
  m_stack->setCurrentIndex(kListPage);
  QTimer::singleShot(20, m_treeView, &TreeView::sizeChanged2);
  m_pathWidget->onModeChanged(1);
}

void MainWidget::showModeChange() {
  if (m_config->showmode == 0)
    onShowList();
  else
    onShowIcon();
}

void MainWidget::sortChosen(qint32* field, qint32 value, bool save) {
  trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("sort"), 0, 1,
                  {{QStringLiteral("9"), QStringLiteral("文件排序")}});
  *field = value;
  if (save) m_config->save();
  onRefresh();
}

void MainWidget::onSortByName() { sortChosen(&m_config->sorttypeone, 0, true); }
void MainWidget::onSortByTime() { sortChosen(&m_config->sorttypeone, 1, true); }
void MainWidget::onSortBySize() { sortChosen(&m_config->sorttypeone, 2, true); }
// Duration sorting lasts only within video, so it is not kept.
void MainWidget::OnSortByDurationSlot() { sortChosen(&m_config->sorttypeone, 3, false); }
void MainWidget::onSortUp() { sortChosen(&m_config->sorttypetwo, 0, true); }
void MainWidget::onSortDown() { sortChosen(&m_config->sorttypetwo, 1, true); }

void MainWidget::onRefresh() {
  m_treeView->updateSortIndicator();
  emit mousebuttonpress();
  switch (m_stack->currentIndex()) {
    case kGridPage:
      m_fileView->onRefresh();
      break;
    case kListPage:
      m_treeView->onRefresh();
      break;
    case kTimelinePage:
      m_timeAxis->reloadFiles();
      break;
    default:
      break;
  }
}

void MainWidget::onGetFileNull(int type) {
  m_nullType = type;
  if (type == 0)
    m_fileNullWidget->hideEmptyState();
  else
    m_fileNullWidget->setNullType(type);
}

void MainWidget::OnFileBrowerCurrentChangedSlot(int index) {
  if (index == m_lastPage) return;
  if (m_lastPage == kTimelinePage) m_timeAxis->clearGroups();
  if (m_lastPage == kGridPage) emit m_fileView->OnModelChangedSignal();
  m_lastPage = index;
}

void MainWidget::OnMenuAddShareFileSlot() {
  if (m_config->showmode == 1)
    m_treeView->onAddShareFile();
  else
    m_fileView->onAddShareFile();
}

void MainWidget::OnMenuAddShareDirSlot() {
  if (m_config->showmode == 1)
    m_treeView->onAddShareDir();
  else
    m_fileView->onAddShareDir();
}

void MainWidget::undo() {
  const auto step = m_history.undo(m_workPath, m_showPath, m_workStation);
  if (!step) return;
  m_fileType = step->fileType;
  handlePathChanged(step->path, step->showpath, step->work, 4);
}

void MainWidget::redo() {
  const auto step = m_history.redo();
  if (!step) return;
  m_fileType = step->fileType;
  handlePathChanged(step->path, step->showpath, step->work, 4);
}

// F6 in a view: the path bar leaves its editor page for the crumbs.
void MainWidget::restorePathButton() { m_pathWidget->pathGroup()->restorePathButton(); }

void MainWidget::setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) {
  ::setClipboardFiles(files, cut, m_config->m_httpConf.host, m_config->m_httpConf.port);
}

void MainWidget::setHeaderSortEnabled(bool enabled) { m_treeView->setHeaderSortEnabled(enabled); }

void MainWidget::toggleSettingsPanel() { m_setWidget->toggleVisible(); }

QPoint MainWidget::appDownButtonPos() const { return m_titleWidget->appDownButtonPos(); }
QRect MainWidget::pcBackupEntryRect() const { return m_leftWidget->pcBackupEntryRect(); }
QRect MainWidget::mobileBackupEntryRect() const { return m_leftWidget->mobileBackupEntryRect(); }
QRect MainWidget::safeboxEntryRect() const { return m_leftWidget->safeboxEntryRect(); }
QRect MainWidget::shareEntryRect() const { return m_leftWidget->shareEntryRect(); }

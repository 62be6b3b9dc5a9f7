/*
 * Moves the main window's file browser between places, file types and the grid, list and timeline
 * pages. A change of place goes through changePath, which remembers the old place, feeds the undo
 * history, brings the path bar up to date and emits pathChanged last; the document and media
 * categories take a shorter way in changeFileType and emit fileTypeChanged instead. The saved show
 * mode chooses between grid and list, while the stack's current index tells whether the timeline
 * is up, so many methods have to look at both.
 */
#include "desktop/shell/browser_navigation.h"

#include <QHash>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTimer>

#include "desktop/browser/file_model.h"
#include "desktop/browser/path_group.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/usage_events.h"
#include "desktop/shell/chrome/server_clipboard.h"
#include "desktop/shell/chrome/title_widget.h"
#include "desktop/shell/main_widget.h"

namespace {
// Indexes into the window's browserStack; they must match the order in which its pages were added.
constexpr int kGridPage = 0;
constexpr int kListPage = 1;
constexpr int kTimelinePage = 2;
}  // namespace

BrowserNavigation::BrowserNavigation(MainWidget& window, SettingsStore* config)
    : m_window(window), m_config(config) {
  connect(&m_history, &NavigationHistory::enableUndo, &window, &MainWidget::enableUndo);
  connect(&m_history, &NavigationHistory::enableRedo, &window, &MainWidget::enableRedo);
  connect(this, &BrowserNavigation::pathChanged, &window, &MainWidget::pathChanged);
  connect(this, &BrowserNavigation::fileTypeChanged, &window, &MainWidget::fileTypeChanged);
  connect(this, &BrowserNavigation::mousebuttonpress, &window, &MainWidget::mousebuttonpress);
}

// Asks the view the show mode selects, even when the timeline page is in front.
bool BrowserNavigation::visibleListLoading() const {
  return showModeOf(m_config->showmode) == ShowMode::kGrid ? m_window.fileView()->isLoading()
                                                           : m_window.treeView()->isLoading();
}

void BrowserNavigation::showListPage() {
  const bool list = showModeOf(m_config->showmode) == ShowMode::kList;
  m_window.browserStack()->setCurrentIndex(list ? kListPage : kGridPage);
}

// Works in two stages: first it picks the stack page for the type, then it sets the place.
// Pictures and video follow istimeaxis, audio follows its own audiogroup setting, and other types
// only leave the timeline if it is showing.
void BrowserNavigation::changeFileType(const QString& type) {
  MainWidget& w = m_window;
  QStackedWidget* stack = w.browserStack();
  const bool timeline = stack->currentIndex() == kTimelinePage;
  if (type == "pic" || type == "video") {
    if (m_config->istimeaxis)
      stack->setCurrentIndex(kTimelinePage);
    else
      showListPage();
  } else if (type == "audio") {
    if (m_config->audiogroup != code(AudioGroup::kAll))
      stack->setCurrentIndex(kTimelinePage);
    else
      showListPage();
  } else if (timeline) {
    showListPage();
  }
  const bool media = type == "pic" || type == "video" || type == "audio";
  if (media && stack->currentIndex() == kTimelinePage)
    w.timeAxisWidget()->setGroupMode(type != "audio");
  // While that view is still loading, the place, file type and previous place all stay as they
  // were; only the page choice above has taken effect.
  if (visibleListLoading()) return;

  struct Area {
    const char* type;
    const char* path;
    WorkStation work;
    FileType fileType;
  };
  // "mobile" and "pcclient" share the path "backup/" and are told apart by work station alone, so
  // a path without its work station does not identify a place.
  static const Area areas[] = {
      {"mobile", "backup/", WorkStation::kCategory, FileType::kMobileBackups},
      {"safebox", "safebox/", WorkStation::kSafebox, FileType::kSafebox},
      {"pc", "share/", WorkStation::kShare, FileType::kServerShare},
      {"pcclient", "backup/", WorkStation::kBackup, FileType::kPcBackups}};
  for (const Area& area : areas) {
    if (type != area.type) continue;
    // Set before changePath, which emits pathChanged, so that slots called directly by the signal
    // already find the new type.
    m_fileType = area.fileType;
    changePath(area.path, area.path, area.work, PathChangedReason::kArea);
    return;
  }
  // Categories record the previous place by hand because they bypass changePath; nothing is pushed
  // to the undo history here.
  m_previousWorkStation = m_workStation;
  m_previousPath = m_workPath;
  m_previousShowPath = m_showPath;
  m_workPath = m_showPath = QStringLiteral("backup/");
  m_workStation = WorkStation::kCategory;
  static const QHash<QString, FileType> categories{{"doc", FileType::kDocuments},
                                                   {"pic", FileType::kPictures},
                                                   {"audio", FileType::kAudio},
                                                   {"video", FileType::kVideo}};
  // A type outside the table keeps the current m_fileType.
  m_fileType = categories.value(type, m_fileType);
  w.pathWidget()->refreshPath();
  emit fileTypeChanged(type);
}

// The old place is copied before the members are overwritten, since both the history check and the
// undo entry need the old and the new place together.
void BrowserNavigation::changePath(const QString& workpath, const QString& showworkpath,
                                   WorkStation workstation, PathChangedReason reason) {
  MainWidget& w = m_window;
  m_previousPath = m_workPath;
  m_previousShowPath = m_showPath;
  m_previousWorkStation = m_workStation;
  m_workPath = workpath;
  m_workStation = workstation;
  m_showPath = showworkpath;
  if (NavigationHistory::isRecorded(m_previousPath, m_previousWorkStation, workpath, reason))
    m_history.pushUndo(m_previousPath, m_previousShowPath, m_previousWorkStation, workpath,
                       showworkpath, reason, m_workStation);
  // An area change leaves the left bar's selection alone; other reasons make it follow the new
  // path.
  if (reason != PathChangedReason::kArea)
    w.leftWidget()->selectEntryForPath(showworkpath, workstation);
  // The backup work station fixes the file type whatever the caller set, and it is not shown on
  // the timeline, so that page gives way to the grid or list.
  if (m_workStation == WorkStation::kBackup) {
    m_fileType = FileType::kPcBackups;
    if (w.browserStack()->currentIndex() == kTimelinePage) showListPage();
  }
  w.pathWidget()->refreshPath();
  emit pathChanged(m_workPath, m_showPath, m_workStation, reason);
}

// A search lists into the visible view only: the place, the history and the bars keep theirs.
void BrowserNavigation::search(const QString& path, const QString& showpath, WorkStation work,
                               PathChangedReason reason) {
  MainWidget& w = m_window;
  if (m_fileType == FileType::kDocuments || w.browserStack()->currentIndex() == kTimelinePage)
    w.pathWidget()->leaveTimelineMode();
  // The view is called directly instead of emitting pathChanged, which is how the members holding
  // the current place stay untouched.
  if (showModeOf(m_config->showmode) == ShowMode::kGrid) {
    w.fileView()->handlePathChanged(path, showpath, work, reason);
    w.browserStack()->setCurrentIndex(kGridPage);
  } else {
    w.treeView()->handlePathChanged(path, showpath, work, reason);
    w.browserStack()->setCurrentIndex(kListPage);
  }
}

// The type is compared as a number, not a character: 1 shows the plain grid or list, 2 the
// timeline with group mode on, and any other value the timeline with group mode off.
void BrowserNavigation::changeView(char type) {
  MainWidget& w = m_window;
  emit mousebuttonpress();
  if (type == 1) {
    if (showModeOf(m_config->showmode) == ShowMode::kList) {
      w.browserStack()->setCurrentIndex(kListPage);
      w.treeView()->onRefresh();
    } else {
      w.browserStack()->setCurrentIndex(kGridPage);
      w.fileView()->onRefresh();
    }
    return;
  }
  w.browserStack()->setCurrentIndex(kTimelinePage);
  w.timeAxisWidget()->setGroupMode(type == 2);
  w.timeAxisWidget()->reloadFiles();
}

void BrowserNavigation::onShowIcon() {
  m_config->showmode = code(ShowMode::kGrid);
  m_window.browserStack()->setCurrentIndex(kGridPage);
  m_window.fileView()->onLoadThumb();
  m_window.pathWidget()->onModeChanged(code(ShowMode::kGrid));
}

void BrowserNavigation::onShowList() {
  m_config->showmode = code(ShowMode::kList);
  m_window.browserStack()->setCurrentIndex(kListPage);
  // Delayed so that it runs from the event loop after the page switch; with the view as context,
  // the call is dropped if the view is destroyed first.
  QTimer::singleShot(20, m_window.treeView(), &TreeView::sizeChanged2);
  m_window.pathWidget()->onModeChanged(code(ShowMode::kList));
}

void BrowserNavigation::toggleViewMode() {
  if (showModeOf(m_config->showmode) == ShowMode::kGrid)
    onShowList();
  else
    onShowIcon();
}

// The field points into m_config and is written before refresh, so that the sort indicator and the
// relisting read the new value.
void BrowserNavigation::sortChosen(qint32* field, qint32 value, bool save) {
  trackUsageEvent(QStringLiteral("srvaction"), QStringLiteral("sort"), 0, 1,
                  {{QStringLiteral("9"), QStringLiteral("文件排序")}});
  *field = value;
  if (save) m_config->save();
  refresh();
}

void BrowserNavigation::onSortByName() {
  sortChosen(&m_config->sorttypeone, code(SortKey::kName), true);
}
void BrowserNavigation::onSortByTime() {
  sortChosen(&m_config->sorttypeone, code(SortKey::kTime), true);
}
void BrowserNavigation::onSortBySize() {
  sortChosen(&m_config->sorttypeone, code(SortKey::kSize), true);
}
// Duration sorting lasts only within video, so it is not kept.
void BrowserNavigation::OnSortByDurationSlot() {
  sortChosen(&m_config->sorttypeone, code(SortKey::kDuration), false);
}
// The direction has its own field, so changing it keeps the chosen sort key, and the reverse.
void BrowserNavigation::onSortUp() {
  sortChosen(&m_config->sorttypetwo, code(SortOrder::kAscending), true);
}
void BrowserNavigation::onSortDown() {
  sortChosen(&m_config->sorttypetwo, code(SortOrder::kDescending), true);
}

void BrowserNavigation::refresh() {
  MainWidget& w = m_window;
  w.treeView()->updateSortIndicator();
  emit mousebuttonpress();
  // Results of the search the field still reads stay results, listed anew (a sort applies to
  // them); a field emptied or edited since then lists the place again.
  const QString searched = w.fileView()->fileModel()->shownSearch();
  // With results for "report" shown, a field still reading "report" repeats the search; one now
  // reading "repor" falls through to the switch. The timeline page always reloads its own files.
  if (!searched.isEmpty() && searched == w.titleWidget()->searchEdit()->text() &&
      w.browserStack()->currentIndex() != kTimelinePage) {
    search(searched, QString(), m_workStation, PathChangedReason::kSearch);
    return;
  }
  switch (w.browserStack()->currentIndex()) {
    case kGridPage:
      w.fileView()->onRefresh();
      break;
    case kListPage:
      w.treeView()->onRefresh();
      break;
    case kTimelinePage:
      w.timeAxisWidget()->reloadFiles();
      break;
    default:
      break;
  }
}

// The converted value decides between hiding and showing, but the widget receives the raw type.
void BrowserNavigation::showEmptyState(int type) {
  m_nullType = emptyPageOf(type);
  if (m_nullType == EmptyPage::kNone)
    m_window.fileNullWidget()->hideEmptyState();
  else
    m_window.fileNullWidget()->setNullType(type);
}

// m_lastPage is still the page being left, which is the one to clean up: going from 0 to 2 stops
// the grid's icon loading, and from 2 to 1 clears the timeline's groups. A repeated index does
// nothing.
void BrowserNavigation::pageChanged(int index) {
  if (index == m_lastPage) return;
  if (m_lastPage == kTimelinePage) m_window.timeAxisWidget()->clearGroups();
  if (m_lastPage == kGridPage) m_window.fileView()->stopIconLoading();
  m_lastPage = index;
}

// Goes by the show mode, not the visible page, so a call made on the timeline still reaches the
// grid or list view.
void BrowserNavigation::addShareFile() {
  if (showModeOf(m_config->showmode) == ShowMode::kList)
    m_window.treeView()->onAddShareFile();
  else
    m_window.fileView()->onAddShareFile();
}

void BrowserNavigation::addShareDir() {
  if (showModeOf(m_config->showmode) == ShowMode::kList)
    m_window.treeView()->onAddShareDir();
  else
    m_window.fileView()->onAddShareDir();
}

// The current place is handed to the history along with the request. With no step to take, nothing
// changes.
void BrowserNavigation::undo() {
  const auto step = m_history.undo(m_workPath, m_showPath, m_workStation);
  if (!step) return;
  // The step's file type is restored separately because changePath takes none; it sets one itself
  // only for the backup work station.
  m_fileType = step->fileType;
  changePath(step->path, step->showpath, step->work, PathChangedReason::kHistory);
}

// Unlike undo, redo needs nothing of the current place; the step found is then applied in the same
// way.
void BrowserNavigation::redo() {
  const auto step = m_history.redo();
  if (!step) return;
  m_fileType = step->fileType;
  changePath(step->path, step->showpath, step->work, PathChangedReason::kHistory);
}

// F6 in a view: the path bar leaves its editor page for the crumbs.
void BrowserNavigation::restorePathButton() {
  m_window.pathWidget()->pathGroup()->restorePathButton();
}

// The leading :: in the call picks the free function; without it the name would find this
// two-argument member and not compile. The configured host and port go along with the files.
void BrowserNavigation::setClipboardFiles(const VarnekPC::FileInfoList& files, bool cut) {
  ::setClipboardFiles(files, cut, m_config->m_httpConf.host, m_config->m_httpConf.port);
}

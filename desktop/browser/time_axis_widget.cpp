#include "desktop/browser/time_axis_widget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/browser_resources.h"
#include "desktop/browser/time_axis_layout.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_title_widget.h"
#include "desktop/browser/time_line_widget.h"
#include "desktop/browser/view_styles.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/foundation/thumbnail_thread.h"
#include "desktop/widgets/status_bar.h"
#include "desktop/widgets/widget_kit.h"

using namespace time_axis_layout;

namespace {

const QString kPageSheet = QStringLiteral("background-color: #272629;");

// The built-in copy of the scroll area's sheet: a 12 px dark scroll bar.
const char kScrollSheet[] =
    "QScrollBar:vertical{width: 12px; background: #272629; margin: 0px; border: none;}"
    "QScrollBar::handle:vertical{background: #474749; min-height: 30px; border-radius: 4px;}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height: 0px;}"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical{background: none;}";

}  // namespace

// A time with no valid local date (below 1.0, NaN, past year 9999) has no day.
QString timeAxisDayKey(double seconds) {
  if (!(seconds >= 1.0) || seconds > 3.0e11) return kCatchAll;
  const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0)).date();
  if (!day.isValid() || day.year() > 9999) return kCatchAll;
  return day.toString(QStringLiteral("yyyyMMdd"));
}

TimeAxisWidget::TimeAxisWidget(BrowserHost* host, SettingsStore* config, ErrorHandle* errors,
                               QWidget* parent)
    : QWidget(parent), m_host(host), m_config(config), m_errors(errors) {
  initBrowserResources();
  m_services.openLocal = [this](const QString& path) { timeAxisOpenLocal(m_host, path); };
  // The window's event channel and network decide, as for the other views, whether a file opens.
  m_services.serverConnected = [this] { return m_host->serverConnected(); };
  m_services.networkOnline = [this] { return m_host->networkOnline(); };
  m_services.showAttributes = [this](const VarnekPC::FileInfo& row, const QPixmap& icon) {
    timeAxisShowAttributes(m_host, m_config, m_errors, row, icon, window());
  };
  buildPage();
}

TimeAxisWidget::~TimeAxisWidget() {
  if (!m_thumbnails) return;
  m_thumbnails->stop();
  m_thumbnails->wait();
  delete m_thumbnails;
}

void TimeAxisWidget::buildPage() {
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          &TimeAxisWidget::OnWidgetShowContextMenu);
  setStyleSheet(browserStyleSheet(QStringLiteral("FileView")));
  m_scrollArea = new QScrollArea(this);
  const QString sheet = kitStyleSheet(QStringLiteral(":/qss/Qss/QScrollArea.qss"));
  m_scrollArea->setStyleSheet(sheet.isEmpty() ? QString::fromLatin1(kScrollSheet) : sheet);
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_scrollArea->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  m_scrollArea->horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
  m_scrollArea->setWidgetResizable(true);
  // Groups are placed by hand, top to bottom: a box layout would lay out every group again
  // at each page, and a long timeline holds thousands.
  m_container = new QWidget;
  m_container->setStyleSheet(kPageSheet);
  m_container->installEventFilter(this);
  // Opaque, so a scroll step moves the painted content and repaints only the uncovered strip.
  // A style sheet turns automatic filling off, so the page fills the background itself.
  m_container->setAttribute(Qt::WA_OpaquePaintEvent);
  m_scrollArea->setWidget(m_container);
  // The container is two pixels shorter than a page it does not fill: the viewport shows there,
  // in the page's colour, not the light default.
  m_scrollArea->viewport()->setStyleSheet(kPageSheet);
  m_scrollArea->viewport()->setAttribute(Qt::WA_StyledBackground);
  buildIndexPanel();
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(m_scrollArea);
  connect(vbar(), &QScrollBar::valueChanged, this, &TimeAxisWidget::OnScrollBarChangedSlot);
}

// The stripe and the index lie over the groups' container at its right edge, not in it, so a
// scroll step moves the groups only. Opaque like the container, so the groups beneath are not
// repainted either; the container's sheet gives the entries the same look as on it.
QWidget* TimeAxisWidget::buildIndexPanel() {
  m_indexPanel = new QWidget(m_scrollArea->viewport());
  m_indexPanel->setStyleSheet(kPageSheet);
  m_indexPanel->setAttribute(Qt::WA_OpaquePaintEvent);
  m_indexPanel->installEventFilter(this);
  m_indexPanel->setFixedWidth(m_indexWidth + kStripeWidth);
  m_indexColumn = new QWidget(m_indexPanel);
  auto* line = new QHBoxLayout(m_indexColumn);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  m_stripe = new QWidget(m_indexColumn);
  m_stripe->setFixedWidth(kStripeWidth);
  m_stripe->setEnabled(false);
  m_stripe->setStyleSheet(QStringLiteral("QWidget{background-color: #474749;}"));
  m_stripe->setAttribute(Qt::WA_StyledBackground);
  m_stripe->installEventFilter(this);
  m_timeLine = new TimeLineWidget(m_indexColumn, m_config->dpiscale);
  m_timeLine->setFixedWidth(m_indexWidth);
  connect(m_timeLine, &TimeLineWidget::OnViewPositionChanged, this,
          &TimeAxisWidget::OnTimeLineSelectChangeSlot);
  line->addWidget(m_stripe);
  line->addWidget(m_timeLine);
  m_indexPanel->raise();
  placeIndexPanel();
  return m_indexPanel;
}

QScrollBar* TimeAxisWidget::vbar() const { return m_scrollArea->verticalScrollBar(); }

void TimeAxisWidget::setGroupMode(bool byTime) {
  m_byTime = byTime;
  m_timeLine->setGroupMode(byTime);
}

void TimeAxisWidget::OnFileTypeChangedSlot(QString fileType) {
  const bool timeline = (fileType == "pic" || fileType == "video") && m_config->istimeaxis;
  if (timeline || (fileType == "audio" && m_config->audiogroup != code(AudioGroup::kAll)))
    reloadFiles();
}

int TimeAxisWidget::indexWidthFor(FileType fileType) const {
  return TimeAxisLayout::indexWidthFor(fileType != FileType::kAudio, m_config->dpiscale);
}

TimeAxisLayout TimeAxisWidget::layout() const {
  TimeAxisLayout layout;
  layout.setScale(m_config->dpiscale);
  layout.setIndexWidth(m_indexWidth);
  return layout;
}

void TimeAxisWidget::deleteGroups() {
  if (m_thumbnails) m_thumbnails->clearJobs();
  m_thumbnailQueue.reset();
  m_queueRows.clear();
  m_timeLine->clearDates();
  qDeleteAll(m_titles);
  m_titles.clear();
  qDeleteAll(m_lists);
  m_lists.clear();
  // Their cells would otherwise stay until the cache's limit pushes them out.
  m_cells.clear();
  m_groupFiles.clear();
}

void TimeAxisWidget::reloadFiles() {
  if (m_loading) return;
  m_nextGroup = 0;
  m_catchAll = false;
  m_anchorKey.clear();
  m_anchorRow = -1;
  m_requestNumber = (m_requestNumber + 1) % 1000;
  ++m_generation;
  deleteGroups();
  m_dayKeys.clear();
  static const QMap<FileType, QString> categories = {
      {FileType::kPictures, "pic"}, {FileType::kAudio, "audio"}, {FileType::kVideo, "video"}};
  const FileType fileType = m_host->fileType();
  if (categories.contains(fileType)) {
    m_category = categories.value(fileType);
    m_indexWidth = indexWidthFor(fileType);
    m_indexPanel->setVisible(fileType != FileType::kAudio);
  }
  m_timeLine->setFixedWidth(m_indexWidth);
  m_indexPanel->setFixedWidth(m_indexWidth + kStripeWidth);
  placeIndexPanel();
  m_container->setFixedHeight(m_scrollArea->height());
  m_page = 0;
  m_maxpage = 0;
  requestPage();
}

void TimeAxisWidget::clearGroups() {
  ++m_generation;
  m_loading = false;
  deleteGroups();
}

void TimeAxisWidget::setStatus(const QString& text, int timeoutMs) {
  if (StatusBar* bar = m_host->statusBar()) bar->showStatus(text, timeoutMs);
}

void TimeAxisWidget::requestPage() {
  if (StatusBar* bar = m_host->statusBar()) bar->loadingBegin();
  setStatus(tr("获取文件列表..."), 0);
  emit RefreshSignal();
  QString order;
  if (m_category == "pic") order = QStringLiteral("sttime_desc");
  if (m_category == "audio")
    order = m_config->audiogroup == code(AudioGroup::kByAlbum) ? QStringLiteral("album_asc")
                                                               : QStringLiteral("artist_asc");
  if (m_category == "video") order = QStringLiteral("time_desc");
  const FileType fileType = m_host->fileType();
  QString uuid = m_host->currentDeviceUuid();
  if ((fileType == FileType::kDocuments || fileType == FileType::kAudio) &&
      m_host->selectedClientKind() == "ios")
    uuid = QStringLiteral("all");
  const int num = fileType == FileType::kAudio ? 50 : 200;
  if (m_requestSink) {
    m_requestSink(m_page);
    return;
  }
  auto* thread = new FileDBThread({0}, uuid, m_category, order, m_page, num, m_config, m_errors);
  const int generation = m_generation;
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &FileDBThread::myfinished, this, [this, generation](QVariant var, int max) {
    if (generation == m_generation) OnGetFilesDB(var, max);
  });
  connect(thread, &FileDBThread::myerror, this, [this, generation](int code, QString msg) {
    if (generation == m_generation) OnGetFileError(code, msg);
  });
  thread->start(QThread::InheritPriority);
}

QString TimeAxisWidget::keyOf(const VarnekPC::FileInfo& info) const {
  if (m_category != "audio") return timeAxisDayKey(info.showtime);
  const int mode = m_config->audiogroup;
  if (mode != code(AudioGroup::kBySinger) && mode != code(AudioGroup::kByAlbum)) return kCatchAll;
  const QString name = mode == code(AudioGroup::kBySinger) ? info.artist : info.album_name;
  return name == "#" ? kCatchAll : name;
}

void TimeAxisWidget::OnGetFilesDB(QVariant var, int maxpage) {
  const VarnekPC::FileInfoList files = var.value<VarnekPC::FileInfoList>();
  m_maxpage = maxpage;
  if (StatusBar* bar = m_host->statusBar()) bar->loadingEnd();
  setStatus(tr("获取文件列表完成"), 1000);
  m_loading = false;
  if (files.isEmpty()) {
    if (m_page == 0) {
      const EmptyPage page = m_category == "pic"     ? EmptyPage::kPictures
                             : m_category == "audio" ? EmptyPage::kMusic
                                                     : EmptyPage::kVideo;
      emit OnFileNull(code(page));
      m_timeLine->hide();
      m_stripe->hide();
    }
    return;
  }
  if (m_page == 0) {
    emit OnFileNull(code(EmptyPage::kNone));
    m_timeLine->show();
    m_stripe->show();
  }
  int firstMoved = m_dayKeys.size();
  QStringList newKeys;
  QMap<QString, VarnekPC::FileInfoList> perKey;
  for (const VarnekPC::FileInfo& info : files) {
    const QString key = keyOf(info);
    if (key != kCatchAll && !perKey.contains(key)) newKeys << key;
    perKey[key] << info;
    m_groupFiles[key] << info;
  }
  if (perKey.contains(kCatchAll)) {
    m_catchAll = true;
    growGroup(kCatchAll, perKey.value(kCatchAll));
  }
  for (const QString& key : newKeys) {
    growGroup(key, perKey.value(key));
    const int at = m_dayKeys.indexOf(key);
    if (at < 0)
      m_dayKeys << key;
    else
      firstMoved = qMin(firstMoved, at);
  }
  placeGroupsFrom(firstMoved);
  m_timeLine->selectFirstYear();
  if (!m_thumbnails) {
    m_thumbnails = new ThumbnailThread(m_config);
    m_thumbnails->startIfIdle();
    connect(m_thumbnails, &ThumbnailThread::OnIconUpdate, this,
            &TimeAxisWidget::OnIconThreadUpdate);
  }
  queueThumbnails(perKey);
}

// The page's files join the listing's queue group by group; the thread takes the rows on screen
// first, then those near them, and the rest as they are scrolled to.
void TimeAxisWidget::queueThumbnails(const QMap<QString, VarnekPC::FileInfoList>& perKey) {
  const bool fresh = !m_thumbnailQueue;
  if (fresh) m_thumbnailQueue = std::make_shared<ThumbnailQueue>();
  for (auto it = perKey.cbegin(); it != perKey.cend(); ++it) {
    QVector<int>& rows = m_queueRows[it.key()];
    const int base = m_thumbnailQueue->size();
    m_thumbnailQueue->append(it.value());
    for (int i = 0; i < it.value().size(); ++i) rows.append(base + i);
  }
  updateWantedRows();
  if (fresh)
    m_thumbnails->setQueue(m_thumbnailQueue, m_requestNumber);
  else
    m_thumbnails->wake();
}

// The rows on screen changed: the thread is told the new ones.
void TimeAxisWidget::lookForThumbnails() {
  if (!m_thumbnails || !m_thumbnailQueue) return;
  updateWantedRows();
  m_thumbnails->wake();
}

// The rows of the day lists on screen, top to bottom, then those within one screen above or
// below, nearest first.
void TimeAxisWidget::updateWantedRows() {
  if (!m_thumbnailQueue) return;
  const int screen = m_scrollArea->viewport()->height();
  const int top = vbar()->value();
  const int bottom = top + screen;
  QVector<int> wanted;
  QVector<QPair<int, int>> near;  // distance in pixels, queue row
  for (auto it = m_lists.cbegin(); screen > 0 && it != m_lists.cend(); ++it) {
    TimeAxisListView* list = it.value();
    if (list->isHidden() || list->y() >= bottom + screen ||
        list->y() + list->height() <= top - screen)
      continue;
    const QVector<int> rows = m_queueRows.value(it.key());
    int first = 0;
    int last = -1;
    if (!list->rowsInBand(top - screen - list->y(), bottom + screen - list->y(), &first, &last))
      continue;
    for (int row = first; row <= qMin(last, int(rows.size()) - 1); ++row) {
      const QRect cell = list->visualRect(list->model()->index(row, 0))
                             .translated(list->viewport()->pos() + list->pos());
      const int distance = cell.bottom() < top ? top - cell.bottom() : cell.top() - bottom + 1;
      // On screen: ordered by place, before every row near it.
      near.append({distance > 0 ? distance : cell.top() - top - (1 << 30), rows.at(row)});
    }
  }
  std::stable_sort(
      near.begin(), near.end(),
      [](const QPair<int, int>& a, const QPair<int, int>& b) { return a.first < b.first; });
  int visible = 0;
  for (const QPair<int, int>& entry : near) {
    if (entry.first <= 0) ++visible;
    wanted.append(entry.second);
  }
  m_thumbnailQueue->setWanted(wanted, visible);
}

// An existing group grows; a new one is made. Both are placed afterwards.
void TimeAxisWidget::growGroup(const QString& key, const VarnekPC::FileInfoList& files) {
  TimeAxisListView* list = m_lists.value(key);
  if (!list) {
    addGroup(key, files);
    return;
  }
  appendFiles(key, files);
  list->setFixedHeight(listHeight(m_groupFiles.value(key).size(), size()));
}

void TimeAxisWidget::OnGetFileError(int, QString) {
  if (StatusBar* bar = m_host->statusBar()) bar->loadingEnd();
  // Said until the next listing: a later page's failure keeps the groups shown, a first page's
  // shows the failure page where they would be.
  setStatus(tr("获取文件列表失败！"), 0);
  m_loading = false;
  if (m_page == 0) {
    emit OnFileNull(code(EmptyPage::kListFailed));
    m_timeLine->hide();
    m_stripe->hide();
  }
}

QString TimeAxisWidget::titleText(const QString& key) const {
  if (key == kCatchAll) {
    if (m_byTime) return tr("未知时间");
    if (m_category == "audio")
      return m_config->audiogroup == code(AudioGroup::kByAlbum) ? tr("未知专辑") : tr("未知歌手");
    return tr("未知");
  }
  if (m_category == "audio") return key;
  const QDate day = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
  return QLocale::system().toString(day, QStringLiteral("MMMdd日 yyyy  "));
}

int TimeAxisWidget::titleWidth() const { return layout().titleWidth(width()); }

void TimeAxisWidget::addGroup(const QString& key, const VarnekPC::FileInfoList& files) {
  m_timeLine->addDateKey(key);
  auto* title = new TimeAxisTitleWidget(titleText(key), m_container, m_config->dpiscale);
  title->setObjectName(key);
  title->setFixedHeight(kTitleHeight);
  m_titles.insert(key, title);
  connect(title, &TimeAxisTitleWidget::OnClickedSignal, this, &TimeAxisWidget::OnTitleClickedSlot);
  title->setFixedWidth(titleWidth());
  TimeAxisListView* list = makeDayList(key);
  list->setProperty("customID", key == kCatchAll ? kCatchAllId : m_nextGroup++);
  m_lists.insert(key, list);
  list->appendFiles(files);
  list->setFixedHeight(listHeight(files.size(), size()));
  title->show();
  list->show();
}

TimeAxisListView* TimeAxisWidget::makeDayList(const QString& key) {
  auto* list = new TimeAxisListView(m_container, m_host, m_config, &m_services, &m_cells);
  list->setObjectName(key);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QWidget::customContextMenuRequested, this, &TimeAxisWidget::ShowContextMenu);
  connect(list, &TimeAxisListView::OnCleanSelectionSignal, this,
          &TimeAxisWidget::OnCleanSelectionSlot);
  connect(list, &TimeAxisListView::OnSelectCoutChangedSignal, this,
          &TimeAxisWidget::OnSelectCoutChangedSlot);
  connect(list, &TimeAxisListView::OnReloadSignal, this, &TimeAxisWidget::OnReloadSlot);
  connect(list, &TimeAxisListView::OnLastSelectChangedSignal, this,
          &TimeAxisWidget::OnLastSelectChangedSlot);
  connect(list, &TimeAxisListView::OnSelectByShiftSignal, this,
          &TimeAxisWidget::OnSelectByShiftSlot);
  list->setStyleSheet(
      QStringLiteral("QListView::item:selected{background-color:#4A81FD;border:none;color: "
                     "#FFFFFF;}"));
  const double f = m_config->dpiscale;
  list->setIconSize(QSize(int(kCellWidth * f), int(kCellHeight * f)));
  return list;
}

// Places the day groups from `index` on (their order in m_dayKeys), then the catch-all group
// last, and sizes the container to them. A page only moves the groups it grew or added, which
// are the last ones, since the server sends the newest first.
void TimeAxisWidget::placeGroupsFrom(int index) {
  index = qBound(0, index, int(m_dayKeys.size()));
  qint64 y = kMarginTop;
  if (index > 0) {
    const TimeAxisTitleWidget* title = m_titles.value(m_dayKeys.at(index - 1));
    const TimeAxisListView* list = m_lists.value(m_dayKeys.at(index - 1));
    if (title && list)
      y = title->y() + kTitleHeight + kGroupSpacing +
          (list->isHidden() ? 0 : list->height() + kGroupSpacing);
  }
  QVector<QPair<TimeAxisTitleWidget*, TimeAxisListView*>> widgets;
  QVector<TimeAxisLayout::Group> groups;
  auto add = [&](const QString& key) {
    TimeAxisTitleWidget* title = m_titles.value(key);
    TimeAxisListView* list = m_lists.value(key);
    if (!title || !list) return;
    widgets.append({title, list});
    groups.append({list->maximumHeight(), list->isHidden()});
  };
  for (int i = index; i < m_dayKeys.size(); ++i) add(m_dayKeys.at(i));
  if (m_catchAll) add(kCatchAll);
  QVector<TimeAxisLayout::Place> places;
  const qint64 bottom = TimeAxisLayout::place(groups, y, &places);
  const int columnWidth = groupColumnWidth();
  const int titleWide = titleWidth();
  for (int i = 0; i < places.size(); ++i) {
    widgets.at(i).first->setGeometry(kMarginLeft, places.at(i).titleTop, titleWide, kTitleHeight);
    widgets.at(i).second->setGeometry(kMarginLeft, places.at(i).listTop, columnWidth,
                                      groups.at(i).listHeight);
  }
  m_container->setFixedHeight(TimeAxisLayout::containerHeight(bottom, height()));
}

// The groups' column: the container less its margins and the index panel when it shows.
int TimeAxisWidget::groupColumnWidth() const {
  int width = m_container->width() - kMarginLeft - kMarginRight;
  if (!m_indexPanel->isHidden()) width -= kColumnSpacing + m_indexPanel->maximumWidth();
  return qMax(0, width);
}

// The index panel over the container's right edge, as tall as the visible area, and the index
// column in it below the top margin.
void TimeAxisWidget::placeIndexPanel() {
  const int panelWidth = m_indexPanel->maximumWidth();
  m_indexPanel->setGeometry(m_container->width() - kMarginRight - panelWidth, 0, panelWidth,
                            m_scrollArea->viewport()->height());
  m_indexColumn->setGeometry(0, kMarginTop + kIndexTop, m_indexWidth + kStripeWidth,
                             m_timeLine->maximumHeight() < QWIDGETSIZE_MAX
                                 ? m_timeLine->maximumHeight()
                                 : m_timeLine->sizeHint().height());
}

void TimeAxisWidget::appendFiles(const QString& key, const VarnekPC::FileInfoList& files) {
  if (TimeAxisListView* list = m_lists.value(key)) list->appendFiles(files);
}

int TimeAxisWidget::listHeight(int count, QSize pageSize) const {
  return layout().listHeight(count, pageSize.width());
}

void TimeAxisWidget::OnIconThreadUpdate(QVariant var, int count) {
  if (count != m_requestNumber || !m_config->istimeaxis) return;
  ++m_paintedBatches;
  QSet<QString> keys;
  for (const VarnekPC::FileInfo& info : var.value<VarnekPC::FileInfoList>())
    keys.insert(timeAxisDayKey(info.showtime));
  for (const QString& key : keys) {
    if (TimeAxisListView* list = m_lists.value(key)) {
      list->fileModel()->recheckThumbnails();
      list->viewport()->update();
    }
  }
  update();
}

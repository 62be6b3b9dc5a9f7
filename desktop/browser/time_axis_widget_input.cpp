// The timeline page's layout upkeep, index tracking and input: selection across groups, the
// rubber band, keys and menus.
#include <QCursor>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "desktop/browser/browser_host.h"
#include "desktop/browser/file_menu.h"
#include "desktop/browser/time_axis_layout.h"
#include "desktop/browser/time_axis_title_widget.h"
#include "desktop/browser/time_axis_widget.h"
#include "desktop/browser/time_line_widget.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_thread.h"
#include "desktop/widgets/status_bar.h"

using namespace time_axis_layout;

namespace {
// Distance in px below the top of the view, exclusive: a title 24 px down counts as reached, one
// 25 px down does not.
constexpr int kTrackBand = 25;
}  // namespace

void TimeAxisWidget::OnScrollBarChangedSlot(int value) {
  // Runs before the early return, so a page too short to scroll still gets its thumbnails.
  lookForThumbnails();
  if (vbar()->maximum() == 0) return;
  // Page numbers start at 0, so the last is `m_maxpage - 1`. With a maximum of 1000 the next page
  // is asked for from 801 on. `m_loading` goes up before the request, so further scroll steps do
  // not ask for the same page twice.
  if (value > int(vbar()->maximum() * 0.8) && m_page < m_maxpage - 1 && !m_loading) {
    m_loading = true;
    ++m_page;
    requestPage();
  }
  trackIndex(value);
}

// The lowest group whose title has reached the band below the top of the visible area.
void TimeAxisWidget::trackIndex(int value) {
  if (m_titles.isEmpty()) return;
  // The catch-all group is not among the day keys and lies below them, so it is checked first;
  // once its title is reached no day can be the lowest.
  if (TimeAxisTitleWidget* last = m_titles.value(kCatchAll)) {
    if (m_catchAll && last->y() - value < kTrackBand) {
      m_timeLine->highlightDate(kCatchAll);
      return;
    }
  }
  // Titles go down the page in the order of the day keys: the first one below the band ends
  // the search.
  const auto below =
      std::partition_point(m_dayKeys.cbegin(), m_dayKeys.cend(), [&](const QString& key) {
        TimeAxisTitleWidget* title = m_titles.value(key);
        return !title || title->y() - value < kTrackBand;
      });
  // `below` is the first title not yet reached, so the entry before it is the current day. With
  // none reached the index keeps its highlight.
  if (below != m_dayKeys.cbegin()) m_timeLine->highlightDate(*(below - 1));
}

void TimeAxisWidget::OnTimeLineSelectChangeSlot(QString dateStr) {
  TimeAxisTitleWidget* title = m_titles.value(dateStr);
  const int y = title ? title->y() : 0;
  if (!vbar()->isVisible()) return;
  // Stopping 5 px short of the title leaves it inside the tracking band. A title at or past the
  // scroll maximum cannot get to the top, so the page goes to its end.
  const int target = vbar()->maximum() <= y ? vbar()->maximum() : y - 5;
  if (vbar()->value() != target)
    vbar()->setValue(target);
  else
    m_timeLine->clearClickFlag();
}

void TimeAxisWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int indexHeight = height() - 40 - kMarginBottom - kMarginTop;
  // A very low page would give a negative height, hence the floor of 0.
  m_timeLine->setFixedHeight(qMax(0, indexHeight));
  m_stripe->setFixedHeight(qMax(0, indexHeight));
  placeIndexPanel();
  // The column count follows the page width, so the lists get their new heights before the groups
  // are placed by them.
  for (auto it = m_groupFiles.cbegin(); it != m_groupFiles.cend(); ++it)
    if (TimeAxisListView* list = m_lists.value(it.key()))
      list->setFixedHeight(listHeight(it.value().size(), size()));
  for (TimeAxisTitleWidget* title : m_titles) title->setFixedWidth(titleWidth());
  placeGroupsFrom(0);
  // A resize can bring other rows into view without moving the bar, so the scroll handling is run
  // by hand with the unchanged value.
  OnScrollBarChangedSlot(vbar()->value());
}

void TimeAxisWidget::setDpiScale(double scale) {
  for (TimeAxisTitleWidget* title : m_titles) title->setDpiScale(scale);
  for (TimeAxisListView* list : m_lists)
    list->setIconSize(QSize(int(kCellWidth * scale), int(kCellHeight * scale)));
  m_indexWidth = TimeAxisLayout::indexWidthFor(m_host->fileType() != FileType::kAudio, scale);
  m_indexPanel->setFixedWidth(m_indexWidth + kStripeWidth);
  m_timeLine->setFixedWidth(m_indexWidth);
  m_timeLine->setDpiScale(scale);
  placeIndexPanel();
  placeGroupsFrom(0);
}

void TimeAxisWidget::OnLastSelectChangedSlot(int row) {
  auto* list = qobject_cast<TimeAxisListView*>(sender());
  if (!list) return;
  // A list's object name is its group key. Row -1 means no anchor and clears both halves, which is
  // the state `OnSelectByShiftSlot` tests for.
  m_anchorKey = row == -1 ? QString() : list->objectName();
  m_anchorRow = row;
}

void TimeAxisWidget::OnSelectByShiftSlot(int row) {
  auto* sender = qobject_cast<TimeAxisListView*>(this->sender());
  if (!sender) return;
  // With no anchor yet the row is selected alone and becomes the anchor for the next Shift pick.
  if (m_anchorKey.isEmpty() && m_anchorRow == -1) {
    sender->selectRows(row, row);
    m_anchorKey = sender->objectName();
    m_anchorRow = row;
    return;
  }
  if (m_anchorKey == sender->objectName()) {
    sender->selectToRow(row);
    for (TimeAxisListView* list : m_lists)
      if (list != sender) list->clearFileSelection();
    return;
  }
  TimeAxisListView* anchor = m_lists.value(m_anchorKey);
  if (!anchor) return;
  // `customID` gives the groups' order on the page, and the catch-all's id is the largest int, so
  // it sorts last.
  const int a = anchor->property("customID").toInt();
  const int s = sender->property("customID").toInt();
  const int first = qMin(a, s);
  const int last = qMax(a, s);
  // The start row belongs to the upper group and the end row to the lower, whichever was picked
  // first. Anchor at row 4 of group 1, pick at row 2 of group 3: group 1 from row 4 to its end,
  // group 2 whole, group 3 rows 0 to 2, others cleared.
  const int startRow = a < s ? m_anchorRow : row;
  const int endRow = a < s ? row : m_anchorRow;
  for (TimeAxisListView* list : m_lists) {
    const int id = list->property("customID").toInt();
    if (id < first || id > last)
      list->clearFileSelection();
    else if (id == first)
      list->selectRows(startRow, list->fileCount() - 1);
    else if (id == last)
      list->selectRows(0, endRow);
    else
      list->selectAllFiles();
  }
}

void TimeAxisWidget::OnCleanSelectionSlot() {
  for (TimeAxisListView* list : m_lists) list->clearFileSelection();
  setStatus(QString(), 0);
}

void TimeAxisWidget::OnTitleClickedSlot(QString, bool) { OnCleanSelectionSlot(); }

void TimeAxisWidget::showSelectedCount(int count) {
  if (count == 0)
    setStatus(QString(), 0);
  else
    setStatus(tr("选中%1个文件").arg(count), 5000);
}

void TimeAxisWidget::OnSelectCoutChangedSlot() {
  int count = 0;
  for (TimeAxisListView* list : m_lists) count += list->selectedFileCount();
  showSelectedCount(count);
}

void TimeAxisWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
    // Modifiers are not looked at for F5, while select-all needs Ctrl alone; Ctrl+Shift+A does
    // nothing here.
    reloadFiles();
  } else if (event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier) {
    int count = 0;
    for (TimeAxisListView* list : m_lists) count += list->selectAllFiles();
    if (count != 0) setStatus(tr("选中%1个文件").arg(count), 5000);
  }
}

bool TimeAxisWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_container && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    placeIndexPanel();
    // Added files change only the container's height, which needs no new placing of the groups; a
    // new width does.
    if (resize->size().width() != resize->oldSize().width()) {
      placeGroupsFrom(0);
      lookForThumbnails();  // the lists re-flow to the new width
    }
    return false;
  }
  if ((watched == m_container || watched == m_indexPanel) && event->type() == QEvent::Paint) {
    QPainter painter(static_cast<QWidget*>(watched));
    // The background goes in first; returning false lets the widget's own painting follow on top.
    painter.fillRect(static_cast<QPaintEvent*>(event)->rect(), QColor(kPageRgb));
    return false;
  }
  if (watched == m_stripe &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
    return true;
  return QWidget::eventFilter(watched, event);
}

bool TimeAxisWidget::bandMayStart(const QPoint& pagePos) const {
  // The stripe has another parent than the page, so the two are compared in global coordinates.
  // The band must start at least 10 px left of it, or 40 px inside the page's right edge when it
  // is hidden.
  if (m_stripe->isVisible())
    return mapToGlobal(pagePos).x() <= m_stripe->mapToGlobal(QPoint(0, 0)).x() - 10;
  return pagePos.x() <= width() - 40;
}

// Presses of day lists and titles reach the page through Qt's propagation, in page coordinates.
void TimeAxisWidget::mousePressEvent(QMouseEvent* event) {
  if (!bandMayStart(event->pos())) return;
  // Kept in content coordinates, so the band's start stays on the same picture while the page
  // scrolls: a press at y 100 with the bar at 300 is stored as 400.
  m_pressPoint = event->pos() + QPoint(0, vbar()->value());
  m_currentPoint = m_pressPoint;
  m_pressButton = event->button();
  // A second press before the release replaces the band; deleting null is harmless.
  delete m_band;
  m_band = new QWidget(this);
  m_band->setGeometry(QRect());
  m_band->setStyleSheet(
      QStringLiteral("border: 1px solid #334A81FD; background-color: #174A81FD;"));
  m_band->setAttribute(Qt::WA_StyledBackground);
  m_band->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_band->show();
}

// Near or beyond the pane's top or bottom edge the page scrolls by 50 px per move.
void TimeAxisWidget::autoScroll(const QPoint& globalPos) {
  QWidget* pane =
      parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget() : this;
  const int top = pane->mapToGlobal(QPoint(0, 0)).y() + 10;
  const int bottom = pane->mapToGlobal(QPoint(0, pane->height())).y() - 30;
  int value = vbar()->value();
  if (globalPos.y() <= top) value -= 50;
  if (globalPos.y() >= bottom) value += 50;
  // Only mouse moves call this, so a pointer held still at the edge does not go on scrolling.
  vbar()->setValue(qBound(0, value, vbar()->maximum()));
}

void TimeAxisWidget::mouseMoveEvent(QMouseEvent* event) {
  m_currentPoint = event->pos() + QPoint(0, vbar()->value());
  if (!m_band) return;
  autoScroll(mapToGlobal(event->pos()));
  // Read again, since `autoScroll` may just have moved the bar.
  const int v = vbar()->value();
  const QRect content(QPoint(qMin(m_pressPoint.x(), m_currentPoint.x()),
                             qMin(m_pressPoint.y(), m_currentPoint.y())),
                      QSize(qAbs(m_pressPoint.x() - m_currentPoint.x()),
                            qAbs(m_pressPoint.y() - m_currentPoint.y())));
  // The selection works in content coordinates, the band widget in page coordinates: content y 400
  // with the bar at 300 is drawn at y 100.
  m_band->setGeometry(content.translated(0, -v));
  const bool keep = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  selectInBand(content, keep);
}

void TimeAxisWidget::mouseReleaseEvent(QMouseEvent*) {
  if (!m_band) return;
  m_pressButton = 0;
  // The `QPointer` turns null with this, which makes later moves return early.
  delete m_band;
}

void TimeAxisWidget::selectInBand(const QRect& band, bool keep) {
  QList<TimeAxisListView*> lists;
  for (const QString& key : m_dayKeys)
    if (TimeAxisListView* list = m_lists.value(key)) lists << list;
  if (TimeAxisListView* last = m_lists.value(kCatchAll)) lists << last;
  int count = 0;
  for (TimeAxisListView* list : lists) {
    const QRect g = list->geometry();
    if (band.y() + band.height() <= g.y() || g.y() + g.height() < band.y()) {
      // Lists outside the band still get an empty rectangle, so that `keep` decides about their
      // selection and their files enter the total.
      count += list->selectInRect(QRect(), keep);
      continue;
    }
    const int top = qMax(band.y(), g.y());
    const int bottom = qMin(band.y() + band.height(), g.y() + g.height());
    // The part of the band over this list, in the list's own coordinates. List at y 35, 470 high,
    // band from 100 to 600: top 100, bottom 505, so y 65 and height 405. A band starting above the
    // list begins at 0.
    const QRect part(band.x() - g.x(), band.y() >= g.y() ? band.y() - g.y() : 0, band.width(),
                     qMin(bottom - top, g.height()));
    count += list->selectInRect(part, keep);
  }
  showSelectedCount(count);
}

void TimeAxisWidget::ShowContextMenu(const QPoint&) {
  auto* list = qobject_cast<TimeAxisListView*>(sender());
  if (!list) return;
  int total = 0;
  for (TimeAxisListView* each : m_lists) total += each->selectedFileCount();
  // The file menu is for a single file, so a selection of several gets no menu; a list with
  // nothing selected gets the page's menu instead.
  if (list->hasSelectedFiles() && total > 1) return;
  if (!list->hasSelectedFiles()) {
    OnWidgetShowContextMenu(QPoint());
    return;
  }
  FileMenu* menu = FileMenu::simpleMenu(true, m_host, m_config, this);
  // Queued, so the file opens from the event loop and not inside the menu's own signal.
  connect(menu, &FileMenu::open, list, &TimeAxisListView::OpenFile, Qt::QueuedConnection);
  connect(menu, &FileMenu::attribute, list, &TimeAxisListView::attribute, Qt::QueuedConnection);
  runMenu(m_host->viewSeams(), menu, QCursor::pos());
  menu->deleteLater();
}

void TimeAxisWidget::OnWidgetShowContextMenu(const QPoint&) {
  FileMenu* menu = FileMenu::simpleMenu(false, m_host, m_config, this);
  connect(menu, &FileMenu::refresh, this, &TimeAxisWidget::OnRefreshSlot, Qt::QueuedConnection);
  runMenu(m_host->viewSeams(), menu, QCursor::pos());
  menu->deleteLater();
}

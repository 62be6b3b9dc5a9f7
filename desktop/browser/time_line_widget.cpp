#include "desktop/browser/time_line_widget.h"

#include <QDate>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "desktop/browser/time_axis_delegate.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// The built-in copy of the index's sheet, used when no resource provides it.
const char kIndexSheet[] =
    "QTreeWidget{background-color: transparent; color: #DFDCE1; outline: none;}"
    "QTreeWidget::item{background-color: transparent; color: #DFDCE1;}"
    "QTreeWidget::item:hover{background-color: #496DE8; color: #FFFFFF;}"
    "QTreeWidget::item:selected{background-color: #4A81FD; color: #FFFFFF;}";

}  // namespace

TimeLineWidget::TimeLineWidget(QWidget* parent, double scale)
    : QTreeWidget(parent), m_scale(scale) {
  const QString sheet = kitStyleSheet(QStringLiteral(":/qss/Qss/TimeLineWidget.qss"));
  setStyleSheet(sheet.isEmpty() ? QString::fromLatin1(kIndexSheet) : sheet);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setColumnCount(1);
  header()->setStretchLastSection(false);
  setColumnWidth(0, int(50 * scale));
  setFocusPolicy(Qt::NoFocus);
  setUniformRowHeights(true);
  setIndentation(0);
  setRootIsDecorated(false);
  setFrameShape(QFrame::NoFrame);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &TimeLineWidget::ShowContextMenu);
  connect(this, &QTreeWidget::itemClicked, this, &TimeLineWidget::OnItemClickedSlot);
  setFont(dpiFont(scale, 57));
  m_index.setTexts(tr("未知"), tr("月"));
}

QSize TimeLineWidget::entrySize() const { return QSize(int(50 * m_scale), int(22 * m_scale)); }

QTreeWidgetItem* TimeLineWidget::makeEntry(const QString& text, const QString& key) const {
  auto* entry = new QTreeWidgetItem(QStringList{text});
  entry->setData(0, Qt::UserRole, key);
  entry->setSizeHint(0, entrySize());
  return entry;
}

void TimeLineWidget::addDateKey(const QString& key) {
  forgetHighlight();
  const TimeAxisIndex::Added added = m_index.add(key);
  if (added.top < 0) return;
  const TimeAxisIndex::Entry& top = m_index.entries().at(added.top);
  if (added.newTop) {
    QTreeWidgetItem* entry = makeEntry(top.text, top.key);
    entry->setToolTip(0, top.toolTip);
    insertTopLevelItem(added.top, entry);
  }
  if (added.month >= 0) {
    const TimeAxisIndex::Entry& month = top.months.at(added.month);
    topLevelItem(added.top)->addChild(makeEntry(month.text, month.key));
  }
}

void TimeLineWidget::clearDates() {
  forgetHighlight();
  clear();
  m_index.clear();
}

void TimeLineWidget::setDpiScale(double factor) {
  m_scale = factor;
  setColumnWidth(0, int(50 * factor));
  setFont(dpiFont(factor, 57));
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    top->setSizeHint(0, entrySize());
    for (int c = 0; c < top->childCount(); ++c) top->child(c)->setSizeHint(0, entrySize());
  }
}

void TimeLineWidget::selectFirstYear() {
  if (!selectedItems().isEmpty() || topLevelItemCount() == 0) return;
  topLevelItem(0)->setSelected(true);
  topLevelItem(0)->setExpanded(true);
}

void TimeLineWidget::OnItemClickedSlot(QTreeWidgetItem* item, int) {
  if (!item) return;
  clickFlag = true;
  emit OnViewPositionChanged(item->data(0, Qt::UserRole).toString());
  for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setExpanded(false);
  (item->parent() ? item->parent() : item)->setExpanded(true);
  // Collapsing can move the tree's current entry; the clicked one stays the only selection.
  clearSelection();
  item->setSelected(true);
  showSelection();
}

void TimeLineWidget::ShowContextMenu(const QPoint&) {}

// The tree scrolls by rows: the selection is kept near the middle when the entries overflow.
void TimeLineWidget::showSelection() {
  const QList<QTreeWidgetItem*> picked = selectedItems();
  if (picked.isEmpty()) return;
  QTreeWidgetItem* s = picked.first();
  QTreeWidgetItem* y = s->parent() ? s->parent() : s;
  const int n = topLevelItemCount();
  const int c = y->childCount();
  const int v = height() / 22;
  if (n + c < v) return;
  int i = n;
  for (int k = 0; k < n; ++k)
    if (topLevelItem(k)->text(0) == y->text(0)) {
      i = k;
      break;
    }
  int m = 0;
  if (s->parent() && c >= 1) {
    m = c;
    for (int k = 0; k < c; ++k)
      if (y->child(k)->text(0) == s->text(0)) {
        m = k;
        break;
      }
  }
  const int h = v / 2 - 1;
  m_lastScrollRow = h > i + 1 + m ? 0 : i + m - h;
  verticalScrollBar()->setValue(m_lastScrollRow);
}

// The entry a highlight of `key` selects; null when there is none. `year` gets the year entry of
// a day key even when its month has no entry.
QTreeWidgetItem* TimeLineWidget::entryOf(const QString& key, QTreeWidgetItem** year) const {
  *year = nullptr;
  if (key == QLatin1String("0000"))
    return topLevelItemCount() > 0 ? topLevelItem(topLevelItemCount() - 1) : nullptr;
  if (!m_index.groupByTime()) {
    for (int k = 0; k < topLevelItemCount(); ++k)
      if (topLevelItem(k)->text(0) == key) return topLevelItem(k);
    return nullptr;
  }
  const int yearRow = m_index.yearOf(key);
  *year = yearRow >= 0 ? topLevelItem(yearRow) : nullptr;
  if (!*year) return nullptr;
  const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
  const QString monthText = QString::number(date.month()) + tr("月");
  for (int k = 0; k < (*year)->childCount(); ++k)
    if ((*year)->child(k)->text(0) == monthText) return (*year)->child(k);
  return nullptr;
}

void TimeLineWidget::highlightDate(const QString& key) {
  if (clickFlag) {
    clickFlag = false;
    return;
  }
  // The page asks at every scroll step, mostly for the entry already highlighted: collapsing and
  // expanding its year again would end where it started, yet lay out and repaint the index.
  if (key == m_highlightedKey && m_highlighted && isOnlyHighlight(m_highlighted)) {
    showSelection();
    return;
  }
  QTreeWidgetItem* year = nullptr;
  QTreeWidgetItem* entry = entryOf(key, &year);
  m_highlightedKey = key;
  m_highlighted = entry;
  if (entry && isOnlyHighlight(entry)) {
    showSelection();
    return;
  }
  for (QTreeWidgetItem* selected : selectedItems()) {
    selected->setSelected(false);
    (selected->parent() ? selected->parent() : selected)->setExpanded(false);
  }
  if (m_index.groupByTime() && key != QLatin1String("0000")) {
    if (!year) return;
    year->setExpanded(true);
  }
  if (entry) entry->setSelected(true);
  showSelection();
}

// Whether `entry` is selected alone and shown as a highlight of it leaves it: a month with its
// year open, a top-level entry closed.
bool TimeLineWidget::isOnlyHighlight(QTreeWidgetItem* entry) const {
  const QList<QTreeWidgetItem*> picked = selectedItems();
  if (picked.size() != 1 || picked.first() != entry) return false;
  return entry->parent() ? entry->parent()->isExpanded() : !entry->isExpanded();
}

// Only the left button selects; the index never scrolls by the wheel.
void TimeLineWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) QTreeWidget::mousePressEvent(event);
}

void TimeLineWidget::wheelEvent(QWheelEvent* event) { event->accept(); }

// Everything the index's pixels depend on: the entries shown and their states, the scroll
// position, size, font and colours, and the pixel beneath the corner, standing for the
// background it was drawn over.
QString TimeLineWidget::paintKey(QRgb background) const {
  QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                    .arg(viewport()->width())
                    .arg(viewport()->height())
                    .arg(verticalScrollBar()->value())
                    .arg(horizontalScrollBar()->value())
                    .arg(columnWidth(0))
                    .arg(font().key())
                    .arg(viewport()->palette().cacheKey())
                    .arg(background)
                    .arg(quintptr(currentItem()));
  key += QLatin1String(isEnabled() ? " e" : " d") + QLatin1String(isActiveWindow() ? "a" : "i");
  auto add = [&key](const QTreeWidgetItem* entry) {
    key += QLatin1Char('\n') + entry->text(0) + QLatin1Char(entry->isSelected() ? '*' : ' ') +
           QLatin1Char(entry->isExpanded() ? '+' : ' ');
  };
  for (int i = 0; i < topLevelItemCount(); ++i) {
    const QTreeWidgetItem* top = topLevelItem(i);
    add(top);
    if (top->isExpanded())
      for (int c = 0; c < top->childCount(); ++c) add(top->child(c));
  }
  return key;
}

// The page scrolls beneath the index, so the index repaints at every scroll step though what it
// shows rarely changes: then the pixels of its last whole paint are copied back. Not while the
// mouse is over it, which lights the entry beneath.
void TimeLineWidget::paintEvent(QPaintEvent* event) {
  QWidget* port = viewport();
  QString key;
  {
    QPainter probe(port);
    QRect onImage;
    QImage* target = timeAxisPaintTarget(&probe, port->rect(), &onImage);
    if (target && !port->underMouse()) key = paintKey(target->pixel(onImage.topLeft()));
    if (!key.isEmpty() && key == m_paintedKey) {
      probe.setCompositionMode(QPainter::CompositionMode_Source);
      probe.drawImage(0, 0, m_painted);
      return;
    }
  }
  m_paintedKey.clear();
  QTreeWidget::paintEvent(event);
  if (key.isEmpty()) return;
  QPainter after(port);
  QRect onImage;
  QImage* target = timeAxisPaintTarget(&after, port->rect(), &onImage);
  if (!target || !timeAxisDrawnWhole(&after, port->rect(), onImage)) return;
  m_painted = target->copy(onImage);
  m_paintedKey = key;
}

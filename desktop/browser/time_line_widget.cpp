#include "desktop/browser/time_line_widget.h"

#include <QDate>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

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
}

QSize TimeLineWidget::entrySize() const { return QSize(int(50 * m_scale), int(22 * m_scale)); }

QTreeWidgetItem* TimeLineWidget::makeEntry(const QString& text, const QString& key) const {
  auto* entry = new QTreeWidgetItem(QStringList{text});
  entry->setData(0, Qt::UserRole, key);
  entry->setSizeHint(0, entrySize());
  return entry;
}

// "未知" stays the last top-level entry.
void TimeLineWidget::addTopLevel(QTreeWidgetItem* entry, const QString& toolTip) {
  entry->setToolTip(0, toolTip);
  if (unknownEntryAdded)
    insertTopLevelItem(qMax(0, topLevelItemCount() - 1), entry);
  else
    addTopLevelItem(entry);
}

void TimeLineWidget::addDateKey(const QString& key) {
  if (key == QLatin1String("0000")) {
    addTopLevel(makeEntry(tr("未知"), key), groupByTime ? key : tr("未知"));
    unknownEntryAdded = true;
    return;
  }
  if (!groupByTime) {
    addTopLevel(makeEntry(key, key), key);
    return;
  }
  const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
  if (!date.isValid()) return;
  const QString monthText = QString::number(date.month()) + tr("月");
  QTreeWidgetItem* year = yearEntries.value(date.year());
  if (year) {
    for (int i = 0; i < year->childCount(); ++i)
      if (year->child(i)->text(0) == monthText) return;
  } else {
    year = makeEntry(QString::number(date.year()), key);
    addTopLevel(year, key);
    yearEntries.insert(date.year(), year);
  }
  year->addChild(makeEntry(monthText, key));
}

void TimeLineWidget::clearDates() {
  clear();
  yearEntries.clear();
  unknownEntryAdded = false;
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

void TimeLineWidget::highlightDate(const QString& key) {
  if (clickFlag) {
    clickFlag = false;
    return;
  }
  for (QTreeWidgetItem* entry : selectedItems()) {
    entry->setSelected(false);
    (entry->parent() ? entry->parent() : entry)->setExpanded(false);
  }
  if (key == QLatin1String("0000")) {
    if (topLevelItemCount() > 0) topLevelItem(topLevelItemCount() - 1)->setSelected(true);
  } else if (!groupByTime) {
    for (int k = 0; k < topLevelItemCount(); ++k)
      if (topLevelItem(k)->text(0) == key) {
        topLevelItem(k)->setSelected(true);
        break;
      }
  } else {
    const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
    QTreeWidgetItem* year = date.isValid() ? yearEntries.value(date.year()) : nullptr;
    if (!year) return;
    year->setExpanded(true);
    const QString monthText = QString::number(date.month()) + tr("月");
    for (int k = 0; k < year->childCount(); ++k)
      if (year->child(k)->text(0) == monthText) {
        year->child(k)->setSelected(true);
        break;
      }
  }
  showSelection();
}

// Only the left button selects; the index never scrolls by the wheel.
void TimeLineWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) QTreeWidget::mousePressEvent(event);
}

void TimeLineWidget::wheelEvent(QWheelEvent* event) { event->accept(); }

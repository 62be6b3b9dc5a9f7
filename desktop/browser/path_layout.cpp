/*
 * Places items in one row from left to right and reports the size that row needs. Items enter
 * through addItem and leave through takeAt, and m_items holds their order and owns them in
 * between. Measuring and placing both read each item's own size hint, so the rectangle given only
 * sets where the row starts.
 */
#include "desktop/browser/path_layout.h"

#include <QWidget>

namespace {
constexpr int kGap = 10;
constexpr int kRowHeight = 26;
}  // namespace

PathLayout::PathLayout(QWidget* parent, int margin) : QLayout(parent) {
  setContentsMargins(margin, margin, margin, margin);
}

PathLayout::~PathLayout() {
  while (QLayoutItem* item = takeAt(0)) {
    delete item->widget();
    delete item->layout();
    delete item;
  }
}

void PathLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* PathLayout::itemAt(int index) const { return m_items.value(index, nullptr); }

QLayoutItem* PathLayout::takeAt(int index) {
  // Null for an index past the end is what stops the destructor's loop, which takes index 0 until
  // the list is empty.
  if (index < 0 || index >= m_items.size()) return nullptr;
  return m_items.takeAt(index);
}

int PathLayout::count() const { return m_items.size(); }

QSize PathLayout::sizeHint() const { return minimumSize(); }

QSize PathLayout::minimumSize() const {
  int width = 0;
  // The gap after the last item counts too: hints 40 and 60 wide give 50 + 70 = 120, and a margin
  // of -1 then makes the result 118 by 24.
  for (const QLayoutItem* item : m_items) width += item->sizeHint().width() + kGap;
  // The uniform margin is -1 when the four differ (the strip's 50 px right margin); the row
  // keeps that arithmetic, so it comes out 2 px smaller each way.
  const QMargins m = contentsMargins();
  const bool uniform = m.left() == m.top() && m.top() == m.right() && m.right() == m.bottom();
  const int margin = uniform ? m.left() : -1;
  return QSize(width, kRowHeight) + QSize(2 * margin, 2 * margin);
}

void PathLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  doLayout(rect, false);
}

int PathLayout::heightForWidth(int width) const {
  doLayout(QRect(0, 0, width, 0), true);
  return 0;
}

void PathLayout::doLayout(const QRect& rect, bool testOnly) const {
  int left = 0, top = 0, right = 0, bottom = 0;
  getContentsMargins(&left, &top, &right, &bottom);
  int x = rect.x() + left;
  const int y = rect.y() + top;
  for (QLayoutItem* item : m_items) {
    const QSize size = item->sizeHint();
    if (!testOnly) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + kGap;
  }
}

/*
 * Computes where the timeline's groups and cells go, which rows a band covers, and which entries
 * the index shows. Column count, list height and band rows share one pitch, the scaled cell size
 * cut to whole pixels plus an unscaled gap, so they have to change together. Heights are summed in
 * 64 bits and clamped when handed out as widget positions. The index keeps its catch-all entry
 * last, and `m_unknown` records that it is there.
 */
#include "desktop/browser/time_axis_layout.h"

#include <QDate>

using namespace time_axis_layout;

int TimeAxisLayout::titleWidth(int pageWidth) const {
  return qMax(0, pageWidth - kStripeWidth - kColumnSpacing - kMarginRight - kMarginLeft -
                     m_indexWidth - kScrollBarWidth);
}

int TimeAxisLayout::columns(int pageWidth) const {
  // 21: the list view's own spacing and frame beside the cells.
  const int usable = pageWidth - kStripeWidth - kColumnSpacing - kMarginRight - kMarginLeft -
                     m_indexWidth - kScrollBarWidth - 21;
  // A page 1000 wide with an index of 52 leaves 890, and 890 / 140 = 6 columns at scale 1.0. The
  // minimum of 1 also protects the division in `listHeight`.
  return qMax(1, usable / pitchX());
}

int TimeAxisLayout::listHeight(int count, int pageWidth) const {
  const int perLine = columns(pageWidth);
  // Rounds up: 7 cells at 6 a line give (7 + 5) / 6 = 2 lines, so 2 * 150 + 20 = 320. The sum is
  // 64-bit because a count near INT_MAX would overflow an int.
  const qint64 lines = (qint64(count) + perLine - 1) / perLine;
  return clampHeight(lines * pitchY() + kCellGap);
}

QRect TimeAxisLayout::cellRect(int row, int columns) const {
  const int line = columns > 0 ? row / columns : 0;
  const int column = columns > 0 ? row % columns : 0;
  return QRect(column * pitchX() + kCellGap, line * pitchY() + kCellGap, int(kCellWidth * m_scale),
               int(kCellHeight * m_scale));
}

QVector<int> TimeAxisLayout::rowsInBand(const QRect& band, int listWidth, int count) const {
  const int columns = (listWidth - 21) / pitchX();
  const int firstColumn = qMax(0, band.x() / pitchX());
  int lastColumn = (band.x() + band.width()) / pitchX();
  // A band that ends within the gap before a cell does not reach it.
  if ((band.x() + band.width()) % pitchX() < kCellGap) --lastColumn;
  const int firstLine = qMax(0, band.y() / pitchY());
  int lastLine = (band.y() + band.height()) / pitchY();
  if ((band.y() + band.height()) % pitchY() < kCellGap) --lastLine;
  QVector<int> rows;
  // A band from x 142 to 152 starts in column 1 but ends 12 into its gap, so the last column drops
  // to 0 and nothing is covered.
  if (lastColumn < firstColumn || lastLine < firstLine) return rows;
  for (int line = firstLine; line <= lastLine; ++line)
    for (int column = firstColumn; column <= lastColumn && column < columns; ++column) {
      // 64-bit, as a band reaching far below the list could overflow an int before the comparison
      // with `count`.
      const qint64 row = qint64(line) * columns + column;
      if (row < count) rows.append(int(row));
    }
  return rows;
}

qint64 TimeAxisLayout::place(const QVector<Group>& groups, qint64 top, QVector<Place>* places) {
  qint64 y = top;
  places->clear();
  for (const Group& group : groups) {
    Place at;
    at.titleTop = clampHeight(y);
    // `y` itself stays unclamped, so the returned bottom is the true one even when later groups
    // are all placed at the maximum height.
    y += kTitleHeight + kGroupSpacing;
    at.listTop = clampHeight(y);
    // A folded group still gets a `listTop`, but the next title takes that same position.
    if (!group.folded) y += group.listHeight + kGroupSpacing;
    places->append(at);
  }
  return y;
}

int TimeAxisLayout::containerHeight(qint64 bottom, int pageHeight) {
  // 2: the scroll area's frame; a short listing still fills the page.
  return clampHeight(qMax(bottom + kMarginBottom, qint64(pageHeight - 2)));
}

TimeAxisIndex::Added TimeAxisIndex::add(const QString& key) {
  // The catch-all entry stays last: what comes after it goes before it.
  const auto addTop = [this](Entry entry) {
    const int at = m_unknown ? qMax(0, int(m_entries.size()) - 1) : int(m_entries.size());
    m_entries.insert(at, std::move(entry));
    return at;
  };
  Added added;
  if (key == kCatchAll) {
    // `m_unknown` is set after this call, so the catch-all entry itself goes to the very end.
    added.top = addTop({m_unknownText, key, m_byTime ? key : m_unknownText, {}});
    added.newTop = true;
    m_unknown = true;
    return added;
  }
  if (!m_byTime) {
    added.top = addTop({key, key, key, {}});
    added.newTop = true;
    return added;
  }
  const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
  if (!date.isValid()) return added;
  const QString monthText = QString::number(date.month()) + m_monthSuffix;
  int year = yearOf(key);
  if (year >= 0) {
    // A later day of a known month adds nothing: after 20240305, 20240301 returns `top` -1 and the
    // month keeps scrolling to 20240305.
    for (const Entry& month : m_entries.at(year).months)
      if (month.text == monthText) return added;
  } else {
    year = addTop({QString::number(date.year()), key, key, {}});
    added.newTop = true;
  }
  // Taken after `addTop`, whose insertion can move the entries and leave an earlier reference
  // dangling.
  QVector<Entry>& months = m_entries[year].months;
  months.append({monthText, key, QString(), {}});
  added.top = year;
  added.month = int(months.size()) - 1;
  return added;
}

void TimeAxisIndex::clear() {
  m_entries.clear();
  // Must be reset with the entries; otherwise `yearOf` would skip the last year as if it were the
  // catch-all.
  m_unknown = false;
}

int TimeAxisIndex::yearOf(const QString& dayKey) const {
  const QDate date = QDate::fromString(dayKey, QStringLiteral("yyyyMMdd"));
  if (!m_byTime || !date.isValid()) return -1;
  const QString year = QString::number(date.year());
  // The catch-all entry is never a year, whatever its text.
  const int years = m_unknown ? int(m_entries.size()) - 1 : int(m_entries.size());
  for (int i = 0; i < years; ++i)
    if (m_entries.at(i).text == year) return i;
  return -1;
}

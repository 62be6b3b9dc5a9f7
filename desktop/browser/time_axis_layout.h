// The timeline page's layout: its constants, its day-key rule, the geometry of its groups and
// cells (TimeAxisLayout) and the entries of its index (TimeAxisIndex). Both classes work from
// numbers and keys alone, so the page's layout can be checked without widgets; the page and the
// index widget feed them and place or show what they say.
#ifndef DESKTOP_BROWSER_TIME_AXIS_LAYOUT_H_
#define DESKTOP_BROWSER_TIME_AXIS_LAYOUT_H_

#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>

namespace time_axis_layout {

constexpr int kMarginLeft = 0;
constexpr int kMarginTop = 0;
constexpr int kMarginRight = 20;
constexpr int kMarginBottom = 5;
constexpr int kGroupSpacing = 0;
constexpr int kColumnSpacing = 0;
constexpr int kStripeWidth = 5;
constexpr int kIndexTop = 10;
constexpr int kCellWidth = 120;
constexpr int kCellHeight = 130;
constexpr int kCellGap = 20;
// The scroll area's sheet gives its vertical bar this width.
constexpr int kScrollBarWidth = 12;
// The page's background, under the groups and the index.
constexpr QRgb kPageRgb = 0xFF272629;

// The key of the group that gathers items without a valid day.
inline const QString kCatchAll = QStringLiteral("0000");

// Qt refuses widget heights above QWIDGETSIZE_MAX.
inline int clampHeight(qint64 height) { return int(qBound<qint64>(0, height, QWIDGETSIZE_MAX)); }

}  // namespace time_axis_layout

// "yyyyMMdd" of the local day of Unix seconds; "0000" when they give no valid day.
QString timeAxisDayKey(double seconds);

// Where the groups and their cells go on a page of a given width, at a DPI scale.
class TimeAxisLayout {
 public:
  static constexpr int kTitleHeight = 35;

  // One group in page order: the height of its day list and whether the list is folded away
  // (its title clicked).
  struct Group {
    int listHeight = 0;
    bool folded = false;
  };
  // Where a group goes on the page's container.
  struct Place {
    int titleTop = 0;
    int listTop = 0;
  };

  void setScale(double scale) { m_scale = scale; }
  double scale() const { return m_scale; }
  // The index column: 52 at 1.0 beside days, none beside audio's singers and albums.
  static int indexWidthFor(bool shown, double scale) { return int((shown ? 52 : 0) * scale); }
  void setIndexWidth(int width) { m_indexWidth = width; }
  int indexWidth() const { return m_indexWidth; }

  // The width of the title bars on a page `pageWidth` wide; 0 at least.
  int titleWidth(int pageWidth) const;
  // The cells per line of a day list on a page `pageWidth` wide; 1 at least.
  int columns(int pageWidth) const;
  // The height of a day list of `count` cells on a page `pageWidth` wide: whole lines, each a
  // cell and a gap, and one gap more.
  int listHeight(int count, int pageWidth) const;
  // The box the band selection gives the cell of `row` in a list of `columns` columns, in the
  // list's coordinates: line by line, a gap before each.
  QRect cellRect(int row, int columns) const;
  // The rows of a list `listWidth` wide (without its scroll bar) and `count` cells that a band
  // (in the list's coordinates) covers: each line and column the band reaches past a gap, in line
  // order.
  QVector<int> rowsInBand(const QRect& band, int listWidth, int count) const;

  // Places `groups` one under another from `top`: each its title, then its list unless folded.
  // Fills `places` (one per group) and returns the bottom of the last.
  static qint64 place(const QVector<Group>& groups, qint64 top, QVector<Place>* places);
  // The container's height for groups ending at `bottom` on a page `pageHeight` tall.
  static int containerHeight(qint64 bottom, int pageHeight);

 private:
  int pitchX() const {
    return int(time_axis_layout::kCellWidth * m_scale) + time_axis_layout::kCellGap;
  }
  int pitchY() const {
    return int(time_axis_layout::kCellHeight * m_scale) + time_axis_layout::kCellGap;
  }

  double m_scale = 1.0;
  int m_indexWidth = 52;
};

// The index's entries, in the order shown: by day, a year per year with a month per month under
// it, in the order the groups came; by singer or album, one entry per group; the catch-all
// group's "未知" always last.
class TimeAxisIndex {
 public:
  struct Entry {
    QString text;  // "2024", "3月", a singer, or "未知"
    QString key;   // the group the entry scrolls to: the first of its year or month
    QString toolTip;
    QVector<Entry> months;
  };
  // Where an added key went: `top` the top-level entry (`newTop` when the key made it) and
  // `month` the new entry under it (-1: none); `top` -1 when the key added nothing.
  struct Added {
    int top = -1;
    bool newTop = false;
    int month = -1;
  };

  // The catch-all entry's text and what follows a month's number, as the index translates them.
  void setTexts(const QString& unknown, const QString& monthSuffix) {
    m_unknownText = unknown;
    m_monthSuffix = monthSuffix;
  }
  void setGroupByTime(bool byTime) { m_byTime = byTime; }
  bool groupByTime() const { return m_byTime; }
  // A group's key, as the groups come; a day key without a valid date adds nothing.
  Added add(const QString& key);
  void clear();
  const QVector<Entry>& entries() const { return m_entries; }
  // The top-level entry of a day key's year; -1 when there is none.
  int yearOf(const QString& dayKey) const;

 private:
  QVector<Entry> m_entries;
  QString m_unknownText = QStringLiteral("未知");
  QString m_monthSuffix = QStringLiteral("月");
  bool m_byTime = true;
  bool m_unknown = false;
};

#endif  // DESKTOP_BROWSER_TIME_AXIS_LAYOUT_H_

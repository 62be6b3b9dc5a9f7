// The day lists' item delegate: paints the model's own selection flag behind the item (Qt's
// selection model stays empty), and keeps the pixels of painted cells.
//
// A scroll step repaints every visible cell of several lists, and laying out the elided name of
// each cell dominated it. A cell painted whole is copied from the target as it was drawn, so a
// later paint of the same cell over the same background copies those pixels back: what is shown
// stays exactly what the style draws, whatever the target's text rendering. Window thread only.
#ifndef DESKTOP_BROWSER_TIME_AXIS_DELEGATE_H_
#define DESKTOP_BROWSER_TIME_AXIS_DELEGATE_H_

#include <QStyledItemDelegate>
#include <memory>

// The image `painter` draws straight into, unscaled, and `rect` on it; null when it draws
// elsewhere (a printer, OpenGL, a scaled or translucent paint) or `rect` leaves it.
QImage* timeAxisPaintTarget(QPainter* painter, const QRect& rect, QRect* onImage);
// Whether a paint of `rect`, at `onImage` on the target, reaches all of it unclipped.
bool timeAxisDrawnWhole(QPainter* painter, const QRect& rect, const QRect& onImage);

// The kept cells of one timeline page, shared by its day lists: a few screens of cells at any
// scale, the least recently used going first.
class TimeAxisCellCache {
 public:
  TimeAxisCellCache();
  ~TimeAxisCellCache();
  TimeAxisCellCache(const TimeAxisCellCache&) = delete;
  TimeAxisCellCache& operator=(const TimeAxisCellCache&) = delete;

  // Tests compare kept cells with cells painted directly; either switch empties the cache.
  void setEnabled(bool enabled);
  bool enabled() const { return m_enabled; }
  // Drops every kept cell: a cell is keyed by the list that painted it, so the cells of deleted
  // lists are never painted again.
  void clear();
  int size() const;

 private:
  friend class TimeAxisDelegate;
  struct Cells;
  std::unique_ptr<Cells> m_kept;
  bool m_enabled = true;
};

class TimeAxisDelegate : public QStyledItemDelegate {
 public:
  // `cells` outlives the delegate's paints.
  TimeAxisDelegate(TimeAxisCellCache* cells, QObject* parent)
      : QStyledItemDelegate(parent), m_cells(cells) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  void paintDirect(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;

  TimeAxisCellCache* m_cells;
};

#endif  // DESKTOP_BROWSER_TIME_AXIS_DELEGATE_H_

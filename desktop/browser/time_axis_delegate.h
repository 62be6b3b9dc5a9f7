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

// The image `painter` draws straight into, unscaled, and `rect` on it; null when it draws
// elsewhere (a printer, OpenGL, a scaled or translucent paint) or `rect` leaves it.
QImage* timeAxisPaintTarget(QPainter* painter, const QRect& rect, QRect* onImage);
// Whether a paint of `rect`, at `onImage` on the target, reaches all of it unclipped.
bool timeAxisDrawnWhole(QPainter* painter, const QRect& rect, const QRect& onImage);

class TimeAxisDelegate : public QStyledItemDelegate {
 public:
  explicit TimeAxisDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // Tests compare kept cells with cells painted directly.
  static void setCellCacheEnabled(bool enabled);

 private:
  void paintDirect(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;
};

#endif  // DESKTOP_BROWSER_TIME_AXIS_DELEGATE_H_

// The frameless base of every top-level window: a painted shadow band, a move strip at the top
// and resize grips across the edges. Sizes are device pixels; the class knows nothing of the DPI
// scale, callers pass values already scaled. Window thread only.
#ifndef DESKTOP_WIDGETS_SDRAGABLE_SHADOW_WIDGET_H_
#define DESKTOP_WIDGETS_SDRAGABLE_SHADOW_WIDGET_H_

#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

// What a press on the window started, as dragState() reports it.
enum class DragState : int { kNone = 0, kMoving = 1, kResizing = 2 };

class SDragableShadowWidget : public QDialog {
  Q_OBJECT

 public:
  // Look of the shadow band.
  struct ShadowLook {
    QColor color = QColor(0, 0, 0);
    int alphaBase = 60;
    int alphaStep = 25;
  };
  // Alpha of ring `ring` (0 along the body's edge): max(0, trunc(base - step * sqrt(ring))).
  static int ringAlpha(int ring, const ShadowLook& look);
  // With the default look.
  static int ringAlpha(int ring);

  explicit SDragableShadowWidget(QWidget* parent = nullptr);

  void setShadowWidth(int width);
  // 0: not movable; -1: a press anywhere outside a grip moves; n > 0: the strip sw < y < n.
  void setDragHeight(int height);
  void setDragEnabled(bool enabled);
  // Grip widths of the left, top, right and bottom edges; a right or bottom width that is not
  // positive leaves the rectangle empty, which turns every grip off.
  void setResizeBorder(int left, int top, int right, int bottom);
  void setResizeBorder(const QRect& border);

  int shadowWidth() const { return m_shadowWidth; }
  // Edge flags (1 left, 2 right, 4 top, 8 bottom) of `pos` in window coordinates; also kept as
  // the last hit test's result.
  int hitTest(const QPoint& pos);
  int edgeFlags() const { return m_edgeFlags; }
  // A DragState.
  int dragState() const { return static_cast<int>(m_dragState); }

 public slots:
  // Back to the arrow cursor.
  void onReSetCursor();

 signals:
  void positionChanged(QPoint pos);
  void sizeChanged(QSize size);
  void MouseReleaseSignal();
  void SizeChangedSignal(QSize size);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void resizeTo(const QPoint& global);
  void updateHoverCursor(const QPoint& pos);

  int m_shadowWidth = 1;
  ShadowLook m_shadowLook;
  bool m_dragEnabled = true;
  DragState m_dragState = DragState::kNone;
  int m_dragHeight = 0;
  QRect m_resizeBorder;
  QSize m_sizeAtPress;
  QPoint m_topLeftAtPress;
  int m_edgeFlags = 0;
  int m_anchorX = -1;
  int m_anchorY = -1;
  bool m_moving = false;
  QPoint m_dragOffset;
};

#endif  // DESKTOP_WIDGETS_SDRAGABLE_SHADOW_WIDGET_H_

/*
 * Runs a frameless window's own move and resize from mouse events and paints its shadow. A press
 * asks hitTest first: a grip records the fixed edges and starts a resize, otherwise the drag strip
 * may start a move; mouseMoveEvent then follows m_dragState until the release clears it.
 * m_edgeFlags is shared state: hitTest rewrites it on each call and resizeTo reads it, so nothing
 * may hit-test in the middle of a resize.
 */
#include "desktop/widgets/sdragable_shadow_widget.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

int SDragableShadowWidget::ringAlpha(int ring) { return ringAlpha(ring, ShadowLook()); }

// With the default look, ring 2 gives 60 - 25 * 1.414 = 24.6, cut to 24; ring 6 gives -1.2, which
// ends as 0 because an alpha cannot be negative.
int SDragableShadowWidget::ringAlpha(int ring, const ShadowLook& look) {
  return std::max(0, static_cast<int>(look.alphaBase - look.alphaStep * std::sqrt(ring)));
}

SDragableShadowWidget::SDragableShadowWidget(QWidget* parent)
    : QDialog(parent), m_sizeAtPress(-1, -1) {
  setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  // Without tracking, moves arrive only while a button is held, and the grips would not change the
  // cursor on hover.
  setMouseTracking(true);
}

void SDragableShadowWidget::setShadowWidth(int width) {
  m_shadowWidth = width;
  repaint();
}

void SDragableShadowWidget::setDragHeight(int height) { m_dragHeight = height; }

void SDragableShadowWidget::setDragEnabled(bool enabled) { m_dragEnabled = enabled; }

void SDragableShadowWidget::setResizeBorder(int left, int top, int right, int bottom) {
  // The QRect just carries four widths: right and bottom sit in its width and height, where
  // hitTest reads them back.
  m_resizeBorder = QRect(left, top, right, bottom);
}

void SDragableShadowWidget::setResizeBorder(const QRect& border) { m_resizeBorder = border; }

int SDragableShadowWidget::hitTest(const QPoint& pos) {
  m_edgeFlags = 0;
  if (m_resizeBorder.isEmpty()) return 0;
  // A shadow of 4 and grips of 8 in a 300-wide window give 0 <= x < 8 on the left and 291 < x <=
  // 299 on the right. Left wins over right, and top over bottom, where a small window makes the
  // zones overlap.
  const int sw = m_shadowWidth;
  const int l = m_resizeBorder.left(), t = m_resizeBorder.top();
  const int r = m_resizeBorder.width(), b = m_resizeBorder.height();
  const int x = pos.x(), y = pos.y(), w = width(), h = height();
  // Grips are centred on the body's edge. The right and bottom zones mirror the left and top
  // ones: they end on the last column and row (w - 1, h - 1), not one pixel outside the window,
  // so a one-pixel grip there still lies under the pointer.
  if (sw - l / 2 <= x && x < sw - l / 2 + l) {
    m_edgeFlags |= 1;
  } else if (w - 1 - sw + r / 2 - r < x && x <= w - 1 - sw + r / 2) {
    m_edgeFlags |= 2;
  }
  if (sw - t / 2 <= y && y < sw - t / 2 + t) {
    m_edgeFlags |= 4;
  } else if (h - 1 - sw + b / 2 - b < y && y <= h - 1 - sw + b / 2) {
    m_edgeFlags |= 8;
  }
  return m_edgeFlags;
}

void SDragableShadowWidget::onReSetCursor() { setCursor(Qt::ArrowCursor); }

void SDragableShadowWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->pos();
  if (hitTest(pos) != 0) {
    const QRect g = geometry();
    m_sizeAtPress = g.size();
    m_topLeftAtPress = g.topLeft();
    m_dragState = DragState::kResizing;
    // The anchor is the edge opposite the grip; -1 marks an axis that this drag leaves alone, and
    // resizeTo then keeps the current extent.
    m_anchorX = (m_edgeFlags & 1) ? g.right() : (m_edgeFlags & 2) ? g.left() : -1;
    m_anchorY = (m_edgeFlags & 4) ? g.bottom() : (m_edgeFlags & 8) ? g.top() : -1;
    return;
  }
  if (!m_dragEnabled || m_dragHeight == 0) return;
  const int sw = m_shadowWidth;
  const bool inStrip =
      sw < pos.y() && pos.y() < m_dragHeight && sw < pos.x() && pos.x() < width() - sw;
  if (m_dragHeight == -1 || inStrip) {
    m_moving = true;
    m_dragState = DragState::kMoving;
    // The pointer's distance from the window's corner, so that the window keeps its place under
    // the pointer.
    m_dragOffset = event->globalPos() - this->pos();
  }
}

void SDragableShadowWidget::resizeTo(const QPoint& g) {
  const QRect geo = geometry();
  const QSize lo = minimumSize(), hi = maximumSize();
  int w = m_anchorX != -1 ? std::abs(g.x() - m_anchorX) : geo.width();
  int h = m_anchorY != -1 ? std::abs(g.y() - m_anchorY) : geo.height();
  int x = geo.left();
  if (m_edgeFlags & 1) {
    if (lo.width() <= w && w <= hi.width()) {
      x = g.x();
    } else {
      w = std::max(lo.width(), std::min(hi.width(), w));
      // The width was clamped, so the left edge is worked back from the right one: with a right
      // edge of 399 and a minimum of 200, x = 399 + 1 - 200 = 200.
      x = geo.right() + 1 - w;
    }
  } else if (m_edgeFlags & 2) {
    w = std::max(lo.width(), std::min(hi.width(), w));
  }
  int y = geo.top();
  if (m_edgeFlags & 4) {
    if (lo.height() <= h && h <= hi.height()) {
      y = g.y();
    } else {
      h = std::max(lo.height(), std::min(hi.height(), h));
      y = geo.bottom() + 1 - h;
    }
  } else if (m_edgeFlags & 8) {
    h = std::max(lo.height(), std::min(hi.height(), h));
  }
  setGeometry(x, y, w, h);
  emit sizeChanged(QSize(w, h));
  if (QPoint(x, y) != m_topLeftAtPress) emit positionChanged(QPoint(x, y));
}

void SDragableShadowWidget::updateHoverCursor(const QPoint& pos) {
  switch (hitTest(pos)) {
    case 1:
    case 2:
      setCursor(Qt::SizeHorCursor);
      break;
    case 4:
    case 8:
      setCursor(Qt::SizeVerCursor);
      break;
    case 5:
    case 10:
      setCursor(Qt::SizeFDiagCursor);
      break;
    case 6:
    case 9:
      setCursor(Qt::SizeBDiagCursor);
      break;
    default:
      setCursor(Qt::ArrowCursor);
  }
}

void SDragableShadowWidget::mouseMoveEvent(QMouseEvent* event) {
  if (m_dragState == DragState::kMoving) {
    const QPoint topLeft = event->globalPos() - m_dragOffset;
    move(topLeft);
    emit positionChanged(topLeft);
  } else if (m_dragState == DragState::kResizing) {
    resizeTo(event->globalPos());
  } else {
    updateHoverCursor(event->pos());
  }
}

void SDragableShadowWidget::mouseReleaseEvent(QMouseEvent* event) {
  m_moving = false;
  // Sent before the state is cleared, so a directly connected slot still sees the drag in
  // dragState().
  emit MouseReleaseSignal();
  if (m_dragState == DragState::kMoving) {
    emit positionChanged(geometry().topLeft());
  } else if (m_dragState == DragState::kResizing && geometry().size() != m_sizeAtPress) {
    emit sizeChanged(geometry().size());
  }
  m_dragState = DragState::kNone;
  m_edgeFlags = 0;
  setCursor(Qt::ArrowCursor);
}

void SDragableShadowWidget::paintEvent(QPaintEvent* event) {
  if (m_shadowWidth <= 0) return;
  const ShadowLook& look = m_shadowLook;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  QColor color = look.color;
  for (int i = 0; i < m_shadowWidth; ++i) {
    // Ring 0 lies deepest, on the body's edge, and the last ring is one pixel inside the window.
    const int inset = m_shadowWidth - i;
    color.setAlpha(ringAlpha(i, look));
    painter.setPen(QPen(color, 1));
    painter.drawRect(QRect(inset, inset, width() - 2 * inset, height() - 2 * inset));
  }
}

void SDragableShadowWidget::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  emit sizeChanged(size());
}

void SDragableShadowWidget::resizeEvent(QResizeEvent* event) {
  // During a move drag this reports the size before the change; sizeChanged below carries the new
  // one either way.
  emit SizeChangedSignal(m_moving ? event->oldSize() : event->size());
  QDialog::resizeEvent(event);
  emit sizeChanged(event->size());
}

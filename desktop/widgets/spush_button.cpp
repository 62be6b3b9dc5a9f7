/*
 * Draws the picture that matches the button's state, stretched over its whole rectangle. The
 * setters load the pictures, and each repaint asks currentPixmap, which falls back to the normal
 * one where a state has none.
 */
#include "desktop/widgets/spush_button.h"

#include <QPainter>

SPushButton::SPushButton(QWidget* parent) : PressButton(parent) { setFocusPolicy(Qt::NoFocus); }

SPushButton::~SPushButton() = default;

void SPushButton::setNormalPixmap(const QString& path) {
  m_normalPath = path;
  m_normal = QPixmap(path);
  m_size = m_normal.size();
  // A picture that does not load has size 0 x 0, so the button shrinks to nothing.
  setFixedSize(m_size);
  update();
}

void SPushButton::setHoverPixmap(const QString& path) {
  m_hoverPath = path;
  m_hover = QPixmap(path);
}

void SPushButton::setPressedPixmap(const QString& path) {
  m_pressedPath = path;
  m_pressedImage = QPixmap(path);
}

void SPushButton::setDisabledPixmap(const QString& path) {
  m_disabledPath = path;
  m_disabled = QPixmap(path);
}

void SPushButton::resetState() { setState(0); }

const QPixmap& SPushButton::currentPixmap() const {
  // Static because the function returns a reference, which must outlive the call.
  static const QPixmap none;
  // Being disabled overrides the state, so hover and press have no effect on the picture then.
  if (!isEnabled()) return m_disabled.isNull() ? m_normal : m_disabled;
  switch (state()) {
    case 0:
    case 3:
      return m_normal;
    case 1:
      return m_hover.isNull() ? m_normal : m_hover;
    case 2:
      return !m_pressedImage.isNull() && leftPressed() ? m_pressedImage : m_normal;
    default:
      return none;
  }
}

void SPushButton::paintEvent(QPaintEvent*) {
  const QPixmap& pixmap = currentPixmap();
  if (pixmap.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(rect(), pixmap);
}

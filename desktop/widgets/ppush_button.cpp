/*
 * Draws text whose colour is looked up anew at each paint. The text and the scale meet in
 * setFullText, which measures with m_font, so both the constructor and setDpiScale set the font
 * before calling it. The icons loaded by the constructor serve currentPen as switches between a
 * state's own pen and the normal one.
 */
#include "desktop/widgets/ppush_button.h"

#include <QFontMetrics>
#include <QPainter>

#include "desktop/foundation/display_name.h"
#include "desktop/foundation/utilities.h"
#include "desktop/widgets/widget_kit.h"

PPushButton::PPushButton(const QString& text, double scale, QWidget* parent)
    : PressButton(parent), m_scale(scale) {
  m_font = dpiFont(scale, 57, kitFontFamily());
  const char* colors[LookCount] = {"#DFDCE1", "#4A81FD", "#4A81FD", "#B2B2B2"};
  const char* icons[LookCount] = {":/path/Path/icon_right.png", ":/path/Path/icon_right_f.png",
                                  ":/path/Path/icon_right_p.png", ":/path/Path/icon_right_d.png"};
  for (int i = 0; i < LookCount; ++i) {
    m_pens[i] = QPen(QColor(colors[i]));
    m_iconPaths[i] = QString::fromLatin1(icons[i]);
    m_icons[i] = QPixmap(m_iconPaths[i]);
  }
  setFlat(true);
  setFullText(text);
}

PPushButton::~PPushButton() = default;

void PPushButton::setFullText(const QString& text) {
  m_fullText = text;
  setFixedSize(QFontMetrics(m_font).horizontalAdvance(displayName(text)) + 20,
               static_cast<int>(24 * m_scale));
}

void PPushButton::setDpiScale(double scale) {
  m_scale = scale;
  m_font = dpiFont(scale, 57, kitFontFamily());
  setFullText(m_fullText);
  update();
}

// The icons are never drawn: a loaded icon only lets its state's colour be used.
const QPen* PPushButton::currentPen() const {
  // The disabled test comes before the mouse state, so a disabled button ignores hover and press.
  if (!isEnabled()) return m_icons[Disabled].isNull() ? &m_pens[Normal] : &m_pens[Disabled];
  switch (state()) {
    case 0:
    case 3:
      return &m_pens[Normal];
    case 1:
      return m_icons[Hover].isNull() ? &m_pens[Normal] : &m_pens[Hover];
    case 2:
      // The pressed colour also needs leftPressed(), so state 2 without it keeps the normal pen.
      return !m_icons[Pressed].isNull() && leftPressed() ? &m_pens[Pressed] : &m_pens[Normal];
    default:
      // A state outside 0 to 3 has no pen, and paintEvent then draws nothing.
      return nullptr;
  }
}

void PPushButton::paintEvent(QPaintEvent*) {
  const QPen* pen = currentPen();
  if (!pen) return;
  QPainter painter(this);
  painter.setFont(m_font);
  painter.setPen(*pen);
  painter.drawText(QPoint(0, static_cast<int>(16 * m_scale)),
                   displayName(m_fullText) + QStringLiteral(" >"));
}

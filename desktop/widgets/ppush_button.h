// One crumb of the path bar: its full text followed by " >", in a colour that follows the
// mouse. Emits `clicked`(false) on a left click inside it, never `pressed` or `released`.
// Window thread only.
#ifndef DESKTOP_WIDGETS_PPUSH_BUTTON_H_
#define DESKTOP_WIDGETS_PPUSH_BUTTON_H_

#include <QFont>
#include <QPen>
#include <QPixmap>

#include "desktop/widgets/detail/press_button.h"

class PPushButton : public widgets_detail::PressButton {
  Q_OBJECT

 public:
  PPushButton(const QString& text, double scale, QWidget* parent = nullptr);
  ~PPushButton() override;

  // Fixed size: the text's width in the button's font + 20 by trunc(24 * scale).
  void setFullText(const QString& text);
  void setDpiScale(double scale);
  QString fullText() const { return m_fullText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  enum Look { Normal, Hover, Pressed, Disabled, LookCount };
  const QPen* currentPen() const;

  QFont m_font;
  QPen m_pens[LookCount];
  QString m_iconPaths[LookCount];
  QPixmap m_icons[LookCount];
  QString m_fullText;
  double m_scale;
};

#endif  // DESKTOP_WIDGETS_PPUSH_BUTTON_H_

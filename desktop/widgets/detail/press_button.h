// The mouse state machine the self-drawn picture and crumb buttons share: 0 normal, 1 hover,
// 2 pressed. The handlers replace QPushButton's own, so `pressed`, `released` and `toggled` are
// never emitted; a left press and a release inside emit `clicked`(false). Window thread only.
#ifndef DESKTOP_WIDGETS_DETAIL_PRESS_BUTTON_H_
#define DESKTOP_WIDGETS_DETAIL_PRESS_BUTTON_H_

#include <QMouseEvent>
#include <QPushButton>

namespace widgets_detail {

class PressButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

  int state() const { return m_state; }

 protected:
  // Any button shows the pressed look; only the left one may lead to a click.
  void mousePressEvent(QMouseEvent* event) override {
    m_state = 2;
    if (event->button() == Qt::LeftButton) m_pressed = true;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool click = m_pressed && rect().contains(event->pos());
    m_pressed = false;
    if (!click) return;
    m_state = 0;
    update();
    emit clicked(false);
  }
  void enterEvent(QEvent*) override { setState(1); }
  void leaveEvent(QEvent*) override { setState(0); }

  void setState(int state) {
    m_state = state;
    update();
  }
  bool leftPressed() const { return m_pressed; }

 private:
  int m_state = 0;
  bool m_pressed = false;
};

}  // namespace widgets_detail

#endif  // DESKTOP_WIDGETS_DETAIL_PRESS_BUTTON_H_

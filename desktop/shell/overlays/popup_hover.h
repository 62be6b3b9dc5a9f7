// The hover protocol of the title bar's pop-ups: the pop-up's own inside flag, cleared 200 ms
// after the pointer left it, and a 100 ms check, started when the pop-up opens, that hides it
// once that flag and the title bar's flag for its button are both clear. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_POPUP_HOVER_H_
#define DESKTOP_SHELL_OVERLAYS_POPUP_HOVER_H_

#include <QObject>
#include <functional>

class QTimer;
class QWidget;

class PopupHover : public QObject {
 public:
  // A child of `popup`, which it hides; `ownerHovered` reads the title bar's flag.
  PopupHover(QWidget* popup, std::function<bool()> ownerHovered);

  // The pop-up opened: start the check.
  void opened();
  // The pop-up's enterEvent and leaveEvent.
  void entered();
  void left();

  bool mouseInside = false;
  QTimer* hoverCheckTimer;
  QTimer* leaveTimer;

 private:
  void check();

  QWidget* m_popup;
  std::function<bool()> m_ownerHovered;
};

#endif  // DESKTOP_SHELL_OVERLAYS_POPUP_HOVER_H_

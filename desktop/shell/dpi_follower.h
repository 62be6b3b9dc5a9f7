// The main window's DPI scale: a step from the start screen's dots per inch, then the exact
// ratio whenever the logical dots per inch of the screen it is on change or it moves to another
// screen. A change resizes the window, passes the scale to every child and pop-up and ends in
// the window's OnDpiChangeSignal. Works on the window's dpiScale, screenIndex, currentScreen and
// normalSize. Owned by the main window, which outlives it. Window thread only.
#ifndef DESKTOP_SHELL_DPI_FOLLOWER_H_
#define DESKTOP_SHELL_DPI_FOLLOWER_H_

#include <QPointF>
#include <functional>

class MainWidget;
class QScreen;
class SettingsStore;

class DpiFollower {
 public:
  // `startDpi`: the start screen's dots per inch; unset: the first screen's.
  DpiFollower(MainWidget& window, SettingsStore* config, std::function<QPointF()> startDpi);

  // The start step, and the first screen followed.
  void start();
  void change(double dpi);
  // 500 ms after a change: the overlay and the wake-up tip follow the window's new size.
  void refreshOverlays();
  // After a mouse release: follows the screen the visible window is on now.
  void checkScreen();

 private:
  void follow(QScreen* screen);

  MainWidget& m_window;
  SettingsStore* m_config;
  std::function<QPointF()> m_startDpi;
};

#endif  // DESKTOP_SHELL_DPI_FOLLOWER_H_

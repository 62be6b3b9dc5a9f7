// The main window's DPI scale: a step from the start screen's dots per inch, then the exact
// ratio whenever the logical dots per inch of the screen it is on change or it moves to another
// screen. A change resizes the window, passes the scale to every child and pop-up and ends in
// the window's OnDpiChangeSignal. Holds the scale (the window's dpiScale reads it) and the screen
// followed; reads the window's normal size and parts through its accessors. Owned by the main
// window, which outlives it. Window thread only.
#ifndef DESKTOP_SHELL_DPI_FOLLOWER_H_
#define DESKTOP_SHELL_DPI_FOLLOWER_H_

#include <QPointF>
#include <QPointer>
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
  double scale() const { return m_scale; }

 private:
  void follow(QScreen* screen);

  MainWidget& m_window;
  SettingsStore* m_config;
  std::function<QPointF()> m_startDpi;
  double m_scale = 1.0;
  int m_screenIndex = 0;
  QPointer<QScreen> m_currentScreen;
};

#endif  // DESKTOP_SHELL_DPI_FOLLOWER_H_

// What the title bar and the browser tool bar read from the main window and send to it. The
// main window implements `ChromeHost`; tests fake it. Window thread only; the host outlives the
// bars.
#ifndef DESKTOP_SHELL_CHROME_CHROME_HOST_H_
#define DESKTOP_SHELL_CHROME_CHROME_HOST_H_

#include <QString>

class BrowserHost;
class SDragableShadowWidget;

class ChromeHost {
 public:
  virtual ~ChromeHost() = default;
  // The main window: parent of the sort menu, filter of the buttons marked "ignore" and the
  // widget the pop-up points are mapped into.
  virtual SDragableShadowWidget* mainWindow() = 0;
  // The current place (work path, display path, work station, file type).
  virtual BrowserHost* browserHost() = 0;
  virtual bool isWindowMaximized() = 0;
  // Reloads the visible list.
  virtual void onRefresh() = 0;
  // The sort menu's choices; each records its usage event and reloads.
  virtual void onSortByName() = 0;
  virtual void onSortByTime() = 0;
  virtual void onSortBySize() = 0;
  virtual void onSortUp() = 0;
  virtual void onSortDown() = 0;
  virtual void OnSortByDurationSlot() = 0;
  // The details list's header sorting.
  virtual void setHeaderSortEnabled(bool enabled) = 0;
  // Slides the settings panel in, or out when it is shown.
  virtual void toggleSettingsPanel() = 0;
  // The tray icon's picture (a resource path).
  virtual void setTrayIcon(const QString& path) = 0;
};

#endif  // DESKTOP_SHELL_CHROME_CHROME_HOST_H_

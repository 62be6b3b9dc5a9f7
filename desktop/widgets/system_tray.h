// The program's tray icon with its own two-item menu ("打开面板", "退出"). It pops the menu up on
// a right click only; the main window handles the other clicks itself through `activated`.
// Window thread only.
#ifndef DESKTOP_WIDGETS_SYSTEM_TRAY_H_
#define DESKTOP_WIDGETS_SYSTEM_TRAY_H_

#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QMenu;

class SystemTray : public QSystemTrayIcon {
  Q_OBJECT

 public:
  explicit SystemTray(QObject* parent = nullptr);
  ~SystemTray() override;

  // Menu font at `scale`; the larger style sheet above 1.5; the icon set again.
  void setDpiScale(double scale);

  // Never the icon's context menu: the platform would then open it on its own.
  QMenu* menu() const { return m_menu.get(); }
  QAction* openAction() const { return m_open; }

 signals:
  void showWidget();
  void trayquit();

 public slots:
  void ShowMenuSlot(QSystemTrayIcon::ActivationReason reason);

 private:
  // A top-level menu, owned here so that it goes with the icon.
  std::unique_ptr<QMenu> m_menu;
  QAction* m_open;
  QAction* m_quit;
};

#endif  // DESKTOP_WIDGETS_SYSTEM_TRAY_H_

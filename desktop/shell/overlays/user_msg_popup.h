// The user menu: a dark card under the title bar's avatar with the avatar, the device name, the
// account name and the sign-out entry "登出". The title bar creates it once (no parent widget:
// the title bar deletes it), writes its labels, shows it with `showUnder` and keeps it for the
// program's life. It hides 100 to 300 ms after the pointer left both the avatar and the card,
// and whenever the main window moves or is resized. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_USER_MSG_POPUP_H_
#define DESKTOP_SHELL_OVERLAYS_USER_MSG_POPUP_H_

#include <QByteArray>
#include <QPixmap>
#include <QPoint>

#include "desktop/widgets/sdragable_shadow_widget.h"

class QLabel;
class QPushButton;
class QTimer;
class TitleBarHover;

class UserMsgPopup : public SDragableShadowWidget {
  Q_OBJECT

 public:
  // `titleWidget` is read for its avatar hover flag; the main window's positionChanged and
  // sizeChanged hide the menu. Both must outlive the menu.
  UserMsgPopup(TitleBarHover* titleWidget, SDragableShadowWidget* mainWidget);

  // Stores the scale and gives the card and its children their sizes at it.
  void setDpiScale(double s);
  // Hides, moves to `globalPos`, shows and starts the hover check.
  void showUnder(const QPoint& globalPos);

  // The children the title bar writes: avatar and its ring, device name, account name, and the
  // sign-out button; its clicked() first hides this menu, then reaches what the title bar
  // connected (its onUnBind).
  QLabel* avatarLabel() const { return m_avatar; }
  QLabel* ringLabel() const { return m_ring; }
  QLabel* hostNameLabel() const { return m_firstLine; }
  QLabel* userNameLabel() const { return m_secondLine; }
  QPushButton* quitButton() const { return m_quit; }

  double scale = 1.0;
  bool mouseInside = false;
  QTimer* hoverCheckTimer;
  QTimer* leaveTimer;

 signals:
  // Declared for the title bar's connections; never emitted.
  void mouseenter();
  void mouseleave();
  void changedev();
  // loadPicOver read a picture: the title bar shows it on its own avatar too.
  void avatarLoaded(QPixmap picture);

 public slots:
  void onAppDownClicked();
  void getStatusByThread();
  // An image from `data` for this menu's avatar; the title bar takes it from avatarLoaded.
  void loadPicOver(QByteArray data);

 private slots:
  void onMyQuit();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void buildWidgets();
  void onHoverCheck();

  TitleBarHover* m_titleWidget;
  SDragableShadowWidget* m_mainWidget;
  QLabel* m_avatar = nullptr;
  QLabel* m_ring = nullptr;
  QLabel* m_firstLine = nullptr;
  QLabel* m_secondLine = nullptr;
  QPushButton* m_quit = nullptr;
};

#endif  // DESKTOP_SHELL_OVERLAYS_USER_MSG_POPUP_H_

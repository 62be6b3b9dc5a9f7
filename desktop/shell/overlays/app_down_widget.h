// The client download popup under the title bar's download button: advice, a QR code of the
// client download page and a button that copies the Windows installer's address. The title bar
// creates one (as its child window) and calls `showAt` on each click; the popup hides about
// 100 ms after the pointer left both it and the button, and when the main window moves or is
// resized. Window thread only.
#ifndef DESKTOP_SHELL_OVERLAYS_APP_DOWN_WIDGET_H_
#define DESKTOP_SHELL_OVERLAYS_APP_DOWN_WIDGET_H_

#include <QPoint>
#include <QString>

#include "desktop/shell/overlays/qr_symbol.h"
#include "desktop/widgets/sdragable_shadow_widget.h"

class QLabel;
class QPushButton;
class PopupHover;
class SettingsStore;
class TitleBarHover;

class AppDownWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  // `titleWidget` is the parent (its titleBarWidget()) and is read for its download hover flag;
  // the main window's positionChanged and sizeChanged hide the popup. The cloud addresses and
  // the DPI scale come from the store given to the widget kit; the installer's host from the
  // settings file.
  AppDownWidget(TitleBarHover* titleWidget, SDragableShadowWidget* mainWidget);
  ~AppDownWidget() override;

  // Asks for a fresh QR code, hides, moves to `globalPos`, shows and starts the hover check.
  void showAt(const QPoint& globalPos);
  void setDpiScale(double s);

  // The installer address the copy button puts on the clipboard.
  QString installerLink() const { return m_installerLink; }
  // The code held (null: none drawn) and whether one was received.
  const QRcode* qrCode() const { return m_qrCode.get(); }
  bool qrReady() const { return m_qrReady; }
  QLabel* feedbackLabel() const { return m_feedback; }
  QPushButton* copyButton() const { return m_copy; }

  double scale = 1.0;
  // The inside flag and the two timers of the hover protocol.
  PopupHover* hover;

 public slots:
  // Takes ownership of `qrcode` (a QRcode*, possibly null) and frees the one held before.
  void getQrCode(void* qrcode);
  void getError();
  void onCopyLink();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildWidgets();
  void requestQrCode();

  SettingsStore* m_config;
  QrCodePtr m_qrCode;
  bool m_qrReady = false;
  QString m_installerLink;
  QLabel* m_labels[4] = {};
  QPushButton* m_copy = nullptr;
  QLabel* m_feedback = nullptr;
};

#endif  // DESKTOP_SHELL_OVERLAYS_APP_DOWN_WIDGET_H_

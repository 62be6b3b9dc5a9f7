// The overlay the main window lays over its whole area: the first-run guide (pages 0 to 4, with
// the client download QR code), the backup-folder move progress (page 5) and the signing-out
// notice (page 6). While shown it dims the window, takes every press and turns the main
// window's resize grips off. Child of the main window, which keeps it for its life.
// Window thread only; the QR code arrives from a worker through a queued signal.
#ifndef DESKTOP_SHELL_OVERLAYS_MASK_WIDGET_H_
#define DESKTOP_SHELL_OVERLAYS_MASK_WIDGET_H_

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include "desktop/foundation/navigation_state.h"
#include "desktop/shell/overlays/qr_symbol.h"

class ClickedLabel;
class MaskHost;
class QLabel;
class QProgressBar;
class QPushButton;
class SettingsStore;
class SPushButton;

// The overlay's pages, as its `page` holds them; the guide's run in this order.
enum class OverlayPage {
  kGuideDownload = 0,  // the client download QR code
  kGuidePcBackup = 1,  // the guide's pages that point at an entry of the left column
  kGuideMobileBackup = 2,
  kGuideSafebox = 3,
  kGuideShare = 4,
  kMove = 5,  // the backup-folder move's progress
  kSigningOut = 6
};

class MaskWidget : public QWidget {
  Q_OBJECT

 public:
  // `mainWidget` is the parent; `host` and `config` must outlive the overlay.
  MaskWidget(QWidget* mainWidget, MaskHost* host, SettingsStore* config);

  void setDpiScale(double scale);

  int page = code(OverlayPage::kGuideDownload);  // an OverlayPage
  QRect cardRect;
  bool qrReady = false;
  int moveProgress = 0;
  bool freshMove = true;

  const QRcode* qrCode() const { return m_qrCode.get(); }
  // The installer address the copy button puts on the clipboard.
  QString installerLink() const { return m_installerLink; }

  QPushButton* nextButton() const { return m_next; }
  ClickedLabel* skipLabel() const { return m_skip; }
  QPushButton* copyButton() const { return m_copy; }
  QLabel* copiedNotice() const { return m_copied; }
  QWidget* movePanel() const { return m_movePanel; }
  QProgressBar* progressBar() const { return m_bar; }
  QLabel* statusLine() const { return m_status; }
  SPushButton* minimizeButton() const { return m_min; }
  SPushButton* closeButton() const { return m_close; }

  // For the event channel: the move page shows, its value or the hiding follow after the
  // caller has returned (through the queued signals below).
  void requestMoveShow() { emit mybackmoveshow(); }
  void requestMoveValue(int value) { emit mybackmovevaluchanged(value); }
  void requestHide() { emit myhide(); }

 signals:
  void mybackmoveshow();
  void mybackmovevaluchanged(int value);
  void myhide();
  void OnMoveMiniMize();
  void OnMoveClose();

 public slots:
  void myHide();
  void myShow();
  void myBackMoveShow();
  void myBackMoveValueChanged(int value);
  void myUnBindShow();
  // Asks for a QR code of the client download page at the configuration's `ipnoapi`.
  void updateLink();

 private slots:
  void onBtnClicked();
  // Takes ownership of `qrcode` (a QRcode*, possibly null) and frees the one held before.
  void getQrCode(void* qrcode);
  void getError();
  void onCopyLink();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;

 private:
  void buildGuideWidgets();
  void buildMovePanel();
  void finishGuide();
  void coverMainWindow();
  void hideGuideWidgets();
  void layoutMovePanel();
  double currentScale() const;
  QRect guideEntryRect() const;
  void paintPage0(QPainter& painter);
  void paintEntryPage(QPainter& painter);
  void paintCentred(QPainter& painter, const QRectF& box, const QString& text, int weight,
                    double fontScale, const QColor& colour);

  MaskHost* m_host;
  SettingsStore* m_config;
  QrCodePtr m_qrCode;
  QString m_installerLink;
  double m_scale = 1.0;
  QPixmap m_pointer;   // pages 1 to 4
  QPixmap m_pointer2;  // page 0
  QWidget* m_buttonRow = nullptr;
  QLabel* m_balance = nullptr;
  QPushButton* m_next = nullptr;
  ClickedLabel* m_skip = nullptr;
  QPushButton* m_copy = nullptr;
  QLabel* m_copied = nullptr;
  QWidget* m_movePanel = nullptr;
  SPushButton* m_min = nullptr;
  SPushButton* m_close = nullptr;
  QLabel* m_heading = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_status = nullptr;
};

#endif  // DESKTOP_SHELL_OVERLAYS_MASK_WIDGET_H_

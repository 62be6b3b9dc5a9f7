// The modal new-version dialog with three faces: an install offer for a package already
// downloaded and verified, a download offer, and a forced update that downloads at once with its
// close button disabled. It installs nothing: the caller reads `userChoice` after exec returns
// (-1 undecided or failed, 0 install now, 1 skip this version). Window thread only.
#ifndef DESKTOP_SHELL_UPDATE_APP_UPDATE_WIDGET_H_
#define DESKTOP_SHELL_UPDATE_APP_UPDATE_WIDGET_H_

#include <QPixmap>
#include <functional>
#include <memory>

#include "desktop/widgets/sdragable_shadow_widget.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class SPushButton;
class UpdateLibrary;

class AppUpdateWidget : public SDragableShadowWidget {
  Q_OBJECT

 public:
  // `library` runs the downloads; `networkUp` picks the error texts (the main window's state).
  AppUpdateWidget(QWidget* parent, std::shared_ptr<UpdateLibrary> library,
                  std::function<bool()> networkUp);
  ~AppUpdateWidget() override;

  void setDpiScale(double s);
  void showInstallOffer(QString version);
  // The two download faces take the check's package path: the download verifies that file.
  void showDownloadOffer(QString version, QString path);
  void startForcedUpdate(QString version, QString path);

  int userChoice = -1;

  // For tests and the tour.
  QLabel* messageLabel() const { return m_message; }
  QLabel* noteLabel() const { return m_note; }
  QLabel* percentLabel() const { return m_percent; }
  QProgressBar* progressBar() const { return m_bar; }
  QPushButton* installButton() const { return m_install; }
  QPushButton* downloadButton() const { return m_download; }
  QWidget* progressArea() const { return m_progressArea; }
  SPushButton* closeButton() const { return m_close; }
  double scale() const { return m_scale; }

 public slots:
  void startdownload();
  void downloaderror();
  void downloadfileerror();
  void downloadfinished();
  void downloadvalue(int value);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildWidgets();
  void setFace(const QString& message, bool install, bool download, bool progress);
  void startDownloadThread();
  void failWith(const QString& onlineText);
  void setCloseImages(bool large);

  std::shared_ptr<UpdateLibrary> m_library;
  std::function<bool()> m_networkUp;
  QString m_packagePath;
  QPixmap m_picture;
  QPixmap m_scaledPicture;
  QString m_buttonStyle;
  double m_scale = 1.0;
  SPushButton* m_close = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_message = nullptr;
  QLabel* m_note = nullptr;
  QPushButton* m_install = nullptr;
  QPushButton* m_download = nullptr;
  QWidget* m_progressArea = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_percent = nullptr;
  QSpacerItem* m_spacer = nullptr;
  QWidget* m_topBar = nullptr;
};

#endif  // DESKTOP_SHELL_UPDATE_APP_UPDATE_WIDGET_H_

// The progress tip shown while the server decrypts a safebox file for opening: a bar, the
// bytes done of all, and a close button. Run modally by the main window; after the run its
// result() tells how it ended, a DecryptState: kDone the copy is ready, kFailed the server
// failed, kClosedByUser the user closed it first. Window thread only.
#ifndef DESKTOP_SHELL_DOWNLOAD_TEMP_TIP_H_
#define DESKTOP_SHELL_DOWNLOAD_TEMP_TIP_H_

#include "desktop/foundation/decrypt_wait.h"
#include "desktop/widgets/sdragable_shadow_widget.h"

class QLabel;
class QProgressBar;
class SettingsStore;
class SPushButton;

class DownloadTempTip : public SDragableShadowWidget {
  Q_OBJECT
 public:
  DownloadTempTip(QWidget* parent, SettingsStore* config);
  ~DownloadTempTip() override;

  int result() const { return m_result; }
  QString targetPath() const { return m_targetPath; }
  int progressValue() const;
  QString sizeText() const;

 public slots:
  // `send` of `all` bytes are done.
  void OnValueChange(qint64 send, qint64 all);
  // The end of the job: keeps the last progress visible for 200 ms, then closes.
  void OnOtherClose(int ret, QString topath);
  void OnMyColse();
  void OnDpiChangeSlots();

 signals:
  void stopdownload();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingsStore* m_config;
  int m_result = int(DecryptState::kClosedByUser);
  QString m_targetPath;
  QWidget* m_titleBar = nullptr;
  QLabel* m_title = nullptr;
  SPushButton* m_closeBtn = nullptr;
  QProgressBar* m_bar = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_size = nullptr;
  QList<QLayout*> m_marginRows;
};

#endif  // DESKTOP_SHELL_DOWNLOAD_TEMP_TIP_H_

// The main window's update logic: the start-up check, the periodic test every minute and after
// wake or network return, what a found version changes on screen, when an offer waits for the
// window, skipping a version, forced updates and starting the installer. Member and slot names
// are the main window's; the main window owns one flow and forwards to it. Window thread only.
#ifndef DESKTOP_SHELL_UPDATE_UPDATE_FLOW_H_
#define DESKTOP_SHELL_UPDATE_UPDATE_FLOW_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "desktop/shell/update/app_update_widget.h"

class SettingsStore;
class UpdateHost;
class UpdateLibrary;

// What the flow asks of the machine, replaceable by tests.
struct UpdateFlowSeams {
  // Seconds since the epoch.
  std::function<qint64()> now;
  // The update list's host; empty: the settings file's `updater.host`.
  QString listHost;
  // The wait between a started installer and quitting (ms).
  int quitDelayMs = 2000;
};

class UpdateFlow : public QObject {
  Q_OBJECT

 public:
  UpdateFlow(UpdateHost* host, SettingsStore* config, std::shared_ptr<UpdateLibrary> library,
             UpdateFlowSeams seams = {});
  ~UpdateFlow() override;

  AppUpdateWidget* appUpdateWidget() const { return m_appUpdateWidget; }
  const std::shared_ptr<UpdateLibrary>& library() const { return m_library; }
  QTimer* appUpdateTimer() { return &m_appUpdateTimer; }

  qint64 lastAppUpdateCheck = 0;
  bool showPendingUpdate = false;
  QString pendingUpdateVersion;
  QString pendingUpdatePath;

  // The main window's showWidget calls this after showing and raising the window: a waiting
  // offer is shown now, with the tray icon reset first.
  void showWidgetPendingOffer();
  // True while a check of the flow (the start-up one or a later one) runs.
  bool isChecking() const { return m_checksRunning > 0; }
  // The update list's host: the seams' or the settings file's; empty when none is set.
  QString listHost() const;

  // Up to three verified starts of `path`; once started, waits `quitDelayMs` (0: none) and
  // quits through the host. True when the installer started.
  bool installUpdatePackage(const QString& path, int quitDelayMs);

 signals:
  // Emitted by the 180 s timers after wake and network return; runs the periodic test.
  void delayappupdate();
  // A check of the flow got the library's answer; then, answered or not, it ended.
  void checkAnswered(int result, bool hasText, QString text);
  void checkEnded();

 public slots:
  void OnStartAppUpdateCheck();
  void OnCheckAppUpdate001();
  void OnCheckAppUpdate();
  void OnAutoCheckAppVersion(QString version, QString path);
  void OnAutoCheckAppVersion001(QString version, QString path);
  void OnAppUpdateForce(QString version, QString path);

 private:
  void offer(const QString& version, const QString& path, bool ignoreWhileVisible);
  void startCheckThread(bool first);
  // Runs the prepared dialog modally; installs on 0, skips the version on 1.
  void runDialog(const QString& version, const QString& path);

  UpdateHost* m_host;
  SettingsStore* m_config;
  std::shared_ptr<UpdateLibrary> m_library;
  UpdateFlowSeams m_seams;
  QTimer m_appUpdateTimer;
  QPointer<AppUpdateWidget> m_appUpdateWidget;
  int m_checksRunning = 0;
};

#endif  // DESKTOP_SHELL_UPDATE_UPDATE_FLOW_H_

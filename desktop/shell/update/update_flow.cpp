/*
 * Decides when to look for an update and what to do with a found one. Checks run on their own
 * threads and come back to the window thread as signals; ordinary results pass through one
 * function that marks the new version, then skips, defers or shows the offer, while forced results
 * go straight to the dialog. One dialog object serves both kinds, and its userChoice decides
 * between installing and remembering the version as skipped. Because the dialog runs a nested
 * event loop, timers and check results can arrive while it is open.
 */
#include "desktop/shell/update/update_flow.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/update/app_update_widget.h"
#include "desktop/shell/update/update_check_threads.h"
#include "desktop/shell/update/update_host.h"
#include "desktop/shell/update/update_package.h"

namespace {

const char kNewVersionIcon[] = ":/appIcon2.ico";
const char kIcon[] = ":/appIcon.ico";

}  // namespace

UpdateFlow::UpdateFlow(UpdateHost* host, SettingsStore* config,
                       std::shared_ptr<UpdateLibrary> library, UpdateFlowSeams seams)
    : m_host(host), m_config(config), m_library(std::move(library)), m_seams(std::move(seams)) {
  // Has to precede the next line, which already calls the clock.
  if (!m_seams.now) m_seams.now = [] { return QDateTime::currentSecsSinceEpoch(); };
  // Construction counts as a check, so the first periodic one comes a full threshold after launch.
  lastAppUpdateCheck = m_seams.now();
  m_appUpdateTimer.setInterval(60000);
  connect(&m_appUpdateTimer, &QTimer::timeout, this, &UpdateFlow::OnCheckAppUpdate);
  // Queued, so the emitter returns before the periodic test runs.
  connect(this, &UpdateFlow::delayappupdate, this, &UpdateFlow::OnCheckAppUpdate,
          Qt::QueuedConnection);
  m_appUpdateWidget =
      new AppUpdateWidget(m_host->mainWindow(), m_library, [host] { return host->isNetworkUp(); });
}

// The dialog has the main window as parent and may be gone already; the QPointer is then null and
// the delete does nothing.
UpdateFlow::~UpdateFlow() { delete m_appUpdateWidget.data(); }

void UpdateFlow::OnStartAppUpdateCheck() {
  qInfo() << "OnStartAppUpdateCheck";
  m_appUpdateTimer.start();
  startCheckThread(true);
}

// Initialises and checks again, without the elapsed-time test and without touching
// lastAppUpdateCheck.
void UpdateFlow::OnCheckAppUpdate001() { startCheckThread(true); }

QString UpdateFlow::listHost() const {
  return m_seams.listHost.isEmpty() ? updateListHostFromSettings() : m_seams.listHost;
}

void UpdateFlow::startCheckThread(bool first) {
  QThread* started = nullptr;
  if (first) {
    auto* thread = new UpdateCheckThread(
        m_library,
        updateParameters(listHost(), m_config->m_httpConf.serverinfo.channel, packageFolder()));
    connect(thread, &AppUpdateThread::myfinished, this, &UpdateFlow::OnAutoCheckAppVersion001);
    connect(thread, &AppUpdateThread::myforce, this, &UpdateFlow::OnAppUpdateForce);
    connect(thread, &UpdateCheckThread::answered, this, &UpdateFlow::checkAnswered);
    started = thread;
  } else {
    auto* thread = new UpdateRecheckThread(m_library);
    connect(thread, &AppUpdateThread2::myfinished, this, &UpdateFlow::OnAutoCheckAppVersion);
    connect(thread, &AppUpdateThread2::myforce, this, &UpdateFlow::OnAppUpdateForce);
    connect(thread, &UpdateRecheckThread::answered, this, &UpdateFlow::checkAnswered);
    started = thread;
  }
  // A count and not a flag, because a new check can start while an earlier one still runs.
  ++m_checksRunning;
  // With `this` as context, the lambda runs on the window thread, so the counter needs no lock,
  // and it is disconnected when the flow is destroyed.
  connect(started, &QThread::finished, this, [this] {
    --m_checksRunning;
    emit checkEnded();
  });
  connect(started, &QThread::finished, started, &QObject::deleteLater);
  started->start(QThread::InheritPriority);
}

void UpdateFlow::OnCheckAppUpdate() {
  // Returns before lastAppUpdateCheck is set, so an overdue check is made at the first test after
  // the network or the PC is back.
  if (m_host->isSystemSuspended() || !m_host->isNetworkUp()) return;
  const qint64 now = m_seams.now();
  const qint64 elapsed = now - lastAppUpdateCheck;
  // 32-bit as the hours setting is; a negative setting only makes the threshold negative.
  const qint32 threshold =
      static_cast<qint32>(static_cast<qint64>(m_config->appupdatehour) * 3600 - 60);
  // With 24 hours the threshold is 24 * 3600 - 60 = 86340 s: 86339 s is too early, 86340 s checks.
  // With 0 hours it is -60, so every test that gets this far checks as long as the clock has not
  // gone back.
  if (elapsed < threshold) return;
  lastAppUpdateCheck = now;
  startCheckThread(false);
}

void UpdateFlow::OnAutoCheckAppVersion(QString version, QString path) {
  qInfo() << "OnAutoCheckAppVersion";
  offer(version, path, true);
}

void UpdateFlow::OnAutoCheckAppVersion001(QString version, QString path) {
  qInfo() << "OnAutoCheckAppVersion001";
  offer(version, path, false);
}

void UpdateFlow::offer(const QString& version, const QString& path, bool ignoreWhileVisible) {
  // The marks depend on showRedDotVersion and the dialog on appupdateversion, so a skipped version
  // can still show its red dot.
  if (version != m_config->showRedDotVersion) {
    m_host->setTrayIcon(QString::fromLatin1(kNewVersionIcon));
    m_host->setNewVersion(true, version, path);
    m_host->setRedDot(true);
  }
  if (version == m_config->appupdateversion) return;
  // Keeps the version but does not set showPendingUpdate, so this result alone brings no offer
  // when the window is shown again.
  if (m_host->isBackupMoving() || m_host->isSystemSuspended()) {
    pendingUpdateVersion = version;
    pendingUpdatePath = path;
    return;
  }
  if (m_host->isWindowAway()) {
    pendingUpdateVersion = version;
    pendingUpdatePath = path;
    showPendingUpdate = true;
    return;
  }
  // Without this, a later check's result would change the open dialog's text and call exec() on it
  // a second time.
  if (ignoreWhileVisible && m_appUpdateWidget->isVisible()) return;
  m_appUpdateWidget->showInstallOffer(version);
  runDialog(version, path);
}

void UpdateFlow::showWidgetPendingOffer() {
  if (!showPendingUpdate) return;
  // Cleared before the offer, which blocks while the dialog is open and may set the flag again if
  // the window is still away.
  showPendingUpdate = false;
  m_host->setTrayIcon(QString::fromLatin1(kIcon));
  // Goes through the whole decision again, so a version skipped meanwhile is not shown.
  OnAutoCheckAppVersion(pendingUpdateVersion, pendingUpdatePath);
}

void UpdateFlow::OnAppUpdateForce(QString version, QString path) {
  // A forced update passes neither the skipped-version test nor the deferrals.
  m_appUpdateWidget->startForcedUpdate(version, path);
  runDialog(version, path);
}

void UpdateFlow::runDialog(const QString& version, const QString& path) {
  m_appUpdateWidget->exec();
  if (m_appUpdateWidget->userChoice == 0) {
    installUpdatePackage(path, m_seams.quitDelayMs);
  } else if (m_appUpdateWidget->userChoice == 1) {
    // Saved at once, so the skip also holds after a restart; offer() compares against it.
    m_config->appupdateversion = version;
    m_config->save();
  }
}

bool UpdateFlow::installUpdatePackage(const QString& path, int quitDelayMs) {
  if (runInstaller(path) != InstallStart::kStarted) return false;
  if (quitDelayMs > 0) {
    // A local event loop keeps the window responding during the delay, which a plain sleep would
    // not.
    QEventLoop wait;
    QTimer::singleShot(quitDelayMs, &wait, &QEventLoop::quit);
    wait.exec();
  }
  m_host->quitApplication();
  return true;
}

/*
 * Turns each request of the panel into one worker thread: the method creates the worker, connects
 * its signals to the panel's slots and only then starts it through `started`. The panel is the
 * receiver of every result connection, so an answer that arrives after the panel is destroyed goes
 * nowhere. The host, configuration and error handler are only passed on, never deleted here.
 */
#include "desktop/shell/settings/thread_requests.h"

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/device_threads.h"
#include "desktop/shell/settings/set_widget.h"

namespace {

// Connects the deletion before the start, so even a worker that ends at once is cleaned up. The
// thread object belongs to the thread that created it, and `deleteLater` runs in that thread's
// event loop.
template <typename Thread>
Thread* started(Thread* thread) {
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return thread;
}

}  // namespace

ThreadRequests::ThreadRequests(SettingsHost* host, SettingsStore* config, ErrorHandle* errorHandle)
    : m_host(host), m_config(config), m_errorHandle(errorHandle) {}

void ThreadRequests::queryHostName(SetWidget* panel) {
  auto* thread = new HostInfoThread(QString(), m_config, m_errorHandle);
  QObject::connect(thread, &HostInfoThread::myQueryFinished, panel,
                   &SetWidget::OnQueryHostNameSlot);
  // A copy of the pointer lets the lambda do without `this`, so it needs only the host to be alive
  // when the name arrives. It runs after the panel's own slot, since slots are called in
  // connection order.
  SettingsHost* host = m_host;
  QObject::connect(thread, &HostInfoThread::myQueryFinished, panel,
                   [host](QString name) { host->loadHostNameOver(name); });
  QObject::connect(thread, &HostInfoThread::myQueryError, panel,
                   &SetWidget::OnQuerHostNameErrorSlot);
  started(thread);
}

// Uses the same worker class as `queryHostName`, but gives it a name and listens for the set
// signals instead of the query ones.
void ThreadRequests::renameHost(SetWidget* panel, const QString& name) {
  auto* thread = new HostInfoThread(name, m_config, m_errorHandle);
  QObject::connect(thread, &HostInfoThread::mySetFinished, panel, &SetWidget::OnSetHostNameSlot);
  QObject::connect(thread, &HostInfoThread::mySetError, panel, &SetWidget::OnSetHostNameErrorSlot);
  started(thread);
}

void ThreadRequests::queryPin(SetWidget* panel) {
  auto* thread = new PinInfoThread(1, QString(), m_config, m_errorHandle);
  QObject::connect(thread, &PinInfoThread::myQueryFinished, panel,
                   &SetWidget::OnQueryPinFinishedSlot);
  QObject::connect(thread, &PinInfoThread::myQueryError, panel, &SetWidget::OnQueryPinErrorSlot);
  started(thread);
}

void ThreadRequests::switchPinOff(SetWidget* panel) {
  auto* thread = new PinInfoThread(3, QString(), m_config, m_errorHandle);
  QObject::connect(thread, &PinInfoThread::mySetFinished, panel, &SetWidget::OnSetPinFinishedSlot);
  QObject::connect(thread, &PinInfoThread::mySetError, panel, &SetWidget::OnSetPinErrorSlot);
  started(thread);
}

void ThreadRequests::setBackupDir(SetWidget* panel, const QString& path) {
  auto* thread = new BakUpDirThread(path, QStringLiteral("setdir"), m_config, m_errorHandle);
  QObject::connect(thread, &BakUpDirThread::myfinished, panel, &SetWidget::onBakUpDir);
  QObject::connect(thread, &BakUpDirThread::myerror, panel, &SetWidget::onBakUpDirError);
  started(thread);
}

void ThreadRequests::moveBackupDir(SetWidget* panel, const QString& path) {
  // Differs from `setBackupDir` in the command word and in the slots: the results go to the
  // panel's separate `onTmpBakUpDir` pair.
  auto* thread = new BakUpDirThread(path, QStringLiteral("chdir"), m_config, m_errorHandle);
  QObject::connect(thread, &BakUpDirThread::myfinished, panel, &SetWidget::onTmpBakUpDir);
  QObject::connect(thread, &BakUpDirThread::myerror, panel, &SetWidget::onTmpBakUpDirError);
  started(thread);
}

// Only a failure is connected to the panel; it gets no signal from here when the move succeeds.
void ThreadRequests::continueBackupMove(SetWidget* panel) {
  auto* thread = new ReBakPathMoveThread(m_config, m_errorHandle);
  QObject::connect(thread, &ReBakPathMoveThread::myerror, panel, &SetWidget::onReBakPathMoveError);
  started(thread);
}

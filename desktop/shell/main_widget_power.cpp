// Remote connectivity and power: the desktop half of the remote-connectivity library, keeping
// the PC awake while a remote client is connected, and the system's sleep, wake, lid and
// end-of-session notices.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/system_no_sleep.h"
#include "desktop/shell/main_widget.h"
#include "platform/input/input.h"
#include "platform/power/power_notify.h"
#include "platform/registry/registry.h"

std::atomic<bool> RemoteState::remoteConnected{false};
std::atomic<bool> RemoteState::remoteDesktopActive{false};
std::atomic<bool> RemoteState::systemSuspended{false};

namespace {

constexpr char kCompanionKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";

// The window the library's callback reports to: set before Cli_Start, dropped after Cli_Stop
// (which joins the library's thread), so the callback never sees a dead window.
std::atomic<MainWidget*> g_mainWidget{nullptr};

// Runs on the library's thread: only the atomic flags and a queued signal.
void m2mStatus(int32_t, int32_t status) {
  switch (status) {
    case 0:
      qInfo() << "m2m no connect";
      RemoteState::remoteConnected = false;
      RemoteState::remoteDesktopActive = false;
      break;
    case 1:
      qInfo() << "m2m connecting";
      RemoteState::remoteConnected = true;
      RemoteState::remoteDesktopActive = false;
      break;
    case 2:
      qInfo() << "m2m connecting into desktop";
      RemoteState::remoteConnected = true;
      RemoteState::remoteDesktopActive = true;
      break;
    default:
      qInfo() << "m2m unKown";
      break;
  }
  if (MainWidget* window = g_mainWidget.load())
    emit window->m2mchanged(RemoteState::remoteConnected);
}

template <typename Fn>
Fn lookUp(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

QString programFolder() { return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath(); }

}  // namespace

void MainWidget::registerPowerNotices() {
  m_powerNotify = new platform::power::PowerNotify(this);
  connect(m_powerNotify, &platform::power::PowerNotify::suspending, this,
          &MainWidget::OnSystemSuspend);
  connect(m_powerNotify, &platform::power::PowerNotify::resumed, this, &MainWidget::OnSystemResume);
  connect(m_powerNotify, &platform::power::PowerNotify::lidChanged, this,
          &MainWidget::OnLidChanged);
  connect(m_powerNotify, &platform::power::PowerNotify::sessionEnding, this,
          &MainWidget::OnSessionEnding);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this, &MainWidget::OnSessionEnding);
  m_powerRegistered = m_powerNotify->registerNotifications();
  RemoteState::systemSuspended = false;
  m_resumeUpdateTimer = new QTimer(this);
  m_resumeUpdateTimer->setSingleShot(true);
  m_resumeUpdateTimer->setInterval(180000);
  connect(m_resumeUpdateTimer, &QTimer::timeout, this, &MainWidget::delayappupdate);
}

void MainWidget::loadM2m() {
  const QString path =
      m_seams.m2mLibrary.isEmpty() ? programFolder() + "/libs/m2m.so" : m_seams.m2mLibrary;
  m_m2mModule = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!m_m2mModule) {
    qInfo() << "load m2m.dll error";
    return;
  }
  const QString logFolder = productFolder() + "/debugs";
  QDir().mkpath(logFolder);
  if (auto start =
          lookUp<int (*)(void (*)(int32_t, int32_t), const char*)>(m_m2mModule, "Cli_Start")) {
    g_mainWidget = this;
    const int result = start(&m2mStatus, logFolder.toUtf8().constData());
    qInfo() << (result == 0 ? "Run Cli_Start OK" : "Run Cli_Start fail");
  }
  m_setMouseKeyboadEvent = lookUp<void (*)()>(m_m2mModule, "setMouseKeyboadEvent");
  m_setPowerStateEvent = lookUp<void (*)(int)>(m_m2mModule, "setPowerStateEvent");
  m_setHaveUwp = lookUp<void (*)(int)>(m_m2mModule, "setHaveUwp");
  m_setUwpToastShowState = lookUp<int (*)(int)>(m_m2mModule, "setUwpToastShowState");
  const std::pair<const char*, bool> bound[] = {
      {"setMouseKeyboadEvent", m_setMouseKeyboadEvent != nullptr},
      {"setPowerStateEvent", m_setPowerStateEvent != nullptr},
      {"setHaveUwp", m_setHaveUwp != nullptr},
      {"setUwpToastShowState", m_setUwpToastShowState != nullptr}};
  for (const auto& [name, found] : bound)
    if (!found) qInfo().noquote() << QString("load m2m %1 error").arg(name);
}

void MainWidget::unloadM2m() {
  if (!m_m2mModule) return;
  auto stop = lookUp<void (*)()>(m_m2mModule, "Cli_Stop");
  qInfo() << "Cli_Stop";
  if (stop) stop();
  g_mainWidget = nullptr;
  m_setMouseKeyboadEvent = nullptr;
  m_setPowerStateEvent = nullptr;
  m_setHaveUwp = nullptr;
  m_setUwpToastShowState = nullptr;
  dlclose(m_m2mModule);
  m_m2mModule = nullptr;
}

void MainWidget::stopKeepAwake(bool atExit) {
  if (!m_noSleepThread) return;
  m_noSleepThread->stop();
  // At exit no event loop is left to delete it later.
  if (atExit) delete m_noSleepThread;
  m_noSleepThread = nullptr;
}

void MainWidget::readHaveUwp() {
  platform::registry::Registry registry;
  std::string value;
  if (platform::registry::Registry::Open(&registry).ok())
    (void)registry.Read(platform::registry::Hive::kLocalMachine, kCompanionKey, "HaveUwp", &value);
  qInfo().noquote() << "uwp has:" << QString::fromStdString(value);
  m_haveUwp = value == "True";
}

void MainWidget::tellM2mNoCompanion() {
  if (m_haveUwp || !m_setHaveUwp) return;
  qInfo() << "setHaveUwp false";
  m_setHaveUwp(0);
}

void MainWidget::UpdateUwpWakeUpState() {
  const bool wanted = m_config->hasUwpWakeUp;
  if (m_setHaveUwp) {
    m_setHaveUwp(wanted ? 1 : 0);
    qInfo() << "setHaveUwp" << wanted;
  }
  if (m_setUwpToastShowState) {
    const int result = m_setUwpToastShowState(wanted ? 1 : 0);
    qInfo().noquote() << "M2mUwpToastShowState" << wanted << " return" << (result != 0);
  }
}

void MainWidget::OnM2mChanged(bool connected) {
  if (!connected) {
    if (m_noSleepThread) {
      stopKeepAwake();
      qInfo() << "SystemNoSleep Stop";
    }
    qInfo() << "mouse auto move stop";
    m_nudgeTimer->stop();
    return;
  }
  if (!m_noSleepThread) {
    m_noSleepThread = new SystemNoSleep();
    connect(m_noSleepThread, &QThread::finished, m_noSleepThread, &QObject::deleteLater);
    m_noSleepThread->start(QThread::InheritPriority);
    qInfo() << "SystemNoSleep Start";
  }
  if (!RemoteState::remoteDesktopActive) {
    qInfo() << "mouse auto move start";
    m_nudgeTimer->start();
  } else {
    qInfo() << "mouse auto move stop";
    m_nudgeTimer->stop();
  }
}

void MainWidget::OnMouseMove() {
  // Right on odd counts, left on even ones: the pointer never drifts.
  ++m_nudgeCount;
  const int step = m_nudgeCount % 2 == 1 ? 1 : -1;
  if (m_nudgeCount >= 100) m_nudgeCount = 0;
  platform::input::nudgePointer(step);
}

void MainWidget::OnSystemSuspend() {
  qInfo() << "系统休眠";
  RemoteState::systemSuspended = true;
  if (m_setPowerStateEvent) m_setPowerStateEvent(1);
  RemoteState::remoteConnected = false;
  RemoteState::remoteDesktopActive = false;
  emit m2mchanged(false);
}

void MainWidget::OnSystemResume() {
  qInfo() << "系统休眠唤醒";
  RemoteState::systemSuspended = false;
  if (m_setPowerStateEvent) m_setPowerStateEvent(0);
  m_resumeUpdateTimer->start();
  auto* clear = new ClearTempThread();
  connect(clear, &QThread::finished, clear, &QObject::deleteLater);
  clear->start();
}

void MainWidget::OnLidChanged(bool open) { qInfo() << (open ? "盖子打开" : "盖子合上"); }

void MainWidget::OnSessionEnding() {
  qInfo() << "系统关机";
  if (m_setPowerStateEvent) m_setPowerStateEvent(1);
}

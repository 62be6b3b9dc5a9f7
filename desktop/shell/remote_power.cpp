/*
 * Turns the library's status reports and the system's power notices into flags, signals and
 * keep-awake work. load() binds the library and starts it; onStatus() then runs on the library's
 * thread, stores the atomic flags and emits m2mchanged, which is queued to onRemoteChanged() on
 * the window thread. That slot starts or stops the keep-awake thread and the nudge timer. Exports
 * that could not be bound stay null, so callers test them first. shutDown() must run before the
 * object goes, as the destructor does not stop the library.
 */
#include "desktop/shell/remote_power.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <atomic>

#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/system_no_sleep.h"
#include "desktop/shell/main_widget.h"
#include "platform/input/input.h"
#include "platform/power/power_notify.h"
#include "platform/registry/registry.h"

namespace {

constexpr char kCompanionKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";

// Process-wide: the library's status callback is a C function without a context pointer. The
// room it reports to: set before Cli_Start, dropped after Cli_Stop (which joins the library's
// thread), so the callback never sees a dead window.
std::atomic<RemotePower*> g_reportTo{nullptr};

template <typename Fn>
Fn lookUp(void* module, const char* name) {
  // Null when the export is missing, so callers test the result. `module` must be a real handle: a
  // null one can make dlsym() search the whole program instead.
  return reinterpret_cast<Fn>(dlsym(module, name));
}

QString programFolder() { return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath(); }

}  // namespace

RemotePower::RemotePower(MainWidget& window, SettingsStore* config, QString library,
                         std::function<void(int dx)> nudgePointer)
    : m_config(config), m_library(std::move(library)), m_nudgePointer(std::move(nudgePointer)) {
  // Queued when the library reports on its own thread.
  connect(this, &RemotePower::m2mchanged, this, &RemotePower::onRemoteChanged);
  // Connected after onRemoteChanged(), so keep-awake is already up to date when the window hears
  // of the change.
  connect(this, &RemotePower::m2mchanged, &window, &MainWidget::m2mchanged);
  connect(this, &RemotePower::delayappupdate, &window, &MainWidget::delayappupdate);
  registerNotices();
  m_nudgeTimer = new QTimer(this);
  m_nudgeTimer->setInterval(5 * 1000);
  connect(m_nudgeTimer, &QTimer::timeout, this, &RemotePower::nudge);
}

RemotePower::~RemotePower() = default;

// The library reports only between Cli_Start and Cli_Stop, while the room is set.
void RemotePower::onStatus(int32_t, int32_t status) {
  // Read once, so the null test and the call use the same pointer.
  RemotePower* room = g_reportTo.load();
  switch (status) {
    case 0:
      qInfo() << "m2m no connect";
      if (room) room->takeStatus(true, false, false);
      break;
    case 1:
      qInfo() << "m2m connecting";
      if (room) room->takeStatus(true, true, false);
      break;
    case 2:
      qInfo() << "m2m connecting into desktop";
      if (room) room->takeStatus(true, true, true);
      break;
    default:
      qInfo() << "m2m unKown";
      if (room) room->takeStatus(false, false, false);
      break;
  }
}

// Only the atomic flags and a signal, which reaches the window queued: this runs on the
// library's thread.
void RemotePower::takeStatus(bool known, bool connected, bool inDesktop) {
  // The flags are stored before the signal, because onRemoteChanged() gets only `connected` as an
  // argument and reads remoteDesktopActive itself.
  if (known) {
    remoteConnected = connected;
    remoteDesktopActive = inDesktop;
  }
  emit m2mchanged(remoteConnected);
}

void RemotePower::registerNotices() {
  m_powerNotify = new platform::power::PowerNotify(this);
  connect(m_powerNotify, &platform::power::PowerNotify::suspending, this, &RemotePower::onSuspend);
  connect(m_powerNotify, &platform::power::PowerNotify::resumed, this, &RemotePower::onResume);
  connect(m_powerNotify, &platform::power::PowerNotify::lidChanged, this,
          &RemotePower::onLidChanged);
  connect(m_powerNotify, &platform::power::PowerNotify::sessionEnding, this,
          &RemotePower::onSessionEnding);
  // The cast gives null when the program runs without a GUI application; the session-end notice
  // then comes from PowerNotify alone. With both connected onSessionEnding() may run twice, which
  // just repeats the same state to the library.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this, &RemotePower::onSessionEnding);
  // Registered after the connections, so a notice that arrives at once already has its slot.
  m_powerRegistered = m_powerNotify->registerNotifications();
  systemSuspended = false;
  m_resumeUpdateTimer = new QTimer(this);
  m_resumeUpdateTimer->setSingleShot(true);
  m_resumeUpdateTimer->setInterval(180000);
  connect(m_resumeUpdateTimer, &QTimer::timeout, this, &RemotePower::delayappupdate);
}

void RemotePower::load() {
  const QString path = m_library.isEmpty() ? programFolder() + "/libs/m2m.so" : m_library;
  void*& module = m_module;
  // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not a
  // later call. RTLD_LOCAL keeps its symbols out of lookups by libraries loaded afterwards.
  module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    qInfo() << "load m2m.dll error";
    return;
  }
  const QString logFolder = productFolder() + "/debugs";
  QDir().mkpath(logFolder);
  if (auto start = lookUp<int (*)(void (*)(int32_t, int32_t), const char*)>(module, "Cli_Start")) {
    // Set before the start call, since the first status may arrive while Cli_Start is still
    // running.
    g_reportTo = this;
    // The folder's bytes are a temporary that lives only until this call returns. A failed start
    // is just logged: the module stays loaded and the other exports are still bound.
    const int result = start(&RemotePower::onStatus, logFolder.toUtf8().constData());
    qInfo() << (result == 0 ? "Run Cli_Start OK" : "Run Cli_Start fail");
  }
  m_setMouseKeyboadEvent = lookUp<void (*)()>(module, "setMouseKeyboadEvent");
  m_setPowerStateEvent = lookUp<void (*)(int)>(module, "setPowerStateEvent");
  m_setHaveUwp = lookUp<void (*)(int)>(module, "setHaveUwp");
  m_setUwpToastShowState = lookUp<int (*)(int)>(module, "setUwpToastShowState");
  const std::pair<const char*, bool> bound[] = {
      {"setMouseKeyboadEvent", m_setMouseKeyboadEvent != nullptr},
      {"setPowerStateEvent", m_setPowerStateEvent != nullptr},
      {"setHaveUwp", m_setHaveUwp != nullptr},
      {"setUwpToastShowState", m_setUwpToastShowState != nullptr}};
  for (const auto& [name, found] : bound)
    if (!found) qInfo().noquote() << QString("load m2m %1 error").arg(name);
}

void RemotePower::unload() {
  void*& module = m_module;
  if (!module) return;
  auto stop = lookUp<void (*)()>(module, "Cli_Stop");
  qInfo() << "Cli_Stop";
  // Stop comes first, while the callback's target is still set. The bound pointers are cleared
  // before dlclose(), as they point into code that may be unmapped by it.
  if (stop) stop();
  g_reportTo = nullptr;
  m_setMouseKeyboadEvent = nullptr;
  m_setPowerStateEvent = nullptr;
  m_setHaveUwp = nullptr;
  m_setUwpToastShowState = nullptr;
  dlclose(module);
  module = nullptr;
}

void RemotePower::shutDown() {
  // Has to come before unload(), which clears this pointer.
  if (m_setPowerStateEvent) m_setPowerStateEvent(1);
  unload();
  stopKeepAwake(true);
  m_powerNotify->unregisterNotifications();
}

void RemotePower::stopKeepAwake(bool atExit) {
  SystemNoSleep*& thread = m_noSleepThread;
  if (!thread) return;
  // In normal running the object deletes itself through the finished connection made in
  // onRemoteChanged(). The delete at exit needs a thread that has ended, because destroying a
  // running QThread aborts the program. Clearing the pointer lets the next connection create a new
  // thread.
  thread->stop();
  // At exit no event loop is left to delete it later.
  if (atExit) delete thread;
  thread = nullptr;
}

void RemotePower::readHaveUwp() {
  platform::registry::Registry registry;
  std::string value;
  if (platform::registry::Registry::Open(&registry).ok())
    (void)registry.Read(platform::registry::Hive::kLocalMachine, kCompanionKey, "HaveUwp", &value);
  qInfo().noquote() << "uwp has:" << QString::fromStdString(value);
  // Only the exact text "True" counts. If the registry cannot be opened the value stays empty and
  // the companion is taken as absent.
  m_haveUwp = value == "True";
}

void RemotePower::tellNoCompanion() {
  // Relies on readHaveUwp() having run: until then m_haveUwp is false and reads as no companion.
  if (m_haveUwp || !m_setHaveUwp) return;
  qInfo() << "setHaveUwp false";
  m_setHaveUwp(0);
}

void RemotePower::updateUwpWakeUpState() {
  const bool wanted = m_config->hasUwpWakeUp;
  if (m_setHaveUwp) {
    m_setHaveUwp(wanted ? 1 : 0);
    qInfo() << "setHaveUwp" << wanted;
  }
  if (m_setUwpToastShowState) {
    // The result is only logged; a refusal changes nothing here.
    const int result = m_setUwpToastShowState(wanted ? 1 : 0);
    qInfo().noquote() << "M2mUwpToastShowState" << wanted << " return" << (result != 0);
  }
}

// Traced through the library's reports: status 1 starts the thread and the nudge, status 2 keeps
// the thread but stops the nudge, status 0 ends both.
void RemotePower::onRemoteChanged(bool connected) {
  SystemNoSleep*& thread = m_noSleepThread;
  QTimer* nudgeTimer = m_nudgeTimer;
  if (!connected) {
    if (thread) {
      stopKeepAwake();
      qInfo() << "SystemNoSleep Stop";
    }
    qInfo() << "mouse auto move stop";
    nudgeTimer->stop();
    return;
  }
  // Repeated reports while connected reuse the running thread, so there is one at a time.
  if (!thread) {
    thread = new SystemNoSleep();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    qInfo() << "SystemNoSleep Start";
  }
  if (!remoteDesktopActive) {
    qInfo() << "mouse auto move start";
    // Starting a running timer restarts its 5 seconds, so a repeated report pushes the next nudge
    // back.
    nudgeTimer->start();
  } else {
    qInfo() << "mouse auto move stop";
    nudgeTimer->stop();
  }
}

void RemotePower::nudge() {
  // Right on odd counts, left on even ones: the pointer never drifts.
  int& count = m_nudgeCount;
  ++count;
  const int step = count % 2 == 1 ? 1 : -1;
  // Resetting at an even count keeps the alternation: call 100 goes left, the count returns to 0
  // and the next call, count 1, goes right.
  if (count >= 100) count = 0;
  if (m_nudgePointer)
    m_nudgePointer(step);
  else
    platform::input::nudgePointer(step);
}

void RemotePower::onSuspend() {
  qInfo() << "系统休眠";
  systemSuspended = true;
  if (m_setPowerStateEvent) m_setPowerStateEvent(1);
  remoteConnected = false;
  remoteDesktopActive = false;
  // The flags are already cleared, and the signal, emitted on the window thread, runs
  // onRemoteChanged(false) directly, so keep-awake and the nudge are off before this returns.
  emit m2mchanged(false);
}

void RemotePower::onResume() {
  qInfo() << "系统休眠唤醒";
  systemSuspended = false;
  if (m_setPowerStateEvent) m_setPowerStateEvent(0);
  // Another resume within the 180 s starts the count again, so a quick sleep and wake gives one
  // delayappupdate. The connection flags are left alone: the library's next report sets them.
  m_resumeUpdateTimer->start();
  auto* clear = new ClearTempThread();
  // No pointer is kept; the thread object frees itself once it has finished.
  connect(clear, &QThread::finished, clear, &QObject::deleteLater);
  clear->start();
}

void RemotePower::onLidChanged(bool open) { qInfo() << (open ? "盖子打开" : "盖子合上"); }

void RemotePower::onSessionEnding() {
  qInfo() << "系统关机";
  // The same state as on suspend. The library stays loaded here; shutDown() unloads it.
  if (m_setPowerStateEvent) m_setPowerStateEvent(1);
}

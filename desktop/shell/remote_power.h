// Remote connectivity and power for the main window: loads the desktop half of the
// remote-connectivity library and takes its status reports, keeps the PC awake while a remote
// client is connected (a keep-awake thread, and a pointer nudge every 5 s while the client is not
// in the desktop), tells the library when the PC sleeps, wakes or shuts down and whether the
// wake-up companion is present and wanted, and acts on the system's sleep, wake, lid and
// end-of-session notices. It holds the library's handle, the thread and the nudge timer. Status
// reports reach its own onRemoteChanged and are relayed as the window's m2mchanged; a wake-up
// its delayappupdate 180 s later. Owned by the main window, which outlives it.
// Window thread, except the library's status callback (atomic flags and a queued signal).
#ifndef DESKTOP_SHELL_REMOTE_POWER_H_
#define DESKTOP_SHELL_REMOTE_POWER_H_

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

class MainWidget;
class QTimer;
class SettingsStore;
class SystemNoSleep;
namespace platform::power {
class PowerNotify;
}

class RemotePower : public QObject {
  Q_OBJECT

 public:
  // `library` is the remote-connectivity library's path; empty: libs/m2m.so beside the program.
  // `nudgePointer` moves the pointer; empty: the platform's nudge.
  RemotePower(MainWidget& window, SettingsStore* config, QString library,
              std::function<void(int dx)> nudgePointer);
  ~RemotePower() override;

  platform::power::PowerNotify* powerNotify() const { return m_powerNotify; }
  bool noticesRegistered() const { return m_powerRegistered; }
  const QTimer* resumeUpdateTimer() const { return m_resumeUpdateTimer; }
  const QTimer* nudgeTimer() const { return m_nudgeTimer; }
  int nudgeCount() const { return m_nudgeCount; }
  bool keepAwakeRunning() const { return m_noSleepThread != nullptr; }
  bool loaded() const { return m_module != nullptr; }

  // Loads and starts the library; logged and skipped when it or an export is missing.
  void load();
  // The program ends: the library hears that the PC goes down and stops, keep-awake ends and
  // the notices are unregistered.
  void shutDown();
  void readHaveUwp();
  // Signed in without the companion app: the library is told once.
  void tellNoCompanion();

  void updateUwpWakeUpState();
  void onSuspend();
  void onResume();
  void onLidChanged(bool open);
  void onSessionEnding();
  void onRemoteChanged(bool connected);
  void nudge();

  // Set by the library's status reports (on its thread) and the power notices; read on the
  // window thread.
  std::atomic<bool> remoteConnected{false};
  std::atomic<bool> remoteDesktopActive{false};
  // Set on suspend, cleared on resume: the update check waits while it is set.
  std::atomic<bool> systemSuspended{false};

 signals:
  // Relayed as the window's signals of the same names.
  void m2mchanged(bool on);
  void delayappupdate();

 private:
  // The library's callback; runs on the library's thread.
  static void onStatus(int32_t, int32_t status);
  // Keeps a status report's flags (an unknown status keeps the old ones) and signals the
  // connection state; on the library's thread.
  void takeStatus(bool known, bool connected, bool inDesktop);
  void registerNotices();
  void unload();
  void stopKeepAwake(bool atExit = false);

  SettingsStore* m_config;
  QString m_library;
  std::function<void(int dx)> m_nudgePointer;
  void* m_module = nullptr;  // the library, while loaded
  SystemNoSleep* m_noSleepThread = nullptr;
  QTimer* m_nudgeTimer = nullptr;
  int m_nudgeCount = 0;
  bool m_haveUwp = false;  // the wake-up companion app is installed
  platform::power::PowerNotify* m_powerNotify = nullptr;
  bool m_powerRegistered = false;
  QTimer* m_resumeUpdateTimer = nullptr;  // 180 s after a resume
  void (*m_setMouseKeyboadEvent)() = nullptr;
  void (*m_setPowerStateEvent)(int) = nullptr;
  void (*m_setHaveUwp)(int) = nullptr;
  int (*m_setUwpToastShowState)(int) = nullptr;
};

#endif  // DESKTOP_SHELL_REMOTE_POWER_H_

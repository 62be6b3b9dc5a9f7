// Suspend, resume, lid and end-of-session notices of the system, for the desktop window.
//
// On Linux the notices come from the system bus: logind's PrepareForSleep (true: suspend,
// false: resume) and PrepareForShutdown(true) (end of session), and UPower's LidIsClosed
// property. Monitor power is not followed. Signals are emitted on the thread that owns the
// object (the window thread).
#ifndef PLATFORM_POWER_POWER_NOTIFY_H_
#define PLATFORM_POWER_POWER_NOTIFY_H_

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace platform::power {

class PowerNotify : public QObject {
  Q_OBJECT
 public:
  enum class Notice { kSuspend, kResume, kLidClosed, kLidOpened, kSessionEnd };

  explicit PowerNotify(QObject* parent = nullptr);
  ~PowerNotify() override;

  // Subscribes to the notices; false when there is no system bus or a subscription failed
  // (what did subscribe stays subscribed until unregisterNotifications).
  bool registerNotifications();
  // Drops the subscriptions that were made; safe to call when none were.
  void unregisterNotifications();

  // Test hook: emits what the system's notice would.
  void inject(Notice notice);

 signals:
  void suspending();
  void resumed();
  void lidChanged(bool open);
  void sessionEnding();

 private slots:
  void onPrepareForSleep(bool start);
  void onPrepareForShutdown(bool start);
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

 private:
  int m_subscribed = 0;  // bit per subscription made
};

}  // namespace platform::power

#endif  // PLATFORM_POWER_POWER_NOTIFY_H_

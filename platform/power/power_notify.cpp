/*
 * Turns system bus signals into Qt signals. registerNotifications connects three D-Bus signals to
 * private slots and records each success as a bit in m_subscribed; the slots translate the
 * arguments and emit, and unregisterNotifications undoes just what the bits say was made. inject
 * calls the same slots directly, so it needs neither a bus nor a registration.
 */
#include "platform/power/power_notify.h"

#include <QDBusConnection>

namespace platform::power {

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kUPowerService[] = "org.freedesktop.UPower";
constexpr char kUPowerPath[] = "/org/freedesktop/UPower";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

enum Subscription { kSleep = 1, kShutdown = 2, kLid = 4 };

}  // namespace

PowerNotify::PowerNotify(QObject* parent) : QObject(parent) {}

PowerNotify::~PowerNotify() { unregisterNotifications(); }

bool PowerNotify::registerNotifications() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  if (bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                  SLOT(onPrepareForSleep(bool))))
    m_subscribed |= kSleep;
  if (bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                  SLOT(onPrepareForShutdown(bool))))
    m_subscribed |= kShutdown;
  if (bus.connect(kUPowerService, kUPowerPath, kProperties, "PropertiesChanged", this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))))
    m_subscribed |= kLid;
  // A partial success returns false yet keeps its bits, for example 3 when only the lid is
  // missing, so that unregisterNotifications can still undo the other two.
  return m_subscribed == (kSleep | kShutdown | kLid);
}

void PowerNotify::unregisterNotifications() {
  if (m_subscribed == 0) return;
  // Each disconnect must repeat the arguments of its connect, or Qt finds no match.
  QDBusConnection bus = QDBusConnection::systemBus();
  if (m_subscribed & kSleep)
    bus.disconnect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                   SLOT(onPrepareForSleep(bool)));
  if (m_subscribed & kShutdown)
    bus.disconnect(kLogindService, kLogindPath, kLogindManager, "PrepareForShutdown", this,
                   SLOT(onPrepareForShutdown(bool)));
  if (m_subscribed & kLid)
    bus.disconnect(kUPowerService, kUPowerPath, kProperties, "PropertiesChanged", this,
                   SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
  m_subscribed = 0;
}

void PowerNotify::inject(Notice notice) {
  switch (notice) {
    case Notice::kSuspend:
      onPrepareForSleep(true);
      break;
    case Notice::kResume:
      onPrepareForSleep(false);
      break;
    case Notice::kLidClosed:
      onPropertiesChanged(kUPowerService, {{"LidIsClosed", true}}, {});
      break;
    case Notice::kLidOpened:
      onPropertiesChanged(kUPowerService, {{"LidIsClosed", false}}, {});
      break;
    case Notice::kSessionEnd:
      onPrepareForShutdown(true);
      break;
  }
}

void PowerNotify::onPrepareForSleep(bool start) {
  if (start)
    emit suspending();
  else
    emit resumed();
}

// A false argument means the shutdown was called off, and emits nothing.
void PowerNotify::onPrepareForShutdown(bool start) {
  if (start) emit sessionEnding();
}

void PowerNotify::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList&) {
  // The first argument names the interface whose properties changed; UPower's has the same name as
  // its service, so one constant serves for both.
  if (interface != QLatin1String(kUPowerService)) return;
  const auto lid = changed.find(QStringLiteral("LidIsClosed"));
  // An update that doesn't list the lid emits nothing. The value is negated because lidChanged
  // takes "open": LidIsClosed true emits false.
  if (lid != changed.end()) emit lidChanged(!lid->toBool());
}

}  // namespace platform::power

// The logind backend against a stand-in login1 manager on a private bus: what it asks for, when
// it keeps or drops a lock, and what a refusal gives.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QtDBus>
#include <QtTest>
#include <thread>

#include "platform/power/power.h"

namespace power = platform::power;

// The manager's Inhibit: each lock is the write end of a pipe whose read end the test keeps, so
// the test sees the moment the backend closes it.
class FakeLogin : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  struct Lock {
    QString what, who, mode;
    int readEnd;
  };
  QList<Lock> locks;
  bool refuse = false;

  ~FakeLogin() override {
    for (const Lock& lock : locks) ::close(lock.readEnd);
  }

  // True once every write end of lock `i` is closed.
  bool released(int i) const {
    pollfd p{locks[i].readEnd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::read(locks[i].readEnd, &byte, 1) == 0;
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString&,
                                  const QString& mode) {
    if (refuse) {
      sendErrorReply(QDBusError::AccessDenied, "refused");
      return {};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) qFatal("pipe");
    locks << Lock{what, who, mode, ends[0]};
    QDBusUnixFileDescriptor lock(ends[1]);  // dups; the reply carries the copy
    ::close(ends[1]);
    return lock;
  }
};

namespace {

// Runs `body` on a thread of its own while the main thread serves the fake manager.
void onThread(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
}

}  // namespace

class PowerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QVERIFY2(m_daemon.waitForStarted(10000), "dbus-daemon is missing");
    QVERIFY(m_daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    QDBusConnection bus = QDBusConnection::connectToBus(address, "fake-login");
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerService("org.freedesktop.login1"));
    QVERIFY(
        bus.registerObject("/org/freedesktop/login1", &m_fake, QDBusConnection::ExportAllSlots));
  }

  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus("fake-login");
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
  }

  // Away mode blocks sleep and idle; asking again keeps the lock; system alone swaps it for an
  // idle lock; continuous alone drops it.
  void locksFollowTheFlags() {
    uint32_t results[4] = {};
    onThread([&] {
      results[0] = power::setExecutionState(0x80000041);
      results[1] = power::setExecutionState(0x80000041);
      results[2] = power::setExecutionState(0x80000001);
      results[3] = power::setExecutionState(0x80000000);
    });
    for (uint32_t result : results) QVERIFY(result != 0);
    QCOMPARE(m_fake.locks.size(), 2);
    QCOMPARE(m_fake.locks[0].what, QString("sleep:idle"));
    QCOMPARE(m_fake.locks[0].who, QString("Tessaly"));
    QCOMPARE(m_fake.locks[0].mode, QString("block"));
    QCOMPARE(m_fake.locks[1].what, QString("idle"));
    QTRY_VERIFY(m_fake.released(0));  // the D-Bus reply may hold a copy a moment longer
    QTRY_VERIFY(m_fake.released(1));  // the D-Bus reply may hold a copy a moment longer
  }

  // A lock belongs to its thread: it ends with the thread even without a release.
  void threadEndReleasesItsLock() {
    const int index = m_fake.locks.size();
    onThread([] { QVERIFY(power::setExecutionState(0x80000001) != 0); });
    QCOMPARE(m_fake.locks.size(), index + 1);
    QTRY_VERIFY(m_fake.released(index));  // the D-Bus reply may hold a copy a moment longer
  }

  void refusalGivesZero() {
    m_fake.refuse = true;
    uint32_t result = 1;
    onThread([&] { result = power::setExecutionState(0x80000041); });
    m_fake.refuse = false;
    QCOMPARE(result, 0u);
  }

 private:
  QProcess m_daemon;
  FakeLogin m_fake;
};

QTEST_GUILESS_MAIN(PowerTest)
#include "power_qtest.moc"

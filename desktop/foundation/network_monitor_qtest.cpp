/*
 * Checks what NetworkMonitor emits, and on which thread, when it is asked directly and when its
 * watcher reports a change. `Seams` replaces the online test and the change source, so a test sets
 * a state, fires a change and waits for the queued signal in `Received`. The route table test
 * instead builds a small proc and sys tree in a temporary folder and lets the watcher read it. The
 * last two tests run without a socket and with the default options.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

#include "desktop/foundation/network_monitor.h"
#include "platform/netlist/netlist_testing.h"

using platform::netlist::Change;
using platform::netlist::ManualChangeSource;
using platform::netlist::Options;

namespace {

// What the window thread's slot saw: each state and whether it ran on the window thread.
struct Received {
  QList<bool> states;
  // Runs parallel to `states`: entry i tells where state i was delivered.
  QList<bool> onWindowThread;
};

// `window` is the context object, so Qt picks the delivery at each emit: direct from the window
// thread, queued from the watcher's thread. `received` is captured by reference and must outlast
// every delivery.
void listen(NetworkMonitor& monitor, QObject& window, Received& received) {
  QObject::connect(&monitor, &NetworkMonitor::OnNetworkStatusChangeSignal, &window,
                   [&received](bool state) {
                     received.states << state;
                     received.onWindowThread
                         << (QThread::currentThread() == QCoreApplication::instance()->thread());
                   });
}

// A monitor over a state and a change source the test sets and fires.
struct Seams {
  // The lambda holds `this`, so the `Seams` object has to be declared before the monitor and
  // outlive it.
  Options options() {
    return Options{"/nonexistent", true, [this] { return online.load(); }, source};
  }
  // Atomic because the test thread sets it while the watcher's thread may be reading it.
  std::atomic<bool> online{true};
  std::shared_ptr<ManualChangeSource> source = std::make_shared<ManualChangeSource>();
};

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

}  // namespace

class NetworkMonitorTest : public QObject {
  Q_OBJECT

 private slots:
  void stateIsWhatCheckStatusTells();
  void connectivityChangeFromTheSourceThreadArrivesOnceOnTheWindowThread();
  void propertyChangeEmitsNothing();
  void routeTablesDecide_data();
  void routeTablesDecide();
  void withoutASocketCheckStatusStillEmits();
  void monitorWithTheRealSocketStopsCleanly();
};

void NetworkMonitorTest::stateIsWhatCheckStatusTells() {
  Seams seams;
  NetworkMonitor monitor(seams.options());
  // The spy records within the emit itself, so no event loop is needed. Flipping `online` alone
  // must emit nothing: two flips and two checks give exactly two entries.
  QSignalSpy spy(&monitor, &NetworkMonitor::OnNetworkStatusChangeSignal);
  seams.online = false;
  monitor.checkStatus();
  seams.online = true;
  monitor.checkStatus();
  QCOMPARE(spy.size(), 2);
  QCOMPARE(spy[0][0].toBool(), false);
  QCOMPARE(spy[1][0].toBool(), true);
}

void NetworkMonitorTest::connectivityChangeFromTheSourceThreadArrivesOnceOnTheWindowThread() {
  Seams seams;
  NetworkMonitor monitor(seams.options());
  QObject window;
  Received received;
  listen(monitor, window, received);
  seams.online = false;
  monitor.checkStatus();  // the window's own first check arrives directly
  QCOMPARE(received.states, QList<bool>({false}));

  seams.online = true;
  seams.source->Fire(Change::kConnectivity);
  // The signal comes from another thread, so the event loop has to run before it arrives; the
  // macro spins the loop until the lists match or time runs out.
  QTRY_COMPARE(received.states, QList<bool>({false, true}));
  QCOMPARE(received.onWindowThread, QList<bool>({true, true}));
  // One more pass over the queue, so that a duplicate delivery would show in the size check below.
  QCoreApplication::processEvents();
  QCOMPARE(received.states.size(), 2);
}

void NetworkMonitorTest::propertyChangeEmitsNothing() {
  Seams seams;
  NetworkMonitor monitor(seams.options());
  QObject window;
  Received received;
  listen(monitor, window, received);
  seams.source->Fire(Change::kProperty);
  seams.source->Fire(Change::kProperty);
  // Queued deliveries keep their order: once the later change is in, the earlier ones were.
  seams.source->Fire(Change::kConnectivity);
  QTRY_COMPARE(received.states.size(), 1);
  QCoreApplication::processEvents();
  // A property change that did emit would have put an extra `true` ahead of this one.
  QCOMPARE(received.states, QList<bool>({true}));
}

void NetworkMonitorTest::routeTablesDecide_data() {
  QTest::addColumn<QByteArray>("route");
  QTest::addColumn<QByteArray>("eth0Flags");
  QTest::addColumn<bool>("connected");
  // eth0 is flagged up here too, but no route leads through it, so an interface that is up is not
  // enough.
  QTest::newRow("loopback only")
      << QByteArray("lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n")
      << QByteArray("0x1003") << false;
  QTest::newRow("default via up eth0")
      << QByteArray("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n")
      << QByteArray("0x1003") << true;
  // Same default route as the row above; only the lowest flag bit differs, 0x1002 against 0x1003,
  // which is Linux's "up" bit.
  QTest::newRow("default via down eth0")
      << QByteArray("eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n")
      << QByteArray("0x1002") << false;
}

void NetworkMonitorTest::routeTablesDecide() {
  QFETCH(QByteArray, route);
  QFETCH(QByteArray, eth0Flags);
  QFETCH(bool, connected);
  QTemporaryDir root;
  QVERIFY(QDir(root.path()).mkpath("proc/net"));
  QVERIFY(QDir(root.path()).mkpath("sys/class/net/eth0"));
  QFile table(root.filePath("proc/net/route"));
  QVERIFY(table.open(QIODevice::WriteOnly));
  table.write(kRouteHeader + route);
  table.close();
  // The IPv6 table exists but is empty, so the IPv4 rows alone decide the result.
  QFile v6(root.filePath("proc/net/ipv6_route"));
  QVERIFY(v6.open(QIODevice::WriteOnly));
  v6.close();
  QFile flags(root.filePath("sys/class/net/eth0/flags"));
  QVERIFY(flags.open(QIODevice::WriteOnly));
  flags.write(eth0Flags + "\n");
  flags.close();

  // Built only after the files are written and closed, so their buffered content is on disk. No
  // online function is passed, which leaves the answer to the tables.
  NetworkMonitor monitor(Options{QFile::encodeName(root.path()).toStdString(), false});
  QSignalSpy spy(&monitor, &NetworkMonitor::OnNetworkStatusChangeSignal);
  monitor.checkStatus();
  QCOMPARE(spy.size(), 1);
  QCOMPARE(spy[0][0].toBool(), connected);
}

void NetworkMonitorTest::withoutASocketCheckStatusStillEmits() {
  NetworkMonitor monitor(Options{"/nonexistent", false});
  QVERIFY(!monitor.watcher().Listening());
  QSignalSpy spy(&monitor, &NetworkMonitor::OnNetworkStatusChangeSignal);
  monitor.checkStatus();
  // No tables to read: never reported offline, so signing in is never blocked.
  QCOMPARE(spy.size(), 1);
  QCOMPARE(spy[0][0].toBool(), true);
}

void NetworkMonitorTest::monitorWithTheRealSocketStopsCleanly() {
  // Each round starts a watcher and joins its thread when the monitor leaves scope; a stop that
  // hangs would show here. `Listening()` is not checked, so the test also passes where no socket
  // can be opened.
  for (int i = 0; i < 3; ++i) {
    NetworkMonitor monitor;
    QSignalSpy spy(&monitor, &NetworkMonitor::OnNetworkStatusChangeSignal);
    monitor.checkStatus();
    QCOMPARE(spy.size(), 1);
  }
}

QTEST_GUILESS_MAIN(NetworkMonitorTest)
#include "network_monitor_qtest.moc"

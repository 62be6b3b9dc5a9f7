// The desktop half of the remote-connectivity library (the stand-in, driven through its
// control socket), keep-awake and pointer nudging, and the power notices (test hook).
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>
#include <numeric>

#include "desktop/shell/shell_test_support.h"
#include "platform/power/power_notify.h"
#include "platform/registry/registry.h"

namespace {

using Notice = platform::power::PowerNotify::Notice;

// Key under the local machine hive where companionApp writes HaveUwp. It has to be the key the
// window reads, or the "present" row would behave like "absent".
constexpr char kCompanionKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";

}  // namespace

// Each test gets its own ShellWorld, whose home folder holds the registry, the call log and the
// control socket. A test builds the window, drives the library with send() or the window with
// injected notices, then checks the debug log, the recorded library calls and the window's
// getters. Status reports take effect some time after send() returns, so the first check after one
// usually has to wait with QTRY_.
class MainWidgetPowerTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { newWorld(); }
  void cleanup() {
    m_control.reset();
    m_world.reset();
    // Cleared after the world is gone, because the window's nudge callback writes to this list as
    // long as the window lives.
    m_nudges.clear();
  }

  void statusReportsDriveKeepAwakeAndNudging() {
    MainWidget* w = build();
    QVERIFY(w->m2mLoaded());
    QVERIFY(log().contains("Run Cli_Start OK"));
    QCOMPARE(calls("Cli_Start"), QList<QJsonArray>{QJsonArray{m_world->product() + "/debugs"}});
    QVERIFY(QFileInfo(m_world->product() + "/debugs").isDir());

    send("status 1");
    // send() returns once the library has answered, while the window handles the report later.
    // Waiting on the timer first lets the plain checks below run without a wait.
    QTRY_VERIFY(w->nudgeTimer()->isActive());
    QVERIFY(w->keepAwakeRunning());
    QVERIFY(log().contains("m2m connecting\r\n"));
    QVERIFY(log().contains("SystemNoSleep Start"));
    QVERIFY(log().contains("mouse auto move start"));

    send("status 2");
    QTRY_VERIFY(!w->nudgeTimer()->isActive());
    QVERIFY(log().contains("m2m connecting into desktop"));
    QVERIFY(w->keepAwakeRunning());
    // Still one start line after two reports: going from 1 to 2 keeps the running keep-awake and
    // does not start it again.
    QCOMPARE(log().count("SystemNoSleep Start"), 1);

    // An unknown value keeps the flags and repeats the last state.
    send("status 7");
    QTRY_VERIFY(log().contains("m2m unKown"));
    QVERIFY(w->remoteConnected() && w->remoteDesktopActive());
    QVERIFY(w->keepAwakeRunning());

    // A report of 0 clears both flags and ends keep-awake, which status 2 and the unknown value
    // had left running.
    send("status 0");
    QTRY_VERIFY(!w->keepAwakeRunning());
    QVERIFY(log().contains("m2m no connect"));
    QVERIFY(log().contains("SystemNoSleep Stop"));
    QVERIFY(!w->remoteConnected() && !w->remoteDesktopActive());
  }

  // Without a system bus (CI) the notices cannot be had; the window is built all the same.
  void noSystemBusIsLogged() {
    if (QDBusConnection::systemBus().isConnected()) QSKIP("this machine has a system bus");
    MainWidget* w = build();
    QVERIFY(log().contains("PowerNotify注册失败"));
    QVERIFY(w->m2mLoaded() && w->fileView());
  }

  void failingStartIsLogged() {
    // Written before build(), so that the failure is already configured when the window calls
    // Cli_Start. The library then answers reports with "ignored" instead of "ok".
    writeSettings({"Cli_Start"});
    build();
    QVERIFY(log().contains("Run Cli_Start fail"));
    QCOMPARE(send("status 1"), QByteArray("ignored"));
  }

  // Reports from the library's thread in a burst: the last one wins, no data race.
  void burstOfReports() {
    MainWidget* w = build();
    // i runs from 0 to 998, which sends 500 zeros and 499 ones. With the closing "status 2" that
    // makes the 1000 log lines expected below, so no report may be dropped or merged.
    for (int i = 0; i < 999; ++i) QCOMPARE(send(i % 2 ? "status 1" : "status 0"), "ok");
    QCOMPARE(send("status 2"), QByteArray("ok"));
    QTRY_COMPARE(log().count("m2m "), 1000);
    // The end state is that of status 2, connected and in the desktop: awake, but not nudging.
    QTRY_VERIFY(w->keepAwakeRunning() && !w->nudgeTimer()->isActive());
    QVERIFY(w->remoteDesktopActive());
  }

  void nudgesNeverDrift() {
    MainWidget* w = build();
    const QList<int>& steps = m_nudges;
    QCOMPARE(w->nudgeTimer()->interval(), 5000);
    for (int i = 0; i < 100; ++i) w->OnMouseMove();
    QCOMPARE(steps.size(), 100);
    // Even steps go 1 to the right and odd ones 1 back, so 100 steps give 50 - 50 = 0 and the
    // pointer ends where it began.
    for (int i = 0; i < steps.size(); ++i) QCOMPARE(steps[i], i % 2 == 0 ? 1 : -1);
    QCOMPARE(std::accumulate(steps.begin(), steps.end(), 0), 0);
    // An even number of steps brings the count back to 0; it does not grow with the number of
    // calls.
    QCOMPARE(w->nudgeCount(), 0);
  }

  void powerNotices() {
    MainWidget* w = build();
    send("status 1");
    QTRY_VERIFY(w->keepAwakeRunning());
    // A file left in safebox, which must be gone some time after the resume notice further down.
    QDir().mkpath(m_world->product() + "/safebox");
    QFile copy(m_world->product() + "/safebox/a.txt");
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.close();

    // The log and the suspended flag are checked right after inject(), so they must be set before
    // it returns. Keep-awake may stop a little later, hence the wait.
    w->powerNotify()->inject(Notice::kSuspend);
    QVERIFY(log().contains("系统休眠\r\n"));
    QVERIFY(w->systemSuspended());
    QTRY_VERIFY(!w->keepAwakeRunning());
    QVERIFY(!w->nudgeTimer()->isActive());
    // The library is told 1 on suspend and at session end, and 0 on resume.
    QCOMPARE(calls("setPowerStateEvent"), QList<QJsonArray>{QJsonArray{1}});

    w->powerNotify()->inject(Notice::kResume);
    QVERIFY(log().contains("系统休眠唤醒"));
    QVERIFY(!w->systemSuspended());
    QCOMPARE(calls("setPowerStateEvent").last(), QJsonArray{0});
    QVERIFY(w->resumeUpdateTimer()->isActive());
    // 180000 ms are three minutes between the resume and the timer's firing.
    QCOMPARE(w->resumeUpdateTimer()->interval(), 180000);
    QTRY_VERIFY(!QFileInfo::exists(m_world->product() + "/safebox/a.txt"));
    // Off until the next report.
    QVERIFY(!w->keepAwakeRunning());

    w->powerNotify()->inject(Notice::kLidClosed);
    w->powerNotify()->inject(Notice::kLidOpened);
    QVERIFY(log().contains("盖子合上"));
    QVERIFY(log().contains("盖子打开"));
    w->powerNotify()->inject(Notice::kSessionEnd);
    QVERIFY(log().contains("系统关机"));
    QCOMPARE(calls("setPowerStateEvent").last(), QJsonArray{1});
  }

  void companionApp_data() {
    QTest::addColumn<QString>("haveUwp");
    QTest::addColumn<int>("callsAtShow");
    // Without the registry value the window makes one setHaveUwp call when it is shown from
    // sign-in; with "True" it makes none.
    QTest::newRow("absent") << "" << 1;
    QTest::newRow("present") << "True" << 0;
  }
  void companionApp() {
    QFETCH(QString, haveUwp);
    QFETCH(int, callsAtShow);
    if (!haveUwp.isEmpty()) {
      // Opens the same folder that writeSettings() names as registry_root, and does so before
      // build(), so the window finds the value while it is being constructed.
      platform::registry::Registry registry((m_world->home() + "/registry").toStdString());
      QVERIFY(registry
                  .Write(platform::registry::Hive::kLocalMachine, kCompanionKey,
                         {{"HaveUwp", haveUwp.toStdString()}})
                  .ok());
    }
    MainWidget* w = build();
    QVERIFY(log().contains(("uwp has: " + haveUwp).toUtf8()));
    m_world->config.starthidden = true;
    w->showWidgetFromLogin();
    QCOMPARE(calls("setHaveUwp").size(), callsAtShow);
    QCOMPARE(log().contains("setHaveUwp false"), callsAtShow == 1);

    // With the flag set, one update passes 1 to both exports, whatever was passed at sign-in.
    m_world->config.hasUwpWakeUp = true;
    w->UpdateUwpWakeUpState();
    QCOMPARE(calls("setHaveUwp").last(), QJsonArray{1});
    QCOMPARE(calls("setUwpToastShowState"), QList<QJsonArray>{QJsonArray{1}});
    QVERIFY(log().contains("setHaveUwp true"));
    QVERIFY(log().contains("M2mUwpToastShowState true  return true"));
  }

  void exitStopsAndUnloads() {
    build();
    send("status 1");
    QTRY_VERIFY(m_world->window->keepAwakeRunning());
    // Destroys the window alone. The world stays, so its log and call records can still be read.
    m_world->window.reset();
    QVERIFY(log().contains("Cli_Stop"));
    QStringList order;
    for (const QJsonObject& line : callLines()) order << line.value("export").toString();
    // mid() cuts off the calls made at start. What remains must be exactly the power notice, the
    // stop and the unload, in that order, since no export can be called after the unload.
    QCOMPARE(order.mid(order.indexOf("setPowerStateEvent")),
             (QStringList{"setPowerStateEvent", "Cli_Stop", "unload"}));
    QCOMPARE(calls("setPowerStateEvent").last(), QJsonArray{1});
  }

  void missingOrPartialLibrary() {
    build(m_world->home() + "/no/m2m.so");
    QVERIFY(log().contains("load m2m.dll error"));
    QVERIFY(!m_world->window->m2mLoaded());
    m_world->window->powerNotify()->inject(Notice::kSuspend);  // nothing to tell
    m_world->window.reset();
    QVERIFY(callLines().isEmpty());

    // A fresh world brings a new call log, so the empty one checked above does not mix with the
    // calls below.
    newWorld();
    MainWidget* w = build(M2M_PARTIAL_LIBRARY);
    QVERIFY(log().contains("load m2m setHaveUwp error"));
    QVERIFY(log().contains("load m2m setUwpToastShowState error"));
    QVERIFY(!log().contains("load m2m setPowerStateEvent error"));
    // The two missing exports must be skipped without harm, while setPowerStateEvent, which was
    // found, still gets its call.
    w->UpdateUwpWakeUpState();
    w->powerNotify()->inject(Notice::kSuspend);
    QCOMPARE(calls("setPowerStateEvent"), QList<QJsonArray>{QJsonArray{1}});
  }

 private:
  // The two paths are set before writeSettings(), which copies them into the settings file. This
  // has to run before build().
  void newWorld() {
    m_control.reset();
    m_world = std::make_unique<ShellWorld>();
    m_callLog = m_world->home() + "/m2m_calls.jsonl";
    m_socket = m_world->home() + "/m2m.sock";
    writeSettings({});
  }
  // Writes the whole settings file anew, so a second call replaces the first. The names in fail
  // are the exports that are to report failure.
  void writeSettings(const QStringList& fail) {
    const QJsonObject settings{{"registry_root", m_world->home() + "/registry"},
                               {"m2m", QJsonObject{{"call_log", m_callLog},
                                                   {"control_socket", m_socket},
                                                   {"fail", QJsonArray::fromStringList(fail)}}}};
    const QString path = m_world->home() + "/settings.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(settings).toJson());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The variable belongs to the whole process, so it is set again for every world; otherwise a
    // window would read the settings of the previous one.
    qputenv("BREVANE_SETTINGS", QFile::encodeName(path));
  }
  MainWidget* build(const QString& library = M2M_LIBRARY) {
    MainWidgetSeams seams;
    seams.m2mLibrary = library;
    // Records the step instead of moving the real pointer. The callback holds this fixture, which
    // must outlive the window.
    seams.nudgePointer = [this](int dx) { m_nudges << dx; };
    return m_world->build(seams);
  }
  // Sends one command line and returns the one-line answer without its line end. The connection is
  // made at the first call and kept, so the window has to be built before that. Each wait is
  // limited to 5 seconds, and a failure comes back as a text that equals no expected answer.
  QByteArray send(const QByteArray& line) {
    if (!m_control) {
      m_control = std::make_unique<QLocalSocket>();
      m_control->connectToServer(m_socket);
      if (!m_control->waitForConnected(5000)) return "no socket";
    }
    m_control->write(line + "\n");
    m_control->waitForBytesWritten(5000);
    // The answer may come in pieces, so it reads on until a whole line is there.
    while (!m_control->canReadLine())
      if (!m_control->waitForReadyRead(5000)) return "no answer";
    return m_control->readLine().trimmed();
  }
  QByteArray log() const { return m_world->debugLog(); }
  // Reads the log afresh at each call, one JSON object per line. A file that was never created
  // gives an empty list, which is what missingOrPartialLibrary expects.
  QList<QJsonObject> callLines() const {
    QFile file(m_callLog);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
    return lines;
  }
  // Returns the arguments of every call to one export, oldest first, so last() is the newest.
  // last() needs at least one recorded call.
  QList<QJsonArray> calls(const QString& name) const {
    QList<QJsonArray> args;
    for (const QJsonObject& line : callLines())
      if (line.value("export").toString() == name) args << line.value("args").toArray();
    return args;
  }

  std::unique_ptr<ShellWorld> m_world;
  std::unique_ptr<QLocalSocket> m_control;
  QString m_callLog;
  QString m_socket;
  QList<int> m_nudges;  // the window's pointer nudges, in order
};

QTEST_MAIN(MainWidgetPowerTest)
#include "main_widget_power_qtest.moc"

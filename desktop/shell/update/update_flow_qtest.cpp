// The main window's update flow over a scripted library: the start-up check and its offer, skipping
// a version, the moments an offer waits, the periodic test, forced updates and starting the
// installer (a real detached script).
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/shell/update/update_test_support.h"
#include "desktop/widgets/spush_button.h"

namespace {

// The flow with its fakes, a settable clock and a fast quit.
struct FlowWorld : UpdateWorld {
  // The flow keeps raw pointers to the host and the settings. It is declared last, so it is
  // destroyed before them.
  FakeUpdateHost host;
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  // The clock stands still unless a test moves it, which makes elapsed times exact to the second.
  qint64 now = 1700000000;
  std::unique_ptr<UpdateFlow> flow;

  explicit FlowWorld(const QString& listHost = "127.0.0.1:8443", int quitDelayMs = 50) {
    config.m_httpConf.serverinfo.channel = "release";
    UpdateFlowSeams seams;
    // Reads the member at each call, so a test can move the time after the flow is built. The
    // lambda holds `this`, so a FlowWorld must stay where it was constructed.
    seams.now = [this] { return now; };
    seams.listHost = listHost;
    seams.quitDelayMs = quitDelayMs;
    flow = std::make_unique<UpdateFlow>(&host, &config, library, seams);
  }
  AppUpdateWidget* dialog() const { return flow->appUpdateWidget(); }
  // A non-forced 1.0.0.6 whose download writes the test package.
  void listNewVersion(bool force = false) {
    library->checkResult = 0;
    library->hasText = true;
    library->checkText = checkText("1.0.0.6", force);
    // Stands in for the download: the package appears only once begin() is called, so a flow that
    // left out the download would have no file to verify.
    library->onBegin = [this] { writePackage(script); };
  }
  // The three host calls offer() makes for a version not yet marked, in their order; tests compare
  // the list exactly.
  QStringList redDotCalls() const {
    return {"setTrayIcon :/appIcon2.ico", "setNewVersion 1 1.0.0.6 " + packagePath(),
            "setRedDot 1"};
  }
  // Runs one offer with `click` pressed once the dialog is up.
  void offerAndPress(QAbstractButton* click) {
    // Arranged before the offer, because OnAutoCheckAppVersion returns only after the dialog has
    // closed; a click placed after it would come too late.
    whenShown(dialog(), [click] { QTest::mouseClick(click, Qt::LeftButton); });
    flow->OnAutoCheckAppVersion("1.0.0.6", packagePath());
  }
};

}  // namespace

class UpdateFlowTest : public QObject {
  Q_OBJECT

 private slots:
  // Takes the whole path in one go: check thread, download, verification, offer, click, installer
  // and quit.
  void startupCheckOffersTheDownloadedPackageAndInstallsIt() {
    FlowWorld w;
    w.listNewVersion();
    LogCapture log;
    QElapsedTimer clock;
    whenShown(w.dialog(), [&] {
      QCOMPARE(w.dialog()->messageLabel()->text(), QString("检测到新版本v1.0.0.6，是否升级？"));
      QCOMPARE(w.dialog()->noteLabel()->text(), QString("（升级时将为您暂停正在传输的任务）"));
      QVERIFY(w.dialog()->installButton()->isVisible());
      QVERIFY(!w.dialog()->downloadButton()->isVisible());
      // The marks are already set when the dialog appears, since offer() makes these calls before
      // it runs the dialog.
      QCOMPARE(w.host.calls, w.redDotCalls());
      // Started before the click, so the time measured below includes the whole delay between
      // installer start and quit.
      clock.start();
      QTest::mouseClick(w.dialog()->installButton(), Qt::LeftButton);
    });
    w.flow->OnStartAppUpdateCheck();
    QVERIFY(w.flow->appUpdateTimer()->isActive());
    // Indexes 0 to 2 are the red-dot calls, so the quit has to be the fourth call. value() gives
    // an empty string while the list is shorter, which lets the macro go on polling.
    QTRY_COMPARE_WITH_TIMEOUT(w.host.calls.value(3), QString("quitApplication"), 20000);
    // 50 ms is the quitDelayMs that FlowWorld passes by default.
    QVERIFY(clock.elapsed() >= 50);
    QCOMPARE(w.packageArgs(), w.expectedArgs());
    QCOMPARE(log.count("logpath:"), 1);
    // The start-up check reports through the 001 slot, the one that does not ignore results while
    // the dialog is visible.
    QCOMPARE(log.count("OnAutoCheckAppVersion001"), 1);
    QVERIFY(QFileInfo::exists(w.packagePath()));
  }

  // The parameter text is the library's whole configuration: exact keys and values.
  void initialiseParametersAreExact() {
    FlowWorld w;
    LogCapture log;
    w.flow->OnStartAppUpdateCheck();
    // The worker initialises before it checks, so once a check is counted the parameters have been
    // handed over and can be read.
    QTRY_COMPARE(w.library->count(&w.library->checks), 1);
    const QByteArray params = w.library->inits.value(0);
    QVERIFY(params.contains("\n    \""));  // indented
    const QJsonObject o = QJsonDocument::fromJson(params).object();
    // Compared as a whole object, so an additional key fails the test just as a missing or changed
    // one does.
    const QJsonObject expected{
        {"appid", "tessaly"},
        {"version", "1.0.0.5"},
        {"autocheck", false},
        {"autodownload", false},
        {"breakpoint", true},
        {"configaddr", "https://127.0.0.1:8443/pxv-pc-client-update/tessaly.json"},
        {"channel", "release"},
        {"downloadpath", packageFolder()}};
    QCOMPARE(o, expected);
    QVERIFY(packageFolder().endsWith("/Tessaly/AppUpdate/"));
    QCOMPARE(int(QFileInfo(packageFolder()).permissions() & 0x0077), 0);  // no group, no others
    // Polled, because the worker writes the "no update" line only after the check counted above
    // has returned.
    QTRY_VERIFY(log.count("app update init json:") == 1 && log.count("没有检测到升级") == 1);
  }

  // Anything but a bare host[:port] would let the list (and the MD5 it carries) come from
  // elsewhere or in the clear: nothing is initialised or asked.
  void aListHostThatIsNotBareIsRefused_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("scheme") << "http://h";
    QTest::newRow("path") << "h/x";
    QTest::newRow("user") << "u@h";
    QTest::newRow("query") << "h?x=1";
    QTest::newRow("blank") << "h x";
    QTest::newRow("port text") << "h:http";
  }
  void aListHostThatIsNotBareIsRefused() {
    QFETCH(QString, host);
    FlowWorld w(host);
    LogCapture log;
    w.flow->OnStartAppUpdateCheck();
    QTRY_VERIFY(log.count("app update host refused") == 1);
    // The check would run on another thread, so the test gives it time to show up before asserting
    // that it did not.
    QTest::qWait(50);  // nothing follows the refusal meanwhile
    QCOMPARE(w.library->count(&w.library->checks), 0);
    QVERIFY(w.library->inits.isEmpty());
  }

  void bareHostsPass_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("name") << "update.example.com";
    QTest::newRow("port") << "127.0.0.1:8443";
    QTest::newRow("ipv6") << "[::1]:443";
  }
  // The counterpart of the refusals, asked of isBareHost directly with no flow or thread. The IPv6
  // row needs its brackets to tell the address's colons from the one before the port.
  void bareHostsPass() {
    QFETCH(QString, host);
    QVERIFY(isBareHost(host));
  }

  void closingTheOfferSkipsTheVersionButKeepsTheRedDots() {
    FlowWorld w;
    w.writePackage(w.script);
    w.offerAndPress(w.dialog()->closeButton());
    // Closing counts as choice 1, the skip, which runDialog stores in the settings.
    QCOMPARE(w.dialog()->userChoice, 1);
    QCOMPARE(w.config.appupdateversion, QString("1.0.0.6"));
    // A second store reads the same folder, which shows that the skip was written to disk and not
    // just set in memory.
    SettingsStore reread;
    reread.init(w.productFolder());
    QCOMPARE(reread.appupdateversion, QString("1.0.0.6"));

    // Cleared so that the comparison below sees the second offer alone: the marks are made again,
    // but no dialog follows.
    w.host.calls.clear();
    w.flow->OnAutoCheckAppVersion("1.0.0.6", w.packagePath());
    QVERIFY(!w.dialog()->isVisible());
    QCOMPARE(w.host.calls, w.redDotCalls());

    w.host.calls.clear();
    // With the version both marked and skipped, offer() passes neither test and makes no host
    // call.
    w.config.showRedDotVersion = "1.0.0.6";
    w.flow->OnAutoCheckAppVersion("1.0.0.6", w.packagePath());
    QVERIFY(w.host.calls.isEmpty());
  }

  // When the moment does not suit, the offer waits (tray) or is dropped (move, sleep).
  void deferral_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("shownLater");
    QTest::newRow("in the tray") << "away" << true;
    QTest::newRow("backup moving") << "moving" << false;
    QTest::newRow("suspended") << "suspended" << false;
  }
  void deferral() {
    QFETCH(QString, state);
    QFETCH(bool, shownLater);
    FlowWorld w;
    w.writePackage(w.script);
    w.host.away = state == "away";
    w.host.backupMoving = state == "moving";
    w.host.suspended = state == "suspended";
    w.flow->OnAutoCheckAppVersion("1.0.0.6", w.packagePath());
    QVERIFY(!w.dialog()->isVisible());
    // The version is remembered in all three states; only showPendingUpdate tells an offer that
    // waits from one that is dropped.
    QCOMPARE(w.flow->pendingUpdateVersion, QString("1.0.0.6"));
    QCOMPARE(w.flow->showPendingUpdate, shownLater);

    // The obstacle is removed first, because showing the window sends a waiting offer through the
    // same tests again.
    w.host.away = w.host.backupMoving = w.host.suspended = false;
    w.host.calls.clear();
    bool shown = false;
    if (shownLater) {
      whenShown(w.dialog(), [&] {
        shown = true;
        // The normal icon is set before the offer runs; the new-version icon then follows as a
        // later call, because the version is still unmarked.
        QCOMPARE(w.host.calls.value(0), QString("setTrayIcon :/appIcon.ico"));
        QTest::mouseClick(w.dialog()->closeButton(), Qt::LeftButton);
      });
    }
    w.flow->showWidgetPendingOffer();
    QCOMPARE(shown, shownLater);
    QCOMPARE(w.flow->showPendingUpdate, false);
  }

  // A later check result while the offer is up is ignored, not stacked.
  void aResultWhileTheDialogIsUpIsIgnored() {
    FlowWorld w;
    w.writePackage(w.script);
    whenShown(w.dialog(), [&] {
      // A different version number, so that it is the visible dialog and not the skipped-version
      // test that stops this result.
      w.flow->OnAutoCheckAppVersion("1.0.0.9", w.packagePath());
      QCOMPARE(w.dialog()->messageLabel()->text(), QString("检测到新版本v1.0.0.6，是否升级？"));
      QTest::mouseClick(w.dialog()->closeButton(), Qt::LeftButton);
    });
    w.flow->OnAutoCheckAppVersion("1.0.0.6", w.packagePath());
    QCOMPARE(w.config.appupdateversion, QString("1.0.0.6"));
  }

  // The first two rows sit on either side of the threshold for 24 hours, 86400 - 60 = 86340 s. The
  // offline and suspended rows are long overdue, so only the host's state can hold them back.
  void periodicTest_data() {
    QTest::addColumn<int>("hours");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("suspended");
    QTest::addColumn<bool>("checks");
    QTest::newRow("24 h less 61 s") << 24 << qint64(86339) << true << false << false;
    QTest::newRow("24 h less 60 s") << 24 << qint64(86340) << true << false << true;
    QTest::newRow("0 h, at once") << 0 << qint64(0) << true << false << true;
    QTest::newRow("offline") << 0 << qint64(90000) << false << false << false;
    QTest::newRow("suspended") << 0 << qint64(90000) << true << true << false;
    QTest::newRow("negative hours") << -5 << qint64(0) << true << false << true;
  }
  void periodicTest() {
    QFETCH(int, hours);
    QFETCH(qint64, elapsed);
    QFETCH(bool, online);
    QFETCH(bool, suspended);
    QFETCH(bool, checks);
    // Each row runs twice, by direct call and through delayappupdate. That signal's connection is
    // queued, hence the processEvents() after emitting it.
    for (bool viaDelay : {false, true}) {
      FlowWorld w;
      w.config.appupdatehour = hours;
      w.host.networkUp = online;
      w.host.suspended = suspended;
      const qint64 start = w.now;
      // Moved after the flow took its start time, so the difference is exactly `elapsed`.
      w.now += elapsed;
      if (viaDelay) {
        emit w.flow->delayappupdate();
        QCoreApplication::processEvents();
      } else {
        w.flow->OnCheckAppUpdate();
      }
      // A test that does not lead to a check must leave the time alone, or an offline spell would
      // put off the next check.
      QCOMPARE(w.flow->lastAppUpdateCheck, checks ? w.now : start);
      QTRY_COMPARE(w.library->count(&w.library->checks), checks ? 1 : 0);
      QVERIFY(w.library->inits.isEmpty());  // later checks never initialise
    }
  }

  void forcedUpdateDownloadsWithProgressAndInstalls() {
    FlowWorld w;
    w.listNewVersion(true);
    // Replaces the onBegin set by listNewVersion, to report progress before the package is
    // written: 37 of 100 bytes, shown as 37%.
    w.library->onBegin = [&w] {
      updateCallback("UPDATE_CALLBACK_DOWNLOAD_STATUS",
                     "{\"complete\":37,\"status\":1,\"total\":100}\n");
      w.writePackage(w.script);
    };
    // Only looks and clicks nothing: a forced update goes on by itself, and its close button is
    // disabled.
    whenShown(w.dialog(), [&] {
      QCOMPARE(w.dialog()->messageLabel()->text(),
               QString("发现新版本，为您暂停正在传输的任务并开始升级"));
      QVERIFY(!w.dialog()->closeButton()->isEnabled());
      QVERIFY(w.dialog()->progressArea()->isVisible());
    });
    w.flow->OnStartAppUpdateCheck();
    QTRY_COMPARE_WITH_TIMEOUT(w.host.calls.contains("quitApplication"), true, 20000);
    QCOMPARE(w.library->count(&w.library->begins), 1);  // the dialog's, not the check's
    // The single progress report was 37 of 100, and the label still shows it after the download
    // has ended.
    QCOMPARE(w.dialog()->percentLabel()->text(), QString("已下载：37%"));
    QCOMPARE(w.packageArgs(), w.expectedArgs());
  }

  // The package changed after the library checked it: the start refuses it, the program stays.
  void aPackageChangedAfterItsCheckIsNotStarted() {
    FlowWorld w;
    w.writePackage(w.script);
    LogCapture log;
    whenShown(w.dialog(), [&] {
      // Appended while the offer is open, between the version being offered and the click that
      // installs it.
      QFile file(w.packagePath());
      QVERIFY(file.open(QIODevice::Append));
      file.write("echo injected\n");
      file.close();
      QTest::mouseClick(w.dialog()->installButton(), Qt::LeftButton);
    });
    w.flow->OnAutoCheckAppVersion("1.0.0.6", w.packagePath());
    // A refused start makes installUpdatePackage return false before it reaches the quit.
    QVERIFY(!w.host.calls.contains("quitApplication"));
    QCOMPARE(log.count("upgrade package refused:"), 1);
    // One attempt only: a refusal ends the starts at once, unlike the failures to start tested
    // below, which use up all three.
    QCOMPARE(log.count("upgrade shell "), 1);  // no further attempt
    QTest::qWait(200);                         // no installer starts meanwhile
    QVERIFY(!QFile::exists(w.argsFile));
  }

  void startFailuresAreRetriedThreeTimes_data() {
    QTest::addColumn<bool>("missing");
    QTest::newRow("not executable") << false;
    QTest::newRow("missing") << true;
  }
  // Calls installUpdatePackage directly, so no dialog or check thread takes part.
  void startFailuresAreRetriedThreeTimes() {
    QFETCH(bool, missing);
    FlowWorld w;
    // The literal is split after \x7f because a hex escape takes in all the hex digits that
    // follow: joined up, the E of "ELF" would become part of the number.
    const QString path = missing ? w.packagePath()
                                 : w.writePackage(
                                       "\x7f"
                                       "ELF? not really");
    LogCapture log;
    QVERIFY(!w.flow->installUpdatePackage(path, 50));
    QCOMPARE(log.count("执行安装包程序失败"), 3);
    // The not-found message belongs to the missing file and comes once per attempt; a file that
    // exists but cannot run must not be reported as missing.
    QCOMPARE(log.count("所要执行的文件没有找到"), missing ? 3 : 0);
    // With no installer running, the program has to stay open.
    QVERIFY(!w.host.calls.contains("quitApplication"));
  }
};

// The test class has Q_OBJECT inside a .cpp file, so the moc output is included here at the end,
// after the class definition it needs.
UPDATE_TEST_MAIN(UpdateFlowTest)
#include "update_flow_qtest.moc"

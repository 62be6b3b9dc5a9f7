// The update flow, the update dialog and the about page's check with the real update library,
// the stand-in update host and brevane's cloud record. Started one slot per process by
// tests/e2e/test_desktop_update.py, which serves the list and the package (a script that writes
// its arguments to a file) and reads the host's record afterwards. It sits in the shell folder,
// which may see both the update flow and the settings panel.
//
// Environment: BREVANE_BUILD_DIR (libSkelder.so), BREVANE_SETTINGS (updater.host and ca_file),
// TESSALY_TEST_PORT (brevane), TESSALY_TEST_NETWORK_UP ("0": the network monitor says offline).
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/shell/update/update_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"

namespace {

constexpr int kWait = 120000;  // a sanitizer build on a busy machine

// The flow as the main window runs it, on the program's own product folder.
struct LiveWorld {
  SettingsStore config;
  WidgetKit kit{&config};  // serves every window of the world
  FakeUpdateHost host;
  std::shared_ptr<SkelderLibrary> library;
  std::unique_ptr<UpdateFlow> flow;
  QList<MessageCall> boxes;
  MessageBoxResponder responder{[this](const MessageCall& call) {
    boxes << call;
    return 0;
  }};

  LiveWorld() {
    config.init(productFolder());
    initWidgetKit();
    config.m_httpConf.serverinfo.channel = serverChannel();
    host.networkUp = qgetenv("TESSALY_TEST_NETWORK_UP") != "0";
    library = std::make_shared<SkelderLibrary>(qgetenv("BREVANE_BUILD_DIR") + "/libSkelder.so");
    flow = std::make_unique<UpdateFlow>(&host, &config, library);
  }
  // The channel of the cloud record brevane holds, as the sign-in reads it.
  static QString serverChannel() {
    int curl = 0;
    int status = 0;
    const QByteArray url =
        "http://127.0.0.1:" + qgetenv("TESSALY_TEST_PORT") + "/quorrelapi/v1/sys";
    const QByteArray reply =
        httpPostJson(url, R"({"method":"server","session":""})", curl, status, 30);
    return QJsonDocument::fromJson(reply)["data"]["channel"].toString();
  }
  AppUpdateWidget* dialog() const { return flow->appUpdateWidget(); }
  // The one package the library stored.
  QString storedPackage() const {
    const QStringList names = QDir(packageFolder()).entryList({"*.exe"}, QDir::Files);
    return names.size() == 1 ? packageFolder() + names[0] : QString();
  }
  bool quit(int timeout = kWait) {
    return QTest::qWaitFor([&] { return host.calls.contains("quitApplication"); }, timeout);
  }
};

// The text after `prefix` on the first log line that starts with it.
QString logged(LogCapture& log, const QString& prefix) {
  for (const QString& line : log.lines()) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed();
  }
  return QString();
}

}  // namespace

class UpdateLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void startupCheckInstalls() {
    LogCapture log;
    LiveWorld w;
    QCOMPARE(w.config.m_httpConf.serverinfo.channel, QString("release"));
    QString message, note;
    QStringList calls;
    QElapsedTimer clicked;
    whenShown(
        w.dialog(),
        [&] {
          message = w.dialog()->messageLabel()->text();
          note = w.dialog()->noteLabel()->text();
          calls = w.host.calls;
          clicked.start();
          QTest::mouseClick(w.dialog()->installButton(), Qt::LeftButton);
        },
        kWait);
    w.flow->OnStartAppUpdateCheck();
    QVERIFY(w.quit());
    QVERIFY2(clicked.elapsed() >= 1900, "the program waits 2 s before it quits");
    const QString path = w.storedPackage();
    QVERIFY(!path.isEmpty());
    QCOMPARE(message, QString("检测到新版本v1.0.0.6，是否升级？"));
    QCOMPARE(note, QString("（升级时将为您暂停正在传输的任务）"));
    QCOMPARE(calls, (QStringList{"setTrayIcon :/appIcon2.ico", "setNewVersion 1 1.0.0.6 " + path,
                                 "setRedDot 1"}));
    const QJsonObject params =
        QJsonDocument::fromJson(logged(log, "app update init json:").toUtf8()).object();
    const QJsonObject expected{{"appid", "tessaly"},
                               {"version", "1.0.0.5"},
                               {"autocheck", false},
                               {"autodownload", false},
                               {"breakpoint", true},
                               {"configaddr", "https://" + updateListHostFromSettings() +
                                                  "/pxv-pc-client-update/tessaly.json"},
                               {"channel", "release"},
                               {"downloadpath", packageFolder()}};
    QCOMPARE(params, expected);
    QCOMPARE(logged(log, "app update init:"), QString("0"));
    QCOMPARE(logged(log, "logpath:"), "/LOG=" + productFolder() + "/debugs/upgrade.txt");
  }

  void secondInitialiseStillChecks() {
    LogCapture log;
    LiveWorld w;
    for (int round = 1; round <= 2; ++round) {
      w.flow->OnCheckAppUpdate001();
      QTRY_COMPARE_WITH_TIMEOUT(log.count("lib_skelder_checkupdate"), round, kWait);
    }
    QCOMPARE(log.lines().filter("app update init:"),
             (QStringList{"app update init: 0", "app update init: 101"}));
    QCOMPARE(log.count("没有检测到升级"), 2);
  }

  void forcedUpdateShowsProgressAndInstalls() {
    LiveWorld w;
    QList<int> values;
    QString message;
    bool closeEnabled = true;
    whenShown(
        w.dialog(),
        [&] {
          message = w.dialog()->messageLabel()->text();
          closeEnabled = w.dialog()->closeButton()->isEnabled();
          connect(w.dialog()->progressBar(), &QProgressBar::valueChanged,
                  [&](int v) { values << v; });
        },
        kWait);
    w.flow->OnStartAppUpdateCheck();
    QVERIFY(w.quit());
    QCOMPARE(message, QString("发现新版本，为您暂停正在传输的任务并开始升级"));
    QVERIFY(!closeEnabled);
    QVERIFY2(values.size() >= 2, qPrintable(QString::number(values.size())));
    for (int i = 1; i < values.size(); ++i) QVERIFY(values[i] > values[i - 1]);
    QCOMPARE(w.dialog()->percentLabel()->text(), QString("已下载：%1%").arg(values.last()));
  }

  // The about page's check with the package absent: the download face, then the installer.
  void settingsCheckDownloadsAndInstalls() {
    LiveWorld w;
    SettingsFixture panel(&w);
    QString message;
    whenShown(
        w.dialog(),
        [&] {
          QTest::mouseClick(w.dialog()->downloadButton(), Qt::LeftButton);
          message = w.dialog()->messageLabel()->text();
        },
        kWait);
    QElapsedTimer sinceDialog;
    connect(w.dialog(), &QDialog::finished, [&] { sinceDialog.start(); });
    panel.check();
    QVERIFY(w.quit());
    QVERIFY2(sinceDialog.isValid() && sinceDialog.elapsed() < 1000, "at once, no 2 s wait");
    QCOMPARE(message, QString("程序正在下载最新版本安装包，下载完毕后将自动安装"));
    QVERIFY(!w.storedPackage().isEmpty());
  }

  // A corrupt download (the library refuses its MD5): one box, nothing recorded or started.
  void settingsCheckWithACorruptDownload() {
    LiveWorld w;
    SettingsFixture panel(&w);
    whenShown(
        w.dialog(), [&] { QTest::mouseClick(w.dialog()->downloadButton(), Qt::LeftButton); },
        kWait);
    panel.check();
    QCOMPARE(w.dialog()->userChoice, -1);
    QCOMPARE(w.boxes.size(), 1);
    QCOMPARE(w.boxes[0].text, w.host.networkUp ? QString("下载异常中断，请稍后重试。")
                                               : QString("下载中断，请检查网络并稍后重试？"));
    QVERIFY(w.config.appupdateversion.isEmpty());
    QVERIFY(!w.quit(500));
  }

  // The package changed on disk after the library and the thread checked it.
  void aChangedPackageIsNotStarted() {
    LogCapture log;
    LiveWorld w;
    whenShown(
        w.dialog(),
        [&] {
          QFile file(w.storedPackage());
          QVERIFY(file.open(QIODevice::Append));
          file.write("\necho changed\n");
          file.close();
          QTest::mouseClick(w.dialog()->installButton(), Qt::LeftButton);
        },
        kWait);
    w.flow->OnStartAppUpdateCheck();
    QTRY_COMPARE_WITH_TIMEOUT(log.count("upgrade package refused:"), 1, kWait);
    QVERIFY(!w.quit(500));
  }

  // The about page's check against the host the test set up: its answer on the page, read by
  // the test as TESSALY_TEST_STATUS says ("no update" or a failed check), the button back.
  void aboutCheckTellsItsAnswer() {
    LiveWorld w;
    SettingsFixture panel(&w);
    panel.check();
    QCOMPARE(panel.panel->statusLabel()->text(), QString::fromUtf8(qgetenv("TESSALY_TEST_STATUS")));
    QVERIFY(panel.panel->statusLabel()->isVisible());
    QVERIFY(w.boxes.isEmpty());
    QVERIFY(!w.dialog()->isVisible());
  }

  // A host that takes the connection and never answers: the window answers a click at once
  // while the library waits; the page closes mid-check, and the program ends (main) while the
  // check still runs, without waiting for the library.
  void aboutCheckOnASilentHost() {
    LogCapture log;
    LiveWorld w;
    SettingsFixture panel(&w);
    panel.click(panel.panel->checkButton());
    QVERIFY(!panel.panel->checkButton()->isEnabled());
    panel.click(panel.link("开源代码许可"));
    QCOMPARE(panel.host.calls, QStringList{"showCodeWidget"});
    // Answered before the library answered the check.
    QCOMPARE(log.count("about page check:"), 0);
    QTest::qWait(500);  // the library is on its way to the host
    QVERIFY(!panel.panel->checkButton()->isEnabled());
    panel.panel->trayHide();
    QCOMPARE(WorkerRegistry::current()->enlisted(), 1);
  }

  // A refused list host or an untrusted certificate: no offer, nothing on screen.
  void noListNoOffer() {
    LogCapture log;
    LiveWorld w;
    w.flow->OnStartAppUpdateCheck();
    QVERIFY(QTest::qWaitFor(
        [&] { return log.count("app update host refused") + log.count("没有检测到升级") > 0; },
        kWait));
    QTest::qWait(200);
    QVERIFY(w.host.calls.isEmpty());
    QVERIFY(!w.dialog()->isVisible());
    if (log.count("app update host refused") > 0) QCOMPARE(log.count("app update init:"), 0);
  }

 private:
  // The about page over a fake main window, sharing the world's flow; the library is
  // initialised first as the start-up check would have done.
  struct SettingsFixture {
    LiveWorld* world;
    FakeHost host;
    FakeRequests requests;
    ErrorHandle errors;
    QWidget frame;
    SetWidget* panel;
    explicit SettingsFixture(LiveWorld* w) : world(w) {
      // The check itself runs online; the dialog's texts follow the world's state, as when
      // the network drops during the download.
      host.networkUp = true;
      frame.resize(1000, 700);
      panel = new SetWidget(&frame, &host, &requests, &w->config, &errors,
                            SettingsLinks{"web.test", "privacy.test", "p1"});
      panel->setUpdateFlow(w->flow.get());
      makePackageFolder();
      w->library->initialize(
          updateParameters(updateListHostFromSettings(), "release", packageFolder()));
      frame.show();
      panel->toggleVisible();
      click(panel->menuEntries().at(2));
    }
    static void click(QWidget* widget) {
      QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    QLabel* link(const QString& text) const {
      for (auto* label : panel->findChildren<QLabel*>())
        if (label->text() == text) return label;
      return nullptr;
    }
    // 检测更新 by the mouse, then its answer (an offer's dialog included).
    void check() {
      click(panel->checkButton());
      QTRY_VERIFY_WITH_TIMEOUT(panel->checkButton()->isEnabled(), kWait);
    }
  };
};

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  // As the program's entry ends: the workers get as long as there, then the process leaves.
  WorkerRegistry workers;
  UpdateLiveTest test;
  const int code = QTest::qExec(&test, argc, argv);
  workers.cancelAll();
  if (!workers.waitAll(1500)) {
    fflush(nullptr);
    _exit(code);
  }
  return code;
}
#include "update_live_qtest.moc"

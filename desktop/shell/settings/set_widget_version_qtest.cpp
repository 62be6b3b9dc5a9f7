// The about page's version check over a scripted update library and the real update dialog and
// installer start (a detached script that writes its arguments).
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QSemaphore>
#include <QStackedWidget>

#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/shell/update/update_test_support.h"
#include "desktop/widgets/spush_button.h"

namespace {

const char kUpToDate[] = "您的VarnekTessaly(服务端)已是最新版本";
const char kFailed[] = "检测更新失败，请稍后重试。";
const char kChecking[] = "正在检测更新…";

// The panel with an update flow, open on the about page; the package is a script named by its
// MD5.
struct VersionWorld : PanelWorld {
  FakeUpdateHost updateHost;
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  std::unique_ptr<UpdateFlow> flow;
  QString argsFile = dir.filePath("args.txt");
  QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\n";
  // Holds each check on the library's side until released (or 5 s passed).
  QSemaphore gate;

  explicit VersionWorld(const QString& listHost = "127.0.0.1:1") {
    makePackageFolder();
    UpdateFlowSeams seams;
    seams.listHost = listHost;
    flow = std::make_unique<UpdateFlow>(&updateHost, &config, library, seams);
    panel->setUpdateFlow(flow.get());
    panel->toggleVisible();
    click(entry(2));
  }
  ~VersionWorld() { gate.release(100); }
  static void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }
  // 检测更新 by the mouse, then its answer.
  void checkNow() {
    click(panel->checkButton());
    QTRY_VERIFY_WITH_TIMEOUT(panel->checkButton()->isEnabled(), 10000);
  }
  void holdChecks() {
    library->onCheck = [this] { gate.tryAcquire(1, 5000); };
  }
  QString packagePath() const { return packageFolder() + md5Hex(script) + ".exe"; }
  void writePackage() const {
    QFile file(packagePath());
    file.open(QIODevice::WriteOnly);
    file.write(script);
  }
  void answer(bool force) {
    library->checkResult = 0;
    library->hasText = true;
    library->checkText =
        QStringLiteral("{\"verison\":\"1.0.0.6\",\"filepath\":\"%1\",\"force\":%2}")
            .arg(packagePath(), force ? "true" : "false");
  }
  AppUpdateWidget* dialog() const { return flow->appUpdateWidget(); }
  QLabel* link(const QString& text) const {
    for (auto* label : panel->findChildren<QLabel*>())
      if (label->text() == text) return label;
    return nullptr;
  }
  bool packageRan() const {
    return QTest::qWaitFor([&] { return QFileInfo(argsFile).size() > 0; }, 10000);
  }
};

}  // namespace

class SetWidgetVersionTest : public QObject {
  Q_OBJECT

 private slots:
  void offlineOnlyTellsSo() {
    VersionWorld w;
    w.host.networkUp = false;
    w.panel->checkButton()->click();
    QCOMPARE(w.texts(), QStringList{"网络未连接，请先检查您的网络。"});
    QCOMPARE(w.library->count(&w.library->checks), 0);
  }

  // Only the library's "no update" reads up to date; every other answer without a version is a
  // failed check, and says so. The button comes back either way.
  void answersWithoutAVersion_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::newRow("no update (103)") << 103 << "" << kUpToDate;
    QTest::newRow("no list read (106)") << 106 << "" << kFailed;
    QTest::newRow("not initialised (100)") << 100 << "" << kFailed;
    QTest::newRow("0 without a text") << 0 << "" << kFailed;
    QTest::newRow("not json") << 0 << "nope" << kFailed;
    QTest::newRow("an object without version") << 0 << "{}" << kFailed;
  }
  void answersWithoutAVersion() {
    QFETCH(int, result);
    QFETCH(QString, text);
    QFETCH(QString, status);
    VersionWorld w;
    w.library->checkResult = result;
    w.library->hasText = !text.isEmpty();
    w.library->checkText = text;
    w.checkNow();
    QCOMPARE(w.library->count(&w.library->cancels), 1);
    QCOMPARE(w.panel->statusLabel()->text(), status);
    QVERIFY(w.panel->statusLabel()->isVisible());
    QCOMPARE(w.panel->checkButton()->text(), QString("检测更新"));
    QVERIFY(w.boxes.isEmpty());
    // Checked again: the answer of the new check, not the old one.
    w.library->checkResult = result == 103 ? 106 : 103;
    w.checkNow();
    QCOMPARE(w.panel->statusLabel()->text(), QString(result == 103 ? kFailed : kUpToDate));
  }

  // While the library waits on the update host the window paints and answers: the button is
  // disabled (a double click starts one check) and a click on 开源代码许可 is taken at once.
  void theWindowAnswersDuringACheck() {
    VersionWorld w;
    w.holdChecks();
    QElapsedTimer clock;
    clock.start();
    QPushButton* button = w.panel->checkButton();
    w.click(button);
    QTest::mouseDClick(button, Qt::LeftButton, {}, button->rect().center());
    QVERIFY(!button->isEnabled());
    // It says so while it waits.
    QVERIFY(w.panel->statusLabel()->isVisible());
    QCOMPARE(w.panel->statusLabel()->text(), QString(kChecking));
    w.click(w.link("开源代码许可"));
    QCOMPARE(w.host.calls, QStringList{"showCodeWidget"});
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    w.gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(w.panel->checkButton()->isEnabled(), 10000);
    QCOMPARE(w.library->count(&w.library->checks), 1);
    QCOMPARE(w.panel->statusLabel()->text(), QString(kUpToDate));
  }

  // 检测更新 clicked while the start-up check waits on the library (which answers one check at a
  // time): the page says it is checking and takes that check's answer, instead of a second check
  // queued behind it (a silent host: two time-outs).
  void aClickDuringTheStartUpCheckTakesItsAnswer() {
    VersionWorld w;
    w.holdChecks();
    w.flow->OnStartAppUpdateCheck();
    QTRY_VERIFY(w.flow->isChecking());
    w.click(w.panel->checkButton());
    QVERIFY(!w.panel->checkButton()->isEnabled());
    QCOMPARE(w.panel->statusLabel()->text(), QString(kChecking));
    QVERIFY(w.panel->statusLabel()->isVisible());
    w.gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(w.panel->checkButton()->isEnabled(), 10000);
    QCOMPARE(w.panel->statusLabel()->text(), QString(kUpToDate));
    QCOMPARE(w.library->count(&w.library->checks), 1);
    QTRY_VERIFY(!w.flow->isChecking());
  }

  // Settings with no update host: nothing to try again later, and nothing is asked.
  void noUpdateHostSaysSo() {
    VersionWorld w("");
    w.click(w.panel->checkButton());
    QCOMPARE(w.panel->statusLabel()->text(), QString("未设置更新服务器，无法检测更新。"));
    QVERIFY(w.panel->statusLabel()->isVisible());
    QVERIFY(w.panel->checkButton()->isEnabled());
    QCOMPARE(w.library->count(&w.library->checks), 0);
  }

  // The page or the panel goes while the check runs: its answer (here a forced update, which
  // would start the installer) is dropped, and the page opens again ready to check.
  void aClosedPageShowsNoAnswer_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("back to the menu") << "back";
    QTest::newRow("panel closed") << "close";
    QTest::newRow("panel deleted") << "delete";
  }
  void aClosedPageShowsNoAnswer() {
    QFETCH(QString, how);
    WorkerRegistry workers;
    VersionWorld w;
    w.writePackage();
    w.answer(true);
    w.holdChecks();
    w.click(w.panel->checkButton());
    auto* stack = w.panel->findChild<QStackedWidget*>();
    if (how == "back") {
      QPushButton* back = nullptr;
      for (auto* b : stack->widget(3)->findChildren<SPushButton*>())
        if (b->isVisible()) back = b;
      QVERIFY(back);
      w.click(back);
      QCOMPARE(stack->currentIndex(), 0);
    } else if (how == "close") {
      w.panel->trayHide();
      QVERIFY(!w.panel->isShown());
    } else {
      delete w.panel;
      w.panel = nullptr;
    }
    w.gate.release();
    QVERIFY(workers.waitAll(10000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(w.library->count(&w.library->checks), 1);
    QVERIFY(w.updateHost.calls.isEmpty());
    QVERIFY(!w.dialog()->isVisible());
    if (!w.panel) return;
    if (!w.panel->isShown()) w.panel->toggleVisible();
    w.click(w.entry(2));
    QVERIFY(w.panel->checkButton()->isEnabled());
    QVERIFY(!w.panel->statusLabel()->isVisible());
  }

  // The program ends mid-check: the check is one of the workers its end waits for, and only as
  // long as it waits for any (the library cannot cut short its wait for a silent host).
  void theProgramsEndWaitsBoundedForACheck() {
    WorkerRegistry workers;
    VersionWorld w;
    w.holdChecks();
    w.click(w.panel->checkButton());
    QCOMPARE(workers.enlisted(), 1);
    workers.cancelAll();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!workers.waitAll(200));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    w.gate.release();
    QVERIFY(workers.waitAll(10000));
  }

  void aDeclinedInstallOfferIsRemembered() {
    VersionWorld w;
    w.writePackage();
    w.answer(false);
    QString message;
    whenShown(w.dialog(), [&] {
      message = w.dialog()->messageLabel()->text();
      QTest::mouseClick(w.dialog()->closeButton(), Qt::LeftButton);
    });
    w.checkNow();
    QCOMPARE(message, QString("检测到新版本v1.0.0.6，是否升级？"));
    QCOMPARE(w.config.appupdateversion, QString("1.0.0.6"));
    QVERIFY(w.configFile().contains("1.0.0.6"));
    QVERIFY(w.panel->checkButton()->isEnabled());
    QVERIFY(w.panel->statusLabel()->isHidden());
  }

  void aForcedPresentPackageStartsAtOnce() {
    VersionWorld w;
    w.writePackage();
    w.answer(true);
    w.checkNow();
    QVERIFY(w.packageRan());
    QCOMPARE(w.updateHost.calls, QStringList{"quitApplication"});
    QVERIFY(!w.dialog()->isVisible());
  }

  // An absent package: the download face; a corrupt download ends in the box and a cancel.
  void aCorruptDownloadIsNotInstalled() {
    VersionWorld w;
    w.answer(false);
    w.library->beginResult = 104;
    whenShown(w.dialog(), [&] { QTest::mouseClick(w.dialog()->downloadButton(), Qt::LeftButton); });
    w.checkNow();
    QCOMPARE(w.texts(), QStringList{"下载异常中断，请稍后重试。"});
    QCOMPARE(w.dialog()->userChoice, -1);
    QCOMPARE(w.library->count(&w.library->cancels), 2);
    QVERIFY(w.config.appupdateversion.isEmpty());
    QVERIFY(w.updateHost.calls.isEmpty());
  }

  void aDownloadedPackageIsInstalled() {
    VersionWorld w;
    w.answer(false);
    w.library->onBegin = [&w] { w.writePackage(); };
    whenShown(w.dialog(), [&] { QTest::mouseClick(w.dialog()->downloadButton(), Qt::LeftButton); });
    w.checkNow();
    QVERIFY(w.packageRan());
    QCOMPARE(w.updateHost.calls, QStringList{"quitApplication"});
  }

  void aKnownVersionInstallsWithoutACheck() {
    VersionWorld w;
    w.writePackage();
    w.panel->setNewVersion(true, "1.0.0.6", w.packagePath());
    QCOMPARE(w.panel->checkButton()->text(), QString("立即升级"));
    w.panel->checkButton()->click();
    QVERIFY(w.packageRan());
    QCOMPARE(w.library->count(&w.library->checks), 0);
    QCOMPARE(w.updateHost.calls, QStringList{"quitApplication"});
  }
};

SETTINGS_TEST_MAIN(SetWidgetVersionTest)
#include "set_widget_version_qtest.moc"

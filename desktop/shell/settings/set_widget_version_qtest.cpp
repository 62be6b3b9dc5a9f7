// The about page's version check over a scripted update library and the real update dialog and
// installer start (a detached script that writes its arguments).
#include <QFileInfo>
#include <QLabel>

#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/shell/update/update_test_support.h"
#include "desktop/widgets/spush_button.h"

namespace {

// The panel with an update flow; the package is a script named by its MD5.
struct VersionWorld : PanelWorld {
  FakeUpdateHost updateHost;
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  std::unique_ptr<UpdateFlow> flow;
  QString argsFile = dir.filePath("args.txt");
  QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.toUtf8() + "'\n";

  VersionWorld() {
    makePackageFolder();
    UpdateFlowSeams seams;
    seams.listHost = "127.0.0.1:1";
    flow = std::make_unique<UpdateFlow>(&updateHost, &config, library, seams);
    panel->setUpdateFlow(flow.get());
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

  void noUpdateShowsUpToDate_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("103") << 103 << "";
    QTest::newRow("not json") << 0 << "nope";
    QTest::newRow("an object without version") << 0 << "{}";
  }
  void noUpdateShowsUpToDate() {
    QFETCH(int, result);
    QFETCH(QString, text);
    VersionWorld w;
    w.library->checkResult = result;
    w.library->hasText = !text.isEmpty();
    w.library->checkText = text;
    w.panel->checkButton()->click();
    QCOMPARE(w.library->count(&w.library->cancels), 1);
    QCOMPARE(w.panel->statusLabel()->text(), QString("您的VarnekTessaly(服务端)已是最新版本"));
    QVERIFY(!w.panel->statusLabel()->isHidden());
    QVERIFY(w.panel->checkButton()->isEnabled());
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
    w.panel->checkButton()->click();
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
    w.panel->checkButton()->click();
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
    w.panel->checkButton()->click();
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
    w.panel->checkButton()->click();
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

// Runs the uninstaller's window against a real tree that tests/e2e/test_uninstaller.py
// prepares (the real server program, registry, rules, certificates, folders). The tree is named
// by the JSON file in UNINSTALL_E2E_CONFIG; the confirmation is answered "确认" and the install
// folder goes through the real detached removal. Prints each debug line and "END complete" or
// "END incomplete".
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <cstdio>

#include "desktop/widgets/widget_kit.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/uninstaller_look.h"
#include "uninstaller/uninstaller_testing.h"

namespace {

UninstallPlatform platformFrom(const QJsonObject& c, QStringList* log) {
  UninstallPlatform p = UninstallPlatform::fromEnvironment();
  p.installFolder = c["install"].toString();
  p.runningProgram = p.installFolder + "/TessalyUnInstall";
  p.applicationsDir = c["applications"].toString();
  p.autostartDir = c["autostart"].toString();
  p.productFolder = c["product"].toString();
  p.machineDataDir = c["machine"].toString();
  for (const auto& home : c["homes"].toArray()) p.homeFolders << home.toString();
  p.log = [log](const QString& line) {
    log->append(line);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
  };
  return p;
}

}  // namespace

class UninstallerLiveTest : public QObject {
  Q_OBJECT
  WidgetKit m_kit{nullptr};  // the uninstaller's, as its entry makes it

 private slots:
  void initTestCase() { initUninstallerLook(&m_kit); }

  void removesTheProduct() {
    QFile file(qEnvironmentVariable("UNINSTALL_E2E_CONFIG"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    QStringList log;
    MainWidget window(platformFrom(config, &log));
    window.show();
    uninstaller_test::answerConfirmation(&window, "confirm", &log);
    QTRY_COMPARE_WITH_TIMEOUT(window.progressState(), 6, 90000);
    std::printf("STATUS %s\n", qPrintable(window.statusLabel()->text()));
    std::printf("END %s\n", window.removalComplete() ? "complete" : "incomplete");
    std::fflush(stdout);
  }
};

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  UninstallerLiveTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "uninstaller_live_qtest.moc"

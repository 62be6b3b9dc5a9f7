// First use against the real server and the stand-in cloud: the owner signs in with the sign-in
// button, then sets the access PIN and the backup folder (run by
// tests/e2e/test_desktop_first_use.py, which checks the cloud's and the usage library's records).
#include <QApplication>
#include <QJsonArray>
#include <QTest>
#include <optional>

#include "desktop/foundation/cloud_call.h"
#include "desktop/foundation/navigation_state.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/worker_registry.h"
#include "desktop/shell/signin/signin_test_support.h"
#include "desktop/widgets/switch_button.h"

namespace {

// Deriving the key on a worker thread takes seconds of a sanitizer build on a busy machine.
constexpr int kThreadMs = 60000;

// The main window as the sign-in window sees it, with the signal the browser follows.
class LiveMainWindow : public QWidget, public LoginHost {
  Q_OBJECT

 public:
  double dpiScale() const override { return 1.0; }
  bool networkUp() const override { return true; }
  QObject* titleBar() override { return nullptr; }
  void showCode2Widget(const QString&) override {}
  void MouseReleaseSlot() override {}
  void OnStartAppUpdateCheck() override {}
  void updateLink() override {}
  void openPcBackupRoot() override {
    fileType = FileType::kPcBackups;
    emit pathChanged("backup/", "backup/", WorkStation::kBackup, PathChangedReason::kFirstUse);
  }
  void showWidgetFromLogin() override { show(); }
  void OnUpdateBakpathUi() override { ++bakpathRefreshes; }
  bool trayAvailable() const override { return true; }

  std::optional<FileType> fileType;
  int bakpathRefreshes = 0;

 signals:
  void pathChanged(QString path, QString showpath, WorkStation work, PathChangedReason reason);
};

// A raw "backup" "dir" request with `session`; `path` empty only asks.
QJsonObject askDir(SettingsStore& config, const QString& session, const QString& path) {
  QJsonObject params{{"cmd", "dir"}};
  if (!path.isEmpty()) params.insert("path", path);
  const QJsonObject body{{"method", "backup"}, {"session", session}, {"params", params}};
  const QByteArray url = QStringLiteral("http://%1:%2/quorrelapi/v1/sys")
                             .arg(config.m_httpConf.host, config.m_httpConf.port)
                             .toUtf8();
  int curlcode = 0;
  const QByteArray reply =
      localPostJson(url, QJsonDocument(body).toJson(QJsonDocument::Compact), curlcode, 10, "dir");
  return QJsonDocument::fromJson(reply).object();
}

}  // namespace

// The window and its collaborators on the product folder of the test's private cache.
struct LiveWorld {
  // Made first and gone last, as in the program: the window's workers use what follows.
  WorkerRegistry workers;
  SettingsStore config;
  ErrorHandle errorHandle;
  Kestrum kestrum;
  ILoginListenerImpl loginListener{&kestrum};
  ILoginOutListenerImpl logoutListener{&kestrum};
  LiveMainWindow main;
  std::unique_ptr<SeamWindow> window;

  LiveWorld() {
    QApplication::setQuitOnLastWindowClosed(false);
    config.init(productFolder());
    SigninServices services{&kestrum, &loginListener, &logoutListener, &errorHandle,
                            signinSettingsFromFile()};
    services.settings.smbiosPath = qgetenv("BREVANE_BUILD_DIR") + "/libs/smbios.so";
    window = std::make_unique<SeamWindow>(nullptr, &main, &config, services);
  }
  // The workers still running end before the objects they use go; their deferred deletions run.
  ~LiveWorld() {
    window.reset();
    workers.cancelAll();
    if (!workers.waitAll(30000)) qFatal("first use: workers still run after 30 s");
    QCoreApplication::sendPostedEvents();  // the ends' queued deleteLater calls
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The sign-in button; true once the setup page shows the proposed folder.
  bool signIn() {
    window->show();
    window->onLoginClicked();
    if (!config.islogin || window->pages()->currentIndex() != 1) return false;
    return QTest::qWaitFor([this] { return !window->folderField()->text().isEmpty(); }, 20000);
  }
};

class FirstUseLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void pinOnNewConfiguration();
  void pinQueryOnExistingConfiguration();
  void folderAccepted();
  void rootSetMeanwhile();
  void serverHasRoot();
  void mountRootFolder();
};

void FirstUseLiveTest::pinOnNewConfiguration() {
  LiveWorld w;
  QVERIFY(w.config.isfirstrun);
  MessageBoxResponder boxes;
  QSemaphore release;
  int modifies = 0;
  HttpCallRecorder recorder([&](const HttpCall& call, HttpReply*) {
    // Holds the set request (the second) until the test has pressed "确定" again.
    if (call.url.endsWith("v2/device/pin/modify") && ++modifies == 2) release.tryAcquire(1, 20000);
    return false;
  });
  w.window->pinSwitch()->setChecked(true);
  QVERIFY(w.signIn());
  QTRY_VERIFY_WITH_TIMEOUT(!w.window->pinSwitch()->isChecked(), 20000);  // quiet switch-off
  QVERIFY(boxes.calls().isEmpty());

  QSignalSpy changed(w.window->pinSwitch(), &SwitchButton::statusChanged);
  QTest::mouseClick(w.window->pinSwitch(), Qt::LeftButton);
  QTRY_VERIFY(changed.count() > 0);
  for (int i = 0; i < 6; ++i) w.window->pinEdits().at(i)->setText(QString::number(i + 1));
  QTest::mouseClick(w.window->pinConfirmButton(), Qt::LeftButton);
  QTest::mouseClick(w.window->pinConfirmButton(), Qt::LeftButton);
  release.release();
  QTRY_COMPARE_WITH_TIMEOUT(boxes.calls().size(), 1, kThreadMs);
  QCOMPARE(boxes.calls().first().text, QString("设置访问密码成功"));
  QVERIFY(w.config.haspin);
  QVERIFY(w.window->pinPanel()->isVisible());

  // Off again: quiet as well on a new configuration.
  const int switched = changed.count();
  QTest::mouseClick(w.window->pinSwitch(), Qt::LeftButton);
  QTRY_VERIFY(changed.count() > switched);
  QTRY_VERIFY_WITH_TIMEOUT(!w.config.haspin, 20000);
  QCOMPARE(boxes.calls().size(), 1);
  QCOMPARE(modifies, 3);
  for (const HttpCall& call : recorder.calls()) {
    QVERIFY(!call.url.contains("123456"));
    QVERIFY(!call.body.contains("123456"));
  }
}

void FirstUseLiveTest::pinQueryOnExistingConfiguration() {
  {
    SettingsStore earlier;
    earlier.init(productFolder());
    earlier.userlist = {VarnekPC::UserInfo{"ann", "4001", "SNX", "R-never", "A-never", false}};
    earlier.lastUser = "ann";
    earlier.lastSN = "SNX";
    earlier.save();
  }
  LiveWorld w;
  QVERIFY(!w.config.isfirstrun);
  QCOMPARE(w.config.user.session, QString("A-never"));
  w.window->pinSwitch()->setChecked(true);
  QVERIFY(w.signIn());
  // The query answers no PIN: the switch goes off without a request to change it.
  QTRY_VERIFY_WITH_TIMEOUT(!w.window->pinSwitch()->isChecked(), 20000);
  QVERIFY(!w.config.haspin);
  QVERIFY(w.window->pinResetButton()->isHidden());
}

void FirstUseLiveTest::folderAccepted() {
  LiveWorld w;
  QVERIFY(w.signIn());
  QCOMPARE(w.window->folderField()->text(), QDir::homePath() + "/Tessaly");
  QTemporaryDir tree(QDir::homePath() + "/tree-XXXXXX");
  QVERIFY(QDir(tree.path()).mkdir("备 份 dir"));
  const QString chosen = tree.path() + "/备 份 dir/";
  QSignalSpy changed(w.window.get(), &LoginWidget::OnChangeBackupDir);
  QSignalSpy path(&w.main, &LiveMainWindow::pathChanged);
  w.window->chosen = chosen;
  QTest::mouseClick(w.window->folderButton(), Qt::LeftButton);
  QTest::mouseClick(w.window->finishButton(), Qt::LeftButton);
  QVERIFY(!w.window->finishButton()->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 20000);
  QCOMPARE(changed.first().first().toString(), chosen);
  QCOMPARE(path.size(), 1);
  QCOMPARE(path.first().mid(0, 2), (QVariantList{"backup/", "backup/"}));
  QCOMPARE(qvariant_cast<WorkStation>(path.first().at(2)), WorkStation::kBackup);
  QCOMPARE(qvariant_cast<PathChangedReason>(path.first().at(3)), PathChangedReason::kFirstUse);
  QVERIFY(w.main.fileType == FileType::kPcBackups);
  QVERIFY(w.main.isVisible());
  QVERIFY(w.window->isHidden());
  QCOMPARE(w.main.bakpathRefreshes, 1);
  QCOMPARE(w.config.backuppath, chosen);
  // The server keeps it in its own form.
  const QJsonObject answer = askDir(w.config, w.config.m_httpConf.session, QString());
  QCOMPARE(answer.value("data").toObject().value("path").toString(),
           QString(chosen).replace('/', '\\'));
}

void FirstUseLiveTest::rootSetMeanwhile() {
  LiveWorld w;
  QVERIFY(w.signIn());
  QTemporaryDir tree(QDir::homePath() + "/tree-XXXXXX");
  w.window->chosen = tree.path();
  QTest::mouseClick(w.window->folderButton(), Qt::LeftButton);
  QString other = qEnvironmentVariable("TESSALY_TEST_SESSION");
  if (other.isEmpty()) other = w.config.m_httpConf.session;
  QCOMPARE(askDir(w.config, other, QDir::homePath()).value("result").toBool(), true);
  MessageBoxResponder boxes;
  QTest::mouseClick(w.window->finishButton(), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(boxes.calls().size(), 1, 20000);
  QCOMPARE(boxes.calls().first().text, QString("Can't reconfig backup root dir"));
  QCOMPARE(w.window->pages()->currentIndex(), 1);
  QVERIFY(w.window->finishButton()->isEnabled());
  QVERIFY(w.window->isVisible());
  QVERIFY(w.main.isHidden());
}

void FirstUseLiveTest::serverHasRoot() {
  LiveWorld w;
  QSignalSpy path(&w.main, &LiveMainWindow::pathChanged);
  w.window->show();
  w.window->onLoginClicked();
  QVERIFY(w.config.islogin);
  // The sign-in waits in loops of its own: the signal may have come already.
  QTRY_VERIFY_WITH_TIMEOUT(path.count() > 0, 20000);
  QVERIFY(w.main.isVisible());
  QVERIFY(w.window->isHidden());
  QCOMPARE(w.config.backuppath, QDir::homePath() + "/");
}

// Run inside a mount namespace by the e2e test, with a tmpfs mounted at the variable's folder.
void FirstUseLiveTest::mountRootFolder() {
  const QString root = qEnvironmentVariable("TESSALY_TEST_MOUNT_ROOT");
  if (root.isEmpty()) QSKIP("no mount root given");
  LiveWorld w;
  QVERIFY(w.signIn());
  w.window->chosen = root;
  QTest::mouseClick(w.window->folderButton(), Qt::LeftButton);
  QCOMPARE(w.window->folderField()->text(), root + "/Tessaly");
  QSignalSpy changed(w.window.get(), &LoginWidget::OnChangeBackupDir);
  QTest::mouseClick(w.window->finishButton(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 20000);
  QCOMPARE(changed.first().first().toString(), root + "/Tessaly/");
  QVERIFY(QFileInfo(root + "/Tessaly").isDir());
}

QTEST_MAIN(FirstUseLiveTest)
#include "first_use_live_qtest.moc"

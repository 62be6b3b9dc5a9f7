// The backup folder of the setup page: the owner's choice through the dialog seam, the local
// refusals, the "dir" submission (answered through the HTTP helpers' seam) and the way into the
// main window.
#include <QJsonArray>

#include "desktop/shell/signin/signin_test_support.h"

namespace {

// Builds an accepting answer with the fields that the sign-in code reads: result, data.path and
// data.tmppath.
QByteArray dirAnswer(const QString& path, const QString& tmppath = QString()) {
  const QJsonObject data{{"path", path}, {"tmppath", tmppath}};
  return QJsonDocument(QJsonObject{{"result", true}, {"data", data}}).toJson();
}

// Returns an empty string when a level of the JSON is missing, so a malformed request shows up as
// a failed comparison.
QString submittedPath(const HttpCall& call) {
  return QJsonDocument::fromJson(call.body)
      .object()
      .value("params")
      .toObject()
      .value("path")
      .toString();
}

const char kNotEmpty[] = "选择的备份目录非空，是否要选择此目录！";

}  // namespace

// The window factory, the fake host, the settings and m_dir come from SigninFixture. QObject has
// to stay the first base class because moc requires it.
class LoginFolderTest : public QObject, public SigninFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void choices_data();
  void choices();
  void unlistableFolderCountsAsEmpty();
  void usbChoiceKeepsField();
  void fileSystemRootGetsProductFolder();
  void acceptedFolderOpensMainWindow();
  void refusedByServer();
  void serverHasRootAlready();
  void queryAfterSignInFails_data();
  void queryAfterSignInFails();

 private:
  std::unique_ptr<SeamWindow> setupWindow();
  // Chooses `path` with the dialog seam and presses "完成".
  void chooseAndFinish(SeamWindow* window, const QString& path);

  // File that receives the usage events. init() removes it, so each test and data row counts its
  // events from zero.
  QString m_usageRecord;
  QTemporaryDir m_tree;
};

void LoginFolderTest::initTestCase() {
  QVERIFY(m_dir.isValid() && m_tree.isValid());
  m_usageRecord = m_dir.filePath("usage.jsonl");
  QVERIFY(useUsageRecord(m_dir, m_usageRecord));
  QDir tree(m_tree.path());
  // "full" gets a visible file, "hidden" only a dotfile, and the other two stay empty. "gone" and
  // "missing" from the table are left out on purpose.
  for (const char* folder : {"full", "hidden", "备 份 dir", "plain"}) QVERIFY(tree.mkdir(folder));
  QFile visible(tree.filePath("full/a.txt"));
  QVERIFY(visible.open(QIODevice::WriteOnly));
  QFile dotted(tree.filePath("hidden/.a"));
  QVERIFY(dotted.open(QIODevice::WriteOnly));
}

void LoginFolderTest::init() {
  QApplication::setQuitOnLastWindowClosed(false);
  QFile::remove(m_usageRecord);
  m_host.calls.clear();
}

std::unique_ptr<SeamWindow> LoginFolderTest::setupWindow() {
  // Puts the window into the signed-in state by hand: user, session and page 1, the setup page,
  // with the default folder in the field. No sign-in request is needed.
  auto window = makeWindow<SeamWindow>("4001");
  m_config->user = VarnekPC::UserInfo{"ann", "4001", "SN1", "R1", "A1", false};
  m_config->m_httpConf.session = "A1";
  window->pages()->setCurrentIndex(1);
  window->folderField()->setText(LoginWidget::defaultBackupFolder());
  window->show();
  return window;
}

void LoginFolderTest::chooseAndFinish(SeamWindow* window, const QString& path) {
  window->chosen = path;
  QTest::mouseClick(window->folderButton(), Qt::LeftButton);
  // The field must show the path unchanged, so a file system root cannot be used here: it would be
  // extended by the product folder. A failed comparison leaves only this helper, not the calling
  // test.
  QCOMPARE(window->folderField()->text(), path);
  QTest::mouseClick(window->finishButton(), Qt::LeftButton);
}

void LoginFolderTest::choices_data() {
  QTest::addColumn<QString>("chosen");  // "T" is the test's folder tree
  // Button indexes for the message boxes, in the order they open: 0 confirms, 1 cancels and -1
  // closes the box.
  QTest::addColumn<QList<int>>("answers");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<bool>("sent");
  const QString system = "不支持选择Windows系统文件夹，请修改！";
  const QString missing = "选择的文件夹不存在,请修改！";
  QTest::newRow("/usr/share") << "/usr/share" << QList<int>() << QStringList{system} << false;
  QTest::newRow("/var/lib") << "/var/lib" << QList<int>() << QStringList{system} << false;
  QTest::newRow("program folder") << QCoreApplication::applicationDirPath() + "/data"
                                  << QList<int>()
                                  << QStringList{"选择的文件夹包含程序安装的目录，请修改！"}
                                  << false;
  // Here the parent folder is missing too, which is refused. "T/gone" below lacks only its last
  // level; it is accepted and has to exist afterwards.
  QTest::newRow("parent missing") << "T/missing/deeper" << QList<int>() << QStringList{missing}
                                  << false;
  QTest::newRow("not empty, closed")
      << "T/full" << QList<int>{-1} << QStringList{kNotEmpty} << false;
  QTest::newRow("not empty, cancelled")
      << "T/full" << QList<int>{1} << QStringList{kNotEmpty} << false;
  QTest::newRow("not empty, confirmed")
      << "T/full" << QList<int>{0} << QStringList{kNotEmpty} << true;
  QTest::newRow("only hidden entries") << "T/hidden" << QList<int>() << QStringList() << true;
  // The trailing slash must survive: the submitted path is compared with the choice character by
  // character.
  QTest::newRow("spaces, CJK, trailing slash")
      << "T/备 份 dir/" << QList<int>() << QStringList() << true;
  QTest::newRow("removed after the choice") << "T/gone" << QList<int>() << QStringList() << true;
}

void LoginFolderTest::choices() {
  QFETCH(QString, chosen);
  QFETCH(QList<int>, answers);
  QFETCH(QStringList, boxes);
  QFETCH(bool, sent);
  // Only a leading "T/" is replaced, so absolute rows such as "/usr/share" stay as they are.
  chosen.replace(QRegularExpression("^T/"), m_tree.path() + "/");
  auto window = setupWindow();
  HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* r) {
    // Echoes the submitted folder in the answer, so one handler serves all rows.
    r->body = dirAnswer(QDir::toNativeSeparators(submittedPath(call)));
    return true;
  });
  MessageBoxResponder responder;
  // The answers must be queued before the click, because the boxes open while it is being handled.
  responder.queueAnswers(answers);
  chooseAndFinish(window.get(), chosen);
  QStringList shown;
  for (const MessageCall& call : responder.calls()) shown << call.text;
  QCOMPARE(shown, boxes);
  if (sent) {
    // The answer arrives after the click has returned, so the test waits for the last host call
    // before it checks the rest.
    QTRY_VERIFY(m_host.calls.contains("showWidgetFromLogin"));
    QCOMPARE(recorder.calls().size(), 1);
    QCOMPARE(submittedPath(recorder.calls().first()), chosen);
    QVERIFY(QFileInfo(chosen).isDir());
    QVERIFY(window->isHidden());
  } else {
    // Local refusals happen during the click, so these checks need no waiting. The page has to
    // stay open and usable for another choice.
    QVERIFY(recorder.calls().isEmpty());
    QVERIFY(window->finishButton()->isEnabled());
    QCOMPARE(window->pages()->currentIndex(), 1);
    QVERIFY(m_host.calls.isEmpty());
  }
  // Cleans up after the "program folder" row. rmdir deletes only an empty folder, so one with
  // content is left alone.
  if (chosen.startsWith(QCoreApplication::applicationDirPath())) QDir().rmdir(chosen);
}

// The server's answer decides about a folder that cannot be listed.
void LoginFolderTest::unlistableFolderCountsAsEmpty() {
  const QString locked = m_tree.path() + "/locked";
  QVERIFY(QDir().mkdir(locked));
  QFile inside(locked + "/a.txt");
  QVERIFY(inside.open(QIODevice::WriteOnly));
  inside.close();
  QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
  // A privileged user can list the folder despite the removed permissions, and then the case
  // cannot be tested.
  const bool listable = !QDir(locked).entryList(QDir::Files).isEmpty();
  auto window = setupWindow();
  HttpCallRecorder recorder([](const HttpCall&, HttpReply* r) {
    r->body = dirAnswer("\\locked");
    return true;
  });
  MessageBoxResponder responder;
  if (!listable) chooseAndFinish(window.get(), locked);
  // The permissions come back before the first check that can leave the function, so the temporary
  // tree can be deleted even after a failure or a skip.
  QFile::setPermissions(locked,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (listable) QSKIP("this user lists any folder");
  QTRY_COMPARE(recorder.calls().size(), 1);
  // a.txt exists but cannot be seen, so the "not empty" question must not appear.
  QVERIFY(responder.calls().isEmpty());
  QTRY_VERIFY(m_host.calls.contains("showWidgetFromLogin"));
}

void LoginFolderTest::usbChoiceKeepsField() {
  auto window = setupWindow();
  // onPathClicked refuses the choice before it writes the field, so the default from setupWindow()
  // has to remain.
  window->usb = true;
  window->chosen = m_tree.path() + "/plain";
  MessageBoxResponder responder;
  QTest::mouseClick(window->folderButton(), Qt::LeftButton);
  QCOMPARE(responder.calls().size(), 1);
  QCOMPARE(responder.calls().first().text, QString("备份目录不能选择移动设备！"));
  QCOMPARE(window->folderField()->text(), LoginWidget::defaultBackupFolder());
}

void LoginFolderTest::fileSystemRootGetsProductFolder() {
  auto window = setupWindow();
  window->chosen = "/";
  QTest::mouseClick(window->folderButton(), Qt::LeftButton);
  // backupFolderForRoot turns "/" into "/Tessaly". Finish is not pressed, so nothing is submitted.
  QCOMPARE(window->folderField()->text(), QString("/Tessaly"));
}

void LoginFolderTest::acceptedFolderOpensMainWindow() {
  auto window = setupWindow();
  QSemaphore release;
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* r) {
    // Holds the answer back until the test has seen the finish button disabled. The limit of 10
    // seconds keeps a failed check from blocking the request for good.
    release.tryAcquire(1, 10000);
    r->body = dirAnswer("\\srv\\plain", "");
    return true;
  });
  QSignalSpy changed(window.get(), &LoginWidget::OnChangeBackupDir);
  chooseAndFinish(window.get(), m_tree.path() + "/plain");
  QVERIFY(!window->finishButton()->isEnabled());
  release.release();
  QTRY_COMPARE(changed.size(), 1);
  // The answer \srv\plain arrives with forward slashes and a closing slash.
  QCOMPARE(changed.first().first().toString(), QString("/srv/plain/"));
  QVERIFY(window->finishButton()->isEnabled());
  QCOMPARE(m_config->backuppath, QString("/srv/plain/"));
  QVERIFY(m_config->movepath.isEmpty());
  QCOMPARE(window->folderField()->text(), QString("/srv/plain/"));
  // The order matters: the settings display is refreshed first, then the view goes to the backup
  // root, and the main window appears last.
  QCOMPARE(m_host.calls,
           QStringList({"OnUpdateBakpathUi", "openPcBackupRoot", "showWidgetFromLogin"}));
  QVERIFY(window->isHidden());
  const QList<QJsonArray> events = usageEvents(m_usageRecord);
  // A folder submitted by the owner is recorded exactly once, as "move_dir".
  QCOMPARE(events.size(), 1);
  const QJsonArray expected{"srvaction", "move_dir", onePair("3", "修改备份目录")};
  QCOMPARE(QJsonDocument(events.first()).toJson(), QJsonDocument(expected).toJson());
}

void LoginFolderTest::refusedByServer() {
  auto window = setupWindow();
  HttpCallRecorder recorder([](const HttpCall&, HttpReply* r) {
    r->body = R"({"result":false,"error":{"code":-40000,"msg":"Can't reconfig backup root dir"}})";
    return true;
  });
  MessageBoxResponder responder;
  const QString chosen = m_tree.path() + "/plain";
  chooseAndFinish(window.get(), chosen);
  QTRY_COMPARE(responder.calls().size(), 1);
  // The server's message is shown word for word. The choice stays in the field, so the owner can
  // change it or try again.
  QCOMPARE(responder.calls().first().text, QString("Can't reconfig backup root dir"));
  QVERIFY(window->finishButton()->isEnabled());
  QCOMPARE(window->pages()->currentIndex(), 1);
  QCOMPARE(window->folderField()->text(), chosen);
  QVERIFY(m_host.calls.isEmpty());
  QVERIFY(window->isVisible());
}

// Reaching the main window because the server already had a root sends no "move_dir".
void LoginFolderTest::serverHasRootAlready() {
  auto window = setupWindow();
  HttpCallRecorder recorder;
  // Calls the answer slot directly, as GetBackUpDir does when the server already reports a folder.
  window->onBakUpDir("/srv/store/", "");
  QCOMPARE(m_host.calls,
           QStringList({"OnUpdateBakpathUi", "openPcBackupRoot", "showWidgetFromLogin"}));
  QVERIFY(window->isHidden());

  m_host.calls.clear();
  window->show();
  QTest::mouseClick(window->finishButton(), Qt::LeftButton);
  // The second pass finds the folder already accepted: finishing goes straight to the main window,
  // without a request and without refreshing the settings display.
  QCOMPARE(m_host.calls, QStringList({"openPcBackupRoot", "showWidgetFromLogin"}));
  QVERIFY(window->isHidden());
  QVERIFY(recorder.calls().isEmpty());
  QVERIFY(usageEvents(m_usageRecord).isEmpty());
}

void LoginFolderTest::queryAfterSignInFails_data() {
  QTest::addColumn<bool>("startedHidden");
  QTest::newRow("shown") << false;
  QTest::newRow("started hidden") << true;
}

void LoginFolderTest::queryAfterSignInFails() {
  QFETCH(bool, startedHidden);
  auto window = makeWindow("4001");
  m_config->starthidden = startedHidden;
  HttpCallRecorder recorder([](const HttpCall&, HttpReply* r) {
    r->curlcode = 7;  // the server is not running
    return true;
  });
  MessageBoxResponder responder;
  QVERIFY(!window->GetBackUpDir());
  // GetBackUpDir returns only after the failure has been handled, so the box can be counted at
  // once. A hidden start must not show one.
  QCOMPARE(responder.calls().size(), startedHidden ? 0 : 1);
  if (!startedHidden) QCOMPARE(responder.calls().first().text, QString("请设置备份目录。"));
  QCOMPARE(window->pages()->currentIndex(), 1);
  QCOMPARE(window->folderField()->text(), QDir::homePath() + "/Tessaly");
}

QTEST_MAIN(LoginFolderTest)
#include "login_folder_qtest.moc"

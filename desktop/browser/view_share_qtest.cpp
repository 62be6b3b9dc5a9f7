// Sharing and unsharing from the icon view and the details view over a FakeHost; the server's
// share answers come through the HTTP seam, boxes, dialogs, toasts and the USB test through the
// recorder.
#include <QtTest>

#include "desktop/browser/share_test_support.h"

using namespace actions_testing;

// QObject has to be the first base for moc. ShareWorld supplies the host, peer, folders and view
// helpers; initTestCase, init and cleanup merely pass on to it, because QTest calls the private
// slots of the test class itself.
class ViewShareTest : public QObject, ShareWorld {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void unshareAfterConfirmation_data();
  void unshareAfterConfirmation();
  void unshareAsksNothingOrSendsNothing();
  void unshareFailureIsAToast();
  void folderRefusals_data();
  void folderRefusals();
  void folderSentWithOneSlash_data();
  void folderSentWithOneSlash();
  void fileRefusals_data();
  void fileRefusals();
  void filesAddedOnePerPath_data();
  void filesAddedOnePerPath();
  void outsideTheShareAreaNothingHappens();
  void reloadOnlyFromTheViewShown();
  void viewClosedWhileSharing();

 private:
  void selectAll();
};

void ViewShareTest::initTestCase() { makeFolders(); }
void ViewShareTest::init() { startTest(); }
void ViewShareTest::cleanup() { endTest(); }

void ViewShareTest::selectAll() { QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier); }

// The box's title is what differs between the views here; it comes from
// ViewFileActions::Flavor::unshareTitle.
void ViewShareTest::unshareAfterConfirmation_data() {
  QTest::addColumn<bool>("details");
  QTest::addColumn<QString>("title");
  QTest::newRow("icon view") << false << "取消共享";
  QTest::newRow("details view") << true << "取消共享文件";
}

// One "del" of every selected path after "确认" over the main window, then a toast and a
// reload; the shared files stay on disk.
void ViewShareTest::unshareAfterConfirmation() {
  QFETCH(bool, details);
  QFETCH(QString, title);
  // The 0 answers the box with its confirming button; the next test passes -1 to close it.
  ActionsRecorder recorder(0, &m_host);
  const QString p1 = m_files + "/a", p2 = m_files + "/b";
  makeView(details, {item(p1, "share/a"), item(p2, "share/b")});
  selectAll();
  QMetaObject::invokeMethod(view(), "delfile");
  QTRY_COMPARE(recorder.events.size(), 2);
  QCOMPARE(recorder.events, (QStringList{"box " + title + "|取消共享不会删除您本地的源文件",
                                         "toast 取消共享文件成功！"}));
  QCOMPARE(recorder.boxParents, QList<QWidget*>{m_host.mainWindow()});
  QCOMPARE(recorder.toastWindows, QList<QWidget*>{m_host.mainWindow()});
  // Unsharing sends all paths in one request, unlike adding, which sends one request for each
  // path.
  const QList<QJsonObject> sent = m_peer->sent("share");
  QCOMPARE(sent.size(), 1);
  QCOMPARE(sent.first(), (QJsonObject{{"cmd", "del"}, {"path", QJsonArray{p1, p2}}}));
  QTRY_COMPARE(listings(), 1);
  QVERIFY(QFile::exists(p1) && QFile::exists(p2));
}

// Closing the box, an empty selection or another area send nothing.
void ViewShareTest::unshareAsksNothingOrSendsNothing() {
  for (bool details : {false, true}) {
    ActionsRecorder recorder(-1, &m_host);
    makeView(details, {item("/srv/S/a", "share/a")});
    QMetaObject::invokeMethod(view(), "delfile");
    // Without a selection not even the confirmation appears.
    QCOMPARE(recorder.events.size(), 0);
    selectAll();
    QMetaObject::invokeMethod(view(), "delfile");
    QCOMPARE(recorder.events.size(), 1);
    // From here on a box would be confirmed, and the selection still stands. The work station is
    // then the one thing that keeps the "del" from being sent.
    recorder.boxAnswer = 0;
    for (int workStation : {0, 2, 3}) {
      m_host.setLocation("share/", "share/", workStation, 5);
      QMetaObject::invokeMethod(view(), "delfile");
    }
    QCOMPARE(recorder.events.size(), 1);
    // Gives a request still on its way time to arrive; checking at once could miss it.
    settle();
    QVERIFY(m_peer->sent("share").isEmpty());
    // The next round's view has to start in the share area again.
    m_host.setLocation("share/", "share/", 1, 5);
  }
}

void ViewShareTest::unshareFailureIsAToast() {
  ActionsRecorder recorder(0, &m_host);
  m_peer->shareBodies["/srv/S/a"] = refusal(-40014, "Operate database error");
  makeView(false, {item("/srv/S/a", "share/a")});
  selectAll();
  QMetaObject::invokeMethod(view(), "delfile");
  QTRY_COMPARE(recorder.events.size(), 2);
  // The toast ends with the reply's own message.
  QCOMPARE(recorder.events.last(), QString("toast 取消共享文件失败：Operate database error"));
  // A reload would come after the toast, so the test lets things settle before it counts none.
  settle();
  QCOMPARE(listings(), 0);
}

void ViewShareTest::folderRefusals_data() {
  QTest::addColumn<QString>("folder");
  // The path the recorder treats as a USB drive, empty for none. <T> is the test's folder and <B>
  // the backup folder, here without its final slash.
  QTest::addColumn<QString>("usb");
  QTest::addColumn<QString>("expect");
  const QString root = "box 提示|不支持选择磁盘分区进行共享，请重新选择！";
  QTest::newRow("/") << "/"
                     << "" << root;
  // /proc is both a mount root and, for this row, a USB drive. The text about partitions shows
  // which test runs first.
  QTest::newRow("USB mount root: the root test first") << "/proc"
                                                       << "/proc" << root;
  QTest::newRow("on USB") << "<T>/files"
                          << "<T>"
                          << "box 提示|不能选择移动设备进行共享，请重新选择！";
  QTest::newRow("backup folder") << "<B>"
                                 << "" << kBackupText;
  QTest::newRow("backup folder with its slash") << "<B>/"
                                                << "" << kBackupText;
  QTest::newRow("inside the backup folder") << "<B>/photos"
                                            << "" << kBackupText;
  // Comes down to <T>/B/photos. The path as written does not begin with the backup folder, so it
  // has to be cleaned before it is compared.
  QTest::newRow("dot-dot into it") << "<T>/Data/../B/photos"
                                   << "" << kBackupText;
}

void ViewShareTest::folderRefusals() {
  QFETCH(QString, folder);
  QFETCH(QString, usb);
  QFETCH(QString, expect);
  // Drops the slash of m_backup, so that the rows can cover the folder both without and with one.
  const QString t = m_dir.path(), b = QString(m_backup).chopped(1);
  folder.replace("<T>", t).replace("<B>", b);
  usb.replace("<T>", t);
  // The row relies on /proc being a mount root of its own; where it is not, the partition test
  // could not apply.
  if (folder == "/proc" && QStorageInfo("/proc").rootPath() != "/proc")
    QSKIP("/proc is no mount point here");
  for (bool details : {false, true}) {
    ActionsRecorder recorder(0, &m_host);
    if (!usb.isEmpty()) recorder.usbDrives << usb;
    recorder.chosen = QStringList{folder};
    makeView(details);
    QMetaObject::invokeMethod(view(), "onAddShareDir");
    QCOMPARE(recorder.events, (QStringList{"dialog dir", expect}));
    QCOMPARE(recorder.boxParents, QList<QWidget*>{view()});
  }
  settle();
  QVERIFY(m_peer->sent("share").isEmpty());
}

void ViewShareTest::folderSentWithOneSlash_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("sent");
  // "<T>/BOld" begins with the letters of "<T>/B" but is a neighbour, not a subfolder. A
  // comparison without the separating slash would refuse it.
  QTest::newRow("name that begins like the backup folder") << "<T>/BOld"
                                                           << "<T>/BOld/";
  // A folder that already ends in a slash must not get a second one.
  QTest::newRow("another folder") << "<T>/Data/"
                                  << "<T>/Data/";
  // The backup folder lies inside this one; the refusal covers the backup folder and what is below
  // it, not its parents.
  QTest::newRow("parent of the backup folder") << "<T>"
                                               << "<T>/";
}

void ViewShareTest::folderSentWithOneSlash() {
  QFETCH(QString, folder);
  QFETCH(QString, sent);
  ActionsRecorder recorder(0, &m_host);
  recorder.chosen = QStringList{folder.replace("<T>", m_dir.path())};
  makeView(true);
  QMetaObject::invokeMethod(view(), "onAddShareDir");
  QTRY_COMPARE(recorder.events, (QStringList{"dialog dir", kAdded}));
  QCOMPARE(sharePaths(*m_peer, "add"), QStringList{sent.replace("<T>", m_dir.path())});
  // A folder's "add" carries no "name".
  QVERIFY(!m_peer->sent("share").first().contains("name"));
  QTRY_COMPARE(listings(), 1);
}

void ViewShareTest::fileRefusals_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("usb");
  QTest::addColumn<QString>("expect");
  QTest::newRow("on USB") << "<T>/files/a"
                          << "<T>/files"
                          << "box 提示|不能选择移动设备中的文件共享，请重新选择！";
  // <B> keeps its slash in this test, unlike in folderRefusals, so the file name follows it
  // directly.
  QTest::newRow("in the backup folder") << "<B>a.txt"
                                        << "" << kBackupText;
}

void ViewShareTest::fileRefusals() {
  QFETCH(QString, file);
  QFETCH(QString, usb);
  QFETCH(QString, expect);
  ActionsRecorder recorder(0, &m_host);
  if (!usb.isEmpty()) recorder.usbDrives << usb.replace("<T>", m_dir.path());
  recorder.chosen = QStringList{file.replace("<T>", m_dir.path()).replace("<B>", m_backup)};
  makeView(false);
  QMetaObject::invokeMethod(view(), "onAddShareFile");
  QCOMPARE(recorder.events, (QStringList{"dialog files", expect}));
  settle();
  QVERIFY(m_peer->sent("share").isEmpty());
}

void ViewShareTest::filesAddedOnePerPath_data() {
  QTest::addColumn<QByteArray>("answerForB");
  // When empty, just the beginning of the failure box is checked and the rest of its text is left
  // open.
  QTest::addColumn<QString>("expect");
  QTest::addColumn<int>("reloads");
  // The code -40005 means the path is shared already, which counts as success: the owner sees the
  // plain success message.
  QTest::newRow("b already shared") << refusal(-40005, "Share dir is exist") << kAdded << 1;
  // b fails, but a and c were added, so the list has changed and one reload is due along with the
  // failure box.
  QTest::newRow("b deleted after choosing")
      << refusal(-40004, "Share file not found")
      << "box 提示|添加共享文件/文件夹失败：Share file not found" << 1;
  QTest::newRow("reply not JSON") << QByteArray("<html>") << "" << 1;
  QTest::newRow("empty reply") << QByteArray("")
                               << "box 提示|添加共享文件/文件夹失败：操作分享文件失败" << 1;
  // No reload expected: every path gets the answer, so nothing is added.
  QTest::newRow("nothing added") << QByteArray("<html>") << "" << 0;
}

// Each path has its own "add", sent after the one before answered: a refused b keeps neither a
// nor c from being shared, and the owner sees success only when all three are shared.
void ViewShareTest::filesAddedOnePerPath() {
  QFETCH(QByteArray, answerForB);
  QFETCH(QString, expect);
  QFETCH(int, reloads);
  ActionsRecorder recorder(0, &m_host);
  const QString a = m_files + "/a", b = m_files + "/b", c = m_files + "/c";
  recorder.chosen = QStringList{a, b, c};
  m_peer->shareBodies[b] = answerForB;
  if (reloads == 0) m_peer->shareBodies[a] = m_peer->shareBodies[c] = answerForB;
  makeView(false);
  QMetaObject::invokeMethod(view(), "onAddShareFile");
  // The file dialog and one closing message: three paths still give a single result, not one each.
  QTRY_COMPARE(recorder.events.size(), 2);
  if (!expect.isEmpty()) QCOMPARE(recorder.events.last(), expect);
  QVERIFY(recorder.events.last().startsWith(expect.isEmpty() ? "box 提示|添加共享文件/文件夹失败："
                                                             : expect));
  // All three requests went out in the order chosen, whatever b was answered.
  QCOMPARE(sharePaths(*m_peer, "add"), (QStringList{a, b, c}));
  QTRY_COMPARE(listings(), reloads);
}

// Outside the share area the three slots do nothing at all.
void ViewShareTest::outsideTheShareAreaNothingHappens() {
  ActionsRecorder recorder(0, &m_host);
  // The recorder has a file ready, so a slot that went ahead would show at least its dialog among
  // the events.
  recorder.chosen = QStringList{m_files + "/a"};
  for (int workStation : {0, 2, 3}) {
    m_host.setLocation("backup/", "backup/", workStation, 7);
    for (bool details : {false, true}) {
      makeView(details, {item(m_files + "/a", "backup/a")});
      selectAll();
      for (const char* slot : {"delfile", "onAddShareDir", "onAddShareFile"})
        QMetaObject::invokeMethod(view(), slot);
    }
  }
  QCOMPARE(recorder.events, QStringList());
}

// The reload after success is the starting view's, and only while it is the one on show.
void ViewShareTest::reloadOnlyFromTheViewShown() {
  for (bool details : {false, true}) {
    ActionsRecorder recorder(0, &m_host);
    recorder.chosen = QStringList{m_files + "/a"};
    makeView(details);
    QMetaObject::invokeMethod(view(), "onAddShareFile");
    // Set between sending and the answer, to the mode of the other view: 0 is the icon view, 1 the
    // details view. The success message still comes; the reload does not.
    m_config.showmode = details ? 0 : 1;  // the owner switched views meanwhile
    QTRY_COMPARE(recorder.events.size(), 2);
    settle();
    QCOMPARE(listings(), 0);
  }
}

// The view goes while its request is out: the answer finds no handler, and nothing else runs.
void ViewShareTest::viewClosedWhileSharing() {
  ActionsRecorder recorder(0, &m_host);
  // Two paths, so that a second "add" is still due when the view goes.
  recorder.chosen = QStringList{m_files + "/a", m_files + "/b"};
  m_peer->holdShare = true;
  makeView(false);
  QMetaObject::invokeMethod(view(), "onAddShareFile");
  // The first "add" must be out before the view is destroyed, or the test would close a view with
  // no request running.
  QTRY_COMPARE(m_peer->recorder.calls().size(), 1);
  m_views.reset();
  m_page = nullptr;
  // Lets two answers through, one for each path, so a second "add" would not be stuck at the gate
  // but would show up in the list below.
  m_peer->shareGate.release(2);
  settle();
  QCOMPARE(recorder.events, QStringList{"dialog files"});
  // Just a's request was sent: the step that sends b follows a's answer, and it went with the
  // view.
  QCOMPARE(sharePaths(*m_peer, "add"), QStringList{m_files + "/a"});
}

QTEST_MAIN(ViewShareTest)
#include "view_share_qtest.moc"

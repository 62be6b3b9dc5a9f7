// Sharing and unsharing from the icon view and the details view, and the drops onto them and
// onto the empty-state page, over a FakeHost; the server's share answers come through the HTTP
// seam, boxes, dialogs, toasts and the USB test through the recorder.
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QtTest>
#include <memory>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_test_support.h"

using namespace actions_testing;

namespace {

const QString kAdded = "box 提示|添加共享文件/文件夹成功。";
const QString kBackupText = "box 提示|不能设置备份目录到共享文件夹，请重新选择！";

// The paths of each "add" or "del" request, joined with ",".
QStringList sharePaths(const Peer& peer, const QString& cmd) {
  QStringList out;
  for (const QJsonObject& params : peer.sent("share")) {
    if (params.value("cmd").toString() != cmd) continue;
    QStringList paths;
    for (const QJsonValue& path : params.value("path").toArray()) paths << path.toString();
    out << paths.join(',');
  }
  return out;
}

}  // namespace

class ViewShareTest : public QObject {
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
  void dragEnter_data();
  void dragEnter();
  void dropSharesLocalPathsInOrder();
  void dropRefusedAsAWhole();
  void iconViewMoveOverCells();
  void emptyPageDropResults();
  void dropAfterLeavingTheShareRoot();
  void viewClosedWhileSharing();

 private:
  void makeView(bool details, const VarnekPC::FileInfoList& rows = {});
  QWidget* view() const { return m_views.view(); }
  QWidget* vp() const { return m_views.vp(); }
  FileModel* model() const { return m_views.model(); }
  void selectAll();
  int listings() const { return m_peer->sent("list").size(); }
  void settle();
  QWidget* dropTarget(int target);
  bool sendDragEnter(QWidget* target, QMimeData* data, Qt::DropAction* action = nullptr);
  bool sendDrop(QWidget* target, QMimeData* data);

  QTemporaryDir m_dir;
  QString m_backup;
  QString m_files;
  FakeHost m_host;
  SettingsStore m_config;
  ErrorHandle m_errors;
  view_testing::RecordingActions m_actions;
  std::unique_ptr<Peer> m_peer;
  ViewPane m_views;
  FileNullWidget* m_page = nullptr;
};

void ViewShareTest::initTestCase() {
  browser_testing::useTestFolders(m_dir);
  m_backup = m_dir.filePath("B") + "/";
  m_files = m_dir.filePath("files");
  for (const QString& folder :
       {m_backup + "photos", m_dir.filePath("BOld"), m_dir.filePath("Data"), m_files})
    QVERIFY(QDir().mkpath(folder));
  for (const char* name : {"a", "b", "c"}) {
    QFile file(m_files + "/" + QString::fromLatin1(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
}

void ViewShareTest::init() {
  m_config.backuppath = m_backup;
  m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
  m_config.m_httpConf.port = QStringLiteral("9");
  m_config.m_httpConf.session = QStringLiteral("test-session");
  m_host.setLocation("share/", "share/", 1, 5);
  m_peer = std::make_unique<Peer>();
}

void ViewShareTest::cleanup() {
  settle();
  m_peer->shareGate.release(10);
  m_views.reset();
  m_page = nullptr;
  m_peer.reset();
}

// Lets requests in flight end and their queued results arrive.
void ViewShareTest::settle() {
  QTest::qWait(100);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The view and the empty-state page over it (hidden until a test shows it).
void ViewShareTest::makeView(bool details, const VarnekPC::FileInfoList& rows) {
  m_views.build(details, &m_host, &m_actions, &m_config, &m_errors, rows);
  m_page = new FileNullWidget(&m_host, nullptr, &m_config, m_views.pane.get(), &m_errors);
}

void ViewShareTest::selectAll() { QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier); }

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
  ActionsRecorder recorder(0);
  const QString p1 = m_files + "/a", p2 = m_files + "/b";
  makeView(details, {item(p1, "share/a"), item(p2, "share/b")});
  selectAll();
  QMetaObject::invokeMethod(view(), "delfile");
  QTRY_COMPARE(recorder.events.size(), 2);
  QCOMPARE(recorder.events, (QStringList{"box " + title + "|取消共享不会删除您本地的源文件",
                                         "toast 取消共享文件成功！"}));
  QCOMPARE(recorder.boxParents, QList<QWidget*>{m_host.mainWindow()});
  QCOMPARE(recorder.toastWindows, QList<QWidget*>{m_host.mainWindow()});
  const QList<QJsonObject> sent = m_peer->sent("share");
  QCOMPARE(sent.size(), 1);
  QCOMPARE(sent.first(), (QJsonObject{{"cmd", "del"}, {"path", QJsonArray{p1, p2}}}));
  QTRY_COMPARE(listings(), 1);
  QVERIFY(QFile::exists(p1) && QFile::exists(p2));
}

// Closing the box, an empty selection or another area send nothing.
void ViewShareTest::unshareAsksNothingOrSendsNothing() {
  for (bool details : {false, true}) {
    ActionsRecorder recorder(-1);
    makeView(details, {item("/srv/S/a", "share/a")});
    QMetaObject::invokeMethod(view(), "delfile");
    QCOMPARE(recorder.events.size(), 0);
    selectAll();
    QMetaObject::invokeMethod(view(), "delfile");
    QCOMPARE(recorder.events.size(), 1);
    recorder.boxAnswer = 0;
    for (int workStation : {0, 2, 3}) {
      m_host.setLocation("share/", "share/", workStation, 5);
      QMetaObject::invokeMethod(view(), "delfile");
    }
    QCOMPARE(recorder.events.size(), 1);
    settle();
    QVERIFY(m_peer->sent("share").isEmpty());
    m_host.setLocation("share/", "share/", 1, 5);
  }
}

void ViewShareTest::unshareFailureIsAToast() {
  ActionsRecorder recorder(0);
  m_peer->shareBodies["/srv/S/a"] = refusal(-40014, "Operate database error");
  makeView(false, {item("/srv/S/a", "share/a")});
  selectAll();
  QMetaObject::invokeMethod(view(), "delfile");
  QTRY_COMPARE(recorder.events.size(), 2);
  QCOMPARE(recorder.events.last(), QString("toast 取消共享文件失败：Operate database error"));
  settle();
  QCOMPARE(listings(), 0);
}

void ViewShareTest::folderRefusals_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("usb");
  QTest::addColumn<QString>("expect");
  const QString root = "box 提示|不支持选择磁盘分区进行共享，请重新选择！";
  QTest::newRow("/") << "/"
                     << "" << root;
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
  QTest::newRow("dot-dot into it") << "<T>/Data/../B/photos"
                                   << "" << kBackupText;
}

void ViewShareTest::folderRefusals() {
  QFETCH(QString, folder);
  QFETCH(QString, usb);
  QFETCH(QString, expect);
  const QString t = m_dir.path(), b = QString(m_backup).chopped(1);
  folder.replace("<T>", t).replace("<B>", b);
  usb.replace("<T>", t);
  if (folder == "/proc" && QStorageInfo("/proc").rootPath() != "/proc")
    QSKIP("/proc is no mount point here");
  for (bool details : {false, true}) {
    ActionsRecorder recorder;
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
  QTest::newRow("name that begins like the backup folder") << "<T>/BOld"
                                                           << "<T>/BOld/";
  QTest::newRow("another folder") << "<T>/Data/"
                                  << "<T>/Data/";
  QTest::newRow("parent of the backup folder") << "<T>"
                                               << "<T>/";
}

void ViewShareTest::folderSentWithOneSlash() {
  QFETCH(QString, folder);
  QFETCH(QString, sent);
  ActionsRecorder recorder;
  recorder.chosen = QStringList{folder.replace("<T>", m_dir.path())};
  makeView(true);
  QMetaObject::invokeMethod(view(), "onAddShareDir");
  QTRY_COMPARE(recorder.events, (QStringList{"dialog dir", kAdded}));
  QCOMPARE(sharePaths(*m_peer, "add"), QStringList{sent.replace("<T>", m_dir.path())});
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
  QTest::newRow("in the backup folder") << "<B>a.txt"
                                        << "" << kBackupText;
}

void ViewShareTest::fileRefusals() {
  QFETCH(QString, file);
  QFETCH(QString, usb);
  QFETCH(QString, expect);
  ActionsRecorder recorder;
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
  QTest::addColumn<QString>("expect");
  QTest::addColumn<int>("reloads");
  QTest::newRow("b already shared") << refusal(-40005, "Share dir is exist") << kAdded << 1;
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
  ActionsRecorder recorder;
  const QString a = m_files + "/a", b = m_files + "/b", c = m_files + "/c";
  recorder.chosen = QStringList{a, b, c};
  m_peer->shareBodies[b] = answerForB;
  if (reloads == 0) m_peer->shareBodies[a] = m_peer->shareBodies[c] = answerForB;
  makeView(false);
  QMetaObject::invokeMethod(view(), "onAddShareFile");
  QTRY_COMPARE(recorder.events.size(), 2);
  if (!expect.isEmpty()) QCOMPARE(recorder.events.last(), expect);
  QVERIFY(recorder.events.last().startsWith(expect.isEmpty() ? "box 提示|添加共享文件/文件夹失败："
                                                             : expect));
  QCOMPARE(sharePaths(*m_peer, "add"), (QStringList{a, b, c}));
  QTRY_COMPARE(listings(), reloads);
}

// Outside the share area the three slots do nothing at all.
void ViewShareTest::outsideTheShareAreaNothingHappens() {
  ActionsRecorder recorder(0);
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
    ActionsRecorder recorder;
    recorder.chosen = QStringList{m_files + "/a"};
    makeView(details);
    QMetaObject::invokeMethod(view(), "onAddShareFile");
    m_config.showmode = details ? 0 : 1;  // the owner switched views meanwhile
    QTRY_COMPARE(recorder.events.size(), 2);
    settle();
    QCOMPARE(listings(), 0);
  }
}

// 0 the icon view, 1 the details view, 2 the empty-state page.
QWidget* ViewShareTest::dropTarget(int target) {
  makeView(target == 1);
  if (target == 2) {
    m_page->show();
    return m_page;
  }
  return vp();
}

bool ViewShareTest::sendDragEnter(QWidget* target, QMimeData* data, Qt::DropAction* action) {
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(target, &enter);
  if (action) *action = enter.dropAction();
  return enter.isAccepted();
}

// Qt hands a drop to the widget that accepted the drag's entry, as a real drag does.
bool ViewShareTest::sendDrop(QWidget* target, QMimeData* data) {
  if (!sendDragEnter(target, data)) return false;
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

void ViewShareTest::dragEnter_data() {
  QTest::addColumn<int>("target");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("data");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<int>("added");
  for (int target : {0, 1, 2}) {
    const QByteArray name = QByteArray::number(target);
    QTest::newRow(name + " urls at the share root") << target << "share/"
                                                    << "urls" << true << 2;
    QTest::newRow(name + " urls in a share folder") << target << "share/S/"
                                                    << "urls" << false << 0;
    QTest::newRow(name + " urls in the backups") << target << "backup/"
                                                 << "urls" << false << 0;
    QTest::newRow(name + " only the list format") << target << "share/"
                                                  << "list" << true << 0;
    QTest::newRow(name + " text only") << target << "share/"
                                       << "text" << false << 0;
  }
}

// Whether a drag is taken on entering, and what its release shares, is the same on the three
// targets; the drop itself is never accepted, so the source keeps its files.
void ViewShareTest::dragEnter() {
  QFETCH(int, target);
  QFETCH(QString, path);
  QFETCH(QString, data);
  QFETCH(bool, accepted);
  QFETCH(int, added);
  ActionsRecorder recorder;
  m_host.setLocation(path == "backup/" ? "backup/" : path, path, path == "backup/" ? 3 : 1, 5);
  QWidget* widget = dropTarget(target);
  QMimeData mime;
  const QString a = m_files + "/a", b = m_files + "/b";
  if (data == "urls") mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  if (data == "list") mime.setData("Corvanth FileInfos", QByteArray(4, '\0'));
  if (data == "text") mime.setText(a);
  Qt::DropAction action = Qt::IgnoreAction;
  QCOMPARE(sendDragEnter(widget, &mime, &action), accepted);
  if (accepted) QCOMPARE(action, Qt::MoveAction);
  QVERIFY(!sendDrop(widget, &mime));
  if (added) {
    QTRY_COMPARE(recorder.events.size(), 1);
    QCOMPARE(sharePaths(*m_peer, "add"), (QStringList{a, b}));
  } else {
    settle();
    QCOMPARE(recorder.events, QStringList());
    QVERIFY(m_peer->sent("share").isEmpty());
  }
}

// Web links and empty paths are skipped, never resolved against the working folder; a relative
// "." style path is cleaned; the paths go one "add" each in drop order.
void ViewShareTest::dropSharesLocalPathsInOrder() {
  ActionsRecorder recorder;
  QWidget* widget = dropTarget(0);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(m_files + "/c"), QUrl("http://example.invalid/x"),
                QUrl::fromLocalFile(QString()), QUrl("file:"),
                QUrl::fromLocalFile(m_files + "/./a")});
  QVERIFY(!sendDrop(widget, &mime));
  QTRY_COMPARE(recorder.events, QStringList{kAdded});
  QCOMPARE(sharePaths(*m_peer, "add"), (QStringList{m_files + "/c", m_files + "/a"}));
  QTRY_COMPARE(listings(), 1);
}

// One refused path stops the whole drop: one notice, nothing sent.
void ViewShareTest::dropRefusedAsAWhole() {
  for (int target : {0, 1, 2}) {
    ActionsRecorder recorder;
    recorder.usbDrives << m_dir.filePath("usb");
    QWidget* widget = dropTarget(target);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(m_files + "/a"),
                  QUrl::fromLocalFile(m_dir.filePath("usb/f2")),
                  QUrl::fromLocalFile(m_files + "/b"), QUrl::fromLocalFile(m_backup)});
    QVERIFY(!sendDrop(widget, &mime));
    QCOMPARE(recorder.events, QStringList{"box 提示|不能选择移动设备中的文件共享，请重新选择！"});
    QCOMPARE(recorder.boxParents.first(), target == 2 ? static_cast<QWidget*>(m_page) : view());
    mime.setUrls(
        {QUrl::fromLocalFile(m_files + "/a"), QUrl::fromLocalFile(QString(m_backup).chopped(1))});
    QVERIFY(!sendDrop(widget, &mime));
    QCOMPARE(recorder.events.last(), kBackupText);
    settle();
    QVERIFY(m_peer->sent("share").isEmpty());
  }
}

// Over a file cell the icon view shows no-drop; over a folder or space a move; always accepted.
void ViewShareTest::iconViewMoveOverCells() {
  makeView(false, {item("/srv/S/f", "share/f"), item("/srv/S/d", "share/d/", true)});
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(m_files + "/a")});
  const QPoint points[] = {m_views.icons->visualRect(model()->index(0, 0)).center(),
                           m_views.icons->visualRect(model()->index(1, 0)).center(),
                           QPoint(650, 450)};
  const Qt::DropAction expected[] = {Qt::IgnoreAction, Qt::MoveAction, Qt::MoveAction};
  QVERIFY(sendDragEnter(vp(), &mime));
  for (int i = 0; i < 3; ++i) {
    QDragMoveEvent move(points[i], Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
    move.setAccepted(false);
    QApplication::sendEvent(vp(), &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), expected[i]);
  }
}

// The page has its own texts and asks the window to reload after a drop that added something.
void ViewShareTest::emptyPageDropResults() {
  ActionsRecorder recorder;
  QWidget* page = dropTarget(2);
  QSignalSpy refresh(m_page, &FileNullWidget::onRefreshSignal);
  m_peer->shareBodies[m_files + "/b"] = refusal(-40004, "Share file not found");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(m_files + "/a")});
  sendDrop(page, &mime);
  QTRY_COMPARE(recorder.events, QStringList{"box 提示|添加共享文件成功。"});
  QCOMPARE(refresh.size(), 1);
  mime.setUrls({QUrl::fromLocalFile(m_files + "/b")});
  sendDrop(page, &mime);
  QTRY_COMPARE(recorder.events.size(), 2);
  QCOMPARE(recorder.events.last(), QString("box 提示|添加共享文件失败：Share file not found"));
  QCOMPARE(recorder.boxParents.last(), static_cast<QWidget*>(m_page));
  settle();
  QCOMPARE(refresh.size(), 1);
  QCOMPARE(listings(), 0);
}

// The drag entered at the share root, but the owner moved on before releasing it.
void ViewShareTest::dropAfterLeavingTheShareRoot() {
  ActionsRecorder recorder;
  QWidget* widget = dropTarget(0);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(m_files + "/a")});
  QVERIFY(sendDragEnter(widget, &mime));
  m_host.setLocation("/srv/S/", "share/S/", 1, 5);
  QDropEvent drop(QPointF(20, 20), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &drop);
  settle();
  QCOMPARE(recorder.events, QStringList());
  QVERIFY(m_peer->sent("share").isEmpty());
}

// The view goes while its request is out: the answer finds no handler, and nothing else runs.
void ViewShareTest::viewClosedWhileSharing() {
  ActionsRecorder recorder;
  recorder.chosen = QStringList{m_files + "/a", m_files + "/b"};
  m_peer->holdShare = true;
  makeView(false);
  QMetaObject::invokeMethod(view(), "onAddShareFile");
  QTRY_COMPARE(m_peer->recorder.calls().size(), 1);
  m_views.reset();
  m_page = nullptr;
  m_peer->shareGate.release(2);
  settle();
  QCOMPARE(recorder.events, QStringList{"dialog files"});
  QCOMPARE(sharePaths(*m_peer, "add"), QStringList{m_files + "/a"});
}

QTEST_MAIN(ViewShareTest)
#include "view_share_qtest.moc"

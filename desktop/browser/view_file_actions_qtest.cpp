// Opening, revealing, sharing and unsharing from the icon view and the details view, over a
// FakeHost, with the server and the cloud answered through the HTTP seam and every box, dialog,
// toast and opener recorded.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_file_actions.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/foundation/worker_threads_testing.h"

using view_testing::sendMouse;

using namespace actions_testing;

namespace {
// A spied path change with its reason read back as the enum, kept as its number so that a
// failed comparison prints it.
QVariantList pathChange(const QVariantList& args) {
  // The third argument is read as an int and the fourth goes through the enum to its number, so a
  // whole signal can be compared with a plain list such as {"/srv/S/sub", "share/S/sub/", 1,
  // kOpened}.
  return {args.at(0), args.at(1), args.at(2).toInt(),
          code(qvariant_cast<PathChangedReason>(args.at(3)))};
}
// The same number form that pathChange produces, so it can stand in the expected lists.
constexpr int kOpened = code(PathChangedReason::kOpened);
}  // namespace

// Each test builds a view with makeView, drives it by mouse, by key or by invoking its slots by
// name, and then compares what the recorder, the signal spies and the peer collected. The folders
// on disk are made once for the whole run; the peer is new for each test and each data row, while
// the host, the settings and the recorded actions live on between tests and have to be reset.
class ViewFileActionsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void folderOpensInPlace_data();
  void folderOpensInPlace();
  void safeboxEntry_data();
  void safeboxEntry();
  void safeboxQueryRunsOnce();
  void secondEntryKeepsTheFirst();
  void safeboxQueryFailures_data();
  void safeboxQueryFailures();
  void fileChecks_data();
  void fileChecks();
  void backupFileStaysInsideBackupFolder_data();
  void backupFileStaysInsideBackupFolder();
  void doubleClickTargets();
  void openspaceRevealsThePathUnchanged();
  void withoutALauncherABoxNamesTheFile();
  void clipboardKeysAndSlots();

 private:
  void makeView(bool details, const VarnekPC::FileInfoList& rows);
  QWidget* view() const { return m_views.view(); }
  QWidget* vp() const { return m_views.vp(); }
  FileModel* model() const { return m_views.model(); }
  ViewFileActions* actions() const { return m_views.fileActions(); }
  QPoint rowPoint(int row) const { return m_views.rowPoint(row); }
  void doubleClick(QPoint pos, Qt::MouseButton button = Qt::LeftButton);
  void select(int row);
  // Counts the "list" requests that reached the peer, which is how the tests see that a view
  // reloaded.
  int listings() const { return m_peer->sent("list").size(); }

  QTemporaryDir m_dir;
  // Ends in a slash, so a listed path is simply appended: backup/pc1/D/a.jpg becomes
  // <B>backup/pc1/D/a.jpg.
  QString m_backup;
  // The view gets pointers to this host, the settings, the errors and the actions. They are
  // declared before m_views and so are destroyed after it.
  FakeHost m_host;
  SettingsStore m_config;
  ErrorHandle m_errors;
  view_testing::RecordingActions m_actions;
  std::unique_ptr<Peer> m_peer;
  ViewPane m_views;
  worker_testing::ThreadMark m_threads;
};

void ViewFileActionsTest::initTestCase() {
  browser_testing::useTestFolders(m_dir);
  m_backup = m_dir.filePath("B") + "/";
  QVERIFY(QDir().mkpath(m_backup + "backup/pc1/D"));
  QFile a(m_backup + "backup/pc1/D/a.jpg");
  QVERIFY(a.open(QIODevice::WriteOnly));
  // Lies beside B, so that "backup/../../secret.txt" taken from B ends here: the first ".." leads
  // from B/backup back to B, the second out of it. The file has to exist, or the refusal of that
  // path would prove nothing beyond a missing file.
  QFile outside(m_dir.filePath("secret.txt"));
  QVERIFY(outside.open(QIODevice::WriteOnly));
  // The link's own path is inside the backup folder and its target is not, which shows only once
  // the link is resolved.
  QVERIFY(QFile::link(m_dir.filePath("secret.txt"), m_backup + "backup/pc1/D/link.txt"));
}

// QTest runs this before each test and before each data row. The thread mark comes first, so that
// the threads a test starts fall after it when cleanup settles them.
void ViewFileActionsTest::init() {
  m_threads.mark();
  m_config.showmode = 0;
  m_config.backuppath = m_backup;
  // A loopback address: a request that did not go through the HTTP seam would still not leave the
  // machine.
  m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
  m_config.m_httpConf.port = QStringLiteral("9");
  m_config.m_httpConf.session = QStringLiteral("test-session");
  m_config.m_httpConf.serverinfo.ipapi = QStringLiteral("https://127.0.0.1:9/api/");
  // folderOpensInPlace and some rows of fileChecks turn these off, and the host outlives them, so
  // both are turned on again here.
  m_host.server = true;
  m_host.network = true;
  m_host.passwordAnswer = 1;
  m_host.passwordDialogs.clear();
  m_host.passwordDialogParents.clear();
  // Tests start in the share area at work station 1; those about the safebox or the backup area
  // move the host themselves.
  m_host.setLocation("share/", "share/", 1, 5);
  m_peer = std::make_unique<Peer>();
}

// The view goes first, so no answer that arrives late finds it. The order after that matters too:
// gate, threads, peer.
void ViewFileActionsTest::cleanup() {
  m_views.reset();
  // A failed comparison leaves its test at once, perhaps before the test's own release. Without
  // this one a held password query would keep its thread waiting while settle waits for the
  // thread.
  m_peer->pinGate.release(10);
  // Threads still running end before the seam goes.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  m_peer.reset();
}

// Spies have to be made after this call, since they attach to the view it builds. A test that
// covers both views calls it once per round.
void ViewFileActionsTest::makeView(bool details, const VarnekPC::FileInfoList& rows) {
  m_views.build(details, &m_host, &m_actions, &m_config, &m_errors, rows);
}

// Press, release, double click, release: the press selects as a single click does.
void ViewFileActionsTest::doubleClick(QPoint pos, Qt::MouseButton button) {
  sendMouse(vp(), QEvent::MouseButtonPress, pos, button, button);
  sendMouse(vp(), QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
  sendMouse(vp(), QEvent::MouseButtonDblClick, pos, button, button);
  sendMouse(vp(), QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void ViewFileActionsTest::select(int row) { view_testing::click(vp(), rowPoint(row)); }

void ViewFileActionsTest::folderOpensInPlace_data() {
  QTest::addColumn<bool>("details");
  QTest::newRow("icon view") << false;
  QTest::newRow("details view") << true;
}

// Folders need neither the server link nor the network; a folder deep in a safebox opens at once.
void ViewFileActionsTest::folderOpensInPlace() {
  QFETCH(bool, details);
  ActionsRecorder recorder(0, &m_host);
  // With both links down a file would bring up a box (see fileChecks); the empty event list at the
  // end shows that folders skip those checks.
  m_host.server = false;
  m_host.network = false;
  m_host.setLocation("/srv/S/", "share/S/", 1, 5);
  makeView(details, {item("/srv/S/sub", "share/S/sub/", true),
                     item("safebox/u1/photos", "safebox/u1/photos/", true)});
  // The signal is named by string because view() is a plain QWidget* that may be either view
  // class; a member pointer would need the exact type.
  QSignalSpy changes(view(), SIGNAL(pathChanged(QString, QString, WorkStation, PathChangedReason)));
  doubleClick(rowPoint(0));
  // The host moves after the view was built, and the second change still reports work station 2,
  // so the location is read at the moment of opening. Being at safebox/u1/ and not at the root
  // safebox/ is what spares this folder the password query.
  m_host.setLocation("safebox/u1/", "safebox/u1/", 2, 6);
  select(1);
  QMetaObject::invokeMethod(view(), "open");
  QCOMPARE(changes.size(), 2);
  QCOMPARE(pathChange(changes.at(0)), (QVariantList{"/srv/S/sub", "share/S/sub/", 1, kOpened}));
  QCOMPARE(pathChange(changes.at(1)),
           (QVariantList{"safebox/u1/photos", "safebox/u1/photos/", 2, kOpened}));
  QCOMPARE(recorder.events, QStringList());
  QVERIFY(m_peer->pinCalls().isEmpty());
}

void ViewFileActionsTest::safeboxEntry_data() {
  QTest::addColumn<QByteArray>("salt");
  QTest::addColumn<int>("dialogAnswer");
  QTest::addColumn<QStringList>("events");
  // The number of path changes expected. Of the three outcomes only a confirmed dialog gives one;
  // a closed dialog ends quietly, without a box.
  QTest::addColumn<int>("changes");
  // The record exists but its salt is empty, which counts as a safebox without a password: a box
  // says so and no dialog is shown.
  QTest::newRow("never set up") << QByteArray("") << 1
                                << QStringList{"box 提示|进入保险箱失败，保险箱未初始化。"} << 0;
  QTest::newRow("verified") << QByteArray("k") << 1 << QStringList() << 1;
  QTest::newRow("dialog closed") << QByteArray("k") << 0 << QStringList() << 0;
}

// At the safebox root any folder asks the cloud for the device's record, then the dialog.
void ViewFileActionsTest::safeboxEntry() {
  QFETCH(QByteArray, salt);
  QFETCH(int, dialogAnswer);
  QFETCH(QStringList, events);
  QFETCH(int, changes);
  ActionsRecorder recorder(0, &m_host);
  m_peer->pinBody = json({{"result", true}, {"data", QJsonObject{{"salt", QString(salt)}}}});
  m_host.passwordAnswer = dialogAnswer;
  m_host.setLocation("safebox/", "safebox/", 2, 6);
  // The device part is what follows "safebox/" in the path: "safebox/u1" gives "&uuid=u1" in the
  // query and "u1" as the dialog's last value. The number 1004 comes back as the dialog's first.
  makeView(false, {item("safebox/u1", "safebox/Phone/", true, 1004)});
  QSignalSpy moved(m_views.icons, &FileView::pathChanged);
  doubleClick(rowPoint(0));
  // The answer arrives queued, and this wait runs the event loop that delivers it. The comparisons
  // below do not wait, so the box, the dialog and the path change must have happened by the time
  // the flag is seen down.
  QTRY_VERIFY(!actions()->safeboxQueryRunning);
  const QList<HttpCall> pins = m_peer->pinCalls();
  QCOMPARE(pins.size(), 1);
  QVERIFY2(pins.first().url.endsWith("&uuid=u1"), pins.first().url);
  QCOMPARE(recorder.events, events);
  QCOMPARE(m_host.passwordDialogs.size(), salt.isEmpty() ? 0 : 1);
  if (!salt.isEmpty()) {
    QCOMPARE(m_host.passwordDialogs.first(), (QStringList{"1004", "k", "u1"}));
    QCOMPARE(m_host.passwordDialogParents.first(), m_views.icons);
  }
  QCOMPARE(moved.size(), changes);
  if (changes)
    QCOMPARE(pathChange(moved.first()), (QVariantList{"safebox/u1", "safebox/Phone/", 2, kOpened}));
}

// A second entry while the query runs asks nothing; after the failure a new entry asks again.
void ViewFileActionsTest::safeboxQueryRunsOnce() {
  ActionsRecorder recorder(0, &m_host);
  m_peer->holdPin = true;
  // For the code -40004 the box below has a wording of its own, 保险箱未创建!, and the reply's text "no
  // record" does not appear in it.
  m_peer->pinBody = refusal(-40004, "no record");
  // The host is at work station 3 here, and the item's path still leads to the password query:
  // entering a safebox does not depend on being in the safebox area.
  m_host.setLocation("backup/", "backup/", 3, 7);
  makeView(true, {item("safebox/u1", "safebox/Phone/", true, 7)});
  doubleClick(rowPoint(0));
  // The flag is up as soon as the double click returns, long before the answer. That is what lets
  // the next double click be ignored.
  QVERIFY(actions()->safeboxQueryRunning);
  doubleClick(rowPoint(0));
  QTRY_COMPARE(m_peer->pinCalls().size(), 1);
  m_peer->pinGate.release();
  QTRY_VERIFY(!actions()->safeboxQueryRunning);
  QCOMPARE(recorder.events, QStringList{"box 提示|获取保险箱状态信息失败：保险箱未创建!"});
  QCOMPARE(recorder.boxParents, QList<QWidget*>{m_host.mainWindow()});
  m_peer->holdPin = false;
  doubleClick(rowPoint(0));
  // Two in all, the first query and this one. The double click made while the first was running
  // added none, or the count would be three.
  QTRY_COMPARE(m_peer->pinCalls().size(), 2);
  QTRY_VERIFY(!actions()->safeboxQueryRunning);
}

// Another folder entered while the query runs neither replaces the entry nor breaks it: the
// dialog and the path change are those of the first.
void ViewFileActionsTest::secondEntryKeepsTheFirst() {
  ActionsRecorder recorder(0, &m_host);
  m_peer->holdPin = true;
  m_host.setLocation("safebox/", "safebox/", 2, 6);
  makeView(true,
           {item("safebox/u1", "safebox/Phone/", true, 7), item("safebox", "safebox/x/", true, 8)});
  QSignalSpy moved(m_views.tree, &TreeView::pathChanged);
  doubleClick(rowPoint(0));
  // This row's path is "safebox" with no device part. Had it replaced the first entry, the dialog
  // below would lack "u1" and the path change would not name safebox/u1.
  doubleClick(rowPoint(1));
  m_peer->pinGate.release();
  QTRY_VERIFY(!actions()->safeboxQueryRunning);
  // This test sets no pinBody, so the salt "k" is that of the peer's default reply.
  QCOMPARE(m_host.passwordDialogs, QList<QStringList>{(QStringList{"7", "k", "u1"})});
  QCOMPARE(moved.size(), 1);
  QCOMPARE(moved.first().first().toString(), QString("safebox/u1"));
  QCOMPARE(m_peer->pinCalls().size(), 1);
}

void ViewFileActionsTest::safeboxQueryFailures_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QStringList>("events");
  QTest::addColumn<int>("queries");
  QTest::newRow("reply not JSON")
      << QByteArray("<html>") << "safebox/u1"
      << QStringList{"box 提示|获取保险箱状态信息失败：获取保险箱PIN码信息失败"} << 1;
  // There is nothing after "safebox" to ask about, so neither a query nor a box is expected and
  // the body goes unused.
  QTest::newRow("no device part") << QByteArray() << "safebox" << QStringList() << 0;
}

void ViewFileActionsTest::safeboxQueryFailures() {
  QFETCH(QByteArray, body);
  QFETCH(QString, path);
  QFETCH(QStringList, events);
  QFETCH(int, queries);
  ActionsRecorder recorder(0, &m_host);
  m_peer->pinBody = body;
  m_host.setLocation("safebox/", "safebox/", 2, 6);
  makeView(false, {item(path, "safebox/x/", true)});
  doubleClick(rowPoint(0));
  // Matters for the row without a query as well: a flag left up would make the view ignore each
  // later entry, as safeboxQueryRunsOnce shows.
  QTRY_VERIFY(!actions()->safeboxQueryRunning);
  QTRY_COMPARE(recorder.events, events);
  QCOMPARE(m_peer->pinCalls().size(), queries);
  QVERIFY(m_host.passwordDialogs.isEmpty());
}

void ViewFileActionsTest::fileChecks_data() {
  QTest::addColumn<bool>("server");
  QTest::addColumn<bool>("network");
  QTest::addColumn<int>("workStation");
  QTest::addColumn<bool>("byMenu");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("showpath");
  // The one outcome expected: "box title|text" or "open path" from the recorder, or "safebox
  // path", which the test writes itself for an opensafeboxfile signal. <B> stands for the backup
  // folder with its slash.
  QTest::addColumn<QString>("expect");
  const QString a = "backup/pc1/D/a.jpg";
  // Both links are down and the box speaks of the server, so the server is tested before the
  // network.
  QTest::newRow("server and network down")
      << false << false << 3 << false << a << "backup/PC-1/D/a.jpg"
      << "box 提示|与服务端连接断开，无法打开文件。";
  QTest::newRow("network down") << true << false << 3 << false << a << "backup/PC-1/D/a.jpg"
                                << "box 提示|网络连接断开，无法打开文件。";
  // The box comes in place of the signal: the link tests apply to safebox files too and run before
  // the safebox test.
  QTest::newRow("safebox file, server down") << false << true << 2 << false << "safebox/u1/x.txt"
                                             << "safebox/P/x.txt"
                                             << "box 提示|与服务端连接断开，无法打开文件。";
  // Path and showpath both say backup; for a double click the work station alone is enough to make
  // it a safebox file.
  QTest::newRow("double click at work station 2") << true << true << 2 << false << "backup/u1/x.txt"
                                                  << "backup/P/x.txt"
                                                  << "safebox backup/u1/x.txt";
  // The reverse of the row above: work station 3 and a backup showpath, but the server path begins
  // with safebox.
  QTest::newRow("double click, safebox path") << true << true << 3 << false << "safebox/u1/x.txt"
                                              << "backup/P/x.txt"
                                              << "safebox safebox/u1/x.txt";
  // The menu judges by the showpath and ignores case. By the double click's test this item would
  // be no safebox file, as its path says backup and the work station is 3.
  QTest::newRow("open, safebox showpath in capitals")
      << true << true << 3 << true << "backup/u1/x.txt"
      << "SAFEBOX/x"
      << "safebox backup/u1/x.txt";
  QTest::newRow("backup file") << true << true << 3 << false << a << "backup/PC-1/D/a.jpg"
                               << "open <B>backup/pc1/D/a.jpg";
  QTest::newRow("open, backup file") << true << true << 3 << true << a << "backup/PC-1/D/a.jpg"
                                     << "open <B>backup/pc1/D/a.jpg";
}

// The checks run in their order and the first that applies ends the opening.
void ViewFileActionsTest::fileChecks() {
  QFETCH(bool, server);
  QFETCH(bool, network);
  QFETCH(int, workStation);
  QFETCH(bool, byMenu);
  QFETCH(QString, path);
  QFETCH(QString, showpath);
  QFETCH(QString, expect);
  for (bool details : {false, true}) {
    ActionsRecorder recorder(0, &m_host);
    m_host.server = server;
    m_host.network = network;
    m_host.setLocation("backup/x/", "backup/x/", workStation, 7);
    makeView(details, {item(path, showpath)});
    QSignalSpy safebox(view(), SIGNAL(opensafeboxfile(QString, QString)));
    if (byMenu) {
      select(0);
      QMetaObject::invokeMethod(view(), "open");
    } else {
      doubleClick(rowPoint(0));
    }
    // Signals are added to the recorder's events, so one list holds all that happened. Comparing
    // it with a single entry also proves that no second outcome followed the first.
    QStringList seen = recorder.events;
    for (const QVariantList& args : safebox)
      seen << "safebox " + args.at(0).toString() + (args.at(1) == "x.txt" ? "" : " ?name");
    // The " ?name" added above for a file name other than x.txt makes this comparison fail and
    // shows the reason in its output.
    QCOMPARE(seen, QStringList{QString(expect).replace("<B>", m_backup)});
    QCOMPARE(listings(), 0);
  }
}

void ViewFileActionsTest::backupFileStaysInsideBackupFolder_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("showpath");
  QTest::newRow("dot-dot out") << "backup/../../secret.txt"
                               << "backup/secret.txt";
  QTest::newRow("link out") << "backup/pc1/D/link.txt"
                            << "backup/PC-1/D/link.txt";
  QTest::newRow("removed on disk") << "backup/pc1/D/gone.jpg"
                                   << "backup/PC-1/D/gone.jpg";
  // A relative path in the share area. Appended to the backup folder it would lead to the existing
  // secret.txt, so it must be refused for not being absolute.
  QTest::newRow("share item not absolute") << "../secret.txt"
                                           << "share/secret.txt";
  QTest::newRow("share item with dot-dot") << "/srv/S/../../etc/passwd"
                                           << "share/passwd";
  // No file of this name exists, so the expected end is the missing-file box, with no opener
  // called on the text.
  QTest::newRow("shell text") << "backup/$(touch x)\n\"q\"#.txt"
                              << "backup/q.txt";
}

// A name that would reach outside the backup folder, or a missing file, opens nothing: the
// owner is told it is missing and the listing is asked for once more.
void ViewFileActionsTest::backupFileStaysInsideBackupFolder() {
  QFETCH(QString, path);
  QFETCH(QString, showpath);
  QVERIFY(QFile::exists(m_dir.filePath("secret.txt")));
  ActionsRecorder recorder(0, &m_host);
  // All rows run at work station 3, the share rows too; what marks those is their showpath, which
  // begins with "share/".
  m_host.setLocation("backup/pc1/D/", "backup/PC-1/D/", 3, 7);
  makeView(false, {item(path, showpath)});
  doubleClick(rowPoint(0));
  QCOMPARE(recorder.events, QStringList{"box 提示|本地文件不存在，无法打开文件。"});
  // This box lies over the view, unlike the one for a missing program, which lies over the main
  // window.
  QCOMPARE(recorder.boxParents, QList<QWidget*>{m_views.icons});
  // The listing is requested after the box, hence the wait. It depends on showmode being 0, the
  // icon view, as init sets it.
  QTRY_COMPARE(listings(), 1);
}

// Only a left double click opens; the icon view needs exactly one selected item, the details
// view opens the row under the cursor and ignores space below the rows.
void ViewFileActionsTest::doubleClickTargets() {
  const VarnekPC::FileInfoList rows{
      item("/srv/a", "share/a/", true), item("/srv/b", "share/b/", true),
      item("/srv/c", "share/c/", true), item("/srv/d", "share/d/", true)};
  view_testing::MenuRecorder menus(&m_host);  // the right clicks' menus
  for (bool details : {false, true}) {
    makeView(details, rows);
    QSignalSpy changes(view(),
                       SIGNAL(pathChanged(QString, QString, WorkStation, PathChangedReason)));
    doubleClick(rowPoint(0), Qt::RightButton);
    doubleClick(rowPoint(0), Qt::MiddleButton);
    doubleClick(QPoint(350, 480));
    QCOMPARE(changes.size(), 0);
    if (details) {
      select(1);
      // The double click event goes alone, without the press that would select row 3. Row 1 stays
      // selected, and "/srv/d" proves that the row under the cursor decides and not the selection.
      sendMouse(vp(), QEvent::MouseButtonDblClick, rowPoint(3), Qt::LeftButton, Qt::LeftButton);
      QCOMPARE(changes.size(), 1);
      QCOMPARE(changes.first().first().toString(), QString("/srv/d"));
    } else {
      select(1);
      // Ctrl adds row 2 to the selected row 1. The lone double click event that follows leaves
      // both selected, and with two items the icon view opens nothing.
      view_testing::click(vp(), rowPoint(2), Qt::LeftButton, Qt::ControlModifier);
      sendMouse(vp(), QEvent::MouseButtonDblClick, rowPoint(2), Qt::LeftButton, Qt::LeftButton);
      QCOMPARE(changes.size(), 0);
    }
  }
}

// The file manager gets the path as listed, odd characters and all; only the details view logs.
void ViewFileActionsTest::openspaceRevealsThePathUnchanged() {
  request_testing::DebugCapture log;
  // The colon and the question mark have a meaning in URLs; a path turned into one carelessly
  // would reach the file manager cut or changed.
  const QString odd = "/srv/S/a:b?.txt";
  for (bool details : {false, true}) {
    ActionsRecorder recorder(0, &m_host);
    makeView(details, {item(odd, "share/S/a:b?.txt")});
    // The event list below holds a single "reveal", so this call without a selection did nothing.
    QMetaObject::invokeMethod(view(), "openspace");  // nothing selected
    select(0);
    // Empties the log, so the line looked for below can come only from the next call and not from
    // the round before.
    request_testing::DebugCapture::clear();
    QMetaObject::invokeMethod(view(), "openspace");
    QCOMPARE(recorder.events, QStringList{"reveal " + odd});
    // `details` is itself the expected value: the line must be there for the details view and must
    // be absent for the icon view.
    QCOMPARE(request_testing::DebugCapture::lines().contains("open file " + odd), details);
  }
}

// A machine with no program for the file and no file manager: the double click and 打开文件位置
// each tell the owner, over the main window, which file could not be shown.
void ViewFileActionsTest::withoutALauncherABoxNamesTheFile() {
  const QString a = m_backup + "backup/pc1/D/a.jpg";
  const QString shared = "/srv/S/b.jpg";
  view_testing::MenuRecorder menus(&m_host);
  menus.trigger = "打开文件位置";
  for (bool details : {false, true}) {
    ActionsRecorder recorder(0, &m_host);
    // Makes the recorder report that nothing took the file, for opening and revealing alike; the
    // attempt is still recorded, so each yields two events, the try and its box.
    recorder.noOpener = true;
    // Each round uses two views and one recorder. The backup file's relative path is put under the
    // backup folder, while the shared file's absolute path is used as it is.
    m_host.setLocation("backup/x/", "backup/x/", 3, 7);
    makeView(details, {item("backup/pc1/D/a.jpg", "backup/PC-1/D/a.jpg")});
    doubleClick(rowPoint(0));
    m_host.setLocation("share/", "share/", 1, 5);
    makeView(details, {item(shared, "share/S/b.jpg")});
    view_testing::click(vp(), rowPoint(0), Qt::RightButton);
    QTRY_COMPARE(recorder.events.size(), 4);  // the menu's entry runs after the menu
    QCOMPARE(recorder.events,
             (QStringList{"open " + a, "box 提示|无法打开文件，系统中没有可以打开它的程序：" + a,
                          "reveal " + shared,
                          "box 提示|无法打开文件夹，系统中没有可用的文件管理器：" + shared}));
    QCOMPARE(recorder.boxParents, (QList<QWidget*>{m_host.mainWindow(), m_host.mainWindow()}));
  }
}

// Ctrl alone copies or cuts the selection through the window; no other chord does, and the
// paste slots do nothing.
void ViewFileActionsTest::clipboardKeysAndSlots() {
  for (bool details : {false, true}) {
    // The recorded calls last beyond a round and init does not clear them.
    m_actions.calls.clear();
    makeView(details, {item("/srv/S/a.jpg", "share/a.jpg"), item("/srv/S/b", "share/b/", true)});
    view()->setFocus();
    // The window is called even with nothing selected, with an empty list: that is the first
    // expected entry, "setClipboardFiles  0" with two spaces.
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);  // nothing selected
    select(0);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier);
    for (const char* slot : {"copy", "move", "paste", "onPaste"})
      QMetaObject::invokeMethod(view(), slot);
    // The final 0 means copy and 1 means cut. In order: Ctrl+C with no selection, Ctrl+C, Ctrl+X,
    // then the slots copy and move. Ctrl+Shift+C, Ctrl+V and the two paste slots leave no entry.
    QCOMPARE(m_actions.calls, (QStringList{"setClipboardFiles  0", "setClipboardFiles a.jpg 0",
                                           "setClipboardFiles a.jpg 1", "setClipboardFiles a.jpg 0",
                                           "setClipboardFiles a.jpg 1"}));
  }
}

// Creates the application object the widgets need and runs the tests. The .moc is included below
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ViewFileActionsTest)
#include "view_file_actions_qtest.moc"

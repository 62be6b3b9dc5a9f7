// Drops onto the icon view, the details view and the empty-state page over a FakeHost: what a
// drag's entry takes, what its release shares, refusals, and the page's own result texts.
#include <QMimeData>
#include <QtTest>

#include "desktop/browser/share_test_support.h"

using namespace actions_testing;

class ViewDropTest : public QObject, ShareWorld {
  Q_OBJECT

 private slots:
  void initTestCase() { makeFolders(); }
  void init() { startTest(); }
  void cleanup() { endTest(); }

  void dragEnter_data();
  void dragEnter();
  void dropSharesLocalPathsInOrder();
  void dropRefusedAsAWhole();
  void iconViewMoveOverCells();
  void emptyPageDropResults();
  void dropAfterLeavingTheShareRoot();

 private:
  QWidget* dropTarget(int target);
  bool sendDragEnter(QWidget* target, QMimeData* data, Qt::DropAction* action = nullptr);
  bool sendDrop(QWidget* target, QMimeData* data);
};

// 0 the icon view, 1 the details view, 2 the empty-state page.
QWidget* ViewDropTest::dropTarget(int target) {
  makeView(target == 1);
  if (target == 2) {
    m_page->show();
    return m_page;
  }
  return vp();
}

bool ViewDropTest::sendDragEnter(QWidget* target, QMimeData* data, Qt::DropAction* action) {
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
  enter.setAccepted(false);
  QApplication::sendEvent(target, &enter);
  if (action) *action = enter.dropAction();
  return enter.isAccepted();
}

// Qt hands a drop to the widget that accepted the drag's entry, as a real drag does.
bool ViewDropTest::sendDrop(QWidget* target, QMimeData* data) {
  if (!sendDragEnter(target, data)) return false;
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

void ViewDropTest::dragEnter_data() {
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
void ViewDropTest::dragEnter() {
  QFETCH(int, target);
  QFETCH(QString, path);
  QFETCH(QString, data);
  QFETCH(bool, accepted);
  QFETCH(int, added);
  ActionsRecorder recorder(0, &m_host);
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
void ViewDropTest::dropSharesLocalPathsInOrder() {
  ActionsRecorder recorder(0, &m_host);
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
void ViewDropTest::dropRefusedAsAWhole() {
  for (int target : {0, 1, 2}) {
    ActionsRecorder recorder(0, &m_host);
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
void ViewDropTest::iconViewMoveOverCells() {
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
void ViewDropTest::emptyPageDropResults() {
  ActionsRecorder recorder(0, &m_host);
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
void ViewDropTest::dropAfterLeavingTheShareRoot() {
  ActionsRecorder recorder(0, &m_host);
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

QTEST_MAIN(ViewDropTest)
#include "view_drop_qtest.moc"

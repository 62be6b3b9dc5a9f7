// The details view: header sorting and indicator, column widths by scale, header sheets, Qt's
// row selection with the count text, menus, keys, reloads and paging under the mode gate.
#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/listing_status.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_test_support.h"

using browser_testing::fileRow;
using browser_testing::statusOf;
using view_testing::click;
using view_testing::sendMouse;

// Runs each case on a fresh TreeView with a model of its own: init resets the settings and builds
// the view, cleanup destroys it. Rows are mostly put in through setRows, which plays the model's
// reply directly. Cases that let the view start a listing count requests by the model's
// modelchanged signal and wait for getfilesover, since until then the view drops further reloads.
// Host, settings and recorded actions are shared by all cases, so a case may change them only
// where init sets them back.
class TreeViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  void init();
  // The view goes first, before the next init changes the settings it reads.
  void cleanup() { m_view.reset(); }

  void headerClick_data();
  void headerClick();
  void sortIndicator_data();
  void sortIndicator();
  void columnWidths_data();
  void columnWidths();
  void durationColumnFollowsCategory();
  void headerSheetByScale_data();
  void headerSheetByScale();
  void selectionCount();
  void selectedFilesInViewOrder();
  void rightReleaseMenus();
  void noDragStarts();
  void keys();
  void refreshOnceUntilTheReply();
  void modeGateAndLoadingComesBack();
  void pagingAtEightyPercent();
  void badSettingsAndOddNames();

 private:
  void makeView(double scale = 1.0);
  void setRows(int files, int pages = 1, bool dirs = false);
  // The point is in viewport coordinates, as the mouse helpers need, and is only clickable while
  // the row is scrolled into sight.
  QPoint rowPoint(int row) const {
    return m_view->visualRect(m_view->fileModel()->index(row, 0)).center();
  }
  QWidget* vp() const { return m_view->viewport(); }

  QTemporaryDir m_dir;
  FakeHost m_host;
  ListingStatus m_status{&m_host};
  SettingsStore m_config;
  ErrorHandle m_errors;
  view_testing::RecordingActions m_actions;
  // Declared last and so destroyed first, while the host, settings, errors and actions it points
  // to still exist.
  std::unique_ptr<TreeView> m_view;
};

void TreeViewTest::init() {
  m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
  m_config.m_httpConf.port = QStringLiteral("9");
  m_config.m_httpConf.session = QStringLiteral("test-session");
  // Mode 1 makes the list the shown view; in another mode its reloads and paging would be gated
  // off.
  m_config.showmode = 1;
  m_config.sorttypeone = 0;
  m_config.sorttypetwo = 0;
  m_host.setLocation("share/", "share/", 1, 5);
  m_host.hasStatus = true;
  // The recorder outlives single cases, so calls left by an earlier one would spoil the
  // comparisons.
  m_actions.calls.clear();
  makeView();
}

// Replaces the view. The scale is stored before construction because row heights and widths are
// read from the settings. With a null model the view makes its own, so a spy or pointer on the
// former fileModel() is useless after this call and has to be made anew.
void TreeViewTest::makeView(double scale) {
  m_view.reset();
  m_config.dpiscale = scale;
  m_view = std::make_unique<TreeView>(&m_host, &m_actions, &m_config, &m_errors, nullptr);
  m_status.watch(m_view->fileModel());
  m_view->resize(1000, 500);
  m_view->show();
  // Key events and selection are tried on an active window, as in real use.
  m_view->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
  setRows(3);
}

// Feeds rows named f0, f1 and so on to the model's getfiles slot as if a first page had come. The
// direct connection means that the rows are in and getFilesOver has run when this returns. A page
// count above 1 leaves a next page for the scroll bar to ask for.
void TreeViewTest::setRows(int files, int pages, bool dirs) {
  VarnekPC::FileInfoList rows;
  for (int i = 0; i < files; ++i) rows << fileRow(QStringLiteral("f%1").arg(i), dirs);
  QMetaObject::invokeMethod(m_view->fileModel(), "getfiles", Qt::DirectConnection,
                            Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, pages));
}

void TreeViewTest::headerClick_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("orderBefore");
  QTest::addColumn<int>("orderAfter");
  QTest::addColumn<QString>("signal");
  QTest::newRow("name, ascending") << 0 << 0 << 1 << "onSortByName";
  QTest::newRow("time, descending") << 1 << 1 << 0 << "onSortByTime";
  // Order 5 is neither ascending nor descending; the click treats it as not descending and stores
  // 1.
  QTest::newRow("size, unknown order") << 2 << 5 << 1 << "onSortBySize";
  QTest::newRow("duration") << 3 << 0 << 1 << "onSortByDuration";
}

// Checks that a click sends exactly one of the four sort signals, flips the stored order and locks
// the header until rows arrive.
void TreeViewTest::headerClick() {
  QFETCH(int, column);
  QFETCH(int, orderBefore);
  QFETCH(int, orderAfter);
  QFETCH(QString, signal);
  m_config.sorttypetwo = orderBefore;
  QSignalSpy byName(m_view.get(), &TreeView::onSortByName);
  QSignalSpy byTime(m_view.get(), &TreeView::onSortByTime);
  QSignalSpy bySize(m_view.get(), &TreeView::onSortBySize);
  QSignalSpy byDuration(m_view.get(), &TreeView::onSortByDuration);
  QHeaderView* header = m_view->header();
  const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                      header->height() / 2);
  // Outside the video category the duration column is 0 wide and has no pixel to click, so its
  // signal is sent by hand.
  if (header->sectionSize(column) == 0) {
    emit header->sectionClicked(column);  // the hidden duration column
  } else {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  }
  const QList<int> counts = {byName.count(), byTime.count(), bySize.count(), byDuration.count()};
  const QStringList names = {"onSortByName", "onSortByTime", "onSortBySize", "onSortByDuration"};
  QCOMPARE(counts.at(names.indexOf(signal)), 1);
  // The sum rules out a second signal beside the expected one.
  QCOMPARE(counts.at(0) + counts.at(1) + counts.at(2) + counts.at(3), 1);
  QCOMPARE(m_config.sorttypetwo, orderAfter);
  QVERIFY(!header->isEnabled());
  setRows(3);  // the next first page
  QVERIFY(header->isEnabled());
}

void TreeViewTest::sortIndicator_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("order");
  QTest::addColumn<int>("column");
  QTest::addColumn<int>("qtOrder");
  QTest::newRow("(0,0)") << 0 << 0 << 0 << int(Qt::AscendingOrder);
  QTest::newRow("(1,1)") << 1 << 1 << 1 << int(Qt::DescendingOrder);
  QTest::newRow("(3,0)") << 3 << 0 << 3 << int(Qt::AscendingOrder);
  // Keys past the known ones fall on column 3, and orders 2 and 5 count as descending because only
  // 0 is ascending.
  QTest::newRow("(7,2)") << 7 << 2 << 3 << int(Qt::DescendingOrder);
  QTest::newRow("(9,5)") << 9 << 5 << 3 << int(Qt::DescendingOrder);
}

void TreeViewTest::sortIndicator() {
  QFETCH(int, key);
  QFETCH(int, order);
  QFETCH(int, column);
  QFETCH(int, qtOrder);
  m_config.sorttypeone = key;
  m_config.sorttypetwo = order;
  m_view->updateSortIndicator();
  QCOMPARE(m_view->header()->sortIndicatorSection(), column);
  QCOMPARE(int(m_view->header()->sortIndicatorOrder()), qtOrder);
}

// The view is 1000 wide and the name column gets what is left: at 1.25 that is 1000 - 225 - 150 -
// 100 = 525, at 2 it is 1000 - 360 - 240 - 160 = 240. Forty rows of 40 pixels make 1600, more than
// the 500 high window holds, which takes 12 off the name: 608.
void TreeViewTest::columnWidths_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("rows");
  QTest::addColumn<QList<int>>("widths");
  QTest::newRow("1") << 1.0 << 3 << QList<int>{620, 180, 120, 80};
  QTest::newRow("1.25") << 1.25 << 3 << QList<int>{525, 225, 150, 100};
  QTest::newRow("2") << 2.0 << 3 << QList<int>{240, 360, 240, 160};
  QTest::newRow("1, overflowing") << 1.0 << 40 << QList<int>{608, 180, 120, 80};
}

void TreeViewTest::columnWidths() {
  QFETCH(double, scale);
  QFETCH(int, rows);
  QFETCH(QList<int>, widths);
  makeView(scale);
  // Only the video category shows all four columns. The call also starts a listing, whose reply
  // must be in before setRows; arriving later, it would replace the rows being measured.
  m_view->fileTypeChanged("video");
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  QVERIFY(over.wait(10000));
  setRows(rows);
  const QList<int> actual = {m_view->columnWidth(0), m_view->columnWidth(1), m_view->columnWidth(2),
                             m_view->columnWidth(3)};
  QCOMPARE(actual, widths);
  QCOMPARE(m_view->sizeHintForRow(0), int(40 * scale));
}

void TreeViewTest::durationColumnFollowsCategory() {
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  m_view->fileTypeChanged("video");
  QVERIFY(m_view->durationColumn());
  m_view->handlePathChanged("a", "a", WorkStation::kShare,
                            PathChangedReason::kOpened);  // loading: dropped, the column stays
  QVERIFY(m_view->durationColumn());
  QVERIFY(over.wait(10000));
  m_config.showmode = 0;  // changes the flag even while the icon view is shown
  m_view->handlePathChanged("a", "a", WorkStation::kShare, PathChangedReason::kOpened);
  QVERIFY(!m_view->durationColumn());
  // In mode 0 getFilesOver lowers the flag but leaves the widths as they were. That is why
  // sizeChanged is called once the mode is back to 1.
  setRows(3);
  m_config.showmode = 1;
  // The slot ignores its argument and measures the view itself, so an empty size will do. The name
  // then gets 1000 - 0 - 120 - 180 = 700.
  m_view->sizeChanged(QSize());
  QCOMPARE(m_view->columnWidth(3), 0);
  QCOMPARE(m_view->columnWidth(0), 700);
}

// The two rows stand on either side of the limit: 1.5 itself still belongs to the smaller sheet.
void TreeViewTest::headerSheetByScale_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<QString>("height");
  QTest::newRow("1.5") << 1.5 << "height: 40px";
  QTest::newRow("1.51") << 1.51 << "height: 60px";
}

void TreeViewTest::headerSheetByScale() {
  QFETCH(double, scale);
  QFETCH(QString, height);
  // Only the argument changes here; the stored scale stays 1, so this covers the choice of sheet
  // and not the widths.
  m_view->setDpiScale(scale);
  QVERIFY(m_view->header()->styleSheet().contains(height));
}

void TreeViewTest::selectionCount() {
  // One selected folder is counted as a folder, but with nothing selected the text goes back to
  // files, even though the only row is a folder.
  setRows(1, 1, true);
  click(vp(), rowPoint(0));
  QCOMPARE(statusOf(m_host), QString("选中1个文件夹|5000"));
  m_view->clearSelection();
  QCOMPARE(statusOf(m_host), QString("选中0个文件|5000"));
  setRows(5);
  click(vp(), rowPoint(1));
  // Shift extends the selection from row 1 to row 3, three rows in all.
  click(vp(), rowPoint(3), Qt::LeftButton, Qt::ShiftModifier);
  QCOMPARE(statusOf(m_host), QString("选中3个文件|5000"));
}

// Rows are clicked out of order, 5, 1, 3, and the model must report them in the order the view's
// own selection has. That order is read from the view, not assumed.
void TreeViewTest::selectedFilesInViewOrder() {
  setRows(6);
  for (int row : {5, 1, 3}) click(vp(), rowPoint(row), Qt::LeftButton, Qt::ControlModifier);
  QStringList viewOrder;
  for (const QModelIndex& index : m_view->treeSelectedIndexes())
    if (index.column() == 0) viewOrder << QStringLiteral("f%1").arg(index.row());
  QStringList names;
  for (const VarnekPC::FileInfo& info : m_view->fileModel()->selectedFiles()) names << info.name;
  QCOMPARE(names.size(), 3);
  QCOMPARE(names, viewOrder);
}

void TreeViewTest::rightReleaseMenus() {
  // Collects the entries of each menu as text instead of leaving a menu open; setting trigger
  // picks the entry to run.
  view_testing::MenuRecorder menus(&m_host);
  setRows(5);
  click(vp(), rowPoint(1));
  click(vp(), rowPoint(2), Qt::LeftButton, Qt::ControlModifier);
  // The right press falls on a row already selected, so both rows stay selected and the menu is
  // the shorter one for several items.
  click(vp(), rowPoint(2), Qt::RightButton);
  // Five rows of 40 pixels end at 200, so y = 450 is on blank ground.
  click(vp(), QPoint(50, 450), Qt::RightButton);  // below the rows, selection kept or not
  QCOMPARE(menus.runs.size(), 2);
  QCOMPARE(menus.runs.at(0), QString("取消共享"));
  QVERIFY(menus.runs.at(1).startsWith("添加共享文件, 添加共享文件夹, 刷新"));
  m_view->clearSelection();
  click(vp(), rowPoint(4), Qt::RightButton);  // the press selects the row first
  QCOMPARE(menus.runs.last(), QString("打开, 取消共享, 打开文件位置, 属性"));
  actions_testing::ActionsRecorder recorder(-1, &m_host);
  menus.trigger = "打开";
  click(vp(), rowPoint(4), Qt::RightButton);
  // Opening must not happen inside the click: nothing is recorded on return, and the event comes
  // later from the event loop.
  QCOMPARE(recorder.events.size(), 0);
  QTRY_COMPARE(recorder.events.size(), 1);
  menus.trigger = "列表";
  click(vp(), QPoint(50, 450), Qt::RightButton);
  QCOMPARE(m_actions.calls, QStringList{"onShowList"});
}

// Presses on a selected row and moves in eight steps, 40 pixels across and down to row 2, far
// enough for Qt to start a drag if dragging were on.
void TreeViewTest::noDragStarts() {
  QVERIFY(!m_view->dragEnabled());
  click(vp(), rowPoint(0));
  sendMouse(vp(), QEvent::MouseButtonPress, rowPoint(0), Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 8; ++step)
    sendMouse(vp(), QEvent::MouseMove,
              rowPoint(0) + QPoint(5 * step, step * (rowPoint(2).y() - rowPoint(0).y()) / 8),
              Qt::NoButton, Qt::LeftButton);
  sendMouse(vp(), QEvent::MouseButtonRelease, rowPoint(2), Qt::LeftButton, Qt::NoButton);
  // The move selected rows instead of dragging the pressed one.
  QCOMPARE(m_view->fileModel()->selectedCount(), 3);
}

void TreeViewTest::keys() {
  setRows(4);
  click(vp(), rowPoint(1));
  actions_testing::ActionsRecorder recorder(-1, &m_host);
  // Down must not move the selection: the clipboard calls below still name f1.
  QTest::keyClick(m_view.get(), Qt::Key_Down);
  QTest::keyClick(m_view.get(), Qt::Key_F2);
  QTest::keyClick(m_view.get(), Qt::Key_F6);
  QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(m_view.get(), Qt::Key_X, Qt::ControlModifier);
  // Ctrl+Shift+A is not plain Ctrl+A, so the count stays at 1.
  QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(m_view->fileModel()->selectedCount(), 1);
  QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(m_view->fileModel()->selectedCount(), 4);
  // The last figure of the clipboard calls is the cut flag: 0 for Ctrl+C, 1 for Ctrl+X.
  QCOMPARE(m_actions.calls,
           (QStringList{"restorePathButton", "setClipboardFiles f1 0", "setClipboardFiles f1 1"}));
  // Built by hand because the autorepeat flag, the last argument, cannot be set through keyClick.
  // Three releases are sent, one repeated and two plain with a change of folder between them, and
  // a single box is expected from all of them.
  QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, QString(), true);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(m_view.get(), &repeated);
  QApplication::sendEvent(m_view.get(), &release);
  m_host.setLocation("/srv/S/", "share/S/", 1, 5);
  QApplication::sendEvent(m_view.get(), &release);
  QCOMPARE(recorder.events, QStringList{"box 取消共享文件|取消共享不会删除您本地的源文件"});
}

void TreeViewTest::refreshOnceUntilTheReply() {
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  // Changed without telling the view; the first F5 has to bring the indicator along.
  m_config.sorttypeone = 2;
  QTest::keyClick(m_view.get(), Qt::Key_F5);
  QCOMPARE(m_view->header()->sortIndicatorSection(), 2);
  // The second F5, the refresh and the search all come while the first request is out, so the
  // count stays at 1.
  QTest::keyClick(m_view.get(), Qt::Key_F5);
  m_view->onRefresh();
  m_view->handlePathChanged("x", "x", WorkStation::kShare, PathChangedReason::kSearch);
  QCOMPARE(requests.count(), 1);
  QVERIFY(over.wait(10000));
  QVERIFY(!m_view->isLoading());
}

// First no path into a reload may send a request while the icon view is shown. Then a request sent
// in list mode gets its reply in icon mode and must still lower the flag, or the list would drop
// every later refresh.
void TreeViewTest::modeGateAndLoadingComesBack() {
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  m_config.showmode = 0;
  m_view->onRefresh();
  m_view->fileTypeChanged("doc");
  m_view->handlePathChanged("x", "x", WorkStation::kShare, PathChangedReason::kOpened);
  QTest::keyClick(m_view.get(), Qt::Key_F5);
  QCOMPARE(requests.count(), 0);
  m_config.showmode = 1;
  m_view->onRefresh();
  m_config.showmode = 0;  // the icon view shown before the reply
  QVERIFY(over.wait(10000));
  QVERIFY(!m_view->isLoading());
}

void TreeViewTest::pagingAtEightyPercent() {
  // Three pages, so that a next one exists, and enough rows to give the bar a range.
  setRows(100, 3);
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  QScrollBar* bar = m_view->verticalScrollBar();
  QTRY_VERIFY(bar->maximum() > 0);
  // Paging starts strictly past this point: with a maximum of 3500 it is 2800, which asks for
  // nothing, while 2801 asks for a page. The step to 2802 finds the request out and adds none.
  const int threshold = int(float(bar->maximum()) * 0.8f);
  bar->setValue(threshold);
  QCOMPARE(requests.count(), 0);
  bar->setValue(threshold + 1);
  bar->setValue(threshold + 2);
  QCOMPARE(requests.count(), 1);
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  // Lets the request finish before cleanup destroys the view.
  QVERIFY(over.wait(10000));
}

// Settings outside their ranges, a host without status, extreme scales, a name of 500 characters
// and an empty one. Beyond the indicator and elide mode, the case only asks that painting,
// clicking and selecting get through.
void TreeViewTest::badSettingsAndOddNames() {
  m_config.sorttypeone = 9;
  m_config.sorttypetwo = 5;
  m_config.showmode = 7;
  m_host.hasStatus = false;
  // Row heights are 20 and 120 here. makeView runs inside the loop because a view takes its
  // indicator from the settings when it is built.
  for (double scale : {0.5, 3.0}) {
    makeView(scale);
    QCOMPARE(m_view->header()->sortIndicatorSection(), 3);
    QCOMPARE(m_view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    VarnekPC::FileInfoList rows = {fileRow(QString(500, QChar(0x6587))), fileRow("")};
    QMetaObject::invokeMethod(m_view->fileModel(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
    QCOMPARE(m_view->textElideMode(), Qt::ElideMiddle);
    m_view->setDpiScale(scale);
    vp()->repaint();
    click(vp(), rowPoint(0));
    QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
  }
}

QTEST_MAIN(TreeViewTest)
#include "tree_view_qtest.moc"

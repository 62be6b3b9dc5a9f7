// The icon view: its own selection by click and band, the count text, keys, reloads and paging
// under the mode gate, thumbnail generations and the context menus it runs.
#include <QScrollBar>
#include <QtTest>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/listing_status.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/icon_loader_thread.h"

using browser_testing::fileRow;
using browser_testing::statusOf;
using view_testing::click;
using view_testing::sendMouse;

namespace {

// Counts the paint events of a widget.
struct PaintCounter : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

}  // namespace

class FileViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  void init();
  void cleanup();

  void clicks_data();
  void clicks();
  void clickNarrowsOnRelease();
  void rightClickRunsItemMenu();
  void rightClickOnEmptySpaceRunsBlankMenu();
  void rightReleaseWhileLeftHeldIsIgnored();
  void band_data();
  void band();
  void bandWithCtrlKeepsSelection();
  void bandCountOnlyAboveZero();
  void bandAutoScrollsWithinBounds();
  void paintWithoutFocusRemovesBand();
  void keys();
  void deleteReleaseOnlyAtShareTop();
  void refreshOnceUntilTheReply();
  void pagingAtEightyPercent();
  void modeGate();
  void listingEndingInOtherModeClearsLoading();
  void thumbnailGenerations();
  void blankMenuEntriesReachHostAtOnce();
  void itemMenuActionsAreQueued();
  void emptyModel();
  void oddNamesAndScales();
  void closedWhileThumbnailsLoad();

 private:
  void makeView(int files, double scale = 1.0);
  void setRows(int files, int pages = 1);
  QPoint cell(int row) const;
  QList<int> selectedRows() const;
  void selectOnly(const QList<int>& rows, int anchor);
  void waitForLoader();
  void band(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier);
  QWidget* vp() const { return m_view->viewport(); }

  QTemporaryDir m_dir;
  FakeHost m_host;
  ListingStatus m_status{&m_host};
  SettingsStore m_config;
  ErrorHandle m_errors;
  view_testing::RecordingActions m_actions;
  std::unique_ptr<QWidget> m_pane;
  FileView* m_view = nullptr;
};

void FileViewTest::init() {
  m_config.showmode = 0;
  m_config.sorttypeone = 0;
  m_config.sorttypetwo = 0;
  m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
  m_config.m_httpConf.port = QStringLiteral("9");
  m_config.m_httpConf.session = QStringLiteral("test-session");
  m_host.setLocation("share/", "share/", 1, 5);
  m_host.hasStatus = true;
  m_host.server = true;
  m_actions.calls.clear();
  makeView(10);
}

void FileViewTest::cleanup() {
  if (m_view) waitForLoader();
  m_pane.reset();
  m_view = nullptr;
}

// The view fills a holder inside a 700 x 500 pane: the pane is the band's scroll container.
void FileViewTest::makeView(int files, double scale) {
  m_pane.reset();
  m_config.dpiscale = scale;
  m_pane = std::make_unique<QWidget>();
  m_pane->setGeometry(100, 100, 700, 500);
  auto* holder = new QWidget(m_pane.get());
  holder->setGeometry(0, 0, 700, 500);
  m_view = new FileView(&m_host, &m_actions, &m_config, &m_errors, holder);
  m_status.watch(m_view->fileModel());
  m_view->setGeometry(0, 0, 700, 500);
  m_pane->show();
  m_pane->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(m_pane.get()));
  m_view->setFocus();
  setRows(files);
}

void FileViewTest::setRows(int files, int pages) {
  VarnekPC::FileInfoList rows;
  for (int i = 0; i < files; ++i) rows << fileRow(QStringLiteral("f%1.txt").arg(i));
  QMetaObject::invokeMethod(m_view->fileModel(), "getfiles", Qt::DirectConnection,
                            Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, pages));
  m_view->doItemsLayout();
  waitForLoader();
}

void FileViewTest::waitForLoader() {
  QPointer<IconLoaderThread> loader = m_view->currentIconLoader();
  QTRY_VERIFY(loader.isNull());
}

QPoint FileViewTest::cell(int row) const {
  return m_view->visualRect(m_view->fileModel()->index(row, 0)).center();
}

QList<int> FileViewTest::selectedRows() const {
  QList<int> rows;
  const VarnekPC::FileInfoList files = m_view->fileModel()->files();
  for (int i = 0; i < files.size(); ++i)
    if (files.at(i).selected) rows << i;
  return rows;
}

void FileViewTest::selectOnly(const QList<int>& rows, int anchor) {
  m_view->fileModel()->clearSelection();
  for (int row : rows) m_view->fileModel()->selectRow(row);
  m_view->fileModel()->selectRow(anchor);
}

void FileViewTest::band(QPoint from, QPoint to, Qt::KeyboardModifiers mods) {
  sendMouse(vp(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
  sendMouse(vp(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
  sendMouse(vp(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

void FileViewTest::clicks_data() {
  QTest::addColumn<QList<int>>("before");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QList<int>>("after");
  QTest::addColumn<int>("anchor");
  const int ctrl = Qt::ControlModifier;
  const int shift = Qt::ShiftModifier;
  QTest::newRow("plain") << QList<int>{2} << 0 << QList<int>{5} << 5;
  QTest::newRow("ctrl") << QList<int>{2} << ctrl << QList<int>{2, 5} << 5;
  QTest::newRow("shift") << QList<int>{2} << shift << QList<int>{2, 3, 4, 5} << 2;
  QTest::newRow("ctrl+shift") << QList<int>{2} << (ctrl | shift) << QList<int>{2, 3, 4, 5} << 2;
  QTest::newRow("ctrl on selected") << QList<int>{2, 3} << ctrl << QList<int>{2} << 3;
  QTest::newRow("shift on selected") << QList<int>{2, 3} << shift << QList<int>{2} << 3;
}

void FileViewTest::clicks() {
  QFETCH(QList<int>, before);
  QFETCH(int, modifiers);
  QFETCH(QList<int>, after);
  QFETCH(int, anchor);
  selectOnly(before, before.last());
  if (before.size() == 1) {
    click(vp(), cell(5), Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
  } else {
    click(vp(), cell(3), Qt::LeftButton, Qt::KeyboardModifiers(modifiers));
  }
  QCOMPARE(selectedRows(), after);
  QCOMPARE(m_view->fileModel()->anchor(), anchor);
  QCOMPARE(statusOf(m_host), QStringLiteral("选中%1个文件|5000").arg(after.size()));
}

void FileViewTest::clickNarrowsOnRelease() {
  selectOnly({2, 3}, 3);
  sendMouse(vp(), QEvent::MouseButtonPress, cell(3), Qt::LeftButton, Qt::LeftButton);
  QCOMPARE(selectedRows(), (QList<int>{2, 3}));
  sendMouse(vp(), QEvent::MouseButtonRelease, cell(3), Qt::LeftButton, Qt::NoButton);
  QCOMPARE(selectedRows(), QList<int>{3});
  QCOMPARE(statusOf(m_host), QString("选中1个文件|5000"));
}

void FileViewTest::rightClickRunsItemMenu() {
  view_testing::MenuRecorder menus(&m_host);
  selectOnly({2, 3}, 3);
  click(vp(), cell(7), Qt::RightButton);
  QCOMPARE(selectedRows(), QList<int>{7});
  QCOMPARE(menus.runs, QStringList{"打开, 取消共享, 打开文件位置, 属性"});
  selectOnly({2, 3}, 3);
  click(vp(), cell(2), Qt::RightButton);
  QCOMPARE(selectedRows(), (QList<int>{2, 3}));
  QCOMPARE(menus.runs.last(), QString("取消共享"));
}

void FileViewTest::rightClickOnEmptySpaceRunsBlankMenu() {
  view_testing::MenuRecorder menus(&m_host);
  selectOnly({2}, 2);
  click(vp(), QPoint(690, 490), Qt::RightButton, Qt::ControlModifier);
  QCOMPARE(selectedRows(), QList<int>{2});  // Ctrl keeps it
  click(vp(), QPoint(690, 490), Qt::RightButton);
  QCOMPARE(selectedRows(), QList<int>{});  // any button clears it
  QCOMPARE(menus.runs.size(), 2);
  QVERIFY(menus.runs.last().startsWith("添加共享文件, 添加共享文件夹, 刷新"));
}

void FileViewTest::rightReleaseWhileLeftHeldIsIgnored() {
  view_testing::MenuRecorder menus(&m_host);
  selectOnly({2}, 2);
  sendMouse(vp(), QEvent::MouseButtonPress, cell(2), Qt::LeftButton, Qt::LeftButton);
  sendMouse(vp(), QEvent::MouseButtonRelease, cell(7), Qt::RightButton, Qt::LeftButton);
  QCOMPARE(selectedRows(), QList<int>{2});
  QVERIFY(menus.runs.isEmpty());
}

void FileViewTest::band_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<QPoint>("from");
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<QList<int>>("cells");
  QTest::newRow("first row") << 1.0 << QPoint(5, 5) << QPoint(300, 160) << QList<int>{0, 1, 2};
  QTest::newRow("right edge in the gap")
      << 1.0 << QPoint(5, 5) << QPoint(295, 160) << QList<int>{0, 1};
  QTest::newRow("two rows") << 1.0 << QPoint(5, 5) << QPoint(300, 180)
                            << QList<int>{0, 1, 2, 4, 5, 6};
  QTest::newRow("right of the last column")
      << 1.0 << QPoint(600, 5) << QPoint(690, 160) << QList<int>{};
  QTest::newRow("dragged up-left")
      << 1.0 << QPoint(300, 160) << QPoint(5, 5) << QList<int>{0, 1, 2};
  QTest::newRow("scale 1.25") << 1.25 << QPoint(5, 5) << QPoint(350, 200) << QList<int>{0, 1};
}

void FileViewTest::band() {
  QFETCH(double, scale);
  QFETCH(QPoint, from);
  QFETCH(QPoint, to);
  QFETCH(QList<int>, cells);
  if (scale != 1.0) makeView(10, scale);
  sendMouse(vp(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  QVERIFY(m_view->rubberBand());
  QCOMPARE(m_view->rubberBand()->styleSheet(),
           QString("border: 1px solid #334A81FD; background-color: #174A81FD;"));
  sendMouse(vp(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  const QRect expected(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                       QSize(qAbs(to.x() - from.x()), qAbs(to.y() - from.y())));
  QCOMPARE(m_view->rubberBand()->geometry(), expected);
  QCOMPARE(selectedRows(), cells);
  sendMouse(vp(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  QVERIFY(!m_view->rubberBand());
  QCOMPARE(selectedRows(), cells);
}

void FileViewTest::bandWithCtrlKeepsSelection() {
  selectOnly({8}, 8);
  band(QPoint(5, 5), QPoint(300, 160), Qt::ControlModifier);
  QCOMPARE(selectedRows(), (QList<int>{0, 1, 2, 8}));
}

void FileViewTest::bandCountOnlyAboveZero() {
  band(QPoint(5, 5), QPoint(300, 160));
  QCOMPARE(statusOf(m_host), QString("选中3个文件|5000"));
  m_host.statusBar()->showStatus("earlier", 0);
  band(QPoint(600, 5), QPoint(690, 160));
  QCOMPARE(statusOf(m_host), QString("|0"));  // the press cleared it; the band adds nothing
}

void FileViewTest::bandAutoScrollsWithinBounds() {
  setRows(100);
  QScrollBar* bar = m_view->verticalScrollBar();
  QVERIFY(bar->maximum() > 200);
  bar->setValue(120);
  sendMouse(vp(), QEvent::MouseButtonPress, QPoint(690, 200), Qt::LeftButton, Qt::LeftButton);
  const QList<QPair<int, int>> moves = {{5, 70},  {5, 20},   {5, 0},   {15, 0},
                                        {300, 0}, {475, 50}, {465, 50}};
  for (const auto& move : moves) {
    sendMouse(vp(), QEvent::MouseMove, QPoint(600, move.first), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(bar->value(), move.second);
  }
  bar->setValue(bar->maximum() - 20);
  sendMouse(vp(), QEvent::MouseMove, QPoint(600, 490), Qt::NoButton, Qt::LeftButton);
  QCOMPARE(bar->value(), bar->maximum());
  sendMouse(vp(), QEvent::MouseButtonRelease, QPoint(600, 490), Qt::LeftButton, Qt::NoButton);
}

void FileViewTest::paintWithoutFocusRemovesBand() {
  sendMouse(vp(), QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
  vp()->repaint();
  QVERIFY(m_view->rubberBand());  // focused: the band stays
  m_view->clearFocus();
  vp()->repaint();
  QVERIFY(!m_view->rubberBand());
  // The left button no longer counts as held: a move starts nothing.
  sendMouse(vp(), QEvent::MouseMove, QPoint(300, 160), Qt::NoButton, Qt::LeftButton);
  QCOMPARE(selectedRows(), QList<int>{});
}

void FileViewTest::keys() {
  selectOnly({2, 3}, 3);
  QTest::keyClick(m_view, Qt::Key_F6);
  QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(m_view, Qt::Key_X, Qt::ControlModifier);
  for (auto mods : {Qt::ControlModifier | Qt::ShiftModifier}) {
    QTest::keyClick(m_view, Qt::Key_A, mods);
    QTest::keyClick(m_view, Qt::Key_C, mods);
  }
  QTest::keyClick(m_view, Qt::Key_F2);
  QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(m_view, Qt::Key_Down);
  QTest::keyClick(m_view, Qt::Key_Right);
  QCOMPARE(m_actions.calls, (QStringList{"restorePathButton", "setClipboardFiles f2.txt,f3.txt 0",
                                         "setClipboardFiles f2.txt,f3.txt 1"}));
  QCOMPARE(selectedRows(), (QList<int>{2, 3}));
  QCOMPARE(m_view->selectionModel()->selectedIndexes().size(), 0);
  QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(selectedRows().size(), 10);
  QCOMPARE(statusOf(m_host), QString("选中10个文件|5000"));
}

void FileViewTest::deleteReleaseOnlyAtShareTop() {
  actions_testing::ActionsRecorder recorder(-1, &m_host);
  click(vp(), cell(1));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier, QString(), true);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(m_view, &press);
  QApplication::sendEvent(m_view, &repeated);
  QApplication::sendEvent(m_view, &release);
  const QStringList asked{"box 取消共享|取消共享不会删除您本地的源文件"};
  QCOMPARE(recorder.events, asked);
  m_host.setLocation("/srv/S/", "share/S/", 1, 5);
  QApplication::sendEvent(m_view, &release);
  QCOMPARE(recorder.events, asked);
}

void FileViewTest::refreshOnceUntilTheReply() {
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  QTest::keyClick(m_view, Qt::Key_F5);
  QVERIFY(m_view->isLoading());
  QTest::keyClick(m_view, Qt::Key_F5);
  m_view->onRefresh();
  m_view->fileTypeChanged("video");
  m_view->handlePathChanged("x", "x", WorkStation::kShare, PathChangedReason::kSearch);
  QCOMPARE(requests.count(), 1);
  QVERIFY(over.wait(10000));  // the refused request still reports a first page
  QVERIFY(!m_view->isLoading());
  waitForLoader();
}

void FileViewTest::pagingAtEightyPercent() {
  setRows(100, 3);
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  QScrollBar* bar = m_view->verticalScrollBar();
  const int threshold = int(float(bar->maximum()) * 0.8f);
  bar->setValue(threshold);
  QCOMPARE(requests.count(), 0);
  bar->setValue(threshold + 1);
  QCOMPARE(requests.count(), 1);
  bar->setValue(threshold + 2);  // loading: nothing more
  QCOMPARE(requests.count(), 1);
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  QVERIFY(over.wait(10000));
  waitForLoader();
  // The last page, or the details view shown: no paging.
  setRows(100, 1);
  bar->setValue(threshold + 3);
  setRows(100, 3);
  m_config.showmode = 1;
  bar->setValue(threshold + 4);
  QCOMPARE(requests.count(), 1);
}

void FileViewTest::modeGate() {
  m_config.showmode = 1;
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  m_view->handlePathChanged("share/", "share/", WorkStation::kShare, PathChangedReason::kOpened);
  m_view->fileTypeChanged("video");
  m_view->onRefresh();
  QTest::keyClick(m_view, Qt::Key_F5);
  QCOMPARE(requests.count(), 0);
  QVERIFY(!m_view->isLoading());
}

void FileViewTest::listingEndingInOtherModeClearsLoading() {
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  m_view->onRefresh();
  QVERIFY(m_view->isLoading());
  m_config.showmode = 1;  // switched to the details view before the reply
  QVERIFY(over.wait(10000));
  QVERIFY(!m_view->isLoading());
  m_config.showmode = 0;
  QSignalSpy requests(m_view->fileModel(), &FileModel::modelchanged);
  QTest::keyClick(m_view, Qt::Key_F5);
  QCOMPARE(requests.count(), 1);
  QVERIFY(over.wait(10000));
  waitForLoader();
}

void FileViewTest::thumbnailGenerations() {
  m_view->setThumbnailGeneration(999);
  setRows(10);
  QCOMPARE(m_view->thumbnailGeneration(), 0);
  PaintCounter counter;
  vp()->installEventFilter(&counter);
  QMetaObject::invokeMethod(m_view, "iconThreadUpdate", Q_ARG(int, 999));
  QCoreApplication::processEvents();
  QCOMPARE(counter.paints, 0);
  QMetaObject::invokeMethod(m_view, "iconThreadUpdate", Q_ARG(int, 0));
  QTRY_COMPARE(counter.paints, 1);
  m_config.showmode = 1;  // the details view shown: no repaint
  QMetaObject::invokeMethod(m_view, "iconThreadUpdate", Q_ARG(int, 0));
  QCoreApplication::processEvents();
  QCOMPARE(counter.paints, 1);
  vp()->removeEventFilter(&counter);
}

void FileViewTest::blankMenuEntriesReachHostAtOnce() {
  view_testing::MenuRecorder menus(&m_host);
  QSignalSpy over(m_view->fileModel(), &FileModel::getfilesover);
  const QStringList entries = {"网格", "列表", "文件名", "大小", "时间", "升序", "降序"};
  for (const QString& entry : entries) {
    menus.trigger = entry;
    click(vp(), QPoint(690, 490), Qt::RightButton);
  }
  m_host.setLocation("backup/", "backup/", 0, 4);
  menus.trigger = "时长";
  click(vp(), QPoint(690, 490), Qt::RightButton);
  QCOMPARE(m_actions.calls,
           (QStringList{"onShowIcon", "onShowList", "onSortByName", "onSortBySize", "onSortByTime",
                        "onSortUp", "onSortDown", "OnSortByDurationSlot"}));
  menus.trigger = "刷新";
  click(vp(), QPoint(690, 490), Qt::RightButton);
  QVERIFY(m_view->isLoading());  // onRefresh ran inside the menu
  QVERIFY(over.wait(10000));
  waitForLoader();
}

// Each entry shows one box, reveal or dialog, and only after the menu has returned.
void FileViewTest::itemMenuActionsAreQueued() {
  view_testing::MenuRecorder menus(&m_host);
  actions_testing::ActionsRecorder recorder(-1, &m_host);
  view_testing::ModalCloser dialogs;
  auto done = [&] { return recorder.events.size() + dialogs.seen.size(); };
  m_host.server = false;  // opening stops at its first check, before any reload
  for (const QString& entry : {"打开", "取消共享", "打开文件位置", "属性"}) {
    menus.trigger = entry;
    click(vp(), cell(4), Qt::RightButton);
    QCOMPARE(done(), 0);  // not while the menu runs
    QTRY_COMPARE(done(), 1);
    if (entry == QLatin1String("属性")) QCOMPARE(dialogs.seen, QStringList{"AttributeDialog"});
    recorder.events.clear();
    dialogs.seen.clear();
  }
}

void FileViewTest::emptyModel() {
  view_testing::MenuRecorder menus(&m_host);
  setRows(0);
  QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(statusOf(m_host), QString("选中0个文件|5000"));
  band(QPoint(5, 5), QPoint(690, 490));
  QCOMPARE(m_view->fileModel()->selectedCount(), 0);
  click(vp(), QPoint(100, 100), Qt::RightButton);
  QCOMPARE(menus.runs.size(), 1);
  QVERIFY(menus.runs.first().contains("刷新"));
}

void FileViewTest::oddNamesAndScales() {
  view_testing::MenuRecorder menus(&m_host);
  m_host.hasStatus = false;
  for (double scale : {0.5, 3.0}) {
    makeView(0, scale);
    VarnekPC::FileInfoList rows = {fileRow(QString(500, QChar(0x6587)) + ".txt"), fileRow("")};
    QMetaObject::invokeMethod(m_view->fileModel(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
    waitForLoader();
    QCOMPARE(m_view->textElideMode(), Qt::ElideMiddle);
    vp()->repaint();
    click(vp(), cell(0));
    click(vp(), cell(1), Qt::RightButton);
    band(QPoint(1, 1), QPoint(690, 490));
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
  }
  QCOMPARE(menus.runs.size(), 2);
}

// Closing the window while a loader still fetches thumbnails ends the loader first: it reads
// the settings and the rows it was given, never the view.
void FileViewTest::closedWhileThumbnailsLoad() {
  VarnekPC::FileInfoList rows;
  for (int i = 0; i < 60; ++i) {
    VarnekPC::FileInfo info = fileRow(QStringLiteral("p%1.jpg").arg(i));
    info.type = QStringLiteral("pic");
    info.size = 100;
    rows << info;
  }
  QMetaObject::invokeMethod(m_view->fileModel(), "getfiles", Qt::DirectConnection,
                            Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
  m_view->onLoadThumb();  // two loaders under way
  m_pane.reset();
  m_view = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

QTEST_MAIN(FileViewTest)
#include "file_view_qtest.moc"

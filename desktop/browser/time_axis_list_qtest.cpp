// The timeline's day list: its model's selection rules, clicks, the rubber-band cells, keys,
// opening files (with the backup-folder check) and the attributes seam.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/browser/time_axis_delegate.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_test_support.h"
#include "desktop/foundation/thumbnails.h"
#include "desktop/widgets/message_box_responder.h"

using namespace time_axis_testing;

namespace {

// A day list of `count` pictures inside a parent that records what is passed on to it.
struct ListRig {
  // Neither handler calls the base class or ignores the event, so an event passed on by the view
  // ends here.
  struct Parent : QWidget {
    QList<QPoint> presses;
    QStringList keys;
    void mousePressEvent(QMouseEvent* event) override { presses << event->pos(); }
    void keyPressEvent(QKeyEvent* event) override {
      keys << QKeySequence(int(event->modifiers()) | event->key()).toString();
    }
  };
  explicit ListRig(int count = 10) {
    // The view is built without a parent and then placed in one at y 30, so a position it passes
    // on differs from the one it received.
    view = new TimeAxisListView(nullptr, &host, &config, &services, &cells);
    view->setParent(&parent);
    view->setGeometry(0, 30, 700, 500);
    services.openLocal = [this](const QString& path) { opened << path; };
    services.showAttributes = [this](const VarnekPC::FileInfo& row, const QPixmap&) {
      attributes << row.name;
    };
    view->appendFiles(day("p", count, localSeconds(2021, 3, 15)));
    parent.resize(800, 600);
    parent.show();
  }
  // The centre of a row's cell.
  QPoint cell(int row) { return view->visualRect(view->model()->index(row, 0)).center(); }
  // Reads the model's own flags in ascending row order, so a test can compare them with a plain
  // list.
  QList<int> flags() {
    QList<int> rows;
    for (int i = 0; i < view->fileCount(); ++i)
      if (view->fileModel()->isSelected(i)) rows << i;
    return rows;
  }

  FakeHost host;
  SettingsStore config;
  TimeAxisServices services;
  TimeAxisCellCache cells;
  // Declared after the host, settings, services and cells that the view points to. Members are
  // destroyed in reverse order, so the parent deletes its child view while those still exist.
  Parent parent;
  TimeAxisListView* view;
  QStringList opened;
  QStringList attributes;
};

}  // namespace

// Qt Test runs the private slots in order of declaration and feeds a test from the slot of the
// same name with _data added. With Q_OBJECT in a .cpp, the file has to end by including its own
// .moc.
class TimeAxisListTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  void modelSelection();
  void columnCountByShowmode();
  void presses_data();
  void presses();
  void plainReleaseReducesSelection();
  void emptySpaceIsForwarded();
  void rectSkipsGapColumn();
  void keysReachParent();
  void openFromMenu_data();
  void openFromMenu();
  void doubleClick_data();
  void doubleClick();
  void attributeOfOneRow();
  void truncatedThumbnailKeepsIcon();
  void iconsFollowScale();
  void keptCellsMatchDirectPaint();

 private:
  QTemporaryDir m_dir;
};

void TimeAxisListTest::modelSelection() {
  FakeHost host;
  SettingsStore config;
  TimeAxisListModel model(nullptr, &host, &config);
  model.appendFiles(day("a", 5, 1.6e9));
  QSignalSpy anchor(&model, &TimeAxisListModel::OnLastSelectedChangeSignal);
  model.clearSelection();
  QCOMPARE(anchor.size(), 0);  // no anchor: nothing to report
  model.selectToRow(9);        // beyond the rows, no anchor
  QCOMPARE(model.selectedCount(), 0);
  model.selectRow(1);
  // From anchor 1 to row 3 gives rows 1, 2 and 3. The anchor stays at 1, so the next range starts
  // from the same row.
  model.selectToRow(3);
  QCOMPARE(model.selectedCount(), 3);
  QCOMPARE(model.lastSelectedRow(), 1);
  // New rows arrive unselected and leave the earlier flags and the anchor as they were.
  model.appendFiles(day("b", 2, 1.6e9));
  QCOMPARE(model.selectedCount(), 3);
  QCOMPARE(model.lastSelectedRow(), 1);
  model.selectToRow(1);  // the anchor itself: only it stays
  QCOMPARE(model.selectedCount(), 1);
  // Counting starts afresh: the first clear moves the anchor from 1 to -1 and reports it, the
  // second finds it at -1 and stays silent.
  anchor.clear();
  model.clearSelection();
  model.clearSelection();
  QCOMPARE(anchor.size(), 1);
  QCOMPARE(anchor[0][0].toInt(), -1);
}

void TimeAxisListTest::columnCountByShowmode() {
  FakeHost host;
  SettingsStore config;
  TimeAxisListModel model(nullptr, &host, &config);
  // Mode 1 gives three columns, 0 and 7 give one. The first entry names std::pair, which fixes the
  // element type for the plain braces after it.
  for (const auto& [mode, columns] : {std::pair{0, 1}, {1, 3}, {7, 1}}) {
    config.showmode = mode;
    QCOMPARE(model.columnCount(), columns);
  }
}

// Each case gives the selection before a click, the click, the flags after it and the signals in
// order. A click is a press and a release, and both can change the selection.
void TimeAxisListTest::presses_data() {
  QTest::addColumn<QList<int>>("before");
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("row");
  QTest::addColumn<QList<int>>("after");
  QTest::addColumn<QStringList>("emitted");
  // QFETCH needs the exact type of the column, so the buttons are kept as int and turned back into
  // enums in presses().
  const int left = Qt::LeftButton;
  const int right = Qt::RightButton;
  // The press clears and selects row 3; the release then finds a selected row under a plain click
  // and does the same again, hence each signal twice.
  QTest::newRow("plain on unselected") << QList<int>{} << left << 0 << 3 << QList<int>{3}
                                       << QStringList{"clean", "anchor 3", "clean", "anchor 3"};
  QTest::newRow("ctrl adds") << QList<int>{3} << left << int(Qt::ControlModifier) << 5
                             << QList<int>{3, 5} << QStringList{"anchor 5", "count"};
  // The view emits the range request and leaves the flags alone. No handler here carries it out,
  // so row 3 stays the whole selection.
  QTest::newRow("shift asks the page") << QList<int>{3} << left << int(Qt::ShiftModifier) << 5
                                       << QList<int>{3} << QStringList{"shift 5", "count"};
  // The press drops row 3 and the release does nothing with Ctrl held, so neither a clean nor an
  // anchor signal appears.
  QTest::newRow("ctrl on selected") << QList<int>{3} << left << int(Qt::ControlModifier) << 3
                                    << QList<int>{} << QStringList{"count"};
  QTest::newRow("shift on selected") << QList<int>{3} << left << int(Qt::ShiftModifier) << 3
                                     << QList<int>{} << QStringList{"count"};
  // The right press changes nothing; the release over row 7 replaces the old selection.
  QTest::newRow("right on unselected")
      << QList<int>{3} << right << 0 << 7 << QList<int>{7} << QStringList{"clean", "anchor 7"};
  QTest::newRow("right on selected")
      << QList<int>{3, 5} << right << 0 << 3 << QList<int>{3, 5} << QStringList{};
}

void TimeAxisListTest::presses() {
  QFETCH(QList<int>, before);
  QFETCH(int, button);
  QFETCH(int, modifiers);
  QFETCH(int, row);
  QFETCH(QList<int>, after);
  QFETCH(QStringList, emitted);
  ListRig rig;
  // Done before the signals are connected, so the setup leaves no entries in `seen`.
  for (int r : before) rig.view->fileModel()->selectRow(r);
  QStringList seen;
  // The page clears every group when asked; the fake does it for this list.
  QObject::connect(rig.view, &TimeAxisListView::OnCleanSelectionSignal, [&] {
    seen << "clean";
    rig.view->clearFileSelection();
  });
  // A clear that drops the anchor reports -1. Leaving that out keeps the expected lists to rows
  // that became the anchor.
  QObject::connect(rig.view, &TimeAxisListView::OnLastSelectChangedSignal, [&](int r) {
    if (r >= 0) seen << QString("anchor %1").arg(r);
  });
  QObject::connect(rig.view, &TimeAxisListView::OnSelectByShiftSignal,
                   [&](int r) { seen << QString("shift %1").arg(r); });
  QObject::connect(rig.view, &TimeAxisListView::OnSelectCoutChangedSignal,
                   [&] { seen << "count"; });
  const int anchorBefore = rig.view->fileModel()->lastSelectedRow();
  QTest::mouseClick(rig.view->viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers),
                    rig.cell(row));
  QCOMPARE(rig.flags(), after);
  QCOMPARE(seen, emitted);
  // A lone count means that a selected row was dropped. The anchor must stay at 3 then, although
  // row 3 is no longer selected.
  if (emitted == QStringList{"count"})
    QCOMPARE(rig.view->fileModel()->lastSelectedRow(), anchorBefore);
}

// A plain press on a selected row must keep both 3 and 5; the reduction to row 3 belongs to the
// release, which also writes the status text.
void TimeAxisListTest::plainReleaseReducesSelection() {
  ListRig rig;
  rig.view->fileModel()->selectRow(3);
  rig.view->fileModel()->selectRow(5);
  // The view asks for the clear and does not do it itself: unconnected, the release would leave
  // row 5 selected.
  QObject::connect(rig.view, &TimeAxisListView::OnCleanSelectionSignal, rig.view,
                   &TimeAxisListView::clearFileSelection);
  QTest::mousePress(rig.view->viewport(), Qt::LeftButton, {}, rig.cell(3));
  QCOMPARE(rig.flags(), (QList<int>{3, 5}));
  QTest::mouseRelease(rig.view->viewport(), Qt::LeftButton, {}, rig.cell(3));
  QCOMPARE(rig.flags(), QList<int>{3});
  QCOMPARE(browser_testing::statusOf(rig.host), QString("选中1个文件|5000"));
}

// Both presses reach the parent, with or without Ctrl, but the clean signal comes from the plain
// one alone. The releases are forwarded too; the parent records presses.
void TimeAxisListTest::emptySpaceIsForwarded() {
  ListRig rig(2);
  QSignalSpy clean(rig.view, &TimeAxisListView::OnCleanSelectionSignal);
  const QPoint empty(600, 400);
  QTest::mousePress(rig.view->viewport(), Qt::LeftButton, {}, empty);
  QTest::mouseRelease(rig.view->viewport(), Qt::LeftButton, {}, empty);
  QTest::mousePress(rig.view->viewport(), Qt::LeftButton, Qt::ControlModifier, empty);
  QTest::mouseRelease(rig.view->viewport(), Qt::LeftButton, Qt::ControlModifier, empty);
  QCOMPARE(clean.size(), 1);
  // forwardMouse adds the view's y of 30: with the viewport at the view's origin, (600, 400)
  // arrives as (600, 430).
  const QPoint atParent = empty + rig.view->viewport()->mapTo(rig.view, QPoint()) + QPoint(0, 30);
  QCOMPARE(rig.parent.presses, (QList<QPoint>{atParent, atParent}));
}

// Pitch 140: a right edge at 285 (5 px into the third pitch) is still in its gap.
void TimeAxisListTest::rectSkipsGapColumn() {
  ListRig rig(12);
  rig.view->setFixedWidth(700);  // (700 - 21) / 140 = 4 columns
  QCOMPARE(rig.view->selectInRect(QRect(0, 0, 285, 100), false), 2);
  QCOMPARE(rig.flags(), (QList<int>{0, 1}));
  QCOMPARE(rig.view->selectInRect(QRect(100, 160, 200, 10), true), 5);  // line 1, columns 0..2
  QCOMPARE(rig.flags(), (QList<int>{0, 1, 4, 5, 6}));
  // A null rect covers no row, and `keep` false has cleared the earlier five.
  QCOMPARE(rig.view->selectInRect(QRect(), false), 0);
}

// F5 is sent at once and Ctrl+A is posted, while Ctrl+F5 takes both ways and so arrives twice.
// Down is not passed on.
void TimeAxisListTest::keysReachParent() {
  ListRig rig;
  QTest::keyClick(rig.view, Qt::Key_F5);
  QTest::keyClick(rig.view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(rig.view, Qt::Key_F5, Qt::ControlModifier);
  QTest::keyClick(rig.view, Qt::Key_Down);
  QCOMPARE(rig.parent.keys, (QStringList{"F5", "Ctrl+F5"}));  // the posted ones come later
  QCoreApplication::processEvents();
  QCOMPARE(rig.parent.keys, (QStringList{"F5", "Ctrl+F5", "Ctrl+A", "Ctrl+F5"}));
  // Ctrl+A is left to the parent; the view must not select its own rows for it.
  QVERIFY(rig.flags().isEmpty());
}

// `selected` counts the pictures, `asked` the boxes shown and `opened` the files handed on. Answer
// 0 means go on, -1 is a closed box.
void TimeAxisListTest::openFromMenu_data() {
  QTest::addColumn<int>("selected");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("server");
  QTest::addColumn<int>("asked");
  QTest::addColumn<int>("opened");
  QTest::addColumn<QString>("message");
  // Each case has one more selected row: a folder, which is skipped.
  QTest::newRow("eleven, confirmed") << 10 << 0 << true << 1 << 10 << "打开的文件较多，继续吗？";
  QTest::newRow("eleven, box closed") << 10 << -1 << true << 1 << 0 << "打开的文件较多，继续吗？";
  // Nine pictures and the folder make ten rows, which is not more than ten, so no question comes.
  // The folder counts towards the limit although it is not opened.
  QTest::newRow("ten open at once") << 9 << 0 << true << 0 << 9 << "";
  // The first refused file ends the loop, so three pictures give one box and not three.
  QTest::newRow("server down stops at the first")
      << 3 << 0 << false << 1 << 0 << "与服务端连接断开，无法打开文件。";
}

void TimeAxisListTest::openFromMenu() {
  QFETCH(int, selected);
  QFETCH(int, answer);
  QFETCH(bool, server);
  QFETCH(int, asked);
  QFETCH(int, opened);
  QFETCH(QString, message);
  QTemporaryDir backup;
  ListRig rig(0);
  VarnekPC::FileInfoList rows = day("f", selected, 1.6e9);
  VarnekPC::FileInfo folder = picture("folder", 1.6e9);
  folder.isdir = true;
  rows << folder;
  for (const VarnekPC::FileInfo& row : rows)
    QDir().mkpath(backup.path() + QFileInfo(row.path).path());
  // mayOpen looks for the file on disk, so the pictures have to exist. Opening for writing creates
  // an empty file, and the temporary QFile closes it again.
  for (const VarnekPC::FileInfo& row : rows)
    QFile(backup.path() + row.path).open(QIODevice::WriteOnly);
  rig.config.backuppath = backup.path();
  rig.view->appendFiles(rows);
  rig.view->selectAllFiles();
  // The view holds a pointer to the services, so a callback replaced now is the one OpenFile
  // calls.
  rig.services.serverConnected = [server] { return server; };
  MessageBoxResponder boxes;
  boxes.queueAnswers({answer});
  rig.view->OpenFile();
  QCOMPARE(boxes.calls().size(), asked);
  if (asked) QCOMPARE(boxes.calls().first().text, message);
  QCOMPARE(rig.opened.size(), opened);
  for (const QString& path : rig.opened) QVERIFY(path.endsWith(".jpg"));
}

void TimeAxisListTest::doubleClick_data() {
  QTest::addColumn<QString>("path");  // the row's server path
  QTest::addColumn<int>("selected");
  QTest::addColumn<bool>("opens");
  QTest::addColumn<int>("reloads");
  QTest::newRow("present") << "/backup/u1/p0.jpg" << 1 << true << 0;
  QTest::newRow("missing") << "/backup/u1/gone.jpg" << 1 << false << 1;
  // This file does exist beside the backup folder, so a check for existence alone would accept it.
  QTest::newRow("dot-dot out of the folder") << "/../outside.jpg" << 1 << false << 1;
  // The link lies inside the folder but its target does not, so the text of the path is not enough
  // to judge by.
  QTest::newRow("link out of the folder") << "/backup/u1/link.jpg" << 1 << false << 1;
  // A double click acts on a single selected row; with two there is no box and no reload either.
  QTest::newRow("two selected") << "/backup/u1/p0.jpg" << 2 << false << 0;
}

void TimeAxisListTest::doubleClick() {
  QFETCH(QString, path);
  QFETCH(int, selected);
  QFETCH(bool, opens);
  QFETCH(int, reloads);
  QTemporaryDir top;
  // One level below the temporary folder, so that outside.jpg can lie beside the backup folder and
  // still be removed with `top`.
  const QString backup = top.filePath("bak");
  QDir().mkpath(backup + "/backup/u1");
  QFile(backup + "/backup/u1/p0.jpg").open(QIODevice::WriteOnly);
  QFile(top.filePath("outside.jpg")).open(QIODevice::WriteOnly);
  QFile::link(top.filePath("outside.jpg"), backup + "/backup/u1/link.jpg");
  ListRig rig(3);
  rig.config.backuppath = backup;
  // files() returns a copy, so the changed path goes into a second view. That view shares the
  // rig's services, and what it opens lands in rig.opened.
  VarnekPC::FileInfoList rows = rig.view->fileModel()->files();
  rows[0].path = path;
  TimeAxisListView view(nullptr, &rig.host, &rig.config, &rig.services, &rig.cells);
  view.appendFiles(rows);
  for (int r = 0; r < selected; ++r) view.fileModel()->selectRow(r);
  view.resize(700, 400);
  view.show();
  MessageBoxResponder boxes;
  QSignalSpy reload(&view, &TimeAxisListView::OnReloadSignal);
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                     view.visualRect(view.model()->index(0, 0)).center());
  QCOMPARE(rig.opened.size(), opens ? 1 : 0);
  QCOMPARE(reload.size(), reloads);
  // A missing file shows one box and asks for one reload, so the two counts agree.
  QCOMPARE(boxes.calls().size(), reloads);
  if (reloads) QCOMPARE(boxes.calls().first().text, QString("本地文件不存在，无法打开文件。"));
}

// attribute() is called with none, one and two rows selected; the middle call alone gets through,
// for row 2.
void TimeAxisListTest::attributeOfOneRow() {
  ListRig rig;
  rig.view->attribute();
  rig.view->fileModel()->selectRow(2);
  rig.view->attribute();
  rig.view->fileModel()->selectRow(4);
  rig.view->attribute();
  QCOMPARE(rig.attributes, QStringList{"p2.jpg"});
}

void TimeAxisListTest::truncatedThumbnailKeepsIcon() {
  ListRig rig(1);
  const VarnekPC::FileInfo row = rig.view->fileModel()->files().first();
  const QString cached = thumbnailCachePath(row);
  QVERIFY(!cached.isEmpty());
  QDir().mkpath(QFileInfo(cached).path());
  QFile file(cached);
  QVERIFY(file.open(QIODevice::WriteOnly));
  // The length is given because the literal holds NUL bytes, at which a QByteArray built from the
  // text alone would stop.
  file.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));  // cut after the header
  file.close();
  // A file that cannot be read must give the same icon as no file at all, so the second picture is
  // taken after the removal.
  const QPixmap icon = rig.view->fileModel()->iconOf(row);
  QFile::remove(cached);
  QCOMPARE(icon.toImage(), rig.view->fileModel()->iconOf(row).toImage());
}

void TimeAxisListTest::iconsFollowScale() {
  ListRig rig(1);
  const QModelIndex first = rig.view->model()->index(0, 0);
  const VarnekPC::FileInfo row = rig.view->fileModel()->files().first();
  QSize before;
  // Just the setting changes between steps, with no call to tell the model. Going back to 1.0
  // checks the way down as well as the way up.
  for (double scale : {1.0, 2.0, 1.0}) {
    rig.config.dpiscale = scale;
    const QSize size = first.data(Qt::DecorationRole).value<QPixmap>().size();
    QCOMPARE(size, rig.view->fileModel()->iconOf(row).size());
    // `before` starts as an invalid size, so the first step passes this check.
    QVERIFY(size != before);
    before = size;
  }
}

namespace {

// A cell picture of `row` as the thumbnail loader would leave it.
void writeThumbnail(const VarnekPC::FileInfo& row) {
  const QString cached = thumbnailCachePath(row);
  QDir().mkpath(QFileInfo(cached).path());
  QImage thumb(200, 170, QImage::Format_RGB32);
  thumb.fill(QColor(200, 40, 40));
  // A failed QVERIFY returns from this helper alone; the calling test runs on.
  QVERIFY(thumb.save(cached, "PNG"));
}

// The page painted with kept cells (twice: once filling them, once from them) and directly.
void compareWithDirectPaint(TimeAxisWidget* page) {
  page->cellCache()->setEnabled(false);
  const QImage direct = page->grab().toImage();
  page->cellCache()->setEnabled(true);
  QCOMPARE(page->grab().toImage(), direct);
  QCOMPARE(page->grab().toImage(), direct);
}

}  // namespace

// Kept cell pixels never show a stale selection, hover or icon.
void TimeAxisListTest::keptCellsMatchDirectPaint() {
  PageRig rig(2, QSize(900, 700));
  rig.load(day("a", 14, localSeconds(2021, 3, 15)) + day("b", 5, localSeconds(2021, 3, 14)));
  TimeAxisListView* a = rig.page->dayList("20210315");
  compareWithDirectPaint(rig.page.get());
  // Kept to prove below that the selection shows at all; two equal pictures could otherwise both
  // lack it.
  const QImage plain = rig.page->grab().toImage();

  a->selectRows(2, 4);
  rig.page->dayList("20210314")->selectAllFiles();
  QCoreApplication::processEvents();
  QVERIFY(rig.page->grab().toImage() != plain);
  compareWithDirectPaint(rig.page.get());

  // Row 7 lies outside the selected rows 2 to 4, so the hover is seen on a cell without selection.
  QTest::mouseMove(a->viewport(), a->visualRect(a->model()->index(7, 0)).center());
  QCoreApplication::processEvents();
  compareWithDirectPaint(rig.page.get());

  // Row 9 has been painted without a thumbnail by now, so its kept cell is out of date once the
  // file is written and reported.
  const QImage beforeThumbnail = rig.page->grab().toImage();
  const VarnekPC::FileInfo row = a->fileModel()->files().at(9);
  writeThumbnail(row);
  rig.page->OnIconThreadUpdate(QVariant::fromValue(VarnekPC::FileInfoList{row}),
                               rig.page->requestNumber());
  QCoreApplication::processEvents();
  QVERIFY(rig.page->grab().toImage() != beforeThumbnail);
  compareWithDirectPaint(rig.page.get());
  // Removed so that a later use of the same row starts without a thumbnail.
  QFile::remove(thumbnailCachePath(row));
}

TIME_AXIS_TEST_MAIN(TimeAxisListTest)
#include "time_axis_list_qtest.moc"

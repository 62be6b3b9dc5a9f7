// The timeline page's input: Shift ranges across groups, Ctrl+A and F5, the rubber band over
// several groups, title presses and the right-click menus.
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include "desktop/browser/file_menu.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_test_support.h"
#include "desktop/browser/time_axis_title_widget.h"

using namespace time_axis_testing;

namespace {

// Keys in page order, newest day first and the catch-all last. The order must match the letters
// "ABCZ", because `group` and `selection` turn a letter's position into an index here.
const QStringList kGroups = {"20210315", "20210314", "20210313", "0000"};  // A, B, C, Z

// A, B and C hold 10 files (two lines of six), the catch-all group Z 5.
void loadFourGroups(PageRig& rig) {
  VarnekPC::FileInfoList files = day("a", 10, localSeconds(2021, 3, 15));
  files += day("b", 10, localSeconds(2021, 3, 14));
  files += day("c", 10, localSeconds(2021, 3, 13));
  // Zero seconds give these files no day of their own, so they are expected under "0000".
  files += day("z", 5, 0);
  rig.load(files);
  QCoreApplication::processEvents();
}

TimeAxisListView* group(PageRig& rig, QChar letter) {
  return rig.page->dayList(kGroups.at(QString("ABCZ").indexOf(letter)));
}

// "A{2..7} B{4}" over the groups with selected rows.
QString selection(PageRig& rig) {
  QStringList parts;
  for (int g = 0; g < 4; ++g) {
    TimeAxisListView* list = rig.page->dayList(kGroups[g]);
    QList<int> rows;
    for (int r = 0; r < list->fileCount(); ++r)
      if (list->fileModel()->isSelected(r)) rows << r;
    // A group without selected rows adds no part, so an empty selection reads as an empty string.
    if (rows.isEmpty()) continue;
    // Rows 2 to 7 give 7 - 2 + 1 = 6, equal to their count, and print as {2..7}. Rows 2 and 5 give
    // 4 against a count of 2 and print as {2,5}. A lone row passes the sum too, so the size test
    // keeps it as {4}.
    const bool run = rows.last() - rows.first() + 1 == rows.size() && rows.size() > 1;
    QStringList each;
    for (int r : rows) each << QString::number(r);
    parts << QString("ABCZ")[g] + (run ? QString("{%1..%2}").arg(rows.first()).arg(rows.last())
                                       : "{" + each.join(",") + "}");
  }
  return parts.join(" ");
}

// Delivers the event synchronously through sendEvent, so a test can check the page right after the
// call. `pos` is in the coordinates of `to`.
void sendMouse(QWidget* to, QEvent::Type type, QPoint pos, Qt::KeyboardModifiers mods = {}) {
  // Qt gives a move no causing button while the left one stays among the held buttons. A release
  // is the reverse: it names the button but no longer holds it.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, pos, to->mapToGlobal(pos), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
  QApplication::sendEvent(to, &event);
}

}  // namespace

// Drives the page with keys, mouse events and list signals, then compares the selection as text.
// Each test builds its own PageRig, so selection, anchor and status start afresh; the temporary
// folder is shared.
class TimeAxisInputTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  void shiftAcrossGroups_data();
  void shiftAcrossGroups();
  void keys();
  void bandOverTwoGroups();
  void bandStartLimits();
  void titlePress();
  void contextMenus();

 private:
  QTemporaryDir m_dir;
};

void TimeAxisInputTest::shiftAcrossGroups_data() {
  QTest::addColumn<QString>("anchor");  // "" or group letter and row
  QTest::addColumn<QString>("click");
  QTest::addColumn<QString>("selected");
  QTest::addColumn<QString>("anchorAfter");
  // Without an anchor the clicked row is selected alone and becomes the anchor.
  QTest::newRow("no anchor") << ""
                             << "B4"
                             << "B{4}"
                             << "20210314:4";
  // The anchor stays at row 7 although the range now begins above it.
  QTest::newRow("within the anchor's group") << "A7"
                                             << "A2"
                                             << "A{2..7}"
                                             << "20210315:7";
  // The range takes A from row 7 to its end, B whole, and C down to the clicked row 3.
  QTest::newRow("forwards") << "A7"
                            << "C3"
                            << "A{7..9} B{0..9} C{0..3}"
                            << "20210315:7";
  // The same rows as forwards, but the anchor must remain in C, where it was set.
  QTest::newRow("backwards") << "C3"
                             << "A7"
                             << "A{7..9} B{0..9} C{0..3}"
                             << "20210313:3";
  QTest::newRow("into the catch-all") << "B5"
                                      << "Z1"
                                      << "B{5..9} C{0..9} Z{0..1}"
                                      << "20210314:5";
}

void TimeAxisInputTest::shiftAcrossGroups() {
  QFETCH(QString, anchor);
  QFETCH(QString, click);
  QFETCH(QString, selected);
  QFETCH(QString, anchorAfter);
  PageRig rig;
  loadFourGroups(rig);
  group(rig, 'Z')->fileModel()->selectRow(4);  // a stray selection elsewhere
  // clearSelection reports -1, which must also drop the page's anchor: left at Z4, it would turn
  // the "no anchor" click on B4 into a range.
  group(rig, 'Z')->fileModel()->clearSelection();
  if (!anchor.isEmpty()) group(rig, anchor[0])->fileModel()->selectRow(anchor.mid(1).toInt());
  // deselectRow changes the flag and emits nothing, so the page's anchor has to survive it.
  group(rig, 'C')->fileModel()->deselectRow(9);
  emit group(rig, click[0])->OnSelectByShiftSignal(click.mid(1).toInt());
  QCOMPARE(selection(rig), selected);
  QCOMPARE(rig.page->anchorKey() + ":" + QString::number(rig.page->anchorRow()), anchorAfter);
}

void TimeAxisInputTest::keys() {
  PageRig rig;
  loadFourGroups(rig);
  // The extra Shift must keep this from acting as Ctrl+A.
  QTest::keyClick(rig.page.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(selection(rig), QString());
  QTest::keyClick(rig.page.get(), Qt::Key_A, Qt::ControlModifier);
  // 10 + 10 + 10 + 5 files.
  QCOMPARE(rig.status(), QString("选中35个文件|5000"));
  rig.requested.clear();
  QTest::keyClick(rig.page.get(), Qt::Key_F5);
  QCOMPARE(rig.requested.size(), 1);
  loadFourGroups(rig);
  rig.requested.clear();
  // This press goes to a day list, not the page, and two requests are expected where F5 on the
  // page gave one.
  QTest::keyClick(group(rig, 'B'), Qt::Key_F5, Qt::ControlModifier);
  QCoreApplication::processEvents();
  QCOMPARE(rig.requested.size(), 2);
  // Nothing to select: no count.
  rig.load({});
  // Sets a known status, so a count reported for the empty page would show as a change from "|0".
  rig.host.statusBar()->showStatus(QString(), 0);
  QTest::keyClick(rig.page.get(), Qt::Key_A, Qt::ControlModifier);
  QCOMPARE(rig.status(), QString("|0"));
}

// A: title 0..35, list 35..355; B: title 355..390, list 390..710 (page coordinates, unscrolled).
void TimeAxisInputTest::bandOverTwoGroups() {
  PageRig rig;
  loadFourGroups(rig);
  QWidget* page = rig.page.get();
  sendMouse(page, QEvent::MouseButtonPress, QPoint(80, 265));
  QVERIFY(rig.page->rubberBand());
  sendMouse(page, QEvent::MouseMove, QPoint(300, 450));
  QCOMPARE(selection(rig), QString("A{6..8} B{0..2}"));
  QCOMPARE(rig.status(), QString("选中6个文件|5000"));
  QCOMPARE(rig.page->rubberBand()->geometry(), QRect(80, 265, 220, 185));
  sendMouse(page, QEvent::MouseButtonRelease, QPoint(300, 450));
  QVERIFY(!rig.page->rubberBand());
  // With Ctrl the earlier selection stays.
  group(rig, 'Z')->fileModel()->selectRow(0);
  sendMouse(page, QEvent::MouseButtonPress, QPoint(80, 265), Qt::ControlModifier);
  sendMouse(page, QEvent::MouseMove, QPoint(90, 270), Qt::ControlModifier);
  // This small band covers A6 alone, which was already selected; Z0 shows that rows in a group the
  // band never touches are kept too.
  QCOMPARE(selection(rig), QString("A{6..8} B{0..2} Z{0}"));
  sendMouse(page, QEvent::MouseButtonRelease, QPoint(90, 270));
  // Without, only what the new band covers stays.
  sendMouse(page, QEvent::MouseButtonPress, QPoint(80, 265));
  sendMouse(page, QEvent::MouseMove, QPoint(90, 270));
  QCOMPARE(selection(rig), QString("A{6}"));
  sendMouse(page, QEvent::MouseButtonRelease, QPoint(90, 270));
}

void TimeAxisInputTest::bandStartLimits() {
  PageRig rig;
  loadFourGroups(rig);
  // Mapped through global coordinates, so the result holds whatever widget is the stripe's parent.
  const int stripeLeft = rig.page->mapFromGlobal(rig.page->stripe()->mapToGlobal(QPoint(0, 0))).x();
  sendMouse(rig.page.get(), QEvent::MouseButtonPress, QPoint(stripeLeft - 9, 100));
  QVERIFY(!rig.page->rubberBand());
  // One pixel further left than the refused press; together the two fix the limit at 10 px before
  // the stripe.
  sendMouse(rig.page.get(), QEvent::MouseButtonPress, QPoint(stripeLeft - 10, 100));
  QVERIFY(rig.page->rubberBand());
  sendMouse(rig.page.get(), QEvent::MouseButtonRelease, QPoint(stripeLeft - 10, 100));
  rig.load({});  // the stripe hides: the rightmost 40 px are out
  sendMouse(rig.page.get(), QEvent::MouseButtonPress, QPoint(961, 100));
  QVERIFY(!rig.page->rubberBand());
  sendMouse(rig.page.get(), QEvent::MouseButtonPress, QPoint(960, 100));
  QVERIFY(rig.page->rubberBand());
}

void TimeAxisInputTest::titlePress() {
  PageRig rig;
  loadFourGroups(rig);
  // The selected groups lie on either side of the pressed title's own, so the checks below show
  // the effect on the whole page.
  group(rig, 'A')->selectAllFiles();
  group(rig, 'Z')->selectAllFiles();
  // A marker text: the "|0" expected at the end can then come only from a status written after
  // this point.
  rig.host.statusBar()->showStatus("x", 0);
  TimeAxisTitleWidget* title = rig.page->titleBar("20210314");
  QTest::mousePress(title, Qt::LeftButton, Qt::ControlModifier, QPoint(30, 10));
  QCOMPARE(selection(rig), QString("A{0..9} Z{0..4}"));
  QVERIFY(rig.page->rubberBand());  // the press still reached the page
  QTest::mouseRelease(title, Qt::LeftButton, Qt::ControlModifier, QPoint(30, 10));
  QVERIFY(!rig.page->rubberBand());
  QTest::mousePress(title, Qt::LeftButton, {}, QPoint(30, 10));
  QCOMPARE(selection(rig), QString());
  QCOMPARE(rig.status(), QString("|0"));
}

void TimeAxisInputTest::contextMenus() {
  PageRig rig;
  loadFourGroups(rig);
  QStringList shown;
  QString pick;
  // Takes the place of showing the menu, which would wait for a user. It records the action texts
  // as one string and triggers the action named by `pick`, read at call time because it is
  // captured by reference.
  rig.host.seams.runMenu = [&](QMenu* menu, const QPoint&) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
      texts << action->text();
      if (action->text() == pick) action->trigger();
    }
    shown << texts.join("/");
  };
  TimeAxisListView* a = group(rig, 'A');
  TimeAxisListView* b = group(rig, 'B');
  a->fileModel()->selectRow(1);
  b->fileModel()->selectRow(2);
  emit a->customContextMenuRequested(QPoint());  // two selected: no menu
  QCOMPARE(shown, QStringList{});
  // Leaves A1 as the single selected file, which is what brings up the file menu.
  b->clearFileSelection();
  pick = "打开";
  rig.config.backuppath = m_dir.path();
  QDir().mkpath(m_dir.filePath("backup/u1"));
  // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
  // the statement. The open action needs this local copy of a1.jpg.
  QFile(m_dir.filePath("backup/u1/a1.jpg")).open(QIODevice::WriteOnly);
  emit a->customContextMenuRequested(QPoint());
  QCoreApplication::processEvents();
  QCOMPARE(shown, QStringList{"打开/属性"});
  QCOMPARE(rig.opened.size(), 1);
  pick = "属性";
  emit a->customContextMenuRequested(QPoint());
  QCoreApplication::processEvents();
  QCOMPARE(rig.attributes, QStringList{"a1.jpg"});
  rig.requested.clear();
  pick = "刷新";
  // A1 is still selected, yet B's menu offers refresh alone.
  emit b->customContextMenuRequested(QPoint());  // nothing selected in that list
  QCoreApplication::processEvents();
  QCOMPARE(shown.last(), QString("刷新"));
  QCOMPARE(rig.requested.size(), 1);
  // The lambda refers to `shown` and `pick`, which are destroyed before `rig`, so it is dropped
  // while they still exist.
  rig.host.seams.runMenu = {};
}

TIME_AXIS_TEST_MAIN(TimeAxisInputTest)
#include "time_axis_input_qtest.moc"

// The path bar: crumbs for every area, crumb clicks that rebuild the folder's paths, pairs that
// do not line up, sideways scrolling and the strip's layout size.
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/path_group.h"
#include "desktop/browser/path_layout.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/widgets/ppush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {
// The work paths carry this id where the display paths carry "PC-1", so a crumb or signal that
// mixes up the two paths fails its comparison.
const QString kPc1 = QStringLiteral("4f1c2a7e-0000-4000-8000-00000000pc01");

// "objectName label" per crumb, "†" after a crumb carrying the PC-safebox mark.
QStringList describe(const PathGroup& bar) {
  QStringList out;
  for (PPushButton* crumb : bar.crumbs()) {
    QString text = crumb->objectName() + ' ' + crumb->fullText();
    if (crumb->property("bPcSafebox").toBool()) text += QStringLiteral(" †");
    // A wrong tooltip or property becomes part of the text, so the comparison of the crumb list
    // fails and its output names the crumb.
    if (crumb->toolTip() != crumb->fullText() || crumb->property("ignore").toInt() != 1) {
      text += QStringLiteral(" (bad tooltip or ignore)");
    }
    out << text;
  }
  return out;
}
}  // namespace

// Drives a real bar over a `FakeHost`: `show` sets the host's location and rebuilds the row, then
// the tests read the crumbs, the strip and the signals. `init` and `cleanup` run around each data
// row, so no row sees the crumbs or scroll state of another.
class PathGroupTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initWidgetKit(); }
  void init();
  void cleanup() { m_bar.reset(); }
  void crumbsOfEachArea_data();
  void crumbsOfEachArea();
  void crumbClicks_data();
  void crumbClicks();
  void pairsThatDoNotLineUp_data();
  void pairsThatDoNotLineUp();
  void wheelAndEndOfLongRow();
  void longRowStartsOnAWholeCrumbAfterMore_data();
  void longRowStartsOnAWholeCrumbAfterMore();
  void layoutSizeFollowsCrumbs();
  void dpiScaleResizesBarAndCrumbs();

 private:
  // The file type matters only with work station 0, the one that `buildCategoryCrumb` accepts, so
  // tests of the other areas leave it at its default. `m_bar->show()` is a different call: it
  // makes the widget visible, which the scrolling tests need for real geometry.
  void show(const QString& area, const QString& path, int work, int type = 7) {
    m_host.setLocation(area, path, work, type);
    m_bar->refreshPath();
  }

  FakeHost m_host;
  SettingsStore m_config;
  // Declared after the host and the store, so that it is destroyed before the objects it points
  // to.
  std::unique_ptr<PathGroup> m_bar;
};

void PathGroupTest::init() {
  // The store is shared by the whole run and a scaled test leaves 2.0 in it, so the factor is set
  // back before the bar reads it.
  m_config.dpiscale = 1.0;
  // With a null crumb filter the bar has to skip both installing and removing it.
  m_bar = std::make_unique<PathGroup>(&m_host, &m_config, nullptr);
  m_bar->resize(500, 26);
}

void PathGroupTest::crumbsOfEachArea_data() {
  QTest::addColumn<QString>("area");
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("type");
  QTest::addColumn<QStringList>("crumbs");
  QTest::addColumn<bool>("undoShown");
  QTest::newRow("pc root") << "backup/"
                           << "backup/" << 3 << 7 << QStringList{"backup 电脑端备份"} << true;
  // A category row takes its crumb from the file type: the host's path is "backup/", yet the
  // object name is "pic".
  QTest::newRow("pictures") << "backup/"
                            << "backup/" << 0 << 2 << QStringList{"pic 图片"} << false;
  QTest::newRow("documents") << "backup/"
                             << "backup/" << 0 << 1 << QStringList{"doc 文档"} << false;
  QTest::newRow("pc folder") << "backup/" + kPc1 + "/D/photos/"
                             << "backup/PC-1/D/photos/" << 3 << 7
                             << QStringList{"backup 电脑端备份", kPc1 + " PC-1", "D D",
                                            "photos photos"}
                             << true;
  // Two crumbs come from swapping the root to "backup" and two carry the mark: the inserted
  // "safebox" and the folder x below it. The client crumb has none.
  QTest::newRow("pc safebox") << "safebox/" + kPc1 + "/x/"
                              << "safebox/PC-1/x/" << 3 << 7
                              << QStringList{"backup 电脑端备份", kPc1 + " PC-1",
                                             "safebox 保险箱 †", "x x †"}
                              << false;
  // Four work parts against three display parts give d = 1, so the root crumb takes "srv/data" and
  // "docs" pairs with "docs".
  QTest::newRow("share") << "/srv/data/docs/sub/"
                         << "share/docs/sub/" << 1 << 5
                         << QStringList{"srv/data 服务器端共享", "docs docs", "sub sub"} << true;
  // Work station 2 keeps "safebox" as its root: nothing is inserted and no crumb is marked, but
  // the buttons are hidden as well.
  QTest::newRow("phone safebox") << "safebox/u1/a/"
                                 << "safebox/Phone/a/" << 2 << 6
                                 << QStringList{"safebox 保险箱", "u1 Phone", "a a"} << false;
  // Work station 0 with type 0 passes the category branch by and is split like any other path,
  // with the buttons shown.
  QTest::newRow("mobile root") << "backup/"
                               << "backup/" << 0 << 0 << QStringList{"backup 移动端备份"} << true;
}

void PathGroupTest::crumbsOfEachArea() {
  QFETCH(QString, area);
  QFETCH(QString, path);
  QFETCH(int, work);
  QFETCH(int, type);
  // The spy is in place before the first refresh. Each way through `buildCrumbs` emits this signal
  // once, so a second count would mean that two branches ran.
  QSignalSpy undo(m_bar.get(), &PathGroup::undoRedoShown);
  show(area, path, work, type);
  QFETCH(QStringList, crumbs);
  QFETCH(bool, undoShown);
  QCOMPARE(describe(*m_bar), crumbs);
  QCOMPARE(undo.count(), 1);
  QCOMPARE(undo.first().first().toBool(), undoShown);
  // A rebuild replaces the row rather than adding to it.
  m_bar->refreshPath();
  QCOMPARE(m_bar->crumbs().size(), describe(*m_bar).size());
  // The layout and `m_crumbs` both record the row; an item left behind in the layout would make
  // its count the larger one.
  QCOMPARE(m_bar->pathLayout()->count(), m_bar->crumbs().size());
}

void PathGroupTest::crumbClicks_data() {
  QTest::addColumn<QString>("area");
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("work");
  QTest::addColumn<int>("crumb");
  QTest::addColumn<QVariantList>("change");  // path, showpath, work; empty: no signal
  const QString photos = "backup/" + kPc1 + "/D/photos/";
  const QString safebox = "safebox/" + kPc1 + "/x/";
  // The row has four crumbs, so index 3 is the open folder.
  QTest::newRow("last crumb") << photos << "backup/PC-1/D/photos/" << 3 << 3 << QVariantList{};
  QTest::newRow("only crumb") << "backup/"
                              << "backup/" << 3 << 0 << QVariantList{};
  QTest::newRow("pc root") << photos << "backup/PC-1/D/photos/" << 3 << 0
                           << QVariantList{"backup/", "backup/", 3};
  // The object names of crumbs 0 to 2 join to the work path, while the display path starts from
  // "backup/" and takes the texts of crumbs 1 and 2.
  QTest::newRow("drive") << photos << "backup/PC-1/D/photos/" << 3 << 2
                         << QVariantList{"backup/" + kPc1 + "/D/", "backup/PC-1/D/", 3};
  QTest::newRow("client") << photos << "backup/PC-1/D/photos/" << 3 << 1
                          << QVariantList{"backup/" + kPc1 + "/", "backup/PC-1/", 3};
  // The inserted crumb adds no part of its own, so the result ends at the client but keeps the
  // safebox root.
  QTest::newRow("safebox crumb") << safebox << "safebox/PC-1/x/" << 3 << 2
                                 << QVariantList{"safebox/" + kPc1 + "/", "safebox/PC-1/", 3};
  // One crumb to the left the root changes to "backup/", because the client crumb is unmarked.
  QTest::newRow("safebox client") << safebox << "safebox/PC-1/x/" << 3 << 1
                                  << QVariantList{"backup/" + kPc1 + "/", "backup/PC-1/", 3};
  // Crumbs are backup, client, safebox, x, y; index 3 is x, the first one the loop appends.
  QTest::newRow("safebox folder") << "safebox/" + kPc1 + "/x/y/"
                                  << "safebox/PC-1/x/y/" << 3 << 3
                                  << QVariantList{"safebox/" + kPc1 + "/x/", "safebox/PC-1/x/", 3};
  // The root crumb holds "srv/data" without a slash in front; the work path gets it back because
  // the host's area begins with one.
  QTest::newRow("share folder") << "/srv/data/docs/sub/"
                                << "share/docs/sub/" << 1 << 1
                                << QVariantList{"/srv/data/docs/", "share/docs/", 1};
  // The root click gives the area's name for both paths and not the server folder "/srv/data/".
  QTest::newRow("share root") << "/srv/data/docs/sub/"
                              << "share/docs/sub/" << 1 << 0 << QVariantList{"share/", "share/", 1};
  QTest::newRow("phone safebox root")
      << "safebox/u1/a/"
      << "safebox/Phone/a/" << 2 << 0 << QVariantList{"safebox/", "safebox/", 2};
  QTest::newRow("phone safebox client")
      << "safebox/u1/a/"
      << "safebox/Phone/a/" << 2 << 1 << QVariantList{"safebox/u1/", "safebox/Phone/", 2};
}

void PathGroupTest::crumbClicks() {
  QFETCH(QString, area);
  QFETCH(QString, path);
  QFETCH(int, work);
  QFETCH(int, crumb);
  QFETCH(QVariantList, change);
  show(area, path, work);
  QSignalSpy spy(m_bar.get(), &PathGroup::pathChanged);
  // Stops the row before `at` is given an index outside the list.
  QVERIFY(crumb < m_bar->crumbs().size());
  m_bar->crumbs().at(crumb)->click();
  QCOMPARE(spy.count(), change.isEmpty() ? 0 : 1);
  if (change.isEmpty()) return;
  QCOMPARE(spy.first().mid(0, 3), change);
  // The reason is the same for every crumb click, so it is checked here and kept out of the table.
  QCOMPARE(qvariant_cast<PathChangedReason>(spy.first().at(3)), PathChangedReason::kCrumb);
}

void PathGroupTest::pairsThatDoNotLineUp_data() {
  QTest::addColumn<QString>("area");
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("work");
  QTest::addColumn<QStringList>("crumbs");
  QTest::newRow("empty work path") << ""
                                   << "backup/" << 3 << QStringList{};
  // The string is two slashes and a backslash. All are separators, so no part remains and there is
  // no root crumb either.
  QTest::newRow("only separators") << "//\\"
                                   << "backup/" << 3 << QStringList{};
  QTest::newRow("empty display path") << "backup/a/"
                                      << "" << 3 << QStringList{"backup 电脑端备份"};
  // One work part against three gives d = 2, which is past the work count.
  QTest::newRow("display longer") << "backup/"
                                  << "backup/a/b/" << 3 << QStringList{"backup 电脑端备份"};
  // Two work parts against four give d = 2, just equal to the count. A limit that let this through
  // would name the root crumb "a/b" instead of "a".
  QTest::newRow("d equals work count") << "a/b/"
                                       << "x/y/z/w/" << 1 << QStringList{"a 服务器端共享"};
  // The root is already swapped when the parts are counted, so the lone crumb is named "backup"
  // and not "safebox".
  QTest::newRow("pc safebox alone") << "safebox/"
                                    << "safebox/" << 3 << QStringList{"backup 电脑端备份"};
  // The work path has its client but the display path has one part, too few for the insert at 2.
  QTest::newRow("pc safebox short display") << "safebox/u/x/"
                                            << "safebox/" << 3 << QStringList{"backup 电脑端备份"};
}

void PathGroupTest::pairsThatDoNotLineUp() {
  QFETCH(QString, area);
  QFETCH(QString, path);
  QFETCH(int, work);
  QFETCH(QStringList, crumbs);
  show(area, path, work);
  QCOMPARE(describe(*m_bar), crumbs);
  QSignalSpy spy(m_bar.get(), &PathGroup::pathChanged);
  for (PPushButton* crumb : m_bar->crumbs()) crumb->click();
  QCOMPARE(spy.count(), 0);  // a lone crumb is also the last one
}

void PathGroupTest::wheelAndEndOfLongRow() {
  QString area = "backup/" + kPc1 + "/", path = "backup/PC-1/";
  for (int i = 0; i < 18; ++i) {
    area += QStringLiteral("folder%1/").arg(i);
    path += QStringLiteral("folder%1/").arg(i);
  }
  m_bar->show();
  show(area, path, 3);
  // Eighteen folders, the client and the root.
  QCOMPARE(m_bar->crumbs().size(), 20);
  QScrollBar* strip = m_bar->strip();
  // The range appears once the layout has run, so the test polls; the end position follows through
  // the range signal or the 50 ms timer.
  QTRY_VERIFY(strip->maximum() > 0);
  QTRY_COMPARE(strip->value(), strip->maximum());

  const int end = strip->value();
  QWheelEvent back(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  // Events are sent directly and handled before the call returns, so neither the timer nor a late
  // range change can move the strip between the checks.
  QApplication::sendEvent(m_bar.get(), &back);
  QCOMPARE(strip->value(), end - 30);
  QVERIFY(back.isAccepted());
  QWheelEvent zero(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 0), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(m_bar.get(), &zero);
  // A delta of 0 takes the same branch as a positive one: 30 more to the left, 60 in all.
  QCOMPARE(strip->value(), end - 60);
  QWheelEvent forward(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(m_bar.get(), &forward);
  // The forward step stays 30 short of the end, so the scroll bar's clamping cannot hide a wrong
  // step.
  QCOMPARE(strip->value(), end - 30);
}

void PathGroupTest::longRowStartsOnAWholeCrumbAfterMore_data() {
  QTest::addColumn<double>("scale");
  QTest::newRow("1.0") << 1.0;
  QTest::newRow("2.0") << 2.0;
}

// At the end of a long row the first crumb in view is whole, and "…" before the strip says that
// more lie to the left; a click on it brings the one before. A short row has no "…".
void PathGroupTest::longRowStartsOnAWholeCrumbAfterMore() {
  QFETCH(double, scale);
  // The factor has to be in the store before the bar is built: "…" reads it in the constructor and
  // each crumb when it is added. The bar made by `init` is replaced for that reason.
  m_config.dpiscale = scale;
  m_bar = std::make_unique<PathGroup>(&m_host, &m_config, nullptr);
  m_bar->setDpiScale(scale);
  m_bar->resize(int(500 * scale), int(26 * scale));
  QString area = "backup/" + kPc1 + "/", path = "backup/PC-1/";
  for (const char* name :
       {"家庭照片", "2019 年夏天的旅行", "海边", "第二天下午", "全部原图", "已挑选", "打印"}) {
    area += QString::fromUtf8(name) + '/';
    path += QString::fromUtf8(name) + '/';
  }
  m_bar->show();
  show(area, path, 3);
  QScrollBar* strip = m_bar->strip();
  // Before the layout runs, value and maximum are both 0 and would already be equal, hence the
  // first condition.
  QTRY_VERIFY(strip->maximum() > 0 && strip->value() == strip->maximum());
  QTest::qWait(100);  // the last range change has come back
  QVERIFY(m_bar->moreLeft()->isVisible());
  auto firstInView = [&] {
    for (PPushButton* crumb : m_bar->crumbs()) {
      // A crumb counts as in view as soon as its right edge passes the strip's value, so one cut
      // at the left is found too and then fails the comparison of its x with that value.
      if (crumb->x() + crumb->width() > strip->value()) return crumb;
    }
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<PPushButton*>(nullptr);
  };
  QCOMPARE(firstInView()->x(), strip->value());
  const PPushButton* first = firstInView();
  // The index is taken before the click, since the click moves the strip and with it the first
  // crumb in view.
  const int index = m_bar->crumbs().indexOf(const_cast<PPushButton*>(first));
  QTest::mouseClick(m_bar->moreLeft(), Qt::LeftButton);
  QCOMPARE(strip->value(), m_bar->crumbs().at(index - 1)->x());

  // The same bar gets a row of three crumbs. A blank or minimum width kept from the long row could
  // leave the strip scrollable and "…" visible.
  show("backup/" + kPc1 + "/D/", "backup/PC-1/D/", 3);
  QTest::qWait(100);
  QCOMPARE(strip->value(), 0);
  QVERIFY(!m_bar->moreLeft()->isVisible());
}

void PathGroupTest::layoutSizeFollowsCrumbs() {
  show("backup/" + kPc1 + "/D/photos/", "backup/PC-1/D/photos/", 3);
  int sum = 0;
  for (PPushButton* crumb : m_bar->crumbs()) {
    QCOMPARE(crumb->minimumHeight(), 24);  // a crumb has a fixed size
    // The gap of 10 is counted after every crumb, the last one included: four crumbs add 40 to
    // their widths.
    sum += crumb->minimumWidth() + 10;
  }
  // The 50 px right margin makes the uniform margin -1, two pixels off each way.
  QCOMPARE(m_bar->pathLayout()->sizeHint(), QSize(sum - 2, 24));
  QCOMPARE(m_bar->pathLayout()->minimumSize(), QSize(sum - 2, 24));
  // An index outside the row gives null from both calls; `clearCrumbs` relies on that to end its
  // loop.
  QVERIFY(!m_bar->pathLayout()->itemAt(99));
  QVERIFY(!m_bar->pathLayout()->takeAt(-1));

  // Crumbs sit 10 px apart from the left, whatever the right margin.
  m_bar->show();
  // Positions are set once the shown widget has been laid out, so the first check polls and the
  // next can compare at once.
  QTRY_COMPARE(m_bar->crumbs().at(0)->x(), 0);
  const PPushButton* first = m_bar->crumbs().at(0);
  QCOMPARE(m_bar->crumbs().at(1)->x(), first->width() + 10);
}

void PathGroupTest::dpiScaleResizesBarAndCrumbs() {
  show("backup/" + kPc1 + "/", "backup/PC-1/", 3);
  // Scales the crumbs that already exist: 26 becomes 39, 500 becomes 750 and a crumb's 24 becomes
  // 36. The store keeps 1.0, and crumbs added later would take their factor from there.
  m_bar->setDpiScale(1.5);
  QCOMPARE(m_bar->height(), 39);
  QCOMPARE(m_bar->minimumWidth(), 750);
  for (PPushButton* crumb : m_bar->crumbs()) QCOMPARE(crumb->height(), 36);
}

// Supplies `main` with a `QApplication`, which the widgets need. The include after it brings in
// the meta-object code for the `Q_OBJECT` class defined in this source file.
QTEST_MAIN(PathGroupTest)
#include "path_group_qtest.moc"

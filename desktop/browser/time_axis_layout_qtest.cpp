// The timeline's layout without a widget: list heights and columns from the page's width, the
// groups' places, the cells the band selection counts, and the index's entries.
#include <QtTest>
#include <climits>

#include "desktop/browser/time_axis_layout.h"

namespace {

using Group = TimeAxisLayout::Group;
using Place = TimeAxisLayout::Place;

TimeAxisLayout layoutAt(double scale, int indexWidth) {
  TimeAxisLayout layout;
  layout.setScale(scale);
  layout.setIndexWidth(indexWidth);
  return layout;
}

// "text(key)" per entry, months in brackets.
QString describe(const TimeAxisIndex& index) {
  QStringList tops;
  for (const TimeAxisIndex::Entry& top : index.entries()) {
    QString line = top.text + "(" + top.key + ")";
    QStringList months;
    for (const TimeAxisIndex::Entry& month : top.months)
      months << month.text + "(" + month.key + ")";
    if (!months.isEmpty()) line += "[" + months.join(' ') + "]";
    tops << line;
  }
  return tops.join(' ');
}

}  // namespace

class TimeAxisLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  // At 1.0 a cell and its gap take 140 x 150; the page gives up its stripe, margin, index, scroll
  // bar and 21 pixels of the list's own before the cells.
  void listHeights_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("indexWidth");
    QTest::addColumn<int>("pageWidth");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("height");
    QTest::newRow("empty list is one gap") << 1.0 << 52 << 1000 << 0 << 6 << 20;
    QTest::newRow("one cell") << 1.0 << 52 << 1000 << 1 << 6 << 170;
    QTest::newRow("a full line") << 1.0 << 52 << 1000 << 6 << 6 << 170;
    QTest::newRow("one past a line") << 1.0 << 52 << 1000 << 7 << 6 << 320;
    QTest::newRow("the index takes a column") << 1.0 << 52 << 1050 << 7 << 6 << 320;
    QTest::newRow("without index (audio)") << 1.0 << 0 << 1050 << 7 << 7 << 170;
    QTest::newRow("narrow page keeps one column") << 1.0 << 52 << 100 << 3 << 1 << 470;
    QTest::newRow("at 2.0") << 2.0 << 104 << 1000 << 7 << 3 << 860;
    QTest::newRow("huge count is clamped") << 1.0 << 52 << 100 << INT_MAX << 1 << QWIDGETSIZE_MAX;
  }

  void listHeights() {
    QFETCH(double, scale);
    QFETCH(int, indexWidth);
    QFETCH(int, pageWidth);
    QFETCH(int, count);
    const TimeAxisLayout layout = layoutAt(scale, indexWidth);
    QTEST(layout.columns(pageWidth), "columns");
    QTEST(layout.listHeight(count, pageWidth), "height");
  }

  void titleWidthAndIndexWidth() {
    QCOMPARE(layoutAt(1.0, 52).titleWidth(1000), 1000 - 5 - 20 - 52 - 12);
    QCOMPARE(layoutAt(1.0, 52).titleWidth(50), 0);
    QCOMPARE(TimeAxisLayout::indexWidthFor(true, 1.0), 52);
    QCOMPARE(TimeAxisLayout::indexWidthFor(true, 1.5), 78);
    QCOMPARE(TimeAxisLayout::indexWidthFor(false, 2.0), 0);
  }

  // Each group is its 35-pixel title, then its list unless folded; a short listing still fills
  // the page.
  void groupsPlaced() {
    const QVector<Group> groups = {{170, false}, {320, true}, {20, false}};
    QVector<Place> places;
    const qint64 bottom = TimeAxisLayout::place(groups, 0, &places);
    QCOMPARE(places.size(), 3);
    const QVector<QPair<int, int>> expected = {{0, 35}, {205, 240}, {240, 275}};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(places.at(i).titleTop, expected.at(i).first);
      QCOMPARE(places.at(i).listTop, expected.at(i).second);
    }
    QCOMPARE(bottom, qint64(295));
    QCOMPARE(TimeAxisLayout::containerHeight(bottom, 600), 598);
    QCOMPARE(TimeAxisLayout::containerHeight(bottom, 100), 300);

    // Placing from a later group continues where the earlier ones end.
    TimeAxisLayout::place(groups.mid(2), 240, &places);
    QCOMPARE(places.at(0).titleTop, 240);
  }

  void placesAreClampedToWidgetHeights() {
    QVector<Place> places;
    const qint64 bottom =
        TimeAxisLayout::place({{QWIDGETSIZE_MAX, false}, {10, false}}, 0, &places);
    QVERIFY(bottom > QWIDGETSIZE_MAX);
    QCOMPARE(places.at(1).titleTop, QWIDGETSIZE_MAX);
    QCOMPARE(TimeAxisLayout::containerHeight(bottom, 600), QWIDGETSIZE_MAX);
  }

  // The band over exactly one cell's box selects that cell alone, at both scales.
  void cellBoxSelectsItsCell_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("1.0") << 1.0;
    QTest::newRow("2.0") << 2.0;
  }

  void cellBoxSelectsItsCell() {
    QFETCH(double, scale);
    const TimeAxisLayout layout = layoutAt(scale, 0);
    const int pitch = int(120 * scale) + 20;
    const int listWidth = 21 + 4 * pitch;  // four columns
    QCOMPARE(layout.cellRect(0, 4), QRect(20, 20, int(120 * scale), int(130 * scale)));
    QCOMPARE(layout.cellRect(5, 4).topLeft(), QPoint(pitch + 20, int(130 * scale) + 40));
    for (int row = 0; row < 10; ++row)
      QCOMPARE(layout.rowsInBand(layout.cellRect(row, 4), listWidth, 10), QVector<int>{row});
  }

  void bandRows_data() {
    QTest::addColumn<QRect>("band");
    QTest::addColumn<int>("count");
    QTest::addColumn<QVector<int>>("rows");
    // Four columns of 140 x 150 at 1.0.
    QTest::newRow("two by two, in line order")
        << QRect(30, 30, 200, 150) << 12 << QVector<int>{0, 1, 4, 5};
    QTest::newRow("ending in a gap misses the next cell")
        << QRect(30, 30, 120, 10) << 12 << QVector<int>{0};
    QTest::newRow("past the last cell") << QRect(0, 160, 600, 400) << 6 << QVector<int>{4, 5};
    QTest::newRow("right of the last column") << QRect(500, 30, 300, 10) << 12 << QVector<int>{3};
    QTest::newRow("inside one gap") << QRect(142, 30, 10, 10) << 12 << QVector<int>{};
  }

  void bandRows() {
    QFETCH(QRect, band);
    QFETCH(int, count);
    QTEST(layoutAt(1.0, 0).rowsInBand(band, 21 + 4 * 140, count), "rows");
  }

  // Years in the order their first day came, months under them; "未知" stays last, also when
  // days come after it.
  void indexByDay() {
    TimeAxisIndex index;
    for (const char* key : {"20240305", "20240301", "20240115", "20231220", "0000", "20230101"})
      index.add(QString::fromLatin1(key));
    QCOMPARE(describe(index),
             QStringLiteral("2024(20240305)[3月(20240305) 1月(20240115)] "
                            "2023(20231220)[12月(20231220) 1月(20230101)] 未知(0000)"));
    QCOMPARE(index.entries().last().toolTip, QStringLiteral("0000"));

    const TimeAxisIndex::Added year = index.add("20220601");
    QCOMPARE(year.top, 2);
    QVERIFY(year.newTop);
    QCOMPARE(year.month, 0);
    QCOMPARE(index.entries().last().text, QStringLiteral("未知"));
    const TimeAxisIndex::Added month = index.add("20240210");
    QCOMPARE(month.top, 0);
    QVERIFY(!month.newTop);
    QCOMPARE(month.month, 2);
    QCOMPARE(index.add("20240311").top, -1);  // its month is there
    QCOMPARE(index.add("2024xx01").top, -1);  // no valid day
    QCOMPARE(index.yearOf("20230505"), 1);
    QCOMPARE(index.yearOf("20210505"), -1);

    index.clear();
    QVERIFY(index.entries().isEmpty());
    QCOMPARE(index.add("20200101").top, 0);
  }

  void indexBySingerOrAlbum() {
    TimeAxisIndex index;
    index.setGroupByTime(false);
    index.setTexts(QStringLiteral("Unknown"), QStringLiteral("m"));
    for (const char* key : {"Ann", "0000", "Bob"}) index.add(QString::fromLatin1(key));
    QCOMPARE(describe(index), QStringLiteral("Ann(Ann) Bob(Bob) Unknown(0000)"));
    QCOMPARE(index.entries().first().toolTip, QStringLiteral("Ann"));
    QCOMPARE(index.entries().last().toolTip, QStringLiteral("Unknown"));
    QCOMPARE(index.yearOf("20240101"), -1);
  }
};

QTEST_GUILESS_MAIN(TimeAxisLayoutTest)
#include "time_axis_layout_qtest.moc"

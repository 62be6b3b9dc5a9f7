// The timeline's title bar and its year and month index: entries of the keys, clicks, following
// the page, bringing the selection into view, input limits and the display scale.
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeWidgetItem>
#include <QtTest>
#include <functional>

#include "desktop/browser/time_axis_test_support.h"
#include "desktop/browser/time_axis_title_widget.h"
#include "desktop/browser/time_line_widget.h"

namespace {

// "text(key)" of each top-level entry, with its children in brackets.
QString outline(TimeLineWidget& index) {
  // Children are listed whether or not their year is open, so the text shows the entries the index
  // holds and not what is visible.
  QStringList tops;
  for (int i = 0; i < index.topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = index.topLevelItem(i);
    QStringList months;
    for (int c = 0; c < top->childCount(); ++c)
      months << top->child(c)->text(0) + "(" + top->child(c)->data(0, Qt::UserRole).toString() +
                    ")";
    tops << top->text(0) + "(" + top->data(0, Qt::UserRole).toString() + ")" +
                (months.isEmpty() ? QString() : "[" + months.join(",") + "]");
  }
  return tops.join(" ");
}

// The index with a way around its kept pixels: its own paint is only that cache over the tree's.
class DirectPaintIndex : public TimeLineWidget {
 public:
  using TimeLineWidget::TimeLineWidget;
  // Switched at run time, so one widget in one state can be painted both ways and the two pictures
  // compared.
  bool direct = false;

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (direct)
      QTreeWidget::paintEvent(event);
    else
      TimeLineWidget::paintEvent(event);
  }
};

// Empty when nothing is selected. Taking the first is enough, as the index allows a single
// selection.
QString selectedText(TimeLineWidget& index) {
  const QList<QTreeWidgetItem*> picked = index.selectedItems();
  return picked.isEmpty() ? QString() : picked.first()->text(0);
}

}  // namespace

// Each test builds its own widgets, so the tests share no state and can run alone or in any order.
class TimeLineWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void entriesOfKeys_data();
  void entriesOfKeys();
  void clickScrollsPageAndSkipsNextHighlight();
  void highlightFollowsPage();
  void repeatedHighlightIsAnswered();
  void bringsSelectionIntoView();
  void inputLimits();
  void dpiScale();
  void keptPixelsMatchDirectPaint();
  void titleArrowAndLine();
  void titlePresses();
};

// Each row gives the grouping mode, the keys in the order they are added, and the expected
// outline.
void TimeLineWidgetTest::entriesOfKeys_data() {
  QTest::addColumn<bool>("byTime");
  QTest::addColumn<QStringList>("keys");
  QTest::addColumn<QString>("outline");
  // 20210302 adds nothing, because March 2021 is already listed. Year and month entries keep the
  // key of the first day that created them, hence 20210315 on both 2021 and 3月.
  QTest::newRow("years and months, newest first")
      << true << QStringList{"20210315", "20210302", "20210220", "20201231"}
      << "2021(20210315)[3月(20210315),2月(20210220)] 2020(20201231)[12月(20201231)]";
  // The unknown key is added first here, yet 2021 must be inserted above it.
  QTest::newRow("unknown stays last")
      << true << QStringList{"0000", "20210315"} << "2021(20210315)[3月(20210315)] 未知(0000)";
  // Without time grouping an entry's text is the key itself, except for 0000, and no entry gets
  // children.
  QTest::newRow("artists") << false << QStringList{"0000", "Abba", "Beck"}
                           << "Abba(Abba) Beck(Beck) 未知(0000)";
}

void TimeLineWidgetTest::entriesOfKeys() {
  QFETCH(bool, byTime);
  QFETCH(QStringList, keys);
  QFETCH(QString, outline);
  TimeLineWidget index;
  index.setGroupMode(byTime);
  for (const QString& key : keys) index.addDateKey(key);
  // The fetched column hides the helper of the same name, so the helper is reached through the
  // global scope.
  QCOMPARE(::outline(index), outline);
  QTreeWidgetItem* first = index.topLevelItem(0);
  QCOMPARE(first->toolTip(0), byTime ? first->data(0, Qt::UserRole).toString() : first->text(0));
  QCOMPARE(first->sizeHint(0), QSize(50, 22));
  // The tree and its TimeAxisIndex have to be emptied together: a year left behind in the index
  // would count as listed, and adding its key again would create no top-level entry.
  index.clearDates();
  QCOMPARE(index.topLevelItemCount(), 0);
  index.addDateKey(keys.last());  // "未知" no longer counts as present
  QCOMPARE(index.topLevelItemCount(), 1);
}

void TimeLineWidgetTest::clickScrollsPageAndSkipsNextHighlight() {
  TimeLineWidget index;
  for (const char* key : {"20210315", "20210302", "20210220", "20201231"}) index.addDateKey(key);
  // Opened beforehand so that the check below can see the click close every year but the clicked
  // one.
  index.topLevelItem(1)->setExpanded(true);
  QSignalSpy moved(&index, &TimeLineWidget::OnViewPositionChanged);
  QTreeWidgetItem* february = index.topLevelItem(0)->child(1);
  february->setSelected(true);
  index.OnItemClickedSlot(february, 0);
  QCOMPARE(moved.size(), 1);
  QCOMPARE(moved[0][0].toString(), QString("20210220"));
  QVERIFY(index.topLevelItem(0)->isExpanded());
  QVERIFY(!index.topLevelItem(1)->isExpanded());
  index.highlightDate("20201231");  // the page's scroll caused by the click
  QCOMPARE(selectedText(index), QString("2月"));
  QVERIFY(!index.isClickFlagSet());
  // The flag swallows just one highlight. The skipped call did not record its key either, so the
  // same key is now looked up and moves the selection to December 2020.
  index.highlightDate("20201231");
  QCOMPARE(selectedText(index), QString("12月"));
}

void TimeLineWidgetTest::highlightFollowsPage() {
  TimeLineWidget index;
  for (const char* key : {"0000", "20210315", "20201231"}) index.addDateKey(key);
  index.highlightDate("0000");
  QCOMPARE(selectedText(index), QString("未知"));
  index.highlightDate("20210302");  // another day of a listed month
  QCOMPARE(selectedText(index), QString("3月"));
  QVERIFY(index.topLevelItem(0)->isExpanded());
  // The old selection is dropped and its year closed before the missing year ends the call, so no
  // outdated highlight stays behind.
  index.highlightDate("19990101");  // unknown year: nothing selected
  QVERIFY(index.selectedItems().isEmpty());
  QVERIFY(!index.topLevelItem(0)->isExpanded());
}

// The page asks again at every scroll step; the answer stays that of a first asking.
void TimeLineWidgetTest::repeatedHighlightIsAnswered() {
  TimeLineWidget index;
  for (const char* key : {"20210315", "20201231"}) index.addDateKey(key);
  index.highlightDate("20210315");
  // March stays selected while its year is closed, so isOnlyHighlight() is false and the repeated
  // key must take the full path, which opens the year again.
  index.topLevelItem(0)->setExpanded(false);  // closed by a double click
  index.highlightDate("20210315");
  QVERIFY(index.topLevelItem(0)->isExpanded());
  QCOMPARE(selectedText(index), QString("3月"));

  index.highlightDate("0000");  // no unknown entry: the last one
  QCOMPARE(selectedText(index), QString("2020"));
  // Adding a key forgets the remembered highlight. Otherwise 2020, still selected alone and
  // closed, would pass as the answer for 0000 and the new unknown entry would never be picked.
  index.addDateKey("0000");
  index.highlightDate("0000");
  QCOMPARE(selectedText(index), QString("未知"));

  // Clearing deletes the tree's items, so the remembered entry pointer has to go with them. The
  // next highlight uses a key from before, now found under the second year.
  index.clearDates();
  for (const char* key : {"20220101", "20210315"}) index.addDateKey(key);
  index.highlightDate("20210315");
  QCOMPARE(index.selectedItems(), {index.topLevelItem(1)->child(0)});
  QVERIFY(index.topLevelItem(1)->isExpanded());
}

void TimeLineWidgetTest::bringsSelectionIntoView() {
  TimeLineWidget index;
  index.setGroupMode(false);
  index.setFixedHeight(220);
  for (int i = 0; i < 12; ++i) index.addDateKey(QString("artist%1").arg(i, 2, 10, QChar('0')));
  index.highlightDate("artist08");
  // Height 220 gives v = 220 / 22 = 10 rows, so h = 10 / 2 - 1 = 4. The entry is at i = 8 with no
  // month (m = 0), and h is not above 9, so the row is 8 + 0 - 4 = 4.
  QCOMPARE(index.lastScrollRow(), 4);
  TimeLineWidget few;
  few.setGroupMode(false);
  few.setFixedHeight(220);
  for (int i = 0; i < 9; ++i) few.addDateKey(QString::number(i));
  few.highlightDate("8");
  QCOMPARE(few.lastScrollRow(), -1);  // n + c below height / 22: never scrolls
}

void TimeLineWidgetTest::inputLimits() {
  TimeLineWidget index;
  for (const char* key : {"20210315", "20201231"}) index.addDateKey(key);
  index.resize(60, 200);
  index.show();
  QVERIFY(QTest::qWaitForWindowExposed(&index));
  const QPoint second = index.visualItemRect(index.topLevelItem(1)).center();
  QSignalSpy moved(&index, &TimeLineWidget::OnViewPositionChanged);
  // The press handler drops the right button before the tree sees it, so nothing gets selected and
  // the release completes no click.
  QTest::mousePress(index.viewport(), Qt::RightButton, {}, second);
  QTest::mouseRelease(index.viewport(), Qt::RightButton, {}, second);
  QVERIFY(index.selectedItems().isEmpty());
  QCOMPARE(moved.size(), 0);
  QWheelEvent wheel(QPointF(10, 10), index.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // Events sent to the viewport are handed to the widget's own wheelEvent(), which accepts them
  // without moving the scroll bar.
  QApplication::sendEvent(index.viewport(), &wheel);
  QVERIFY(wheel.isAccepted());
  QCOMPARE(index.verticalScrollBar()->value(), 0);
  // The same point with the left button does report a click, which shows that the right press
  // above failed because of its button and not its position.
  QTest::mouseClick(index.viewport(), Qt::LeftButton, {}, second);
  QCOMPARE(moved.size(), 1);
  QCOMPARE(index.focusPolicy(), Qt::NoFocus);
}

void TimeLineWidgetTest::dpiScale() {
  TimeLineWidget index;
  for (const char* key : {"20210315", "20201231"}) index.addDateKey(key);
  // Scaled after the entries exist, so their stored size hints must be updated too, months
  // included. Sizes are truncated: 50 * 1.25 = 62.5 becomes 62, and 22 * 1.25 = 27.5 becomes 27.
  index.setDpiScale(1.25);
  QCOMPARE(index.columnWidth(0), 62);
  QCOMPARE(index.topLevelItem(0)->sizeHint(0), QSize(62, 27));
  QCOMPARE(index.topLevelItem(0)->child(0)->sizeHint(0), QSize(62, 27));
}

// Kept index pixels never show a stale highlight, opened year, scroll position, scale or hover.
void TimeLineWidgetTest::keptPixelsMatchDirectPaint() {
  QWidget page;  // the dark page beneath the index
  page.setStyleSheet("background-color: #272629;");
  // Ten pixels wider than the index, which leaves a strip where the mouse can rest on the page
  // without hovering over an entry.
  page.resize(70, 130);
  auto* index = new DirectPaintIndex(&page);
  index->setGeometry(0, 0, 60, 130);
  for (const char* key : {"20210315", "20210220", "20201231", "20201130", "20191010", "0000"})
    index->addDateKey(key);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  // Takes the direct picture as the reference, then two through the cache. Direct painting leaves
  // the kept pixels alone, so if paintKey() missed a change, the older picture would be copied
  // back and differ from the reference.
  auto paintBoth = [&page, index] {
    QCoreApplication::processEvents();
    index->direct = true;
    const QImage direct = page.grab().toImage();
    index->direct = false;
    // QCOMPARE leaves its function with a plain return, which a lambda returning an image cannot
    // have. The inner lambda takes that return, so callers must ask currentTestFailed()
    // themselves.
    [&] {
      QCOMPARE(page.grab().toImage(), direct);  // fills the kept pixels
      QCOMPARE(page.grab().toImage(), direct);  // paints from them
    }();
    return direct;
  };
  const QPoint firstEntry = index->visualItemRect(index->topLevelItem(0)).center();
  // The changes build on each other and run in this order. The last two move the mouse onto an
  // entry, where the kept pixels are not used, and off it again.
  const QList<std::function<void()>> changes = {
      [&] { index->highlightDate("20201231"); },
      [&] {
        // The click sets the flag that swallows the next highlight; unless it is cleared, the 0000
        // step would change nothing.
        index->OnItemClickedSlot(index->topLevelItem(2), 0);
        index->clearClickFlag();  // the page was already there
      },
      [&] { index->highlightDate("0000"); },
      [&] { index->highlightDate("20210220"); },
      [&] { index->setDpiScale(1.25); },
      [&] { QTest::mouseMove(index->viewport(), firstEntry); },
      [&] { QTest::mouseMove(&page, QPoint(66, 120)); },
  };
  QImage before = paintBoth();
  if (QTest::currentTestFailed()) return;
  for (int i = 0; i < changes.size(); ++i) {
    changes[i]();
    const QImage after = paintBoth();
    if (QTest::currentTestFailed()) return;
    // A change that leaves the picture as it was could not reveal stale pixels, so it counts as a
    // failure.
    QVERIFY2(after != before, qPrintable(QString("change %1 shows nothing").arg(i)));
    before = after;
  }
}

void TimeLineWidgetTest::titleArrowAndLine() {
  QWidget parent;
  TimeAxisTitleWidget title("Mar15日 2021  ", &parent, 1.0);
  QCOMPARE(title.arrowImage(), QString(":/path/Path/down.png"));
  title.setDpiScale(1.5);
  QCOMPARE(title.arrowImage(), QString(":/path/Path/down.png"));
  // The larger arrow starts just above 1.5; at exactly 1.5 the small one is still used.
  title.setDpiScale(1.51);
  QCOMPARE(title.arrowImage(), QString(":/path/Path/down_2x.png"));
  const int wide = title.textLabel()->width();
  // A known width to start from: when the label shrinks with the scale, the line must grow by the
  // same amount and keep its height of 1.
  title.line()->resize(100, 1);
  title.setDpiScale(1.0);
  const int narrower = wide - title.textLabel()->width();
  QVERIFY(narrower > 0);
  QCOMPARE(title.line()->width(), 100 + narrower);
  QCOMPARE(title.line()->height(), 1);
}

// A plain press reports the click; every press also reaches the parent one title lower.
void TimeLineWidgetTest::titlePresses() {
  struct Parent : QWidget {
    QList<QPoint> presses;
    void mousePressEvent(QMouseEvent* event) override { presses << event->pos(); }
  } parent;
  TimeAxisTitleWidget title("x", &parent);
  title.setObjectName("20210315");
  title.setGeometry(0, 40, 300, 35);
  QSignalSpy clicked(&title, &TimeAxisTitleWidget::OnClickedSignal);
  // There is no release in this test: the click is reported on the press itself, with the title's
  // object name as its key.
  QTest::mousePress(&title, Qt::LeftButton, {}, QPoint(7, 3));
  QTest::mousePress(&title, Qt::LeftButton, Qt::ControlModifier, QPoint(8, 4));
  QCOMPARE(clicked.size(), 1);
  QCOMPARE(clicked[0][0].toString(), QString("20210315"));
  QCOMPARE(clicked[0][1].toBool(), false);
  // Positions arrive in the parent's coordinates. The title sits at y = 40, so presses at y = 3
  // and 4 become 43 and 44, and the one with Control held is passed on as well.
  QCOMPARE(parent.presses, (QList<QPoint>{QPoint(7, 43), QPoint(8, 44)}));
}

TIME_AXIS_TEST_MAIN(TimeLineWidgetTest)
#include "time_line_widget_qtest.moc"

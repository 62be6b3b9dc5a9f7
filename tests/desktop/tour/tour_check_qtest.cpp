// The tour's check on small windows, each with one planted fault of one kind, and on a clean one.
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

#include "tests/desktop/tour/tour_check.h"

namespace {

using Build = std::function<void(QWidget*)>;

// A dark window of 300 x 100 as the program's, with a light label and a button in a column.
std::unique_ptr<QWidget> window(const Build& plant) {
  // The base holds one label and one button, which take index 0 of their classes. A planted label
  // or button is therefore QLabel[1] or QPushButton[1] in the expected paths.
  auto w = std::make_unique<QWidget>();
  w->setFixedSize(300, 100);
  w->setStyleSheet(
      QStringLiteral("QWidget{background:#333134;} QLabel{color:#DFDCE1;}"
                     "QPushButton{color:#DFDCE1; border:1px solid #BEBEBE;}"));
  auto* column = new QVBoxLayout(w.get());
  column->addWidget(new QLabel(QStringLiteral("开源代码许可"), w.get()));
  auto* button = new QPushButton(QStringLiteral("确定"), w.get());
  button->setFixedSize(80, 25);
  column->addWidget(button);
  // Planting comes last so that these numbers hold; an empty Build leaves the window clean.
  if (plant) plant(w.get());
  return w;
}

// The checks read real geometry and pixels, so the window has to be on screen first. If it never
// appears, the made-up fault fails clean and planted rows alike and shows the cause in the
// message.
QList<tour_check::Fault> shownFaults(QWidget* w) {
  w->show();
  if (!QTest::qWaitForWindowExposed(w)) return {{"", "not shown", ""}};
  return tour_check::checkWindow(w, w->grab().toImage());
}

// Joins each fault's kind and path with a space, the form in which the tests compare and print
// them.
QStringList kinds(const QList<tour_check::Fault>& faults) {
  QStringList out;
  for (const tour_check::Fault& f : faults) out << f.kind + QStringLiteral(" ") + f.widget;
  return out;
}

// A window of 300 x 60 times `scale` with a label of `size`.
tour_check::FixedSizes labelSizes(int scale, QSize size) {
  // The window is not shown: fixedSizes only asks whether the label would be visible within it.
  // The window is fixed as well and doubles with `scale`, so its own entry never adds a fault.
  QWidget w;
  w.setFixedSize(QSize(300, 60) * scale);
  auto* label = new QLabel(QStringLiteral("名称"), &w);
  label->setFixedSize(size);
  return tour_check::fixedSizes(&w);
}

}  // namespace

// Needed for addColumn and QFETCH to carry a std::function; the macro has to stand outside the
// anonymous namespace.
Q_DECLARE_METATYPE(Build)

class TourCheckTest : public QObject {
  Q_OBJECT

 private slots:
  // An empty kind means that no fault at all may be found.
  void windowFaults_data() {
    QTest::addColumn<Build>("plant");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("widget");
    QTest::newRow("clean") << Build() << QString() << QString();
    // A toast is a window of its own over its parent: placed on the screen, not in the grab.
    QTest::newRow("a child window's own children") << Build([](QWidget* w) {
      auto* toast = new QWidget(w, Qt::Tool | Qt::FramelessWindowHint);
      auto* text = new QLabel(QStringLiteral("低功耗唤醒功能已关闭"), toast);
      text->setGeometry(0, 0, 190, 52);
      // Measured against the 300 x 100 window this position would be far outside, and the row
      // would fail if the toast's label were checked.
      toast->setGeometry(1400, 870, 190, 52);
      toast->show();
    }) << QString() << QString();
    QTest::newRow("label cut") << Build([](QWidget* w) {
      auto* label = new QLabel(QStringLiteral("您的VarnekTessaly(服务端)已是最新版本"), w);
      // Fixing the width keeps the layout from widening the label to fit its text.
      label->setFixedWidth(60);
      w->layout()->addWidget(label);
    }) << "text-cut"
                               << "QLabel[1]";
    QTest::newRow("button cut") << Build([](QWidget* w) {
      auto* button = new QPushButton(QStringLiteral("下载安装并重新启动程序"), w);
      button->setFixedWidth(40);
      w->layout()->addWidget(button);
    }) << "text-cut"
                                << "QPushButton[1]";
    QTest::newRow("combo box's text cut") << Build([](QWidget* w) {
      auto* path = new QComboBox(w);
      path->addItem(QStringLiteral("/home/owner/备份/手机"));
      // The arrow also takes its share of the 80 px, so the field left for the path is narrower
      // still.
      path->setFixedWidth(80);
      w->layout()->addWidget(path);
    }) << "text-cut"
                                          << "QComboBox[0]";
    QTest::newRow("column title cut") << Build([](QWidget* w) {
      auto* list = new QTreeWidget(w);
      // The third title is empty and skipped by the check. As the last section it takes the
      // stretch, so the middle one keeps the 30 px set below, which is too narrow for its title.
      list->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("修改日期"), QString()});
      list->header()->setStretchLastSection(true);
      list->header()->resizeSection(0, 60);
      list->header()->resizeSection(1, 30);
      // Placed by hand within the window, up to 290 of 300 px across and 95 of 100 px down, so
      // neither "outside" nor "overlap" comes before the cut title.
      list->setGeometry(140, 5, 150, 90);
    }) << "text-cut"
                                      << "QTreeWidget[0]/QHeaderView[0]/修改日期";
    QTest::newRow("outside the window") << Build([](QWidget* w) {
      auto* icon = new QWidget(w);
      // Ends at 310 px in a window 300 px wide, while its bottom edge at 100 px just fits.
      icon->setGeometry(270, 60, 40, 40);
    }) << "outside"
                                        << "QWidget[0]";
    QTest::newRow("siblings overlap") << Build([](QWidget* w) {
      // The row itself is not added to the window's layout, so it may lie over the column without
      // being reported; only its two blocks are compared.
      auto* row = new QWidget(w);
      row->setFixedSize(200, 30);
      row->move(0, 0);
      auto* box = new QHBoxLayout(row);
      box->setContentsMargins(0, 0, 0, 0);
      for (int i = 0; i < 2; ++i) {
        auto* block = new QWidget(row);
        // Two blocks of 150 px cannot stand side by side in a row of 200 px.
        block->setFixedSize(150, 20);
        box->addWidget(block);
      }
    }) << "overlap"
                                      << "QWidget[0]/QWidget[1]";
    QTest::newRow("text on its own colour") << Build([](QWidget* w) {
      auto* title = new QLabel(QStringLiteral("开源代码许可"), w);
      // #333333 on the window's #333134 has a ratio below 1.05, well under the limit of 1.25.
      title->setStyleSheet(QStringLiteral("color:#333333;"));
      w->layout()->addWidget(title);
    }) << "contrast"
                                            << "QLabel[1]";
  }

  void windowFaults() {
    QFETCH(Build, plant);
    QFETCH(QString, kind);
    QFETCH(QString, widget);
    const std::unique_ptr<QWidget> w = window(plant);
    // The window lives in `w` until the end of the test, and the planted widgets go with it as its
    // children.
    const QStringList found = kinds(shownFaults(w.get()));
    if (kind.isEmpty()) {
      QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    } else {
      // Squeezed siblings may also stick out of their parent: the planted kind comes first.
      QVERIFY2(!found.isEmpty() && found[0] == kind + QStringLiteral(" ") + widget,
               qPrintable(found.join("; ")));
    }
  }

  void menuTextCut() {
    QMenu menu;
    menu.addAction(QStringLiteral("按修改时间排序"));
    menu.setFixedWidth(50);
    // popup returns at once, whereas exec would wait for a choice and block the test.
    menu.popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    const QStringList found = kinds(tour_check::checkWindow(&menu, menu.grab().toImage()));
    // The whole list is compared, so the cut item must be the only fault of the menu. Its path
    // starts with a slash because the window's own path is empty.
    QCOMPARE(found, QStringList{"text-cut /按修改时间排序"});
  }

  void scaledSizes_data() {
    QTest::addColumn<QSize>("at2");
    QTest::addColumn<bool>("fault");
    QTest::newRow("twice") << QSize(200, 40) << false;
    QTest::newRow("a pixel over") << QSize(201, 41) << false;
    // The width doubles but the height stays at 20 where 40 is due; one wrong dimension is enough.
    QTest::newRow("left at 1.0 height") << QSize(200, 20) << true;
    // Both dimensions are off here, yet they make one fault, since the check reports per widget.
    QTest::newRow("one and a half") << QSize(150, 30) << true;
  }

  void scaledSizes() {
    QFETCH(QSize, at2);
    QFETCH(bool, fault);
    const QList<tour_check::Fault> found =
        tour_check::compareScaled(labelSizes(1, QSize(100, 20)), labelSizes(2, at2));
    QCOMPARE(found.size(), fault ? 1 : 0);
    if (fault) QCOMPARE(found[0].widget, QStringLiteral("QLabel[0]"));
  }

  // A 2.0 text against its 1.0 twin, from the pixel sizes a 96 and a 192 DPI screen give: the
  // dpiFont table's step, a point size, and the two faults of a mixed scale model.
  void textGrowth_data() {
    QTest::addColumn<int>("at1");
    QTest::addColumn<int>("at2");
    QTest::addColumn<bool>("fault");
    QTest::newRow("dpiFont 14 to 22") << 14 << 22 << false;
    QTest::newRow("9 pt at 96 and 192 DPI") << 12 << 24 << false;
    // 19 / 9 = 2.11, above an exact doubling but below the upper limit of 2.3.
    QTest::newRow("7 pt, rounded") << 9 << 19 << false;
    QTest::newRow("pixel size left at 1.0") << 14 << 14 << true;
    QTest::newRow("point size times the scale") << 12 << 48 << true;
    // 20 / 14 = 1.43, just under the lower limit of 1.45.
    QTest::newRow("half again only") << 14 << 20 << true;
  }

  void textGrowth() {
    QFETCH(int, at1);
    QFETCH(int, at2);
    QFETCH(bool, fault);
    // The 1.0 side from a real label, so that the path is the one the check writes.
    QWidget w;
    w.resize(200, 40);
    auto* label = new QLabel(QStringLiteral("文件名"), &w);
    QFont font = label->font();
    // Set in pixels, so that the recorded height can be compared with `at1` exactly.
    font.setPixelSize(at1);
    label->setFont(font);
    const tour_check::TextHeights one = tour_check::textHeights(&w);
    QCOMPARE(one.value(QStringLiteral("QLabel[0]")), at1);
    // The 2.0 side is written by hand because this process runs at only one DPI.
    const tour_check::TextHeights two{{QStringLiteral("QLabel[0]"), at2}};
    const QList<tour_check::Fault> found = tour_check::compareTextHeights(one, two);
    QCOMPARE(found.size(), fault ? 1 : 0);
    if (fault) QCOMPARE(found[0].kind, QStringLiteral("text-size"));
  }

  // What the 96 DPI run leaves is what the 192 DPI run reads, Chinese paths and all; a file of
  // another form is refused.
  void recordsRoundTrip() {
    QTemporaryDir dir;
    // The Chinese object name tests the encoding, and the -1 an unfixed dimension.
    const tour_check::Record written{{{QStringLiteral("QLabel#名称[0]"), QSize(100, -1)}},
                                     {{QStringLiteral("QMenu[0]/items"), 12}}};
    const QString path = dir.filePath(QStringLiteral("state_1.0.txt"));
    QVERIFY(tour_check::saveRecord(path, written));
    tour_check::Record read;
    QVERIFY(tour_check::loadRecord(path, &read));
    QCOMPARE(read.sizes, written.sizes);
    QCOMPARE(read.texts, written.texts);
    QVERIFY(!tour_check::loadRecord(dir.filePath(QStringLiteral("none.txt")), &read));
    QFile other(path);
    QVERIFY(other.open(QIODevice::WriteOnly));
    // A line without tabs is a single field and fits neither form of entry.
    other.write("PNG\n");
    other.close();
    QVERIFY(!tour_check::loadRecord(path, &read));
  }

  void contrastRatio() {
    // 21 is the top of the scale: (1 + 0.05) / (0 + 0.05).
    QCOMPARE(tour_check::contrastRatio(qRgb(0, 0, 0), qRgb(255, 255, 255)), 21.0);
    // The same pair of colours as in the row "text on its own colour".
    QVERIFY(tour_check::contrastRatio(qRgb(0x33, 0x33, 0x33), qRgb(0x33, 0x31, 0x34)) < 1.05);
    // The windows' dimmest grey on their darkest background stays visible.
    QVERIFY(tour_check::contrastRatio(qRgb(0x83, 0x81, 0x85), qRgb(0x27, 0x26, 0x29)) > 3.0);
  }
};

QTEST_MAIN(TourCheckTest)
#include "tour_check_qtest.moc"

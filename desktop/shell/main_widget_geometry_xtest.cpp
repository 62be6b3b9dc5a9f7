// Window geometry on a 2560 x 1600 screen (run under Xvfb): sizes, resizing from every edge and
// corner, maximise and restore, drag to restore, DPI resizing.
#include <QScreen>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QStatusBar>
#include <QtTest>

#include "desktop/shell/shell_test_support.h"

class MainWidgetGeometryTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    if (avail.size() != QSize(2560, 1600)) QFAIL("needs a 2560 x 1600 screen");
  }
  void init() { m_world = std::make_unique<ShellWorld>(); }
  void cleanup() { m_world.reset(); }

  void constructionSizes() {
    MainWidget* w = m_world->build();
    QCOMPARE(w->size(), QSize(1040, 690));
    QCOMPARE(w->minimumSize(), QSize(940, 650));
    QCOMPARE(w->normalSize(), QSize(1040, 690));
  }

  // Presses go to the window as the display delivers them, so whatever lies under the pointer
  // at the window's outermost pixels gets them. The size is the distance from the anchored edge
  // to the pointer.
  void resizeFromEveryEdgeAndCorner_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("left") << QPoint(0, 345) << QPoint(-50, 0) << QRect(350, 300, 1089, 690);
    QTest::newRow("right") << QPoint(1039, 345) << QPoint(50, 0) << QRect(400, 300, 1089, 690);
    QTest::newRow("top") << QPoint(520, 0) << QPoint(0, -50) << QRect(400, 250, 1040, 739);
    QTest::newRow("bottom") << QPoint(520, 689) << QPoint(0, 50) << QRect(400, 300, 1040, 739);
    QTest::newRow("top-left") << QPoint(0, 0) << QPoint(-50, -50) << QRect(350, 250, 1089, 739);
    QTest::newRow("top-right") << QPoint(1039, 0) << QPoint(50, -50) << QRect(400, 250, 1089, 739);
    QTest::newRow("bottom-left") << QPoint(0, 689) << QPoint(-50, 50) << QRect(350, 300, 1089, 739);
    QTest::newRow("bottom-right") << QPoint(1039, 689) << QPoint(50, 50)
                                  << QRect(400, 300, 1089, 739);
    QTest::newRow("shrink right") << QPoint(1039, 345) << QPoint(-60, 0)
                                  << QRect(400, 300, 979, 690);
    QTest::newRow("shrink bottom")
        << QPoint(520, 689) << QPoint(0, -30) << QRect(400, 300, 1040, 659);
  }
  void resizeFromEveryEdgeAndCorner() {
    QFETCH(QPoint, at);
    QFETCH(QPoint, by);
    QFETCH(QRect, geometry);
    MainWidget* w = m_world->build();
    w->setGeometry(400, 300, 1040, 690);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_COMPARE(w->geometry(), QRect(400, 300, 1040, 690));
    displayDrag(w, at, by);
    QTRY_COMPARE(w->geometry(), geometry);
  }

  // The status bar's grip in the corner of the content drags the bottom-right corner too.
  void statusBarGripResizes() {
    MainWidget* w = m_world->build();
    w->setGeometry(400, 300, 1040, 690);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto* grip = w->sizeGrip()->findChild<QSizeGrip*>();
    QVERIFY(grip && grip->isVisible());
    const QPoint at = grip->mapTo(w, grip->rect().center());
    displayDrag(w, at, QPoint(40, 30));
    QTRY_COMPARE(w->geometry(), QRect(400, 300, 1080, 720));
  }

  void maximiseAndRestore() {
    MainWidget* w = m_world->build();
    w->move(100, 100);
    w->show();
    const QRect normal = w->geometry();
    QSignalSpy maximized(w, &MainWidget::onMaximized);
    w->maximumWidget();
    QCOMPARE(w->geometry(), w->screen()->availableGeometry());
    QCOMPARE(w->resizeBorderForTest(), QRect(0, 0, 0, 0));
    QVERIFY(!w->sizeGrip()->isSizeGripEnabled());
    QCOMPARE(w->normalGeometry(), normal);
    w->maximumWidget();
    QCOMPARE(w->geometry(), normal);
    QCOMPARE(w->resizeBorderForTest(), QRect(1, 1, 1, 1));
    QVERIFY(w->sizeGrip()->isSizeGripEnabled());
    QCOMPARE(maximized.count(), 2);
    QCOMPARE(maximized[0][0].toBool(), true);
    QCOMPARE(maximized[1][0].toBool(), false);
  }

  void dragRestoresUnderThePointer_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("left");
    for (const auto& row : QList<QPair<int, int>>{
             {0, 0}, {852, 0}, {853, 760}, {1705, 760}, {1706, 1520}, {2559, 1520}})
      QTest::newRow(qPrintable(QString::number(row.first))) << row.first << row.second;
  }
  void dragRestoresUnderThePointer() {
    QFETCH(int, x);
    QFETCH(int, left);
    MainWidget* w = m_world->build();
    w->show();
    w->maximumWidget();
    QTRY_VERIFY(w->maximizeSettled());
    drag(w, 1280, x);
    QVERIFY(!w->isMaximized());
    QCOMPARE(w->lastDragRestoreLeft(), left);
    QCOMPARE(w->size(), QSize(1040, 690));
    QCOMPARE(w->resizeBorderForTest(), QRect(1, 1, 1, 1));
    QVERIFY(m_world->debugLog().contains(("mouseMoveEvent x: " + QString::number(left)).toUtf8()));
  }

  void dragRightAfterMaximisingKeepsIt() {
    MainWidget* w = m_world->build();
    w->show();
    w->maximumWidget();
    drag(w, 900, 950);
    QVERIFY(w->isMaximized());
    QCOMPARE(w->size(), w->screen()->availableGeometry().size());  // the base only moves it
    QCOMPARE(w->lastDragRestoreLeft(), -1);
  }

  void dpiChangeResizes_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("192") << 192.0 << QSize(2080, 1380) << QSize(1880, 1300);
    QTest::newRow("288 caps the minimum") << 288.0 << QSize(2560, 1600) << QSize(2560, 1600);
  }
  void dpiChangeResizes() {
    QFETCH(double, dpi);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    MainWidget* w = m_world->build();
    QCOMPARE(w->dpiScale(), 1.0);
    w->OnLogicalDotsPerInchChanged(dpi);
    QCOMPARE(w->minimumSize(), minimum);
    QCOMPARE(w->size(), size);
  }

 private:
  // A left-button drag as the window system delivers it: a press at `at` (window coordinates),
  // moves in five steps by `by`, a release; each event goes to whatever lies under the point.
  // (QTest's window helpers would take the corner (0, 0) for "the window's centre".)
  static void displayDrag(MainWidget* w, QPoint at, QPoint by) {
    static int time = 0;
    QWindow* window = w->windowHandle();
    const QPoint start = w->mapToGlobal(at);
    auto send = [&](QPoint global, Qt::MouseButtons state, Qt::MouseButton button,
                    QEvent::Type type) {
      time += 500;  // no two presses make a double click
      qt_handleMouseEvent(window, global - w->geometry().topLeft(), global, state, button, type,
                          Qt::NoModifier, time);
      QCoreApplication::processEvents();
    };
    send(start, Qt::NoButton, Qt::NoButton, QEvent::MouseMove);
    send(start, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QPoint global = start;
    for (int step = 1; step <= 5; ++step) {
      global = start + by * step / 5;
      send(global, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove);
    }
    send(global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
  }

  // A press in the title strip at x, then a move to x2.
  static void drag(MainWidget* w, int x, int x2) {
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(x, 30));
    QMouseEvent move(QEvent::MouseMove, QPoint(x2, 30), w->mapToGlobal(QPoint(x2, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(x2, 30));
  }

  std::unique_ptr<ShellWorld> m_world;
};

QTEST_MAIN(MainWidgetGeometryTest)
#include "main_widget_geometry_xtest.moc"

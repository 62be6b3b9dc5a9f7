// Window geometry on a 2560 x 1600 screen (run under Xvfb): sizes, maximise and restore,
// drag to restore, DPI resizing.
#include <QScreen>
#include <QSignalSpy>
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

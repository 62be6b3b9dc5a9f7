/*
 * Drives a window through presses, moves and releases and checks hit zones, drag states, geometry,
 * signals and the painted shadow. Window gives the tests that use it the same starting rectangle,
 * so expected numbers follow from x 100 to 399 and y 100 to 299. Points handed to press, hover and
 * release are window coordinates, while moveTo takes screen coordinates. Flags and drag state of a
 * running drag are read before the release, because the release resets both.
 */
#include <QSignalSpy>
#include <QTest>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/sdragable_shadow_widget.h"

using namespace kit_test;

Q_DECLARE_METATYPE(Qt::CursorShape)

namespace {
// A shown 300 x 200 window at (100, 100) with a minimum of 200 x 100.
struct Window {
  SDragableShadowWidget w;
  Window() {
    w.setMinimumSize(200, 100);
    w.setGeometry(100, 100, 300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
  }
};
}  // namespace

// Qt Test runs the private slots as tests and feeds a slot the rows of its _data namesake where
// there is one. A Q_OBJECT class declared in a .cpp file needs the .moc include at the end.
class ShadowWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void gripsFollowTheHitZones_data() {
    // A shadow of 4 and grips of 8 put the zones at 0 to 7 and 292 to 299 across, and at 0 to 7
    // and 192 to 199 down. Corners add the flags of both edges: top 4 + right 2 = 6.
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("flags");
    QTest::addColumn<Qt::CursorShape>("cursor");
    QTest::newRow("x 0") << QPoint(0, 100) << 1 << Qt::SizeHorCursor;
    QTest::newRow("x 7") << QPoint(7, 100) << 1 << Qt::SizeHorCursor;
    QTest::newRow("x 8") << QPoint(8, 100) << 0 << Qt::ArrowCursor;
    QTest::newRow("x 291") << QPoint(291, 100) << 0 << Qt::ArrowCursor;
    QTest::newRow("x 292") << QPoint(292, 100) << 2 << Qt::SizeHorCursor;
    QTest::newRow("x 299") << QPoint(299, 100) << 2 << Qt::SizeHorCursor;
    QTest::newRow("y 191") << QPoint(150, 191) << 0 << Qt::ArrowCursor;
    QTest::newRow("y 192") << QPoint(150, 192) << 8 << Qt::SizeVerCursor;
    QTest::newRow("top") << QPoint(150, 0) << 4 << Qt::SizeVerCursor;
    QTest::newRow("bottom") << QPoint(150, 199) << 8 << Qt::SizeVerCursor;
    QTest::newRow("top-left") << QPoint(0, 0) << 5 << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right") << QPoint(299, 199) << 10 << Qt::SizeFDiagCursor;
    QTest::newRow("top-right") << QPoint(299, 0) << 6 << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left") << QPoint(0, 199) << 9 << Qt::SizeBDiagCursor;
  }
  void gripsFollowTheHitZones() {
    QFETCH(QPoint, at);
    QFETCH(int, flags);
    QFETCH(Qt::CursorShape, cursor);
    Window win;
    win.w.setShadowWidth(4);
    win.w.setResizeBorder(8, 8, 8, 8);
    hover(&win.w, at);
    QCOMPARE(win.w.cursor().shape(), cursor);
    press(&win.w, at);
    QCOMPARE(win.w.edgeFlags(), flags);
    QCOMPARE(win.w.dragState(), flags ? 2 : 0);
    release(&win.w, at);
    QCOMPARE(win.w.cursor().shape(), Qt::ArrowCursor);
  }

  // The main window's frame: no shadow and one-pixel grips, the outermost column and row.
  void onePixelGripsLieOnTheOuterPixels_data() {
    // Half of 1 is 0 in integer division, so the left zone is 0 <= x < 1 and the right one 298 < x
    // <= 299.
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("flags");
    QTest::newRow("left") << QPoint(0, 100) << 1;
    QTest::newRow("inside left") << QPoint(1, 100) << 0;
    QTest::newRow("right") << QPoint(299, 100) << 2;
    QTest::newRow("inside right") << QPoint(298, 100) << 0;
    QTest::newRow("top") << QPoint(150, 0) << 4;
    QTest::newRow("bottom") << QPoint(150, 199) << 8;
    QTest::newRow("inside bottom") << QPoint(150, 198) << 0;
    QTest::newRow("bottom-right") << QPoint(299, 199) << 10;
    QTest::newRow("top-right") << QPoint(299, 0) << 6;
    QTest::newRow("bottom-left") << QPoint(0, 199) << 9;
  }
  void onePixelGripsLieOnTheOuterPixels() {
    QFETCH(QPoint, at);
    QFETCH(int, flags);
    Window win;
    win.w.setShadowWidth(0);
    win.w.setResizeBorder(1, 1, 1, 1);
    press(&win.w, at);
    QCOMPARE(win.w.edgeFlags(), flags);
    release(&win.w, at);
  }

  // A right or bottom width that is not positive leaves the rectangle empty: no grip at all.
  void emptyBorderHasNoGrip_data() {
    QTest::addColumn<QRect>("border");
    QTest::newRow("right 0") << QRect(8, 8, 0, 8);
    QTest::newRow("right -8") << QRect(8, 8, -8, 8);
    QTest::newRow("bottom -1") << QRect(8, 8, 8, -1);
  }
  void emptyBorderHasNoGrip() {
    QFETCH(QRect, border);
    Window win;
    win.w.setShadowWidth(4);
    win.w.setResizeBorder(border.x(), border.y(), border.width(), border.height());
    // The left and top widths are still 8, so (0, 100) and (150, 0) would hit a grip if hitTest
    // did not give up on an empty rectangle first.
    for (QPoint at : {QPoint(0, 100), QPoint(150, 0), QPoint(299, 199), QPoint(0, 0)}) {
      press(&win.w, at);
      QCOMPARE(win.w.dragState(), 0);
      QCOMPARE(win.w.edgeFlags(), 0);
      release(&win.w, at);
    }
  }

  void freshWindowNeitherMovesNorResizes() {
    Window win;
    QSignalSpy released(&win.w, &SDragableShadowWidget::MouseReleaseSignal);
    // Drag height 0 and a null border are the defaults, so a press starts nothing; the release
    // signal goes out all the same.
    for (QPoint at : {QPoint(0, 0), QPoint(150, 10), QPoint(299, 199)}) {
      press(&win.w, at);
      QCOMPARE(win.w.dragState(), 0);
      moveTo(&win.w, win.w.mapToGlobal(at) + QPoint(40, 40));
      release(&win.w, at);
    }
    QCOMPARE(win.w.geometry(), QRect(100, 100, 300, 200));
    QCOMPARE(released.count(), 3);
  }

  void pressInsideTheStripStartsAMove() {
    Window win;
    win.w.setDragHeight(31);
    const int w = win.w.width();
    for (int y : {0, 1, 2, 15, 30, 31, 40}) {
      for (int x : {1, 2, 150, w - 2, w - 1}) {
        press(&win.w, QPoint(x, y));
        // The default shadow of 1 and a drag height of 31 make the strip 1 < y < 31 and 1 < x <
        // 299, with both ends excluded.
        const bool moves = y >= 2 && y <= 30 && x > 1 && x < w - 1;
        QVERIFY2(win.w.dragState() == (moves ? 1 : 0), qPrintable(QString("%1,%2").arg(x).arg(y)));
        release(&win.w, QPoint(x, y));
      }
    }
  }

  void moveDragReportsPositions() {
    Window win;
    win.w.setDragHeight(31);
    QSignalSpy moved(&win.w, &SDragableShadowWidget::positionChanged);
    QSignalSpy released(&win.w, &SDragableShadowWidget::MouseReleaseSignal);
    const QPoint start = win.w.mapToGlobal(QPoint(50, 10));
    press(&win.w, QPoint(50, 10));
    // The pointer goes from (150, 110) to (180, 130) on screen; less the offset (50, 10) kept from
    // the press, that is (130, 120).
    moveTo(&win.w, start + QPoint(30, 20));
    QCOMPARE(win.w.pos(), QPoint(130, 120));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.last().at(0).toPoint(), QPoint(130, 120));
    release(&win.w, QPoint(50, 10));
    QCOMPARE(moved.count(), 2);
    QCOMPARE(moved.last().at(0).toPoint(), QPoint(130, 120));
    QCOMPARE(released.count(), 1);
    QCOMPARE(win.w.dragState(), 0);
  }

  void disabledDragStillResizes() {
    Window win;
    win.w.setDragHeight(31);
    win.w.setResizeBorder(4, 4, 4, 4);
    win.w.setDragEnabled(false);
    press(&win.w, QPoint(150, 15));
    QCOMPARE(win.w.dragState(), 0);
    release(&win.w, QPoint(150, 15));
    press(&win.w, QPoint(299, 100));
    QCOMPARE(win.w.dragState(), 2);
    moveTo(&win.w, QPoint(450, 200));
    QCOMPARE(win.w.geometry(), QRect(100, 100, 350, 200));
  }

  void dragHeightMinusOneMovesFromAnywhereButAGrip() {
    Window win;
    win.w.setShadowWidth(8);
    win.w.setDragHeight(-1);
    win.w.setResizeBorder(4, 4, 4, 4);
    // With a shadow of 8 and grips of 4, the left grip is x 6 to 9 and the bottom one y 190 to
    // 193, so these points in the shadow or the body miss them.
    for (QPoint at : {QPoint(1, 1), QPoint(150, 196), QPoint(150, 100)}) {
      press(&win.w, at);
      QCOMPARE(win.w.dragState(), 1);
      release(&win.w, at);
    }
    press(&win.w, QPoint(7, 100));  // on the left grip, centred on the body's edge at x 8
    QCOMPARE(win.w.dragState(), 2);
  }

  void leftGripStopsAtTheMinimumWidth() {
    Window win;
    win.w.setResizeBorder(4, 4, 4, 4);
    QSignalSpy moved(&win.w, &SDragableShadowWidget::positionChanged);
    press(&win.w, QPoint(0, 100));
    // 399 - 300 = 99 is below the minimum, so the width becomes 200 and x = 400 - 200.
    moveTo(&win.w, QPoint(300, 200));
    QCOMPARE(win.w.geometry(), QRect(200, 100, 200, 200));  // right edge stays at 399
    QCOMPARE(moved.last().at(0).toPoint(), QPoint(200, 100));
    moveTo(&win.w, QPoint(150, 200));
    QCOMPARE(win.w.x(), 150);
    QCOMPARE(moved.last().at(0).toPoint(), QPoint(150, 100));
    release(&win.w, QPoint(0, 100));
  }

  void cornerMovesTwoEdges() {
    Window win;
    win.w.setResizeBorder(4, 4, 4, 4);
    QSignalSpy resized(&win.w, &SDragableShadowWidget::sizeChanged);
    press(&win.w, QPoint(299, 199));
    moveTo(&win.w, QPoint(450, 350));
    QCOMPARE(win.w.geometry(), QRect(100, 100, 350, 250));
    // resizeTo and resizeEvent both emit sizeChanged, so the test looks for the value and not for
    // a count.
    QVERIFY(resized.contains(QVariantList{QSize(350, 250)}));
    release(&win.w, QPoint(299, 199));
    press(&win.w, QPoint(0, 0));
    // The first drag left the right edge at 449 and the bottom at 349: 449 - 50 = 399 and 349 - 60
    // = 289.
    moveTo(&win.w, QPoint(50, 60));
    QCOMPARE(win.w.geometry().topLeft(), QPoint(50, 60));
    QCOMPARE(win.w.size(), QSize(399, 289));  // the distance to the anchored edges
  }

  void rightPressIsIgnored() {
    Window win;
    win.w.setDragHeight(31);
    win.w.setResizeBorder(4, 4, 4, 4);
    QSignalSpy released(&win.w, &SDragableShadowWidget::MouseReleaseSignal);
    for (QPoint at : {QPoint(150, 15), QPoint(299, 100)}) {
      // mousePressEvent leaves before the hit test for other buttons, but mouseReleaseEvent
      // signals whatever the button.
      press(&win.w, at, Qt::RightButton);
      QCOMPARE(win.w.dragState(), 0);
      release(&win.w, at, Qt::RightButton);
    }
    QCOMPARE(released.count(), 2);
  }

  void resizeBackToTheSameSizeEmitsNothingAtRelease() {
    Window win;
    win.w.setResizeBorder(4, 4, 4, 4);
    press(&win.w, QPoint(299, 100));
    moveTo(&win.w, QPoint(450, 200));
    moveTo(&win.w, QPoint(400, 200));
    QCOMPARE(win.w.size(), QSize(300, 200));
    // Created after the moves, so it counts just what the release sends; 400 - 100 = 300 is the
    // width at the press.
    QSignalSpy resized(&win.w, &SDragableShadowWidget::sizeChanged);
    release(&win.w, QPoint(299, 100));
    QCOMPARE(resized.count(), 0);
  }

  void ringAlphasFallWithTheSquareRoot() {
    const int expected[] = {60, 35, 24, 16, 10, 4, 0, 0};
    // Ring 3 is 60 - 25 * 1.732 = 16.7, cut to 16. Rings 6 and 7 would fall below 0 and are held
    // there.
    for (int i = 0; i < 8; ++i) QCOMPARE(SDragableShadowWidget::ringAlpha(i), expected[i]);
  }

  void shadowBandFadesOutward_data() {
    QTest::addColumn<int>("shadow");
    QTest::newRow("8") << 8;
    QTest::newRow("0") << 0;
    QTest::newRow("-3") << -3;
  }
  void shadowBandFadesOutward() {
    QFETCH(int, shadow);
    SDragableShadowWidget w;
    // Unpainted pixels stay transparent this way, so the alpha read back comes from the rings.
    w.setAttribute(Qt::WA_TranslucentBackground);
    w.setShadowWidth(shadow);
    w.resize(100, 80);
    const QImage image = w.grab().toImage();
    QVector<int> alphas;
    // Row 40 is half way down, where the left sides of the rings cross it and their top and bottom
    // sides do not.
    for (int x = 0; x <= 8; ++x) alphas.append(qAlpha(image.pixel(x, 40)));
    if (shadow <= 0) {
      QCOMPARE(alphas, QVector<int>(9, 0));
      QCOMPARE(qAlpha(image.pixel(50, 40)), 0);
      return;
    }
    // Antialiased rings straddle pixel edges: the band peaks just outside the body's edge.
    QCOMPARE(alphas[0], 0);
    QVERIFY(alphas[8] > 0);
    for (int x = 1; x <= 7; ++x) {
      QVERIFY2(alphas[x - 1] <= alphas[x], qPrintable(QString::number(x)));
    }
    QVERIFY(alphas[7] > alphas[4]);
    QCOMPARE(qAlpha(image.pixel(50, 40)), 0);  // the base fills nothing inside the body
  }

  void isAFramelessDialog() {
    SDragableShadowWidget w;
    const int flags = int(w.windowFlags());
    // The low byte holds the window type, which is 0x3 for Qt::Dialog; the next line checks the
    // frameless, minimise and maximise hints.
    QCOMPARE(flags & 0xff, 0x3);
    QCOMPARE(flags & (0x800 | 0x4000 | 0x8000), 0x800 | 0x4000 | 0x8000);
    QVERIFY(w.hasMouseTracking());
    QVERIFY(!w.testAttribute(Qt::WA_TranslucentBackground));
  }
};

KIT_TEST_MAIN(ShadowWindowTest)
#include "sdragable_shadow_widget_qtest.moc"

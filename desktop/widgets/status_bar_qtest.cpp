/*
 * Checks the status bar and its spinner through their public slots and accessors: text, timers,
 * fixed sizes and painted pixels. Each test builds its own bar, so no state passes between them.
 * Pixel checks go through `spinnerFrame`, which steps the spinner by hand and renders it into an
 * image, so they don't depend on the clock. Where the real timer is under test, the wait runs the
 * event loop and ends as soon as the condition holds.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/status_bar.h"

namespace {
// The spinner's picture at `frame` on a transparent ground.
QImage spinnerFrame(int frame) {
  // No event loop runs between `start` and `render`, so the 100-ms timer can't add a tick and the
  // picture belongs to exactly `frame`.
  SLoadingWidget spinner;
  spinner.start();
  for (int i = 0; i < frame; ++i) spinner.myupdate();
  QImage image(24, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  // `DrawChildren` alone leaves out the widget's background, so a pixel the spinner didn't paint
  // keeps alpha 0, which `painted` relies on.
  spinner.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Faint antialiased edge pixels count as painted too, so the test points keep clear of the
// outlines.
bool painted(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 0; }

// Premultiplied storage rounds each channel a little.
bool near(QColor a, QColor b) {
  // Alpha is left out of the comparison. A caller that cares about it has to check it separately.
  return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 &&
         qAbs(a.blue() - b.blue()) <= 2;
}
}  // namespace

class StatusBarTest : public QObject {
  Q_OBJECT

 private slots:
  // A later text without a time-out cancels the pending clear of a pushed text.
  void plainTextCancelsPendingClear() {
    StatusBar bar;
    bar.resize(600, 30);
    bar.setStatusPushText("a");
    QVERIFY(bar.messageTimer()->isActive());
    QCOMPARE(bar.messageTimer()->interval(), 3000);
    bar.setStatusText("b");
    QVERIFY(!bar.messageTimer()->isActive());
    QCOMPARE(bar.label()->text(), QString("b"));
  }

  // A second pushed text starts the 3 s anew; the real timer clears the text when it fires.
  void pushedTextIsClearedByTheTimer() {
    StatusBar bar;
    bar.resize(600, 30);
    bar.setStatusPushText("first");
    // Replaces the 3000 ms of the first text while they are still running; the interval of 60
    // shows that the old time-out is gone.
    bar.showStatus("second", 60);
    QVERIFY(bar.messageTimer()->isSingleShot());
    QCOMPARE(bar.messageTimer()->interval(), 60);
    QCOMPARE(bar.label()->text(), QString("second"));
    // The 20 s are only an upper bound for a slow machine; the wait ends once the label is empty,
    // normally after about 60 ms.
    QTRY_COMPARE_WITH_TIMEOUT(bar.label()->text(), QString(), 20000);
    bar.setStatusPushText("third");
    QVERIFY(bar.messageTimer()->isActive());
    QCOMPARE(bar.messageTimer()->interval(), 3000);
    // Shortly after the start nearly the whole 3000 ms must remain; 500 ms are allowed for a slow
    // run.
    QVERIFY(bar.messageTimer()->remainingTime() > 2500);
  }

  void textsAreElidedAtTheRightEnd_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("elided");
    QTest::newRow("short") << "已选中 3 项" << 0 << false;
    // A negative time-out counts as none, and an empty text must come through without an ellipsis.
    QTest::newRow("empty") << "" << -5 << false;
    // 8 characters repeated 20 times make 160, far more than fit into 350 px.
    QTest::newRow("wide") << QString("正在加载文件夹 ").repeated(20) << 0 << true;
    QTest::newRow("10000 characters") << QString(10000, 'x') << -1 << true;
  }
  void textsAreElidedAtTheRightEnd() {
    QFETCH(QString, text);
    QFETCH(int, timeout);
    QFETCH(bool, elided);
    StatusBar bar;
    bar.resize(500, 30);
    // Leaves a 3 s clear pending, so the last check shows that 0, -1 and -5 each cancel it.
    bar.setStatusPushText("pending");
    bar.showStatus(text, timeout);
    const QString shown = bar.label()->text();
    QCOMPARE(shown.endsWith(QChar(0x2026)), elided);
    if (!elided) QCOMPARE(shown, text);
    // 500 px of bar less the 150 px kept free leave 350 px, and the ellipsis has to fit in them as
    // well.
    QVERIFY(QFontMetrics(bar.label()->font()).horizontalAdvance(shown) <= 350);
    QVERIFY(!bar.messageTimer()->isActive());
  }

  void spinnerRunsFromLoadingBeginToEnd() {
    StatusBar bar;
    // A child counts as visible only while its parent is shown, so `isVisible` below needs this.
    bar.show();
    SLoadingWidget* spinner = bar.spinner();
    // Ending without a beginning must do no harm and leave the spinner hidden.
    bar.loadingEnd();
    QVERIFY(spinner->isHidden());
    bar.loadingBegin();
    QVERIFY(spinner->isVisible());
    QCOMPARE(spinner->timer()->interval(), 100);
    spinner->myupdate();
    spinner->myupdate();
    QCOMPARE(spinner->frame(), 2);
    // A second begin while the spinner runs starts it over from frame 0.
    bar.loadingBegin();
    QCOMPARE(spinner->frame(), 0);
    QVERIFY(spinner->timer()->isActive());
    // The real timer advances the frames.
    QTRY_VERIFY_WITH_TIMEOUT(spinner->frame() >= 2, 20000);
    bar.loadingEnd();
    QVERIFY(spinner->isHidden());
    QVERIFY(!spinner->timer()->isActive());
  }

  // Frame 4 is a disc of radius 6 at (12, 12); frame 2 two crossed ellipses of radii 3 and 9.
  void spinnerFramesPaintTheirFigure() {
    const QImage disc = spinnerFrame(4);
    for (QPoint p : {QPoint(12, 7), QPoint(17, 12), QPoint(12, 17), QPoint(7, 12)})
      QVERIFY2(painted(disc, p.x(), p.y()), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    // The disc reaches from 6 to 18 on both axes, so these points, about 8 px from the centre, lie
    // outside it.
    for (QPoint p : {QPoint(12, 4), QPoint(20, 12), QPoint(12, 20), QPoint(4, 12)})
      QVERIFY(!painted(disc, p.x(), p.y()));
    QVERIFY(near(QColor::fromRgba(disc.pixel(12, 12)), QColor(77, 214, 251)));

    const QImage cross = spinnerFrame(2);
    // These points lie 7 px out on the long axes, within the radius of 9. The next ones are off
    // both ellipses: (17, 17) is beyond the short radius of 3 in either direction, and (12, 1) is
    // beyond 9.
    QVERIFY(painted(cross, 12, 5) && painted(cross, 5, 12));
    QVERIFY(!painted(cross, 17, 17) && !painted(cross, 6, 6));
    QVERIFY(!painted(cross, 12, 1) && !painted(cross, 1, 12));
    // Covered by one ellipse only: the colour with alpha 150.
    const QColor one = QColor::fromRgba(cross.pixel(12, 5));
    QCOMPARE(one.alpha(), 150);
    QVERIFY(near(one, QColor(77, 214, 251)));
    // Frame 18 is frame 2 again.
    QCOMPARE(spinnerFrame(18), cross);
  }

  void sizesAndColoursFollowTheScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("bar");
    QTest::addColumn<int>("label");
    QTest::newRow("2.0") << 2.0 << 60 << 50;
    // Fractions are cut, not rounded: 30 * 1.25 = 37.5 gives 37, and 25 * 1.25 = 31.25 gives 31.
    QTest::newRow("1.25") << 1.25 << 37 << 31;
    QTest::newRow("0") << 0.0 << 0 << 0;
    // A negative scale ends at 0, like a scale of 0.
    QTest::newRow("-1") << -1.0 << 0 << 0;
  }
  void sizesAndColoursFollowTheScale() {
    QFETCH(double, scale);
    QFETCH(int, bar);
    QFETCH(int, label);
    StatusBar status;
    QCOMPARE(status.height(), 30);
    status.setDpiScale(scale);
    // Equal minimum and maximum mean that a layout can't stretch or squeeze the bar's height.
    QCOMPARE(status.minimumHeight(), bar);
    QCOMPARE(status.maximumHeight(), bar);
    QCOMPARE(status.label()->maximumHeight(), label);
  }

  void paintsItsBackgroundAndGreyText() {
    StatusBar bar;
    bar.resize(400, 30);
    QCOMPARE(bar.grab().toImage().pixelColor(200, 15), QColor("#272629"));
    // Qt keeps a colour for each palette group; checking these two shows that the text stays grey
    // in an inactive window and when disabled.
    QCOMPARE(bar.label()->palette().color(QPalette::Inactive, QPalette::WindowText),
             QColor("#7F7F7F"));
    QCOMPARE(bar.label()->palette().color(QPalette::Disabled, QPalette::WindowText),
             QColor("#7F7F7F"));
  }
};

KIT_TEST_MAIN(StatusBarTest)
#include "status_bar_qtest.moc"

/*
 * Checks the switch's slide, signal, colours and scaled sizes. Most tests call `OnTimerRun`
 * themselves through `runTicks`, which gives exact knob positions without waiting; one lets the
 * real timer run. The switches read their scale from the `store()` of the test support, so the
 * test that changes it sets it back to 1.
 */
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/switch_button.h"

using namespace kit_test;

namespace {
// Knob positions of the ticks until the animation stops.
QList<int> runTicks(SwitchButton& sw) {
  // A slide at scale 1 takes about 6 ticks. The bound of 50 turns a slide that doesn't end into a
  // failed comparison instead of a hang.
  QList<int> positions;
  for (int i = 0; i < 50 && sw.isAnimating(); ++i) {
    sw.OnTimerRun();
    positions << sw.knobPosition();
  }
  return positions;
}

void click(SwitchButton& sw, Qt::MouseButton button = Qt::LeftButton) {
  // The switch acts in `mousePressEvent`, so a press is enough to count as a click.
  press(&sw, QPoint(5, 5), button);
}

// Pixels of the text area (right of the track) close to `colour`.
int textPixels(SwitchButton& sw, QColor colour) {
  const QImage image = sw.grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    // At scale 1 the text area starts at 38 + 5 = 43, clear of the track and the knob.
    for (int x = sw.trackWidth() + sw.textGap(); x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The three channel differences are added up. Blended edge pixels of the glyphs mostly miss
      // the limit, so the callers ask for "more than 10" or 0 and not for an exact number.
      if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) +
              qAbs(c.blue() - colour.blue()) <
          12)
        ++count;
    }
  }
  return count;
}
}  // namespace

class SwitchButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void clickSlidesTheKnobThenReports() {
    SwitchButton sw(store());
    QCOMPARE(sw.size(), QSize(80, 18));
    // A new switch has its knob at 0; the resting place 2 comes only after it has been turned off
    // once.
    QCOMPARE(sw.knobPosition(), 0);
    QSignalSpy changed(&sw, &SwitchButton::statusChanged);
    click(sw);
    QVERIFY(sw.isChecked());
    QCOMPARE(sw.animationTimer()->interval(), 10);
    // The new look shows at once, before the knob arrives.
    QCOMPARE(sw.grab().toImage().pixelColor(3, 9), QColor("#4A81FD"));
    QVERIFY(textPixels(sw, QColor("#4A81FD")) > 10);
    // From 0 in steps of 38 / 10 = 3, the sixth tick lands exactly on the target 18.
    QCOMPARE(runTicks(sw), (QList<int>{3, 6, 9, 12, 15, 18}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);

    click(sw);
    // Back from 18 the ticks give 15, 12, 9, 6 and 3; the next would be 0 and is held at 2.
    QCOMPARE(runTicks(sw).last(), 2);
    click(sw);
    // Starting from 2, the sixth step would reach 20 and is held at 18.
    QCOMPARE(runTicks(sw), (QList<int>{5, 8, 11, 14, 17, 18}));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
  }

  void clickFromSetCheckedTurnsOff() {
    SwitchButton sw(store());
    QSignalSpy changed(&sw, &SwitchButton::statusChanged);
    sw.setChecked(true);
    // `setChecked` puts the knob at 38 / 2 = 19, so the slide below starts there and its last
    // step, to 1, is held at 2.
    QCOMPARE(sw.knobPosition(), 19);
    click(sw);
    QVERIFY(!sw.isChecked());
    QCOMPARE(runTicks(sw), (QList<int>{16, 13, 10, 7, 4, 2}));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), false);
    QVERIFY(textPixels(sw, QColor("#DEDCE1")) > 10);
    QCOMPARE(textPixels(sw, QColor("#4A81FD")), 0);
    // The resting knob covers about x = 6 to 16, so x = 30 shows the bare track.
    QCOMPARE(sw.grab().toImage().pixelColor(30, 9), QColor("#1F1E21"));
  }

  // Presses while the knob moves, right presses and a burst of clicks change nothing more.
  void extraPressesAreIgnored() {
    SwitchButton sw(store());
    QSignalSpy changed(&sw, &SwitchButton::statusChanged);
    click(sw, Qt::RightButton);
    QVERIFY(!sw.isChecked() && !sw.isAnimating());
    // Only the first press counts. If each one toggled, ten would leave the switch off.
    for (int i = 0; i < 10; ++i) click(sw);
    QVERIFY(sw.isChecked());
    sw.OnTimerRun();
    click(sw);
    QVERIFY(sw.isChecked());
    runTicks(sw);
    QCOMPARE(changed.size(), 1);
  }

  // The real 10-ms timer carries the knob to its end.
  void realTimerFinishesTheAnimation() {
    SwitchButton sw(store());
    QSignalSpy changed(&sw, &SwitchButton::statusChanged);
    click(sw);
    // `wait` runs the event loop until the signal comes, normally after about 60 ms; 2000 is the
    // upper bound.
    QVERIFY(changed.wait(2000));
    QCOMPARE(sw.knobPosition(), 18);
    QVERIFY(!sw.animationTimer()->isActive());
    QCOMPARE(changed.size(), 1);
  }

  void setCheckedMovesWithoutSignal() {
    SwitchButton sw(store());
    QSignalSpy changed(&sw, &SwitchButton::statusChanged);
    // The state is unchanged, so the call returns early and the knob stays at 0 instead of going
    // to 2.
    sw.setChecked(false);
    QCOMPARE(sw.knobPosition(), 0);
    sw.setChecked(true);
    QCOMPARE(sw.knobPosition(), 19);
    sw.setChecked(false);
    QCOMPARE(sw.knobPosition(), 2);
    QCOMPARE(changed.size(), 0);
  }

  // Setting the state from code during a click animation ends the animation where it put
  // the knob, instead of sliding it to the old end.
  void setCheckedDuringAnimationStopsIt() {
    SwitchButton sw(store());
    QSignalSpy changed(&sw, &SwitchButton::statusChanged);
    click(sw);
    sw.OnTimerRun();
    // The click has already made the state "on", so this is a real change and not the early
    // return.
    sw.setChecked(false);
    QVERIFY(!sw.isAnimating());
    QVERIFY(!sw.animationTimer()->isActive());
    QCOMPARE(sw.knobPosition(), 2);
    QCOMPARE(changed.size(), 0);
  }

  void sizesFollowTheScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("track");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("gap");
    QTest::addColumn<int>("knobOff");
    QTest::newRow("2.0") << 2.0 << QSize(160, 36) << 76 << 8 << 10 << 4;
    // Fractions are cut: the gap is 5 * 1.5 = 7.5, which gives 7.
    QTest::newRow("1.5") << 1.5 << QSize(120, 27) << 57 << 6 << 7 << 3;
    QTest::newRow("0") << 0.0 << QSize(0, 0) << 0 << 0 << 0 << 0;
    QTest::newRow("-1") << -1.0 << QSize(0, 0) << 0 << 0 << 0 << 0;
  }
  void sizesFollowTheScale() {
    QFETCH(double, scale);
    QFETCH(QSize, size);
    QFETCH(int, track);
    QFETCH(int, margin);
    QFETCH(int, gap);
    QFETCH(int, knobOff);
    // Set before the switch is built, because the constructor takes its size from the store.
    setScale(scale);
    SwitchButton sw(store());
    QCOMPARE(sw.size(), size);
    sw.setDpiScale(scale);
    QCOMPARE(sw.size(), size);
    QCOMPARE(sw.trackWidth(), track);
    QCOMPARE(sw.knobMargin(), margin);
    QCOMPARE(sw.textGap(), gap);
    QCOMPARE(sw.knobPosition(), knobOff);
    sw.grab();  // paints without a fault at any size
    // The other tests expect the sizes of scale 1, such as 80 x 18.
    setScale(1.0);
  }
};

KIT_TEST_MAIN(SwitchButtonTest)
#include "switch_button_qtest.moc"

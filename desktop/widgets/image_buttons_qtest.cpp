/*
 * Checks the three image and text buttons by sending them mouse events, grabbing them into images
 * and reading pixels back. `initTestCase` writes the red and green pictures that later tests load,
 * and `inkOf` turns a grabbed image into the bounds of one colour, so that placement can be
 * compared with exact coordinates. Signal spies cover the click rules.
 */
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/ppush_button.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/xpush_button.h"

using namespace kit_test;

namespace {
// The light default window colour is too close to the kit's near-white texts to tell apart.
void darkBackground(QWidget* w) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::Button, Qt::black);
  w->setPalette(palette);
  // Without this the widget would not fill its background from the palette set above.
  w->setAutoFillBackground(true);
}

QImage shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Leftmost and rightmost columns and lowest row whose pixels are near `color`.
QRect inkOf(const QImage& image, QColor color, QRect within) {
  // `right` stays -1 until a pixel matches, which marks the empty result.
  int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
  for (int y = within.top(); y <= within.bottom(); ++y) {
    for (int x = within.left(); x <= within.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The three channel differences are summed and alpha is ignored. White against #FBF9FD gives
      // 4 + 6 + 2 = 12 and counts as a match, while black gives 753 and does not.
      if (qAbs(c.red() - color.red()) + qAbs(c.green() - color.green()) +
              qAbs(c.blue() - color.blue()) <
          60) {
        left = qMin(left, x), right = qMax(right, x);
        top = qMin(top, y), bottom = qMax(bottom, y);
      }
    }
  }
  // Both corners are inclusive: columns 30 to 74 make a width of 45. With no match the rectangle
  // is invalid, which callers test with isValid().
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}
}  // namespace

class ImageButtonsTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // Paths of the two test pictures: red is 40 by 20, green 20 by 20.
  QString m_red, m_green;

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    m_red = writeImage(m_dir.path(), "red.png", QSize(40, 20), Qt::red);
    m_green = writeImage(m_dir.path(), "green.png", QSize(20, 20), Qt::green);
  }

  void sButtonWithOnlyANormalImageDrawsItEverywhere() {
    SPushButton button;
    button.setNormalPixmap(m_red);
    QCOMPARE(button.size(), QSize(40, 20));
    const QImage normal = shot(&button);
    QCOMPARE(normal.pixelColor(20, 10), QColor(Qt::red));
    enter(&button);
    QCOMPARE(shot(&button), normal);
    press(&button, QPoint(5, 5));
    // Shows that the press was registered, so the unchanged picture below comes from the fallback
    // to the normal image.
    QCOMPARE(button.state(), 2);
    QCOMPARE(shot(&button), normal);
    release(&button, QPoint(5, 5));
    button.setEnabled(false);
    QCOMPARE(shot(&button), normal);
  }

  void sButtonDrawsEachStatesImage() {
    SPushButton button;
    button.setNormalPixmap(m_red);
    button.setHoverPixmap(m_green);
    button.setPressedPixmap(m_green);
    enter(&button);
    // Column 20 is just outside a 20-pixel-wide picture drawn unscaled at the left edge (columns 0
    // to 19), so green here rules out that placement.
    QCOMPARE(shot(&button).pixelColor(20, 10), QColor(Qt::green));
    press(&button, QPoint(5, 5), Qt::RightButton);  // the right button never shows "pressed"
    QCOMPARE(shot(&button).pixelColor(20, 10), QColor(Qt::red));
    release(&button, QPoint(5, 5), Qt::RightButton);
    press(&button, QPoint(5, 5));
    QCOMPARE(shot(&button).pixelColor(20, 10), QColor(Qt::green));
    release(&button, QPoint(5, 5));
    // A click ends in the normal state, not in hover, although no leave event was sent; the
    // picture goes back to red.
    QCOMPARE(button.state(), 0);
    QCOMPARE(shot(&button).pixelColor(20, 10), QColor(Qt::red));
  }

  void unloadableImagesDrawNothing() {
    SPushButton s;
    s.setNormalPixmap(m_dir.path() + "/missing.png");
    s.setHoverPixmap(QString());
    // Given a size by hand so that there is an area to paint without a loaded picture.
    s.resize(10, 10);
    enter(&s);
    // Nothing is compared here: the test passes when painting with null pixmaps gets through.
    s.grab();
    XPushButton x(store());
    x.setNormalIcon(m_dir.path() + "/missing.png");
    x.setDpiScale(2.0);
    x.setArrowEnabled(true);
    x.resize(100, 40);
    x.grab();
  }

  void sButtonClicksOnceWithFalse() {
    SPushButton button;
    button.setNormalPixmap(m_red);
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QSignalSpy pressed(&button, &QPushButton::pressed);
    QSignalSpy released(&button, &QPushButton::released);
    QSignalSpy toggled(&button, &QPushButton::toggled);
    press(&button, QPoint(5, 5), Qt::RightButton);
    release(&button, QPoint(5, 5), Qt::RightButton);
    // Checked before the left click, so that a click from the right button could not hide in the
    // later count of 1.
    QCOMPARE(clicked.count(), 0);
    press(&button, QPoint(5, 5));
    release(&button, QPoint(5, 5));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().at(0).toBool(), false);
    // Counts cannot be negative, so a sum of 0 means that none of the three signals fired.
    QCOMPARE(pressed.count() + released.count() + toggled.count(), 0);
  }

  void releaseOutsideClicksNone_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("SPushButton") << 0;
    QTest::newRow("XPushButton") << 1;
    QTest::newRow("PPushButton") << 2;
  }
  void releaseOutsideClicksNone() {
    QFETCH(int, kind);
    std::unique_ptr<QPushButton> button;
    if (kind == 0) {
      // The typed pointer is needed for `setNormalPixmap`, which QPushButton does not have;
      // `button` then takes ownership.
      auto* s = new SPushButton;
      s->setNormalPixmap(m_red);
      button.reset(s);
    } else if (kind == 1) {
      button.reset(new XPushButton(store()));
      button->resize(100, 40);
    } else {
      button.reset(new PPushButton("docs", 1.0));
    }
    QSignalSpy clicked(button.get(), &QPushButton::clicked);
    press(button.get(), QPoint(3, 3));
    // A move has no button of its own; the last argument says that the left one is still held
    // during the drag.
    mouse(button.get(), QEvent::MouseMove, QPoint(300, 300), Qt::NoButton, Qt::LeftButton);
    release(button.get(), QPoint(300, 300));
    QCOMPARE(clicked.count(), 0);
    // A full click afterwards proves that the abandoned press left nothing stuck and that the spy
    // does hear clicks.
    press(button.get(), QPoint(3, 3));
    release(button.get(), QPoint(3, 3));
    QCOMPARE(clicked.count(), 1);
  }

  // At 1.5: icon at (30, 4), 45 pixels; text baseline at (90, 34) in a 20-pixel font; the arrow
  // 27 pixels, up when checked.
  void xButtonPlacesIconTextAndArrow() {
    // The store stays at 1.0 while the button gets 1.5, so the sizes below must come from the
    // button's own scale.
    setScale(1.0);
    XPushButton button(store());
    button.setCheckable(true);
    button.setCheckedIcon(m_green);
    button.setButtonText("WWW");
    button.setDpiScale(1.5);
    button.setArrowEnabled(true);
    button.resize(300, 60);
    QCOMPARE(button.buttonFont().pixelSize(), 20);
    QCOMPARE(button.arrowPixmap().size(), QSize(27, 27));
    // Kept from the unchecked state, to compare with the arrow after checking.
    const QImage down = button.arrowPixmap().toImage();
    button.setChecked(true);
    button.updateArrowPixmap();
    QVERIFY(button.arrowPixmap().toImage() != down);
    // A later scale change reloads the arrow at its new size.
    button.setDpiScale(2.0);
    // Both arrow sizes are 18 times the scale: 27 at 1.5 and 36 at 2.0.
    QCOMPARE(button.arrowPixmap().size(), QSize(36, 36));
    // Back to 1.5, which the coordinates below assume.
    button.setDpiScale(1.5);

    const QImage image = shot(&button);
    // A point clear of the icon, text and arrow, so it shows the checked fill alone.
    QCOMPARE(image.pixelColor(200, 55), QColor("#4A81FD"));
    QCOMPARE(inkOf(image, Qt::green, image.rect()), QRect(30, 4, 45, 45));
    const QRect text = inkOf(image, QColor("#FBF9FD"), QRect(80, 0, 80, 60));
    // Two pixels of slack allow for the blank edge of the first letter and its smoothed outline.
    QVERIFY2(text.left() >= 90 && text.left() <= 92, qPrintable(QString::number(text.left())));
    // W has no descender, so its lowest row is the one just above the baseline at 34.
    QCOMPARE(text.bottom(), 33);
    // The arrow starts where the text's advance ends, so its expected column depends on the font
    // in use.
    const int arrowX = 90 + QFontMetrics(button.buttonFont()).horizontalAdvance("WWW");
    const QRect arrow = inkOf(image, QColor("#FBF9FD"), QRect(arrowX, 0, 300 - arrowX, 60));
    QVERIFY(arrow.isValid());
    QVERIFY(arrow.left() >= arrowX && arrow.right() < arrowX + 27);
  }

  void xButtonHoverFillAndDisabledArrow() {
    XPushButton button(store());
    button.setDpiScale(1.5);
    button.setArrowEnabled(true);
    button.setButtonText("A");
    button.resize(300, 60);
    darkBackground(&button);
    enter(&button);
    QCOMPARE(shot(&button).pixelColor(250, 55), QColor("#28324D"));
    // Ends the hover, so that the arrow checks below run on the dark background.
    leave(&button);
    const int arrowX = 90 + QFontMetrics(button.buttonFont()).horizontalAdvance("A");
    const QRect arrowArea(arrowX, 0, 300 - arrowX, 60);
    // The arrow must be found while enabled, or its absence after disabling would prove nothing.
    // The area starts past the text, whose own pixels therefore do not count.
    QVERIFY(inkOf(shot(&button), QColor("#FBF9FD"), arrowArea).isValid());
    button.setEnabled(false);
    QVERIFY(!inkOf(shot(&button), QColor("#FBF9FD"), arrowArea).isValid());
  }

  void pButtonSizeFollowsItsText() {
    PPushButton button("文档 Documents", 1.0);
    QFont font = dpiFont(1.0, 57, kitFontFamily());
    // Pins the font first, because the expected width is measured with it: the text's advance plus
    // 20.
    QCOMPARE(font.pixelSize(), 14);
    QCOMPARE(button.size(), QSize(QFontMetrics(font).horizontalAdvance("文档 Documents") + 20, 24));
    QCOMPARE(button.fullText(), QString("文档 Documents"));
    button.setDpiScale(1.5);
    // The height of 24 times 1.5.
    QCOMPARE(button.height(), 36);
    QCOMPARE(button.fullText(), QString("文档 Documents"));
  }

  void pButtonColourFollowsTheMouse() {
    PPushButton button("AAAA", 1.0);
    darkBackground(&button);
    auto textColor = [&] {
      const QImage image = shot(&button);
      // The two colours differ by 149 + 91 + 28 = 268, far above the limit of 60 in `inkOf`, so
      // one cannot pass for the other.
      for (QColor c : {QColor("#DFDCE1"), QColor("#4A81FD")}) {
        if (inkOf(image, c, image.rect()).isValid()) return c;
      }
      // An invalid colour equals neither expected one, so text that is missing fails the
      // comparison.
      return QColor();
    };
    QCOMPARE(textColor(), QColor("#DFDCE1"));
    enter(&button);
    QCOMPARE(textColor(), QColor("#4A81FD"));
    leave(&button);
    QCOMPARE(textColor(), QColor("#DFDCE1"));
  }
};

KIT_TEST_MAIN(ImageButtonsTest)
#include "image_buttons_qtest.moc"

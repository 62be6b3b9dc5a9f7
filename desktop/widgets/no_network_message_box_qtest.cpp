/*
 * Checks the offline notice's sizes, look, closing and centring, on boxes built directly over the
 * shared store. The scale is set in that store before a box is built, or changed afterwards and
 * announced through the relay. Since the store is shared, the scale goes back to 1 after every
 * test.
 */
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/no_network_message_box.h"
#include "desktop/widgets/spush_button.h"

using namespace kit_test;

namespace {
// Where a box of `size` sits when centred on `parent` by whole-number halves.
QPoint centredOn(const QWidget& parent, QSize size) {
  const QRect g = parent.geometry();
  return QPoint(g.x() + g.width() / 2 - size.width() / 2,
                g.y() + g.height() / 2 - size.height() / 2);
}
}  // namespace

class NoNetworkMessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { setScale(1.0); }

  void sizesFollowTheScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("close");  // the close image's size: 20 plain, 40 "_2x"
    QTest::addColumn<int>("spacing");
    QTest::newRow("1.0") << 1.0 << QSize(340, 100) << QSize(20, 20) << 25;
    // Fractions are dropped: a spacing of 25 gives 31.25, so 31, here and 37.5, so 37, at 1.5.
    QTest::newRow("1.25") << 1.25 << QSize(425, 125) << QSize(20, 20) << 31;
    QTest::newRow("1.5") << 1.5 << QSize(510, 150) << QSize(40, 40) << 37;
    // Zero and negative scales both give empty sizes, while the close button keeps its plain
    // image's size.
    QTest::newRow("0") << 0.0 << QSize(0, 0) << QSize(20, 20) << 0;
    QTest::newRow("-1") << -1.0 << QSize(0, 0) << QSize(20, 20) << 0;
  }
  void sizesFollowTheScale() {
    QFETCH(double, scale);
    QFETCH(QSize, size);
    QFETCH(QSize, close);
    QFETCH(int, spacing);
    setScale(scale);
    NoNetworkMessageBox box(nullptr, store());
    QCOMPARE(box.size(), size);
    QCOMPARE(box.closeButton()->size(), close);
    QCOMPARE(box.layout()->spacing(), spacing);
    QCOMPARE(box.iconLabel()->size(),
             QSize(int(60 * qMax(0.0, scale)), int(60 * qMax(0.0, scale))));
    QVERIFY(!box.iconLabel()->pixmap()->isNull());
    box.grab();
  }

  void looksLikeADarkNotice() {
    NoNetworkMessageBox box(nullptr, store());
    QCOMPARE(box.textLabel()->text(), QString("该软件在联网状态下才能使用"));
    QCOMPARE(box.textLabel()->styleSheet(), QString("color: rgb(255, 255, 255);"));
    QCOMPARE(box.windowOpacity(), 0.8);
    // Qt::Tool is made of several bits, some shared with Qt::Dialog, so the whole value is
    // compared; a mere non-zero test would pass for any dialog.
    QCOMPARE(box.windowFlags() & Qt::Tool, Qt::Tool);
    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.layout()->contentsMargins(), QMargins(20, 5, 5, 0));
    // The point lies inside the 20-pixel left margin, where only the background is painted.
    QCOMPARE(box.grab().toImage().pixelColor(2, 90), QColor(Qt::black));
  }

  void closeButtonHidesWithoutDeleting() {
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    // QPointer turns null when its object is deleted, which is how the checks below tell hidden
    // from deleted.
    QPointer<NoNetworkMessageBox> box = new NoNetworkMessageBox(&owner, store());
    box->show();
    QVERIFY(box->isVisible());
    press(box->closeButton(), QPoint(3, 3));
    release(box->closeButton(), QPoint(3, 3));
    QVERIFY(box);
    QVERIFY(box->isHidden());
    QTest::qWait(0);  // one pass of the loop: a pending deleteLater would be carried out
    QVERIFY(box);
  }

  // The relay's change resizes the box and centres it on its parent by whole-number halves.
  void dpiChangeResizesAndCentres() {
    QWidget owner;
    // Odd sizes make the rounding of the halves show up in the expected position.
    owner.setGeometry(101, 57, 801, 603);
    // Declared after its parent, so it is destroyed first and the parent never tries to delete a
    // stack object.
    NoNetworkMessageBox box(&owner, store());
    box.moveToParentCenter();
    QCOMPARE(box.pos(), centredOn(owner, QSize(340, 100)));
    setScale(1.5);
    // The signal reaches the box by a direct call in the same thread, so the new size and position
    // are in place on return.
    MyRelaySingleton::instance()->OnDpiChangeSlot();
    QCOMPARE(box.size(), QSize(510, 150));
    QCOMPARE(box.closeButton()->size(), QSize(40, 40));
    QCOMPARE(box.textLabel()->text(), QString("该软件在联网状态下才能使用"));
    QCOMPARE(box.textLabel()->size(), QSize(300, 30));
    // 801 / 2 is 400 and 510 / 2 is 255, so x is 246; 603 / 2 is 301 and 150 / 2 is 75, so y is
    // 283.
    QCOMPARE(box.pos(), QPoint(101 + 400 - 255, 57 + 301 - 75));
  }
};

KIT_TEST_MAIN(NoNetworkMessageBoxTest)
#include "no_network_message_box_qtest.moc"

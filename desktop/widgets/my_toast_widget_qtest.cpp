#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/my_toast_widget.h"

using namespace kit_test;

namespace {
// A main window whose browser area (800 x 500) sits off-centre inside it.
class FakeHost : public QWidget, public BrowserStackHost {
 public:
  FakeHost() : m_area(new QWidget(this)) {
    setGeometry(50, 40, 1200, 800);
    m_area->setGeometry(300, 200, 800, 500);
  }
  QWidget* fileBrowserStack() const override { return m_area; }

 private:
  QWidget* m_area;
};

QPoint centredOn(QWidget* area, QSize toast) {
  return area->mapToGlobal(
      QPoint((area->width() - toast.width()) / 2, (area->height() - toast.height()) / 2));
}
}  // namespace

class ToastTest : public QObject {
  Q_OBJECT

 private slots:
  void sizeFollowsTextAndScale_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::newRow("one character") << "a" << 1.0 << QSize(150, 52);
    QTest::newRow("empty") << "" << 1.0 << QSize(150, 52);
    QTest::newRow("wider than 960") << QString("很长的提示").repeated(40) << 1.0 << QSize(960, 52);
    QTest::newRow("1.5") << "已复制" << 1.5 << QSize(150, 78);
  }
  void sizeFollowsTextAndScale() {
    QFETCH(QString, text);
    QFETCH(double, scale);
    QFETCH(QSize, size);
    setScale(scale);
    FakeHost host;
    host.show();
    QPointer<MyToastWidget> toast = MyToastWidget::showToast(text, &host);
    QCOMPARE(toast->size(), size);
    QCOMPARE(toast->parentWidget(), host.fileBrowserStack());
    QCOMPARE(toast->pos(), centredOn(host.fileBrowserStack(), size));
    QVERIFY(toast->pos() != centredOn(&host, size));
    QLabel* label = toast->label();
    if (size.width() < 960) {
      QCOMPARE(label->text(), text);
    } else {
      // The text ends in an ellipsis within the toast, never cut inside a glyph.
      QVERIFY(label->text().endsWith(QChar(0x2026)));
      QVERIFY(text.startsWith(label->text().chopped(1)));
      QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <=
              label->contentsRect().width());
    }
    setScale(1.0);
  }

  void isAFramelessTranslucentSplash() {
    FakeHost host;
    host.show();
    MyToastWidget* toast = MyToastWidget::showToast("a", &host);
    QCOMPARE(int(toast->windowType()), 0xf);
    QVERIFY(toast->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(toast->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(toast->isVisible());
  }

  // Two toasts at once, one over a hidden area, one over a window that is no host and one over
  // no window at all: each
  // stays its 3000 ms and then deletes itself.
  void toastsLiveThreeSeconds() {
    FakeHost host;
    host.show();
    QWidget plain;
    plain.setGeometry(10, 10, 400, 300);
    plain.show();
    FakeHost hidden;
    QElapsedTimer clock;
    clock.start();
    QPointer<MyToastWidget> first = MyToastWidget::showToast("第一", &host);
    QPointer<MyToastWidget> second = MyToastWidget::showToast("第二", &host);
    QPointer<MyToastWidget> overPlain = MyToastWidget::showToast("x", &plain);
    QPointer<MyToastWidget> overHidden = MyToastWidget::showToast("", &hidden);
    QPointer<MyToastWidget> noWindow = MyToastWidget::showToast("n", nullptr);
    QCOMPARE(first->pos(), second->pos());
    QCOMPARE(overPlain->pos(), centredOn(&plain, overPlain->size()));
    QVERIFY(first->isVisible() && second->isVisible() && overPlain->isVisible());
    // Each one's end, measured at its deletion: a test loop that runs late does not count.
    QList<qint64> goneAfterMs;
    QObject listening;  // goes first: a failed check leaves no connection to these locals
    for (MyToastWidget* toast :
         {first.data(), second.data(), overPlain.data(), overHidden.data(), noWindow.data()})
      connect(toast, &QObject::destroyed, &listening, [&] { goneAfterMs << clock.elapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(!first && !second && !overPlain && !overHidden && !noWindow, 20000);
    QCOMPARE(goneAfterMs.size(), 5);
    // 2 s shown (a timer that long may fire 5 % early), then the 1 s fade.
    for (qint64 ms : goneAfterMs) QVERIFY2(ms >= 2900, qPrintable(QString::number(ms)));
  }
};

KIT_TEST_MAIN(ToastTest)
#include "my_toast_widget_qtest.moc"

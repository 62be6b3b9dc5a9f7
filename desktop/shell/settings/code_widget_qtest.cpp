// The open-source notice window and the low-power wake-up tip.
#include <QFile>
#include <QLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "desktop/foundation/product_folder.h"
#include "desktop/shell/settings/code_widget.h"
#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/shell/settings/uwp_wake_up_tip.h"
#include "desktop/widgets/spush_button.h"

// Each test builds its own PanelWorld, so settings and recorded host calls do not carry over
// between tests.
class NoticeAndTipTest : public QObject {
  Q_OBJECT

 private slots:
  void noticeIsReadOnceAndScales();
  void tipWalksBothPagesAndWritesTheMarker();
  void tipSpacingFollowsTheScale();
};

void NoticeAndTipTest::noticeIsReadOnceAndScales() {
  PanelWorld w;
  QFile resource(":/windows notice file2.txt");
  QVERIFY(resource.open(QIODevice::ReadOnly));
  const QByteArray notice = resource.readAll();
  QVERIFY(notice.contains("\r\n"));
  QVERIFY(!notice.contains("\n\n"));  // every line end is CR LF
  int reads = 0;
  // The counting reader wraps the real one, so the text is genuine and the number of reads can be
  // checked.
  CodeWidget code(&w.host.window, &w.config, [&reads] {
    ++reads;
    return readNoticeResource();
  });
  QCOMPARE(code.size(), QSize(800, 600));
  // The text field keeps line ends as paragraph breaks and gives them back as a bare "\n", so the
  // expected text is converted first.
  QCOMPARE(code.textEdit()->toPlainText(), QString::fromUtf8(notice).replace("\r\n", "\n"));
  for (int i = 0; i < 2; ++i) {
    // Queued before exec() so that it fires inside the dialog's own event loop; without it exec()
    // would block the test. The second round shows that reopening does not read again.
    QTimer::singleShot(0, &code, &CodeWidget::close);
    code.exec();
  }
  QCOMPARE(reads, 1);
  code.setDpiScale(2.0);
  QCOMPARE(code.size(), QSize(1600, 1200));
  QCOMPARE(code.closeButton()->size(), QSize(40, 40));
}

void NoticeAndTipTest::tipWalksBothPagesAndWritesTheMarker() {
  PanelWorld w;
  const QString marker = productFolder() + "/ranuwptip";
  QVERIFY(!productFolder().isEmpty());
  {
    // Writes known content in its own scope, so the file is closed before the tip touches it.
    // Finding "kept" at the end proves that an existing marker is not overwritten.
    QFile existing(marker);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
  }
  UwpWakeUpTip tip(&w.host, w.panel, &w.config);
  QVERIFY(tip.isHidden());
  QVERIFY(tip.uwpSwitch()->isChecked());
  tip.showUwpTipWidget();
  // takeFirst() also removes the entry, so the later comparisons of the whole list see only newer
  // calls.
  QCOMPARE(w.host.calls.takeFirst(), QString("setResizeBorder 0 0 0 0"));
  QCOMPARE(tip.geometry(), w.host.window.rect().adjusted(1, 1, -1, -1));
  QVERIFY(tip.isVisible());
  QVERIFY(tip.page1()->isVisible());
  QVERIFY(tip.page2()->isHidden());
  tip.button0()->click();
  QVERIFY(tip.page1()->isHidden());
  QVERIFY(tip.page2()->isVisible());
  // The switch reaches the panel's own slot, queued.
  QTest::mouseClick(tip.uwpSwitch(), Qt::LeftButton);
  // Waits with the event loop running, because the queued slot has not run when the click returns.
  QTRY_COMPARE(w.host.calls, QStringList{"UpdateUwpWakeUpState 0"});
  QVERIFY(!w.config.hasUwpWakeUp);
  w.host.calls.clear();
  tip.button1()->click();
  QVERIFY(tip.isHidden());
  QCOMPARE(w.host.calls, QStringList{"setResizeBorder 1 1 1 1"});
  QFile written(marker);
  QVERIFY(written.open(QIODevice::ReadOnly));
  QCOMPARE(written.readAll(), QByteArray("kept"));
  tip.showUwpTipWidget();
  QVERIFY(tip.page2()->isVisible());  // opens where it was left
}

// At 2.0 the card's margins and gaps double with it: the content keeps its place on the card.
void NoticeAndTipTest::tipSpacingFollowsTheScale() {
  PanelWorld w;
  UwpWakeUpTip tip(&w.host, w.panel, &w.config);
  // Going back to 1.0 after 2.0 shows that sizes are worked out from the base values and not
  // multiplied onto the current ones.
  for (double scale : {2.0, 1.0}) {
    w.config.dpiscale = scale;
    tip.ChangeDpi();
    const int s = static_cast<int>(scale);
    QCOMPARE(tip.card()->size(), QSize(450, 300) * s);
    QCOMPARE(tip.page1()->layout()->contentsMargins(), QMargins(40, 40, 40, 20) * s);
    QCOMPARE(tip.page2()->layout()->contentsMargins(), QMargins(20, 30, 20, 20) * s);
    // Page 1: title, then the 60 px gap.
    QCOMPARE(tip.page1()->layout()->itemAt(1)->sizeHint().height(), 60 * s);
  }
}

SETTINGS_TEST_MAIN(NoticeAndTipTest)
#include "code_widget_qtest.moc"

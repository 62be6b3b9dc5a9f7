// The sign-out confirmation: what each way of ending it leaves in `cancelled` and `deleteData`,
// the second question, and the sizes after a DPI change.
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "desktop/foundation/settings_store.h"
#include "desktop/shell/overlays/unbind_widget.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/modal_test_support.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"

namespace {

// Every layout item below `layout`, counted depth first.
int countItems(QLayout* layout) {
  // An inner layout counts as one item plus its contents, so a column of one widget and a row of
  // two gives 4. A layout installed on a widget inside is not entered, since itemAt() has no
  // layout() for a widget item.
  int n = 0;
  for (int i = 0; i < layout->count(); ++i) {
    ++n;
    if (QLayout* inner = layout->itemAt(i)->layout()) n += countItems(inner);
  }
  return n;
}

}  // namespace

class UnbindWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initWidgetKit(); }
  // Qt Test calls this before each test function and each data row, so a scale of 2.0 left in the
  // shared settings by one row never reaches the next.
  void init() { m_config.dpiscale = 1.0; }

  void endings_data();
  void endings();
  void dpiChangeResizesWithoutNewItems();
  void checkBoxesTakeTheSquareSheet_data();
  void checkBoxesTakeTheSquareSheet();

 private:
  SettingsStore m_config;
  // Declared after m_config because it takes that address: members are built in this order and
  // destroyed in reverse.
  WidgetKit m_kit{&m_config};  // serves every window of the test
};

void UnbindWidgetTest::endings_data() {
  QTest::addColumn<bool>("chooseDelete");
  QTest::addColumn<QString>("button");    // "confirm", "cancel" or "close"
  QTest::addColumn<int>("secondAnswer");  // the second question's answer; -2: none expected
  QTest::addColumn<bool>("cancelled");
  QTest::addColumn<bool>("deleteData");
  QTest::newRow("keep, confirm") << false << "confirm" << -2 << false << false;
  QTest::newRow("delete, confirm, confirm") << true << "confirm" << 0 << false << true;
  // Backing out of the second question still expects `deleteData` true, so the flag alone does not
  // mean that data may go; `cancelled` has to be read with it.
  QTest::newRow("delete, confirm, cancel") << true << "confirm" << 1 << true << true;
  QTest::newRow("delete, confirm, box closed") << true << "confirm" << -1 << true << true;
  QTest::newRow("keep, cancel") << false << "cancel" << -2 << true << false;
  // With the first dialog cancelled, the ticked delete box must not show up in `deleteData`.
  QTest::newRow("delete, cancel") << true << "cancel" << -2 << true << false;
  QTest::newRow("close button") << false << "close" << -2 << true << false;
}

void UnbindWidgetTest::endings() {
  QFETCH(bool, chooseDelete);
  QFETCH(QString, button);
  QFETCH(int, secondAnswer);
  QFETCH(bool, cancelled);
  QFETCH(bool, deleteData);
  MessageBoxResponder boxes(secondAnswer);
  QWidget main;
  UnBindWidget dialog(&main);
  QVERIFY(dialog.keepBox()->isChecked());
  QVERIFY(dialog.windowFlags().testFlag(Qt::Popup));
  if (chooseDelete) QTest::mouseClick(dialog.deleteBox(), Qt::LeftButton);
  // Only the delete box was clicked, so this also proves that ticking one box clears the other.
  QCOMPARE(dialog.keepBox()->isChecked(), !chooseDelete);
  // Set up before exec(), which blocks until the dialog ends. The lambda holds references to
  // locals, which is fine because they outlive exec().
  modal_test::answerModal(&dialog, [&](QWidget*) {
    if (button == "confirm") {
      QTest::mouseClick(dialog.confirmButton(), Qt::LeftButton);
    } else if (button == "cancel") {
      QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    } else {
      dialog.closeButton()->click();
    }
  });
  dialog.exec();
  QCOMPARE(dialog.cancelled, cancelled);
  QCOMPARE(dialog.deleteData, deleteData);
  if (secondAnswer == -2) {
    QVERIFY(boxes.calls().isEmpty());
  } else {
    // QCOMPARE returns from the test on a mismatch, so first() below never meets an empty list.
    QCOMPARE(boxes.calls().size(), 1);
    const MessageCall& call = boxes.calls().first();
    QCOMPARE(call.title, QStringLiteral("再次确认"));
    QCOMPARE(call.text, QStringLiteral("您即将删除所有数据并初始化VarnekTessaly(服务端)"));
    QCOMPARE(call.buttonSet, 1);
    QCOMPARE(call.parent, &dialog);
  }
}

void UnbindWidgetTest::dpiChangeResizesWithoutNewItems() {
  QWidget main;
  UnBindWidget dialog(&main);
  dialog.show();
  QCOMPARE(dialog.size(), QSize(485, 220));
  const int items = countItems(dialog.layout());
  // The new scale must be stored before the slot runs, as the slot is given no value. Doubling it
  // takes 485 x 220 to 970 x 440.
  m_config.dpiscale = 2.0;
  MyRelaySingleton::instance()->OnDpiChangeSlot();
  QCOMPARE(dialog.size(), QSize(970, 440));
  QCOMPARE(dialog.confirmButton()->size(), QSize(170, 50));
  QCOMPARE(dialog.keepBox()->size(), QSize(360, 40));
  QCOMPARE(dialog.layout()->spacing(), 20);
  // An equal count shows that the slot resized what was there instead of adding spacers or rows
  // again.
  QCOMPARE(countItems(dialog.layout()), items);
  m_config.dpiscale = 1.0;
  MyRelaySingleton::instance()->OnDpiChangeSlot();
  // Returning to the exact first size shows that sizes come from the base values and do not build
  // up over repeated changes.
  QCOMPARE(dialog.size(), QSize(485, 220));
  QCOMPARE(countItems(dialog.layout()), items);
}

void UnbindWidgetTest::checkBoxesTakeTheSquareSheet_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<QString>("indicator");
  QTest::newRow("1.5: 1x sheet") << 1.5 << "width: 18px; height: 18px;";
  QTest::newRow("2.0: 2x sheet") << 2.0 << "width: 28px; height: 28px;";
}

// The same sheet names are read by the sign-in and settings windows: the one compiled-in copy is
// the square blue box, and every picture it names exists.
void UnbindWidgetTest::checkBoxesTakeTheSquareSheet() {
  QFETCH(double, scale);
  QFETCH(QString, indicator);
  // Set before the dialog is built, so the sheet is the one chosen at construction and no DPI slot
  // is called.
  m_config.dpiscale = scale;
  QWidget main;
  UnBindWidget dialog(&main);
  for (QCheckBox* box : {dialog.keepBox(), dialog.deleteBox()}) {
    const QString sheet = box->styleSheet();
    QVERIFY2(sheet.contains(indicator), qPrintable(sheet));
    QStringList images;
    // Captures each resource path between "url(" and the next closing bracket.
    const QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
    for (auto it = url.globalMatch(sheet); it.hasNext();) images << it.next().captured(1);
    // The list is compared in order of appearance and with its length, so a repeated, missing or
    // fourth picture fails too.
    QCOMPARE(images, QStringList({":/login/Login/check_2x.png", ":/login/Login/check_h_2x.png",
                                  ":/login/Login/check_p_2x.png"}));
    // A path that cannot be loaded gives a null pixmap of size 0 x 0 and fails here. The 28 x 28
    // pictures are expected at both scales, also where the indicator is 18px.
    for (const QString& image : images) QCOMPARE(QPixmap(image).size(), QSize(28, 28));
  }
}

QTEST_MAIN(UnbindWidgetTest)
#include "unbind_widget_qtest.moc"

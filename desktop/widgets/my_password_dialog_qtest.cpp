/*
 * Drives the password dialog with simulated keys, mouse clicks and direct slot calls, with no
 * cloud to answer. Before each test a new host window and dialog are built over the shared store,
 * and the store's pin flag and API address are set back; afterwards the host takes the dialog down
 * with it. Results are read from the six digit boxes, the error label, the dialog's signals and
 * the toasts over the host's browser area. Functions ending in _data supply the rows for the test
 * of the same name.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "desktop/foundation/error_handle.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/my_password_dialog.h"
#include "desktop/widgets/my_password_dialog_testing.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/spush_button.h"

using namespace kit_test;
using namespace password_test;

namespace {
// Keeps one entry per box, so an empty box shows up as "" at its position; digits() joins the
// texts and would hide where a gap is.
QStringList texts(const MyPasswordDialog& dialog) {
  QStringList out;
  for (QLineEdit* box : dialog.digitBoxes()) out << box->text();
  return out;
}

// Six copies, one per digit box; repeated("") is therefore the cleared state.
QStringList repeated(const QString& text) {
  return QStringList() << text << text << text << text << text << text;
}
}  // namespace

class PasswordDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_host = std::make_unique<FakeHost>();
    m_host->show();
    // The store outlives a single test, and success() leaves this flag true.
    store()->haspin = false;
    // Port 1 on loopback refuses at once: a request fails without leaving the machine.
    store()->m_httpConf.serverinfo.ipapi = "http://127.0.0.1:1/";
    m_dialog = new MyPasswordDialog(m_host.get(), store(), &m_errors);
    m_dialog->show();
  }
  void cleanup() {
    // A test may end with its request still running; the dialog must not be destroyed before that
    // request has come back.
    QTRY_VERIFY(!m_dialog->isBusy());
    m_host.reset();  // the dialog and the toasts with it
    // Carries out pending deleteLater calls now, for every receiver, so that no object of this
    // test lives on into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setScale(1.0);
  }

  void typingFillsTheBoxesInOrder() {
    MyPasswordDialog& d = *m_dialog;
    QCOMPARE(d.size(), QSize(319, 247));
    QCOMPARE(d.focusWidget(), d.digitBoxes()[0]);
    type(d, "123456");
    QCOMPARE(texts(d), (QStringList{"1", "2", "3", "4", "5", "6"}));
    // NoFocus keeps Tab and mouse clicks from focusing a box. The dialog moves the focus itself:
    // it starts on the first box and ends on the OK button after the sixth digit.
    for (QLineEdit* box : d.digitBoxes()) {
      QCOMPARE(box->echoMode(), QLineEdit::Password);
      QCOMPARE(box->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(d.focusWidget(), d.okButton());
    QVERIFY(d.errorLabel()->text().isEmpty());
  }

  // A held key repeats into the next boxes, one digit each; a pasted run keeps one digit.
  void repeatsAndPastesKeepOneDigitPerBox() {
    MyPasswordDialog& d = *m_dialog;
    // Nine presses for six boxes: the last three arrive when the boxes are full and must change
    // nothing. Every press after the first is flagged as auto-repeat.
    for (int i = 0; i < 9; ++i) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7", i > 0);
      // The focus is looked up again for each press because a digit moves it on. The event lives
      // on the stack, which suits sendEvent; postEvent would take ownership of it.
      QApplication::sendEvent(d.focusWidget(), &press);
    }
    QCOMPARE(texts(d), repeated("7"));
    d.clearDigits();
    // insert() reaches the box without any key event, as a paste would; of "123456" only "1"
    // stays.
    d.digitBoxes()[0]->insert("123456");
    QCOMPARE(d.digitBoxes()[0]->text(), QString("1"));
  }

  void clickingABoxStartsAgain() {
    MyPasswordDialog& d = *m_dialog;
    // Two digits and a refused key, so that there are digits, a moved focus and an error text to
    // reset.
    type(d, "12a");
    QVERIFY(!d.errorLabel()->text().isEmpty());
    // The fifth box is clicked, yet the focus must return to the first one.
    press(d.digitBoxes()[4], QPoint(3, 3));
    release(d.digitBoxes()[4], QPoint(3, 3));
    QCOMPARE(texts(d), repeated(""));
    QCOMPARE(d.focusWidget(), d.digitBoxes()[0]);
    QVERIFY(d.errorLabel()->text().isEmpty());
  }

  void backspaceEmptiesTheLastDigit() {
    MyPasswordDialog& d = *m_dialog;
    // With nothing typed, Backspace changes neither the texts nor the focus.
    QTest::keyClick(d.focusWidget(), Qt::Key_Backspace);
    QCOMPARE(texts(d), repeated(""));
    QCOMPARE(d.focusWidget(), d.digitBoxes()[0]);
    type(d, "123");
    // After "123" the focus is on the empty fourth box. Backspace steps back to the third, empties
    // it and stays there, so the "9" typed next lands in that box.
    QTest::keyClick(d.focusWidget(), Qt::Key_Backspace);
    QCOMPARE(texts(d), (QStringList{"1", "2", "", "", "", ""}));
    QCOMPARE(d.focusWidget(), d.digitBoxes()[2]);
    type(d, "9");
    QCOMPARE(texts(d), (QStringList{"1", "2", "9", "", "", ""}));
  }

  // An empty error text marks a key that is ignored silently; the others bring up the digits-only
  // message.
  void keysOtherThanDigits_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("error");
    const QString onlyDigits = "密码仅限6位数字";
    QTest::newRow("a") << int(Qt::Key_A) << 0 << onlyDigits;
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << int(Qt::ControlModifier) << onlyDigits;
    QTest::newRow("F1") << int(Qt::Key_F1) << 0 << onlyDigits;
    QTest::newRow("left") << int(Qt::Key_Left) << 0 << "";
    QTest::newRow("scroll lock") << int(Qt::Key_ScrollLock) << 0 << "";
    QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << "";
  }
  void keysOtherThanDigits() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, error);
    MyPasswordDialog& d = *m_dialog;
    // One digit first, so the focus is on the second box: the key under test must neither alter
    // the texts nor move the focus, which covers Tab and Left too.
    type(d, "1");
    QTest::keyClick(d.focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(d.errorLabel()->text(), error);
    QCOMPARE(texts(d), (QStringList{"1", "", "", "", "", ""}));
    QCOMPARE(d.focusWidget(), d.digitBoxes()[1]);
    // The next valid digit clears the message and goes into the box that was waiting.
    type(d, "2");
    QVERIFY(d.errorLabel()->text().isEmpty());
    QCOMPARE(d.digitBoxes()[1]->text(), QString("2"));
  }

  void escapeRejects() {
    QSignalSpy rejected(m_dialog, &QDialog::rejected);
    QTest::keyClick(m_dialog->focusWidget(), Qt::Key_Escape);
    QCOMPARE(rejected.size(), 1);
    QVERIFY(m_dialog->isHidden());
  }

  void okNeedsSixDigits() {
    MyPasswordDialog& d = *m_dialog;
    // One digit short: the click only shows the message, and no request starts.
    type(d, "12345");
    d.okButton()->click();
    QCOMPARE(d.errorLabel()->text(), QString("请输入6位数字密码"));
    QVERIFY(!d.isBusy());
  }

  void modesChooseTheTexts() {
    MyPasswordDialog& d = *m_dialog;
    QCOMPARE(d.titleLabel()->text(), QString("设置访问密码"));
    QCOMPARE(d.hintLabel()->text(),
             QString("设置密码后客户端需要输入此密码以访问主机，需告知其他用户"));
    QVERIFY(!d.isResetMode());
    // Digits are typed before the switch to show that setMode() also empties the boxes.
    type(d, "12");
    d.setMode(1);
    QVERIFY(d.isResetMode());
    QCOMPARE(d.titleLabel()->text(), QString("重置访问密码"));
    QCOMPARE(d.hintLabel()->text(), QString("重置后原访问密码会立即失效，需告知其他用户"));
    QCOMPARE(texts(d), repeated(""));
  }

  void cancelFinishesTwice() {
    QSignalSpy finished(m_dialog, &QDialog::finished);
    m_dialog->cancelButton()->click();
    QCOMPARE(finished.size(), 2);
    // Each recorded emission is a list of its arguments; the first is the result code, and 0 is
    // QDialog::Rejected.
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(finished.at(1).at(0).toInt(), 0);
    QVERIFY(m_dialog->isHidden());
  }

  void success() {
    MyPasswordDialog& d = *m_dialog;
    QSignalSpy accepted(&d, &QDialog::accepted);
    // Calls the slot directly, so no request is needed. The pin flag was false after init(), so
    // finding it true shows that the slot set it.
    d.OnSetPinFinishedSlot(false);
    QVERIFY(store()->haspin);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(toastTexts(*m_host), QStringList{"设置访问密码成功！"});
  }

  // A refused request keeps the dialog and its digits; "确定" works again.
  void failureKeepsTheDialog() {
    MyPasswordDialog& d = *m_dialog;
    type(d, "123456");
    // The second argument is the reason, which the toast appends to its fixed text.
    d.OnSetPinErrorSlot(-40003, "m", false);
    QVERIFY(d.isVisible());
    QCOMPARE(texts(d), (QStringList{"1", "2", "3", "4", "5", "6"}));
    QCOMPARE(toastTexts(*m_host), QStringList{"设置访问密码失败：m"});
    QVERIFY(!store()->haspin);
    // The real request: nothing listens on the cloud's port.
    d.okButton()->click();
    QVERIFY(d.isBusy());
    // This click comes while the first request is still running and must be ignored.
    d.okButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!d.isBusy(), 60000);
    QVERIFY(d.isVisible());
    QCOMPARE(texts(d), (QStringList{"1", "2", "3", "4", "5", "6"}));
    // One request for the double click, so one failure toast (the first toast may have faded).
    QCOMPARE(toastTexts(*m_host).count("设置访问密码失败：网络连接失败"), 1);
  }

  // Sizes are the plain ones times the scale with the fraction dropped: 319 x 247 at 1.5 is 478.5
  // x 370.5, so 478 x 370. The close image is still the plain one at 1.5 and the double one at
  // 1.75. An invalid QSize() means that the dialog's own size is not compared.
  void sizesFollowTheScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("close");  // 20 plain, 40 "_2x"
    QTest::newRow("2.0") << 2.0 << QSize(638, 494) << QSize(48, 64) << QSize(40, 40);
    QTest::newRow("1.5") << 1.5 << QSize(478, 370) << QSize(36, 48) << QSize(20, 20);
    QTest::newRow("1.75") << 1.75 << QSize(558, 432) << QSize(42, 56) << QSize(40, 40);
    // Nothing sensible to show: the layout's minimum wins, and nothing breaks.
    QTest::newRow("0") << 0.0 << QSize() << QSize(0, 0) << QSize(20, 20);
    QTest::newRow("-1") << -1.0 << QSize() << QSize(0, 0) << QSize(20, 20);
  }
  void sizesFollowTheScale() {
    QFETCH(double, scale);
    QFETCH(QSize, size);
    QFETCH(QSize, box);
    QFETCH(QSize, close);
    m_dialog->setDpiScale(scale);
    if (size.isValid()) QCOMPARE(m_dialog->size(), size);
    QCOMPARE(m_dialog->digitBoxes()[3]->size(), box);
    QCOMPARE(m_dialog->closeButton()->size(), close);
    // Renders the dialog into a discarded image, so the paint code runs at each scale, zero and
    // negative included.
    m_dialog->grab();
  }

  void paintsBodyAndTitleBand() {
    m_dialog->setDpiScale(2.0);
    const QImage image = m_dialog->grab().toImage();
    // At scale 2 the title band's lower edge lies between rows 69 and 71; the two samples take one
    // colour from each side of it. The third sample, at x = 0, is the dialog's left edge.
    QCOMPARE(image.pixelColor(300, 69), QColor("#050505"));
    QCOMPARE(image.pixelColor(300, 71), QColor("#333134"));
    QCOMPARE(image.pixelColor(0, 200), QColor("#000000"));
  }

 private:
  std::unique_ptr<FakeHost> m_host;
  // Owned by m_host as its child, so it is valid only from init() until cleanup() resets the host.
  MyPasswordDialog* m_dialog = nullptr;
  // Handed by address to each dialog; it lives as long as the test object and so outlasts them.
  ErrorHandle m_errors;
};

KIT_TEST_MAIN(PasswordDialogTest)
#include "my_password_dialog_qtest.moc"

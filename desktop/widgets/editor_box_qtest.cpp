/*
 * Drives the text box with synthetic keys and clicks and checks both the returned text and the
 * result code. `answers` runs one table of user actions through the modal call; the other tests
 * inspect a box without entering its modal loop.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "desktop/widgets/editor_box.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/modal_test_support.h"
#include "desktop/widgets/spush_button.h"

using namespace kit_test;

using Action = std::function<void(EditorBox*)>;
// Lets a std::function be stored in a test data column and fetched back by QFETCH.
Q_DECLARE_METATYPE(Action)

class EditorBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void answers_data() {
    QTest::addColumn<Action>("act");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    auto type = [](EditorBox* box, const QString& s) { QTest::keyClicks(box->lineEdit(), s); };
    QTest::newRow("abc + Return") << Action([=](EditorBox* b) {
      type(b, "abc");
      key(b->lineEdit(), Qt::Key_Return);
    }) << "abc" << 1;
    // The text alone cannot tell this row from a cancelled one, since an empty and a null QString
    // compare equal; the result column does.
    QTest::newRow("confirm with an empty field")
        << Action([](EditorBox* b) { QTest::mouseClick(b->confirmButton(), Qt::LeftButton); }) << ""
        << 1;
    QTest::newRow("keypad Enter with an empty field")
        << Action([](EditorBox* b) { key(b->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier); }) << ""
        << 1;
    // The typed "abc" must not come back from a dismissed box.
    QTest::newRow("Escape") << Action([=](EditorBox* b) {
      type(b, "abc");
      key(b->lineEdit(), Qt::Key_Escape);
    }) << "" << -1;
    QTest::newRow("cancel") << Action([=](EditorBox* b) {
      type(b, "abc");
      QTest::mouseClick(b->cancelButton(), Qt::LeftButton);
    }) << "" << -1;
    QTest::newRow("close") << Action([=](EditorBox* b) {
      type(b, "abc");
      press(b->closeButton(), QPoint(2, 2));
      release(b->closeButton(), QPoint(2, 2));
    }) << "" << -1;
  }
  void answers() {
    QFETCH(Action, act);
    QFETCH(QString, text);
    QFETCH(int, result);
    EditorBox box(nullptr);
    box.setTitle("新建文件夹");
    box.setTipText("请输入文件夹名称");
    // Arranged beforehand, because `getInputText` does not return until the action has closed the
    // box.
    modal_test::answerModal(&box, [&](QWidget*) { act(&box); });
    QCOMPARE(box.getInputText(), text);
    QCOMPARE(box.inputResult(), result);
  }

  void returnInAnEmptyFieldStaysOpen() {
    EditorBox box(nullptr);
    box.show();
    key(box.lineEdit(), Qt::Key_Return);
    QVERIFY(box.isVisible());
    QCOMPARE(box.inputResult(), -1);
  }

  void sizeIsFixedAtAnyScale() {
    for (double scale : {1.0, 1.5, 2.5}) {
      setScale(scale);
      EditorBox box(nullptr);
      box.show();
      QCOMPARE(box.size(), QSize(400, 205));
    }
    // The settings store is shared by the whole program, so the scale is put back for later tests.
    setScale(1.0);
  }

  void maxLengthIgnoresNonPositive() {
    EditorBox box(nullptr);
    const int limit = box.lineEdit()->maxLength();
    box.setMaxLength(0);
    box.setMaxLength(-3);
    QCOMPARE(box.lineEdit()->maxLength(), limit);
    box.setMaxLength(5);
    // Eight letters typed against a limit of 5 keep the first five, which shows that a positive
    // limit does apply.
    QTest::keyClicks(box.lineEdit(), "abcdefgh");
    QCOMPARE(box.lineEdit()->text(), QString("abcde"));
  }
};

KIT_TEST_MAIN(EditorBoxTest)
#include "editor_box_qtest.moc"

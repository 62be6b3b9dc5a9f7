/*
 * Drives the message box in two ways and then checks the helpers around it: the asker, the lookup
 * of a window's kit, the relay object and the long spacer. Cases on the static functions go
 * through runBox, because such a call blocks until the box closes, so the action on the box must
 * be arranged beforehand. The other cases build a box directly, call its setters and a layout
 * step, and mostly show it before reading sizes. The scale outlives a single case, so init sets it
 * back to 1.0 each time.
 */
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "desktop/foundation/utilities.h"
#include "desktop/widgets/kit_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/modal_test_support.h"
#include "desktop/widgets/my_relay_singleton.h"
#include "desktop/widgets/my_toast_widget.h"
#include "desktop/widgets/smessage_box.h"
#include "desktop/widgets/spush_button.h"

using namespace kit_test;

namespace {
// Runs the static entry point and lets `act` work on the open box from inside its modal loop.
int runBox(const std::function<void(SMessageBox*)>& act, int buttonSet, bool withNote = false) {
  // This has to be armed before the static call below, which returns only once the box has been
  // closed from inside its modal loop.
  modal_test::answerModal(nullptr, [act](QWidget* modal) {
    auto* box = qobject_cast<SMessageBox*>(modal);
    // QVERIFY returns from this lambda only, so `act` never gets a null box, while the test
    // function itself goes on.
    QVERIFY(box);
    act(box);
  });
  return withNote ? SMessageBox::showMessageWithNote(nullptr, "提示", "text", "note", buttonSet)
                  : SMessageBox::showMessage(nullptr, "提示", "确定要删除吗？", buttonSet,
                                             ":/common/Common/tip.png");
}

int freeWidth(int boxWidth, double s) { return static_cast<int>(boxWidth - 2 - 88 * s); }
}  // namespace

class MessageBoxTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;

 private slots:
  // Qt Test calls this before each test function and again before each data row, so a row that
  // sets 2.0 does not change the sizes the next one sees.
  void init() { setScale(1.0); }

  void buttonsReturnTheirIndex_data() {
    QTest::addColumn<int>("buttonSet");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("0") << 0 << QStringList{"确认"};
    QTest::newRow("1") << 1 << QStringList{"确认", "取消"};
    QTest::newRow("2") << 2 << QStringList{"是", "否"};
    QTest::newRow("3") << 3 << QStringList{"是", "否", "取消"};
    // An unknown set has no texts, so the loop over the buttons runs zero times and only the two
    // ways of closing are checked.
    QTest::newRow("7") << 7 << QStringList{};
  }
  // Opens a new box for each button, since a click ends the modal run, then two more to close by
  // the close button and by Escape.
  void buttonsReturnTheirIndex() {
    QFETCH(int, buttonSet);
    QFETCH(QStringList, texts);
    for (int i = 0; i < texts.size(); ++i) {
      const int result = runBox(
          [&](SMessageBox* box) {
            QCOMPARE(box->buttons().size(), texts.size());
            QPushButton* button = box->buttons().at(i);
            QCOMPARE(button->text(), texts[i]);
            // The object name is expected to be the button's index as text: in set 3 the button 否
            // is named "1", and pressing it must return 1.
            QCOMPARE(button->objectName(), QString::number(i));
            QTest::mouseClick(button, Qt::LeftButton);
          },
          buttonSet);
      QCOMPARE(result, i);
    }
    const int closed = runBox(
        [](SMessageBox* box) {
          QVERIFY(box->closeButton()->isVisible());
          // The point (2, 2) lies inside the close button, whose side is 20 at scale 1.0, for the
          // press and the release alike.
          press(box->closeButton(), QPoint(2, 2));
          release(box->closeButton(), QPoint(2, 2));
        },
        buttonSet);
    QCOMPARE(closed, -1);
    const int escaped = runBox([](SMessageBox* box) { key(box, Qt::Key_Escape); }, buttonSet);
    QCOMPARE(escaped, -1);
  }

  // Enter acts on release only, after a second, in a box of fewer than two buttons.
  void enterNeedsASecondAndFewButtons() {
    // `none` never gets buttons, which makes it the zero case of "fewer than two".
    SMessageBox one(nullptr), two(nullptr), none(nullptr);
    one.setButtons(SMessageBox::buttonTexts(0));
    two.setButtons(SMessageBox::buttonTexts(1));
    for (SMessageBox* box : {&one, &two, &none}) {
      box->show();
      // This comes right after show, before the second has passed, so even the boxes that will
      // accept Enter later must stay open.
      key(box, Qt::Key_Return);
      QVERIFY(box->isVisible());
    }
    // Waits 100 ms more than the second that Enter needs, so a slightly late timer does not fail
    // the case.
    QTest::qWait(1100);
    // Press and release are sent apart so that the box can be checked between them; a combined key
    // click would hide which of the two closed it.
    QTest::sendKeyEvent(QTest::Press, &one, Qt::Key_Return, QString(), Qt::NoModifier);
    QVERIFY(one.isVisible());  // not on the press
    QTest::sendKeyEvent(QTest::Release, &one, Qt::Key_Return, QString(), Qt::NoModifier);
    QVERIFY(!one.isVisible());
    QCOMPARE(one.pressedIndex(), 0);
    key(&two, Qt::Key_Enter);
    QVERIFY(two.isVisible());
    // An ignored Enter must leave the result at its starting value as well as keep the box open.
    QCOMPARE(two.pressedIndex(), -1);
    key(&none, Qt::Key_Enter);
    QVERIFY(!none.isVisible());
    // Without buttons Enter still gives 0, not the -1 of a box that was closed without an answer.
    QCOMPARE(none.pressedIndex(), 0);
  }

  // The longer side is limited to 48 and the proportions are kept: 64 x 32 is scaled by 0.75 to 48
  // x 24, and 32 x 96 by 0.5 to 16 x 48. A picture that fits already is not enlarged.
  void iconsAreFittedOrHidden_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("32 x 32 as is") << QSize(32, 32) << QSize(32, 32);
    QTest::newRow("64 x 32 to 48 x 24") << QSize(64, 32) << QSize(48, 24);
    QTest::newRow("32 x 96 to 16 x 48") << QSize(32, 96) << QSize(16, 48);
    // A default QSize is invalid; the test reads that as "write no file" and, in the second
    // column, as "expect no icon".
    QTest::newRow("unreadable") << QSize() << QSize();
  }
  void iconsAreFittedOrHidden() {
    QFETCH(QSize, image);
    QFETCH(QSize, shown);
    const QString path = image.isValid()
                             ? writeImage(m_dir.path(), QTest::currentDataTag(), image, Qt::red)
                             : m_dir.path() + "/missing.png";
    SMessageBox box(nullptr);
    box.setIcon(path);
    box.setText("text");
    box.layoutText();
    const int free = freeWidth(440, 1.0);
    if (shown.isValid()) {
      // Uses isHidden because this box is never shown: isVisible would be false for its children
      // whether or not the icon was hidden on purpose.
      QVERIFY(!box.iconLabel()->isHidden());
      QCOMPARE(box.iconLabel()->size(), shown);
      // The icon's width comes off the text: with a 48 wide icon that is 350 + 5 - 48 + 10 = 317,
      // against 360 when there is no icon.
      QCOMPARE(box.textLabel()->width(), free + 5 - shown.width() + 10);
    } else {
      QVERIFY(box.iconLabel()->isHidden());
      QCOMPARE(box.textLabel()->width(), free + 10);
    }
  }

  // Above 1.5 the icon's "_2x" picture, shown as it is: it grows with the box.
  void largeIconAboveOneAndAHalf_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("side");
    QTest::newRow("1.0") << 1.0 << 40;
    // This row sits on the limit: at exactly 1.5 the small picture is still expected.
    QTest::newRow("1.5") << 1.5 << 40;
    QTest::newRow("2.0") << 2.0 << 80;
  }
  void largeIconAboveOneAndAHalf() {
    QFETCH(double, scale);
    QFETCH(int, side);
    setScale(scale);
    SMessageBox box(nullptr);
    box.setIcon(":/common/Common/tip.png");
    QCOMPARE(box.iconLabel()->size(), QSize(side, side));
  }

  void sizesFollowTheScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("buttonSize");
    QTest::addColumn<QSize>("closeSize");
    // Fractions are dropped, not rounded: the button height is 30 * 1.75 = 52.5 and becomes 52.
    // The close button follows its picture instead of the scale, so it stays at 20 up to 1.5 and
    // is 40 above.
    QTest::newRow("1.75") << 1.75 << 770 << QSize(140, 52) << QSize(40, 40);
    QTest::newRow("1.5") << 1.5 << 660 << QSize(120, 45) << QSize(20, 20);
    QTest::newRow("1.0") << 1.0 << 440 << QSize(80, 30) << QSize(20, 20);
  }
  void sizesFollowTheScale() {
    QFETCH(double, scale);
    QFETCH(int, width);
    QFETCH(QSize, buttonSize);
    QFETCH(QSize, closeSize);
    setScale(scale);
    SMessageBox box(nullptr);
    box.setText("text");
    box.layoutText();
    box.setButtons(SMessageBox::buttonTexts(1));
    box.show();
    QCOMPARE(box.width(), width);
    QCOMPARE(box.buttons().at(0)->size(), buttonSize);
    QCOMPARE(box.closeButton()->size(), closeSize);
    // Both steps truncate: at 1.75 the free width is 614, and 614 + 17.5 = 631.5 becomes 631.
    QCOMPARE(box.textLabel()->width(), static_cast<int>(freeWidth(width, scale) + 10 * scale));
    QCOMPARE(box.textLabel()->font().pixelSize(), dpiFont(scale, 57).pixelSize());
  }

  void noteBoxHasNoCloseButton() {
    const int result = runBox(
        [](SMessageBox* box) {
          QVERIFY(box->closeButton()->isHidden());
          QVERIFY(box->noteContainer()->isVisible());
          // With the close button hidden, Escape is the way to leave this box without pressing a
          // button.
          key(box, Qt::Key_Escape);
        },
        0, true);
    QCOMPARE(result, -1);
  }

  void emptyNoteShowsNoNoteLine() {
    SMessageBox box(nullptr);
    box.setNote(QString());
    box.show();
    // The box is shown first, so a false answer here comes from the note line itself and not from
    // an unshown parent.
    QVERIFY(!box.noteContainer()->isVisible());
  }

  void longTextGrowsDownwardsUntilADpiChange() {
    SMessageBox shortBox(nullptr), longBox(nullptr);
    shortBox.setText("短");
    longBox.setText(QString("很长的消息文本 ").repeated(60));
    for (SMessageBox* box : {&shortBox, &longBox}) {
      box->layoutText();
      box->setButtons(SMessageBox::buttonTexts(0));
      box->show();
    }
    QCOMPARE(longBox.width(), 440);
    // Both boxes have the same width and buttons, so the difference in height comes from the
    // wrapped text.
    QVERIFY(longBox.height() > shortBox.height() + 100);
    setScale(1.5);
    MyRelaySingleton::instance()->OnDpiChangeSlot();
    // The width is 440 * 1.5 = 660. Both boxes must end at the same height, so the long one gives
    // up what it had grown by.
    QCOMPARE(longBox.size(), QSize(660, 307));
    QCOMPARE(shortBox.size(), QSize(660, 307));
    QCOMPARE(shortBox.buttons().at(0)->size(), QSize(120, 45));
  }

  void awkwardTextsStayWithinTheWidth_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QString(50, ' ');
    QTest::newRow("markup") << QString("<b>bold</b> and <i>");
    // One long run without a blank, so a wrap that breaks at spaces alone would push the label
    // past the box.
    QTest::newRow("10000 characters") << QString(10000, QChar(0x6587));
  }
  void awkwardTextsStayWithinTheWidth() {
    QFETCH(QString, text);
    SMessageBox box(nullptr);
    box.setText(text);
    box.layoutText();
    box.show();
    QCOMPARE(box.width(), 440);
    // QRect::right() is the last column inside the rectangle, so it must be strictly below the
    // width.
    QVERIFY(box.textLabel()->geometry().right() < box.width());
  }

  // A person selects what the box says with the mouse and copies it: the wrap's breaks stay on
  // screen but never in the copy, so an address or a path is copied whole.
  void selectedTextIsCopiedWhole_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("text");
    const QString address =
        "无法打开网页：https://127.0.0.1:29671/banner/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"
        "index.html";
    const QString path =
        "文件 /tmp/brevane-e2e-0123456789/图片/相机 胶卷/weird-red-weird-red-weird-red.jpg "
        "无法打开。";
    // The double blanks show whether the copy keeps runs of spaces; trimmed drops the one left at
    // the end by the last repeat.
    const QString words = QString("很长的消息文本 with  two blanks ").repeated(6).trimmed();
    for (double scale : {1.0, 2.0}) {
      // The suffix keeps the row names distinct, as each text is used at both scales.
      const QByteArray at = scale == 1.0 ? " at 1.0" : " at 2.0";
      QTest::newRow("address" + at) << scale << address;
      QTest::newRow("path" + at) << scale << path;
      QTest::newRow("words" + at) << scale << words;
    }
  }
  void selectedTextIsCopiedWhole() {
    QFETCH(double, scale);
    QFETCH(QString, text);
    setScale(scale);
    SMessageBox box(nullptr);
    box.setText(text);
    box.setButtons(SMessageBox::buttonTexts(0));
    box.OnDpiChangeSlots();
    box.show();
    // The mouse events below are placed by the label's geometry, so the window has to be on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QLabel* label = box.textLabel();
    QVERIFY2(label->text().contains("<br/>"), "the text fits one line: no wrap to test");
    // The same text is used at both scales, so a copy left by an earlier row could otherwise let a
    // failed copy pass.
    QGuiApplication::clipboard()->clear();
    // From before the first character to past the last: everything.
    const QPoint from(0, 1);
    const QPoint to(label->width() - 1, label->height() - 1);
    mouse(label, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The moves carry the left button as held, which is what makes them a drag that extends the
    // selection.
    mouse(label, QEvent::MouseMove, label->rect().center(), Qt::NoButton, Qt::LeftButton);
    mouse(label, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QVERIFY(label->hasSelectedText());
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    // Compared with the text as it was set, so a wrap break or a lost blank in the copy fails the
    // case.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
  }

  void responderAnswersWithoutABox() {
    // 2 is the answer once the queue is empty: the first call below takes the queued 1 and the
    // second falls back to 2.
    MessageBoxResponder responder(2);
    responder.queueAnswers({1});
    QWidget parent;
    QCOMPARE(SMessageBox::showMessage(&parent, "标题", "正文", 3, ":/common/Common/tip.png"), 1);
    QCOMPARE(SMessageBox::showMessageWithNote(nullptr, "t", "x", "n", 0, QString(), "spare"), 2);
    // `parent` counts as a top level widget even though it is not shown, so one is allowed; a
    // second would be a box that was created after all.
    QVERIFY(QApplication::topLevelWidgets().count() <= 1);
    QCOMPARE(responder.calls().size(), 2);
    const MessageCall first = responder.calls().at(0);
    QCOMPARE(first.parent, &parent);
    QCOMPARE(first.title, QString("标题"));
    QCOMPARE(first.text, QString("正文"));
    QCOMPARE(first.buttonSet, 3);
    QCOMPARE(first.iconPath, QString(":/common/Common/tip.png"));
    QCOMPARE(responder.calls().at(1).note, QString("n"));
  }

  // A kit made for one window serves the boxes and toasts under it; the rest keep the
  // application's, and a kit that went serves nobody.
  void aWindowsOwnKitServesWhatIsUnderIt() {
    QWidget plain, own;
    // `inner` has no kit of its own and must find the one of `own` by way of its parent.
    auto* inner = new QWidget(&own);
    SettingsStore ownConfig;
    ownConfig.dpiscale = 2.0;
    auto kit = std::make_unique<WidgetKit>(&ownConfig, &own);
    MessageBoxLook look;
    look.baseWidth = 300;
    kit->setMessageBoxLook(look);
    MessageBoxResponder responder(0);  // the application's asker
    // Answers 5 where the application's asker answers 0, so the result alone tells which of them
    // was used.
    struct Fixed : MessageAsker {
      int ask(const MessageCall&) override { return 5; }
    } ownAsker;
    kit->setAsker(&ownAsker);

    QCOMPARE(WidgetKit::of(inner), kit.get());
    QCOMPARE(SMessageBox::showMessage(inner, "t", "x", 0), 5);
    QCOMPARE(SMessageBox::showMessage(&plain, "t", "x", 0), 0);
    // Only the call for `plain` may arrive here; the one for `inner` went to the window's own
    // asker.
    QCOMPARE(responder.calls().size(), 1);
    // Look and scale both come from the window's kit: 300 * 2.0 = 600, while `plain` keeps 440 at
    // 1.0.
    QCOMPARE(SMessageBox(inner).width(), 600);
    QCOMPARE(SMessageBox(&plain).width(), 440);
    // The toast takes the same scale, 52 * 2.0 = 104.
    QCOMPARE(MyToastWidget(inner).minimumHeight(), 104);
    QCOMPARE(MyToastWidget(&plain).minimumHeight(), 52);

    // The kit goes while its window and `inner` live on, so the next lookups must fall back to the
    // application's kit and not reach the old one.
    kit.reset();
    QCOMPARE(SMessageBox(inner).width(), 440);
    QCOMPARE(SMessageBox::showMessage(inner, "t", "x", 0), 0);
    // The second recorded call shows that `inner` is now answered by the application's asker.
    QCOMPARE(responder.calls().size(), 2);
  }

  void relayIsOneObject() {
    QCOMPARE(MyRelaySingleton::instance(), MyRelaySingleton::instance());
    QSignalSpy quit(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal);
    MyRelaySingleton::instance()->OnQuitSlot();
    // One call of the slot must send the signal exactly once.
    QCOMPARE(quit.count(), 1);
  }

  void longSpacerStretchesWithoutLimit() {
    MyLongSpacerItem spacer(0, 40, QSizePolicy::Minimum);
    QCOMPARE(spacer.sizeHint(), QSize(0, 40));
    QCOMPARE(spacer.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(spacer.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    // 16777215 is Qt's own upper limit for a widget's side, so the spacer sets no limit of its own
    // in either direction.
    QCOMPARE(spacer.maximumSize(), QSize(16777215, 16777215));
  }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in a source file,
// not in a header.
KIT_TEST_MAIN(MessageBoxTest)
#include "smessage_box_qtest.moc"

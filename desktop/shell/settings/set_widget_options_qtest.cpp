// The options page: close behaviour, autostart, usage plan, wake-up, the device-name filter, the
// rename checks and the PIN switch.
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>

#include "desktop/browser/file_null_widget.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/settings/settings_test_support.h"
#include "desktop/widgets/my_toast_widget.h"

// Works the options page through its real widgets in a PanelWorld and checks three kinds of
// result: the config file as written, the requests sent, and the calls and boxes that reach the
// host. Server answers are played by calling the panel's slots. Some effects travel through the
// event loop, so those checks either retry or process the pending events first. The name is tested
// in two layers, the input filter on single events and the rename checks on a whole text.
class SetWidgetOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void closeChoiceSavesEachClick();
  void autoStartFollowsTheBox();
  void usagePlanChangesOnlyTheCurrentAccount();
  void wakeUpSlotSavesTellsAndToasts();
  void wakeUpRowShowsItsLabelsBesideTheSwitch();
  void nameFilter_data();
  void nameFilter();
  void rename_data();
  void rename();
  void renameResults();
  void nameEventsWhileHiddenChangeNothing();
  void pinSwitch();
  void pinQueryAnswers();
};

namespace {

// Reads the file and not w.config, so a change that was never saved is noticed. Text that does not
// parse gives an empty object; the single-option checks therefore hand toBool() the opposite of
// the value they expect, and a missing key fails.
QJsonObject savedConfig(const PanelWorld& w) {
  return QJsonDocument::fromJson(w.configFile()).object();
}

}  // namespace

void SetWidgetOptionsTest::closeChoiceSavesEachClick() {
  PanelWorld w;
  w.panel->quitBox()->click();
  QCOMPARE(savedConfig(w).value("isshowtray").toBool(true), false);
  w.panel->trayBox()->click();
  QCOMPARE(savedConfig(w).value("isshowtray").toBool(false), true);
  // With the file gone, only a new save can satisfy the next check; the old content would have
  // passed without one.
  QFile::remove(w.config.configpath);
  w.panel->trayBox()->click();  // the checked one saves again
  QCOMPARE(savedConfig(w).value("isshowtray").toBool(false), true);
}

void SetWidgetOptionsTest::autoStartFollowsTheBox() {
  PanelWorld w;
  const QString entry = autoStartPath();
  QDir().mkpath(QFileInfo(entry).path());
  {
    // An entry that is already there must survive switching on: its content is still "mine"
    // afterwards, though the option is saved as on.
    QFile existing(entry);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
  }
  w.panel->autoRunBox()->setChecked(true);
  QFile kept(entry);
  QVERIFY(kept.open(QIODevice::ReadOnly));
  QCOMPARE(kept.readAll(), QByteArray("mine"));
  QCOMPARE(savedConfig(w).value("isautorun").toBool(false), true);
  // Switching off removes the entry even though the panel did not write it, and the next switch-on
  // has to create one from nothing.
  w.panel->autoRunBox()->setChecked(false);
  QVERIFY(!QFile::exists(entry));
  QCOMPARE(savedConfig(w).value("isautorun").toBool(true), false);
  w.panel->autoRunBox()->setChecked(true);
  QVERIFY(QFile::exists(entry));
}

void SetWidgetOptionsTest::usagePlanChangesOnlyTheCurrentAccount() {
  PanelWorld w;
  VarnekPC::UserInfo other;
  other.username = "other";
  other.sn = "sn2";
  other.joinplan = true;
  w.config.user.username = "me";
  w.config.user.sn = "sn1";
  w.config.user.joinplan = true;
  // Both accounts start with the plan on, so a change that spread to the whole list would turn
  // "other" off as well.
  w.config.userlist = {w.config.user, other};
  // Going through true first makes sure that the step to false is a change, whatever state the box
  // starts in.
  w.panel->planBox()->setChecked(true);
  w.panel->planBox()->setChecked(false);
  QMap<QString, bool> plans;
  for (const QJsonValue& u : savedConfig(w).value("userlist").toArray()) {
    plans[u.toObject().value("username").toString()] = u.toObject().value("joinplan").toBool();
  }
  // The defaults are the opposite of the expected values, so an account missing from the saved
  // list fails too.
  QCOMPARE(plans.value("me", true), false);
  QCOMPARE(plans.value("other", false), true);
}

void SetWidgetOptionsTest::wakeUpSlotSavesTellsAndToasts() {
  PanelWorld w;
  // Calls the slot itself, without the switch; the click on the switch is covered by the next
  // test.
  w.panel->OnUwpStateChangedSlot(false);
  QCOMPARE(savedConfig(w).value("hasUwpWakeUp").toBool(true), false);
  QCOMPARE(w.host.calls, QStringList{"UpdateUwpWakeUpState 0"});
  // The toast is looked up by type below the main window, so it must be created as a descendant of
  // it.
  auto* toast = w.host.window.findChild<MyToastWidget*>();
  QVERIFY(toast);
  QCOMPARE(toast->label()->text(), QString("低功耗唤醒功能已关闭"));
}

// The row the wake-up tip points to: both lines, left of the switch on its height, and a click
// on the switch applies the choice.
void SetWidgetOptionsTest::wakeUpRowShowsItsLabelsBesideTheSwitch() {
  PanelWorld w;
  w.panel->setDpiScale(1.0);
  // The page has to be open on screen: isVisible() is false for children of a hidden panel, and
  // their geometry need not be laid out yet.
  w.panel->toggleVisible();
  w.entry(0)->click();
  QCOMPARE(w.panel->pageStack()->currentIndex(), 1);
  QLabel* heading = w.panel->uwpHeading();
  QLabel* text = w.panel->uwpText();
  QWidget* toggle = w.panel->uwpSwitch();
  QCOMPARE(heading->text(), QString("低功耗唤醒功能"));
  QCOMPARE(text->text(), QString("关闭后无法在系统睡眠时访问服务器"));
  for (QWidget* part : {static_cast<QWidget*>(heading), static_cast<QWidget*>(text), toggle})
    QVERIFY2(part->isVisible(), part->metaObject()->className());
  QCOMPARE(heading->palette().color(QPalette::WindowText), QColor("#DFDCE1"));
  QCOMPARE(text->palette().color(QPalette::WindowText), QColor("#DFDCE1"));
  // bottom() is the last pixel row inside a rectangle, so this lets the two labels share one row
  // at most.
  QVERIFY(heading->geometry().bottom() < text->geometry().top() + 1);
  // The smallest rectangle around both lines. geometry() is relative to the parent, so these
  // comparisons need the labels, the switch and the box to share one.
  const QRect lines = heading->geometry().united(text->geometry());
  QVERIFY(lines.right() < toggle->geometry().left());
  // Whole: on one line, or wrapped within the height it has.
  QVERIFY2(text->width() >= text->sizeHint().width() ||
               (text->wordWrap() && text->height() >= text->heightForWidth(text->width())),
           "the description is cut");
  // Asks only that the heights overlap, not that the switch is centred on the text.
  QVERIFY(toggle->geometry().top() < lines.bottom() && toggle->geometry().bottom() > lines.top());
  // Below the start-with-Windows box and inside the content.
  QVERIFY(lines.top() > w.panel->autoRunBox()->geometry().bottom());
  QVERIFY(toggle->geometry().bottom() <= toggle->parentWidget()->height());
  QVERIFY(w.config.hasUwpWakeUp);
  QTest::mouseClick(toggle, Qt::LeftButton);
  // Retries while events run, because the switch's change need not reach the host within the
  // click.
  QTRY_COMPARE(w.host.calls, QStringList{"UpdateUwpWakeUpState 0"});
  QCOMPARE(savedConfig(w).value("hasUwpWakeUp").toBool(true), false);
}

// The swallowed column tells whether the filter must keep the input from the field. Rows with
// commit set arrive as input-method text, the others as key presses.
void SetWidgetOptionsTest::nameFilter_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("commit");  // an input-method commit of `text`
  QTest::addColumn<bool>("swallowed");
  // Each code is used twice, as the key and, through QChar, as the text that key types.
  for (int code : {0x5C, 0x2F, 0x3A, 0x2A, 0x3F, 0x3C, 0x3E, 0x60, 0x7C}) {
    QTest::addRow("key 0x%x", code) << code << 0 << QString(QChar(code)) << false << true;
  }
  QTest::newRow("!") << int(Qt::Key_Exclam) << 0 << "!" << false << true;
  QTest::newRow("(") << int(Qt::Key_ParenLeft) << 0 << "(" << false << true;
  QTest::newRow("a") << int(Qt::Key_A) << 0 << "a" << false << false;
  QTest::newRow("7") << int(Qt::Key_7) << 0 << "7" << false << false;
  QTest::newRow("中") << 0 << 0 << "中" << false << false;
  QTest::newRow("space") << int(Qt::Key_Space) << 0 << " " << false << false;
  // Both paste shortcuts are refused, so text cannot get past the filter by way of the clipboard.
  QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << "\x16" << false << true;
  QTest::newRow("Shift+Insert") << int(Qt::Key_Insert) << int(Qt::ShiftModifier) << "" << false
                                << true;
  QTest::newRow("commit ，") << 0 << 0 << "，" << true << true;
  QTest::newRow("commit 。") << 0 << 0 << "。" << true << true;
  QTest::newRow("commit ——") << 0 << 0 << "——" << true << true;
  // A single dash gets through here while the double one is swallowed. The rename check is
  // stricter: it refuses "a—b" below.
  QTest::newRow("commit —") << 0 << 0 << "—" << true << false;
  QTest::newRow("commit …") << 0 << 0 << "…" << true << false;
}

void SetWidgetOptionsTest::nameFilter() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, text);
  QFETCH(bool, commit);
  QFETCH(bool, swallowed);
  PanelWorld w;
  if (QByteArray(QTest::currentDataTag()).startsWith("Ctrl") ||
      QByteArray(QTest::currentDataTag()).startsWith("Shift")) {
    // Both paste rows make the filter log this text. ignoreMessage() also fails the test when the
    // message does not come, so the log line is part of what is checked.
    QTest::ignoreMessage(QtDebugMsg, "Ctrl + V");
  }
  QLineEdit* edit = w.panel->nameEdit();
  edit->setFocus();
  if (commit) {
    QInputMethodEvent event;
    // Input methods deliver finished text in one event without key presses, so the filter has to
    // handle this path separately.
    event.setCommitString(text);
    QApplication::sendEvent(edit, &event);
  } else {
    QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(edit, &event);
  }
  // The field starts empty, so any text in it means that the event came through.
  const bool reached = !edit->text().isEmpty();
  // For the paste rows the field must stay empty whatever the clipboard holds.
  if (key == Qt::Key_V || key == Qt::Key_Insert) {
    QCOMPARE(edit->text(), QString());
  } else {
    QCOMPARE(reached, !swallowed);
  }
}

// The field column is the text left afterwards: a refused name stays for the user to correct, but
// a name of blanks has already been reduced to nothing.
void SetWidgetOptionsTest::rename_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("sent");     // empty: nothing sent
  QTest::addColumn<QString>("message");  // empty: no message
  QTest::addColumn<QString>("field");
  QTest::newRow("empty") << ""
                         << ""
                         << "设备名不能为空！"
                         << "";
  QTest::newRow("spaces") << "   "
                          << ""
                          << "设备名不能为空！"
                          << "";
  QTest::newRow("trimmed") << "  Office  "
                           << "Office"
                           << ""
                           << "Office";
  // Nine characters is the longest name allowed; the next row goes one over it.
  QTest::newRow("nine") << "abcdefghi"
                        << "abcdefghi"
                        << ""
                        << "abcdefghi";
  QTest::newRow("ten") << "abcdefghij"
                       << ""
                       << "设备名过长，请输入1-9位的字符！"
                       << "abcdefghij";
  // Each emoji takes two UTF-16 units, so five count as 10 and break the limit of 9, while the
  // single one below counts as 2.
  QTest::newRow("surrogates") << QString("😀").repeated(5) << ""
                              << "设备名过长，请输入1-9位的字符！" << QString("😀").repeated(5);
  QTest::newRow("emoji") << "😀"
                         << "😀"
                         << ""
                         << "😀";
  // Blanks at the ends are cut off, but one between letters stays and is a refused character.
  QTest::newRow("inner space") << "a b"
                               << ""
                               << "设备名称不支持特殊字符"
                               << "a b";
  QTest::newRow("middle dot") << "a·b"
                              << ""
                              << "设备名称不支持特殊字符"
                              << "a·b";
  QTest::newRow("em dash") << "a—b"
                           << ""
                           << "设备名称不支持特殊字符"
                           << "a—b";
  // The plain hyphen is allowed, unlike the longer dash above.
  QTest::newRow("hyphen") << "a-b"
                          << "a-b"
                          << ""
                          << "a-b";
}

void SetWidgetOptionsTest::rename() {
  QFETCH(QString, typed);
  QFETCH(QString, sent);
  QFETCH(QString, message);
  QFETCH(QString, field);
  PanelWorld w;
  w.panel->nameEdit()->setText(typed);
  QMetaObject::invokeMethod(w.panel, "OnSetNameBtnClickedSlot");
  QCOMPARE(w.requests.sent, sent.isEmpty() ? QStringList() : QStringList{"renameHost " + sent});
  QCOMPARE(w.texts(), message.isEmpty() ? QStringList() : QStringList{message});
  QCOMPARE(w.panel->nameEdit()->text(), field);
  // The field is locked exactly when a request went out, since only then is there an answer to
  // unlock it.
  QCOMPARE(w.panel->nameEdit()->isReadOnly(), !sent.isEmpty());
}

void SetWidgetOptionsTest::renameResults() {
  PanelWorld w;
  // Gives the panel a confirmed name; without it the failure below would have nothing to restore.
  w.panel->OnQueryHostNameSlot("Home");
  w.panel->nameEdit()->setText("Office");
  QMetaObject::invokeMethod(w.panel, "OnSetNameBtnClickedSlot");
  w.panel->OnSetHostNameErrorSlot(-1, "down");
  QCOMPARE(w.panel->nameEdit()->text(), QString("Home"));
  QVERIFY(!w.panel->nameEdit()->isReadOnly());
  w.panel->nameEdit()->setText("Office");
  QMetaObject::invokeMethod(w.panel, "OnSetNameBtnClickedSlot");
  w.panel->OnSetHostNameSlot();
  QVERIFY(!w.panel->nameEdit()->isReadOnly());
  w.panel->OnQuerHostNameErrorSlot(-2, "bad");
  QCOMPARE(w.texts(),
           QStringList({"设置设备名称失败：down", "设置设备名称成功！", "查询设备名称失败:bad"}));
  // Two renames were tried but one succeeded, and only that one is passed to the host.
  QCOMPARE(w.host.calls, QStringList{"updateHostName Office"});
  // A later failure goes back to the confirmed new name.
  w.panel->nameEdit()->setText("Lab");
  // No rename was sent for "Lab"; the failure slot alone has to put back the last confirmed name,
  // now "Office" and no longer "Home".
  w.panel->OnSetHostNameErrorSlot(-1, "x");
  QCOMPARE(w.panel->nameEdit()->text(), QString("Office"));
}

void SetWidgetOptionsTest::nameEventsWhileHiddenChangeNothing() {
  PanelWorld w;
  w.panel->nameEdit()->setText("Home");
  // While the panel is hidden, neither a name from outside nor a refresh may have an effect; the
  // same call works after toggleVisible().
  w.panel->showHostName("Other");
  w.panel->refreshDeviceSettings();
  QCOMPARE(w.panel->nameEdit()->text(), QString("Home"));
  QVERIFY(w.requests.sent.isEmpty());
  w.panel->toggleVisible();
  w.panel->showHostName("Other");
  QCOMPARE(w.panel->nameEdit()->text(), QString("Other"));
}

void SetWidgetOptionsTest::pinSwitch() {
  PanelWorld w;
  w.panel->toggleVisible();
  // On without a PIN: the set dialog; closed without one: off again.
  QTest::mouseClick(w.panel->pinSwitch(), Qt::LeftButton);
  // Waits, because the switch's change reaches the slot through the event loop and the dialog is
  // created only then.
  QTRY_VERIFY(w.panel->passwordDialog() && w.panel->passwordDialog()->isVisible());
  QVERIFY(!w.panel->passwordDialog()->isResetMode());
  QCOMPARE(w.panel->passwordDialog()->parentWidget(), &w.host.window);
  // Closing without a PIN leaves haspin false, so the switch has to fall back by itself and
  // nothing is sent.
  w.panel->passwordDialog()->reject();
  QVERIFY(!w.panel->pinSwitch()->isChecked());
  QVERIFY(w.panel->resetPinButton()->isHidden());
  QVERIFY(w.requests.sent.isEmpty());
  // Off with a PIN: one request; a toggle meanwhile sends nothing.
  w.config.haspin = true;
  // haspin is set first, so moving the switch from code finds the two in agreement and opens no
  // dialog.
  w.panel->pinSwitch()->setChecked(true);
  QTest::mouseClick(w.panel->pinSwitch(), Qt::LeftButton);
  QTRY_COMPARE(w.requests.sent, QStringList{"switchPinOff"});
  // On and off again while the first request is unanswered: the second click would ask for another
  // switch-off if the panel were not waiting.
  QTest::mouseClick(w.panel->pinSwitch(), Qt::LeftButton);
  QTest::mouseClick(w.panel->pinSwitch(), Qt::LeftButton);
  // Delivers the pending changes first; otherwise the next check could pass before the slot had
  // seen them.
  QCoreApplication::processEvents();
  QCOMPARE(w.requests.sent, QStringList{"switchPinOff"});
  // After a failed switch-off the PIN still exists, so the switch returns to on and haspin stays
  // true.
  w.panel->OnSetPinErrorSlot(-1, "down", true);
  QCOMPARE(w.texts().last(), QString("关闭访问密码失败:down"));
  QVERIFY(w.panel->pinSwitch()->isChecked());
  QVERIFY(w.config.haspin);
  // Plays a success without a new request, to see that haspin is cleared by the answer and not by
  // the click.
  w.panel->OnSetPinFinishedSlot(true);
  QVERIFY(!w.config.haspin);
  // The help icon's box belongs to the main window.
  QTest::mouseClick(w.panel->helpIcon(), Qt::LeftButton);
  QCOMPARE(w.boxes.last().parent, &w.host.window);
  QCOMPARE(w.texts().last(), QString("设置的客户端访问密码必须为6位数字"));
}

void SetWidgetOptionsTest::pinQueryAnswers() {
  PanelWorld w;
  // Only whether the salt is empty matters: "ab12" means a PIN is set, "" means none.
  w.panel->OnQueryPinFinishedSlot("ab12");
  QVERIFY(w.config.haspin);
  QVERIFY(w.panel->pinSwitch()->isChecked());
  QVERIFY(!w.panel->resetPinButton()->isHidden());
  w.panel->OnQueryPinFinishedSlot("");
  QVERIFY(!w.config.haspin);
  QVERIFY(!w.panel->pinSwitch()->isChecked());
  // Lets the changes caused by both answers arrive. An answer from the server must not be taken
  // for a user's click, which would send a switch-off.
  QCoreApplication::processEvents();
  QVERIFY(w.requests.sent.isEmpty());
}

SETTINGS_TEST_MAIN(SetWidgetOptionsTest)
#include "set_widget_options_qtest.moc"

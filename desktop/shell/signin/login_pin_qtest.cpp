// The access PIN of the setup page: the six boxes' keyboard and mouse rules, the set, query and
// switch-off requests (answered through the HTTP helpers' seam) and what the owner sees.
#include <QLabel>
#include <QSignalSpy>

#include "desktop/foundation/device_threads.h"
#include "desktop/shell/signin/signin_test_support.h"
#include "desktop/widgets/switch_button.h"

namespace {

// Deriving the key on a worker thread takes seconds of a sanitizer build on a busy machine.
constexpr int kThreadMs = 60000;

// Tests replace %1 before use: "ab12" stands for a device with a PIN, an empty salt for one
// without.
const char kPinSaltAnswer[] = R"({"result":true,"data":{"salt":"%1"}})";

// Setting and switching off share this request; a switch-off is told apart by its empty salt and
// key.
bool isModify(const HttpCall& call) { return call.url.endsWith("v2/device/pin/modify"); }

}  // namespace

// Each test drives the real widgets of its own window. HttpCallRecorder answers the requests the
// PIN code sends from worker threads, and MessageBoxResponder records the notices the owner would
// see.
class LoginPinTest : public QObject, public SigninFixture {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void typingWalksTheBoxes();
  void keyTable_data();
  void keyTable();
  void missingDigitSendsNothing();
  void setPinSendsOnlySaltAndKey();
  void queryAnswers_data();
  void queryAnswers();
  void switchOff_data();
  void switchOff();
  void switchOffWithoutPinSendsNothing();
  void resetButtonKeepsDigits();
  void newConfigurationSwitchOff_data();
  void newConfigurationSwitchOff();
  void helpIcon();

 private:
  std::unique_ptr<LoginWidget> shownWindow();
  void turnSwitch(LoginWidget* window, bool on);
  void typeDigits(const QString& digits);

  // One path for the whole run; init() deletes the file, so a test reads only its own events.
  QString m_usageRecord;
};

void LoginPinTest::initTestCase() {
  QVERIFY(m_dir.isValid());
  // The usage stand-in reads its settings once per process.
  m_usageRecord = m_dir.filePath("usage.jsonl");
  QVERIFY(useUsageRecord(m_dir, m_usageRecord));
}

void LoginPinTest::init() {
  // Without this, closing a test's last window could quit the application and cut short the waits
  // of later tests.
  QApplication::setQuitOnLastWindowClosed(false);
  QFile::remove(m_usageRecord);
}

// Returns a window that looks signed in and shows the setup page. Token A1 and serial SN1 are the
// values the request checks expect to find in the body.
std::unique_ptr<LoginWidget> LoginPinTest::shownWindow() {
  auto window = makeWindow("4001");
  m_config->user = VarnekPC::UserInfo{"ann", "4001", "SN1", "R1", "A1", false};
  m_config->m_httpConf.session = "A1";
  window->pages()->setCurrentIndex(1);
  window->show();
  // The tests follow QApplication::focusWidget(), which needs an active window. Failing to get one
  // only warns here; the focus checks then tell.
  QApplication::setActiveWindow(window.get());
  if (!QTest::qWaitForWindowActive(window.get())) qWarning("window not active");
  return window;
}

// Through the switch itself: a click, then the knob's arrival announces the state.
void LoginPinTest::turnSwitch(LoginWidget* window, bool on) {
  // The switch must start in the opposite state, as a click can only flip it.
  QCOMPARE(window->pinSwitch()->isChecked(), !on);
  // The spy is made before the click so that it cannot miss the signal.
  QSignalSpy changed(window->pinSwitch(), &SwitchButton::statusChanged);
  QTest::mouseClick(window->pinSwitch(), Qt::LeftButton);
  QVERIFY(changed.wait());
  QCOMPARE(changed.first().first().toBool(), on);
}

// Each key goes where the program put the focus.
void LoginPinTest::typeDigits(const QString& digits) {
  for (QChar digit : digits) QTest::keyClick(QApplication::focusWidget(), digit.toLatin1());
}

void LoginPinTest::typingWalksTheBoxes() {
  auto window = shownWindow();
  turnSwitch(window.get(), true);
  QVERIFY(window->pinPanel()->isVisible());
  const QList<QLineEdit*> boxes = window->pinEdits();
  QCOMPARE(QApplication::focusWidget(), boxes.at(0));
  for (int i = 0; i < 6; ++i) {
    typeDigits(QString::number(i + 1));
    QCOMPARE(boxes.at(i)->text(), QString::number(i + 1));
    // After the sixth digit (i = 5) there is no next box, and the focus goes to the confirm
    // button.
    QWidget* next = i < 5 ? static_cast<QWidget*>(boxes.at(i + 1)) : window->pinConfirmButton();
    QCOMPARE(QApplication::focusWidget(), next);
  }
  // Backspace on the confirm button reaches the page stack's filter.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
  // One Backspace takes back exactly one digit: the sixth box is emptied and focused, while the
  // fifth keeps its 5.
  QVERIFY(boxes.at(5)->text().isEmpty());
  QCOMPARE(boxes.at(4)->text(), QString("5"));
  QCOMPARE(QApplication::focusWidget(), boxes.at(5));

  // Fills the sixth box again, so that the click below has six digits and an error text to clear.
  typeDigits("6");
  QTest::keyClick(boxes.at(0), Qt::Key_A);
  QCOMPARE(window->pinErrorText()->text(), QString("密码仅限6位数字"));
  // A click on a box in the middle starts the entry over: all six boxes and the error are emptied
  // and the focus returns to the first.
  QTest::mouseClick(boxes.at(2), Qt::LeftButton);
  for (QLineEdit* box : boxes) QVERIFY(box->text().isEmpty());
  QCOMPARE(QApplication::focusWidget(), boxes.at(0));
  QVERIFY(window->pinErrorText()->text().isEmpty());
}

void LoginPinTest::keyTable_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("text");
  // What eventFilter returns for the key; true means that the box never receives it.
  QTest::addColumn<bool>("consumed");
  QTest::addColumn<QString>("boxText");
  QTest::addColumn<QString>("error");  // the error text was "old" before the key
  // A digit passes the filter and also wipes the old error.
  QTest::newRow("digit") << int(Qt::Key_7) << "7" << false << "7"
                         << "";
  QTest::newRow("letter") << int(Qt::Key_A) << "a" << true << ""
                          << "密码仅限6位数字";
  QTest::newRow("F1") << 0x01000030 << "" << true << ""
                      << "密码仅限6位数字";
  // Escape and Scroll Lock pass without an error, unlike F1, which is swallowed and reported like
  // a letter.
  QTest::newRow("Escape") << 0x01000000 << "" << false << ""
                          << "old";
  QTest::newRow("Scroll Lock") << 0x01000026 << "" << false << ""
                               << "old";
  // The filter lets Space through, yet the box stays empty, so the refusal comes from the box's
  // own handling.
  QTest::newRow("Space") << int(Qt::Key_Space) << " " << false << ""
                         << "old";
  // Tab is swallowed silently, which keeps the focus in the box.
  QTest::newRow("Tab") << int(Qt::Key_Tab) << "\t" << true << ""
                       << "old";
  QTest::newRow("Backspace, all empty") << int(Qt::Key_Backspace) << "" << false << ""
                                        << "old";
}

void LoginPinTest::keyTable() {
  QFETCH(int, key);
  QFETCH(QString, text);
  QFETCH(bool, consumed);
  QFETCH(QString, boxText);
  QFETCH(QString, error);
  auto window = shownWindow();
  turnSwitch(window.get(), true);
  QLineEdit* box = window->pinEdits().at(0);
  window->pinErrorText()->setText("old");
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  // Calling the filter directly gives its verdict without delivering the key, so the box is still
  // empty for the second half. The error text may already have changed, which is why it is set to
  // "old" again.
  QCOMPARE(window->eventFilter(box, &press), consumed);
  QCOMPARE(window->pinErrorText()->text(), error);
  // The whole path: filter, then the box's own handling.
  window->pinErrorText()->setText("old");
  QTest::keyClick(box, Qt::Key(key), Qt::NoModifier);
  QCOMPARE(box->text(), boxText);
  QCOMPARE(window->pinErrorText()->text(), error);
  if (key == Qt::Key_Tab) QCOMPARE(QApplication::focusWidget(), box);
}

void LoginPinTest::missingDigitSendsNothing() {
  auto window = shownWindow();
  // Would answer any request, so the empty call list at the end shows that none was sent.
  HttpCallRecorder recorder([](const HttpCall&, HttpReply*) { return true; });
  turnSwitch(window.get(), true);
  typeDigits("12345");
  QTest::mouseClick(window->pinConfirmButton(), Qt::LeftButton);
  // Five digits fill indexes 0 to 4, and the focus is put on the box still empty, index 5.
  QCOMPARE(QApplication::focusWidget(), window->pinEdits().at(5));
  QCOMPARE(window->pinErrorText()->text(), QString("请输入6位数字密码"));
  // The entry is refused before any work starts, so the window does not become busy.
  QVERIFY(!window->pinBusy());
  QVERIFY(recorder.calls().isEmpty());
}

void LoginPinTest::setPinSendsOnlySaltAndKey() {
  auto window = shownWindow();
  QSemaphore release;
  HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* r) {
    if (!isModify(call)) return false;
    // Holds the answer back so that the second click surely falls while the first request runs.
    // The ten-second limit keeps the worker from hanging if the test fails before release().
    release.tryAcquire(1, 10000);
    r->body = kOk;
    return true;
  });
  MessageBoxResponder boxes;
  turnSwitch(window.get(), true);
  typeDigits("123456");
  QTest::mouseClick(window->pinConfirmButton(), Qt::LeftButton);
  // Busy is set within the click itself, before any answer can arrive.
  QVERIFY(window->pinBusy());
  QTest::mouseClick(window->pinConfirmButton(), Qt::LeftButton);  // ignored while it runs
  release.release();
  QTRY_VERIFY_WITH_TIMEOUT(!window->pinBusy(), kThreadMs);
  // Two clicks, one request: the second was dropped, not queued.
  QCOMPARE(recorder.calls().size(), 1);
  const QUrlQuery form(QString::fromUtf8(recorder.calls().first().body));
  QCOMPARE(form.queryItemValue("token"), QString("A1"));
  QCOMPARE(form.queryItemValue("sn"), QString("SN1"));
  QVERIFY(!form.queryItemValue("salt").isEmpty());
  QVERIFY(!form.queryItemValue("key").isEmpty());
  // The digits themselves must appear in neither the body nor the address; only the salt and the
  // derived key leave the machine.
  QVERIFY(!recorder.calls().first().body.contains("123456"));
  QVERIFY(!recorder.calls().first().url.contains("123456"));
  QCOMPARE(boxes.calls().size(), 1);
  QCOMPARE(boxes.calls().first().text, QString("设置访问密码成功"));
  QVERIFY(m_config->haspin);
  QVERIFY(window->pinPanel()->isVisible());
  // One event is expected, an array of the event name, the action and its key-value pairs.
  const QList<QJsonArray> events = usageEvents(m_usageRecord);
  QCOMPARE(events.size(), 1);
  QCOMPARE(events.first().at(0).toString(), QString("srvaction"));
  QCOMPARE(events.first().at(1).toString(), QString("pin_set"));
  QCOMPARE(events.first().at(2).toArray(), onePair("3", "设置pin码"));
}

void LoginPinTest::queryAnswers_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<int>("curlcode");
  QTest::addColumn<bool>("enabled");  // switch, pinEnabled and "修改"
  QTest::addColumn<QString>("box");
  QTest::newRow("salt") << QByteArray(kPinSaltAnswer).replace("%1", "ab12") << 0 << true << "";
  QTest::newRow("no salt") << QByteArray(kPinSaltAnswer).replace("%1", "") << 0 << false << "";
  // The state before the query: switched on with a PIN, which a failed query leaves alone.
  QTest::newRow("transport error")
      << QByteArray() << 7 << true << "查询访问密码设置失败：网络连接失败";
}

void LoginPinTest::queryAnswers() {
  QFETCH(QByteArray, answer);
  QFETCH(int, curlcode);
  QFETCH(bool, enabled);
  QFETCH(QString, box);
  auto window = shownWindow();
  // Only the transport-error row (curl code 7) starts switched on. The salt row thus has to turn
  // everything on from off, and the failure row has to leave it on.
  const bool before = curlcode != 0;
  m_config->haspin = before;
  window->pinSwitch()->setChecked(before);
  window->pinResetButton()->setVisible(before);
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* r) {
    r->body = answer;
    r->curlcode = curlcode;
    return true;
  });
  MessageBoxResponder boxes;
  QSignalSpy changed(window->pinSwitch(), &SwitchButton::statusChanged);
  auto* thread = new PinInfoThread(1, QString(), m_config.get(), &m_errorHandle);
  connect(thread, &PinInfoThread::myQueryFinished, window.get(),
          &LoginWidget::OnQueryPinFinishedSlot);
  connect(thread, &PinInfoThread::myQueryError, window.get(), &LoginWidget::OnQueryPinErrorSlot);
  // Connected before start(), so a thread that ends at once is still counted.
  QSignalSpy done(thread, &QThread::finished);
  thread->start();
  QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kThreadMs);  // it may end before a wait starts
  // finished is emitted shortly before the thread has really ended, and deleting a QThread that
  // still runs aborts the program.
  QVERIFY(thread->wait(5000));
  QCoreApplication::sendPostedEvents();  // the queued result
  delete thread;
  QCOMPARE(window->pinSwitch()->isChecked(), enabled);
  QCOMPARE(m_config->haspin, enabled);
  QCOMPARE(window->pinResetButton()->isVisible(), enabled);
  // A query's answer moves the switch without announcing it, unlike a click, whose statusChanged
  // turnSwitch waits for.
  QVERIFY(changed.isEmpty());
  QCOMPARE(boxes.calls().isEmpty(), box.isEmpty());
  if (!box.isEmpty()) QCOMPARE(boxes.calls().first().text, box);
}

void LoginPinTest::switchOff_data() {
  QTest::addColumn<int>("curlcode");
  QTest::addColumn<QString>("box");
  QTest::addColumn<bool>("switchAfter");
  QTest::newRow("success") << 0 << "关闭访问密码成功" << false;
  QTest::newRow("failure") << 7 << "关闭访问密码失败：网络连接失败" << true;
}

void LoginPinTest::switchOff() {
  QFETCH(int, curlcode);
  QFETCH(QString, box);
  QFETCH(bool, switchAfter);
  auto window = shownWindow();
  // Feeding in a salt gives the window a PIN that is switched on, without a request the recorder
  // would count.
  window->OnQueryPinFinishedSlot("ab12");
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* r) {
    r->body = kOk;
    r->curlcode = curlcode;
    return true;
  });
  MessageBoxResponder boxes;
  turnSwitch(window.get(), false);
  // The panel closes at once and does not wait for the server.
  QVERIFY(window->pinPanel()->isHidden());
  QTRY_COMPARE_WITH_TIMEOUT(boxes.calls().size(), 1, kThreadMs);
  QCOMPARE(boxes.calls().first().text, box);
  // After a failure the switch goes back on and haspin stays true, since the server still has the
  // PIN.
  QCOMPARE(window->pinSwitch()->isChecked(), switchAfter);
  QCOMPARE(m_config->haspin, curlcode != 0);
  QCOMPARE(recorder.calls().size(), 1);
  QVERIFY(isModify(recorder.calls().first()));
  // The exact body of a switch-off: the same fields as setting a PIN, with salt and key left
  // empty.
  QCOMPARE(recorder.calls().first().body, QByteArray("token=A1&sn=SN1&salt=&key="));
}

// The panel is opened and closed with no PIN confirmed in between, so there is nothing to remove
// on the server.
void LoginPinTest::switchOffWithoutPinSendsNothing() {
  auto window = shownWindow();
  HttpCallRecorder recorder([](const HttpCall&, HttpReply*) { return true; });
  turnSwitch(window.get(), true);
  QVERIFY(window->pinPanel()->isVisible());
  turnSwitch(window.get(), false);
  QVERIFY(window->pinPanel()->isHidden());
  QVERIFY(recorder.calls().isEmpty());
}

void LoginPinTest::resetButtonKeepsDigits() {
  auto window = shownWindow();
  window->OnQueryPinFinishedSlot("ab12");
  QVERIFY(window->pinResetButton()->isVisible());
  QVERIFY(window->pinPanel()->isHidden());
  // Put in while the panel is hidden. Opening the entry through the button must keep it, whereas a
  // mouse click on a box clears them all.
  window->pinEdits().at(3)->setText("4");
  QTest::mouseClick(window->pinResetButton(), Qt::LeftButton);
  QVERIFY(window->pinResetButton()->isHidden());
  QVERIFY(window->pinPanel()->isVisible());
  QCOMPARE(QApplication::focusWidget(), window->pinEdits().at(0));
  QCOMPARE(window->pinEdits().at(3)->text(), QString("4"));
}

void LoginPinTest::newConfigurationSwitchOff_data() {
  QTest::addColumn<int>("curlcode");
  QTest::addColumn<bool>("switchAfter");
  QTest::newRow("success") << 0 << false;
  QTest::newRow("failure") << 7 << true;
}

// A new installation switches the PIN off after sign-in without telling the owner, unless that
// fails.
void LoginPinTest::newConfigurationSwitchOff() {
  QFETCH(int, curlcode);
  QFETCH(bool, switchAfter);
  auto window = shownWindow();
  // Makes the switch-off below a quiet one: a success shows no notice, while a failure still does.
  m_config->isfirstrun = true;
  window->OnQueryPinFinishedSlot("ab12");  // as if on: the quiet switch-off turns it off
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* r) {
    r->body = kOk;
    r->curlcode = curlcode;
    return true;
  });
  MessageBoxResponder boxes;
  window->closePin();
  // The two outcomes are awaited by different signs: a failure brings a notice, whereas a quiet
  // success shows only in the switch turning off.
  if (switchAfter) {
    QTRY_COMPARE_WITH_TIMEOUT(boxes.calls().size(), 1, kThreadMs);
    QCOMPARE(boxes.calls().first().text, QString("关闭访问密码失败：网络连接失败"));
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(!window->pinSwitch()->isChecked(), kThreadMs);
    QVERIFY(window->pinResetButton()->isHidden());
    QVERIFY(boxes.calls().isEmpty());
  }
  QCOMPARE(window->pinSwitch()->isChecked(), switchAfter);
  QCOMPARE(m_config->haspin, curlcode != 0);
  QCOMPARE(recorder.calls().size(), 1);
  QVERIFY(isModify(recorder.calls().first()));
}

// The click shows the same text as the tooltip, with the icon path that LoginWidget::tip uses.
void LoginPinTest::helpIcon() {
  auto window = shownWindow();
  MessageBoxResponder boxes;
  QTest::mouseClick(window->pinHelpIcon(), Qt::LeftButton);
  QCOMPARE(boxes.calls().size(), 1);
  QCOMPARE(boxes.calls().first().text, QString("设置的客户端访问密码必须为6位数字"));
  QCOMPARE(boxes.calls().first().iconPath, QString(":/common/Common/tip.png"));
  QCOMPARE(window->pinHelpIcon()->toolTip(), QString("设置的客户端访问密码必须为6位数字"));
}

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(LoginPinTest)
#include "login_pin_qtest.moc"

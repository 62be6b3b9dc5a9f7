// The sign-in window and the full account sign-in against a scripted cloud and local server
// (the HTTP helpers' seam) and the account library's stand-in with a canned ticket.
#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/utilities.h"
#include "desktop/shell/signin/signin_test_support.h"
#include "desktop/widgets/spush_button.h"

class LoginWidgetTest : public QObject, public SigninFixture {
  Q_OBJECT

 private slots:
  // A failure here makes Qt Test skip all the test functions, which rely on this folder for the
  // recorded library calls.
  void initTestCase() { QVERIFY(m_dir.isValid()); }
  // onClose asks the application to quit with its last window, which would end the nested
  // waits of later tests early.
  void init() { QApplication::setQuitOnLastWindowClosed(false); }

  // On first use the agreement box starts unticked and the login button follows it in both
  // directions. The network is switched off so that startLogin() stops at this page.
  void firstUseAgreementRow() {
    auto window = makeWindow("4001");
    m_host.network = false;
    window->startLogin();
    QVERIFY(window->agreementBox()->isVisible());
    QVERIFY(!window->agreementBox()->isChecked());
    QVERIFY(!window->loginButton()->isEnabled());
    window->agreementBox()->toggle();
    QVERIFY(window->loginButton()->isEnabled());
    window->agreementBox()->toggle();
    QVERIFY(!window->loginButton()->isEnabled());
    m_host.network = true;
    // Destroyed before the next window is built: the destructor sets the listeners' window to
    // null, which on shared listeners would cut off a successor that had already registered.
    window.reset();

    auto later = makeWindow("4001", false);
    // This window has not been shown, so isVisible() would be false in any case; isHidden() tells
    // whether the row itself was hidden.
    QVERIFY(later->agreementBox()->isHidden());
    QVERIFY(later->loginButton()->isEnabled());
  }

  // The complete path for a device that is not yet bound: ticket exchange, serial number, device
  // info, device list, bind, then access to the local server.
  void fullSignInSendsStepsInOrder() {
    // The text after the bar is the nickname. Its space, &, % and + would each damage a query
    // string if they were sent unencoded.
    auto window = makeWindow(QStringLiteral("4001|爱丽丝 &%+"));
    ScriptedPeer peer;
    HttpCallRecorder recorder([&](const HttpCall& c, HttpReply* r) { return peer.answer(c, r); });
    MessageBoxResponder boxes;
    QVERIFY(window->doLogin());
    QVERIFY(boxes.calls().isEmpty());
    QStringList routes;
    for (const HttpCall& call : recorder.calls()) routes << routeOf(call);
    QCOMPARE(routes, QStringList({"v2/oauth/varnek", "/quorrelapi/v1/sys", "v1/device/info",
                                  "v1/user/devices", "v1/user/bind", "/quorrelapi/user"}));
    const QByteArray exchange = recorder.calls().first().url;
    // The space must go out as %20, and the nickname's own plus sign as %2B, because a bare plus
    // is commonly read as a space.
    QVERIFY(exchange.contains("plat_nick=%E7%88%B1%E4%B8%BD%E4%B8%9D%20%26%25%2B"));
    // Encoding the ticket again would turn its %20 into %2520.
    QVERIFY(exchange.contains("code=ST-4001%20x&"));  // the ticket goes out untouched
    const QUrlQuery query(QUrl(QString::fromUtf8(exchange)).query());
    // The nonce is six digits, leading zeros allowed. It changes between runs, so the expected
    // sign has to be computed from the one actually sent.
    const QString nonce = query.queryItemValue("nonce");
    QVERIFY(QRegularExpression("^[0-9]{6}$").match(nonce).hasMatch());
    // The signed text has a fixed order: nonce, application id, key. The sign is its SHA-256 in
    // lower-case hex.
    const QByteArray signText = ("n=" + nonce + "&a=RELEASEAPPID0001&k=00112233445566AA").toUtf8();
    QCOMPARE(query.queryItemValue("sign"),
             QString(QCryptographicHash::hash(signText, QCryptographicHash::Sha256).toHex()));
    // Index 3 is the device list and index 4 the bind, following the route order checked above.
    // Both carry A1, which is also the session kept in the settings afterwards.
    QVERIFY(recorder.calls().at(3).url.endsWith("v1/user/devices?token=A1"));
    QCOMPARE(recorder.calls().at(4).body,
             "token=A1&sn=SN1&name=" + QUrl::toPercentEncoding(QDir::home().dirName()));
    QCOMPARE(m_config->user.session, QString("A1"));
    QCOMPARE(m_config->user.sn, QString("SN1"));
    QCOMPARE(m_config->userlist.size(), 1);
    QFile record(m_dir.path() + "/kestrum.jsonl");
    QVERIFY(record.open(QIODevice::ReadOnly));
    // Trimmed first, because a final newline would make the last element empty and hide the last
    // recorded call.
    const QList<QByteArray> lines = record.readAll().trimmed().split('\n');
    // Signing out of the account library is the last call of a successful sign-in.
    QVERIFY(lines.last().contains("\"Logout\""));
    QVERIFY(lines.join().contains(R"(["","","1","","1","1","1","","",""])"));
    QFile::remove(record.fileName());
  }

  // Tickets, tokens and signs stay out of the debug log, the access reply's "session" included.
  void logHoldsNoSecrets() {
    auto window = makeWindow("4001");
    ScriptedPeer peer;
    HttpCallRecorder recorder([&](const HttpCall& c, HttpReply* r) { return peer.answer(c, r); });
    // Static because the message handler is a plain function pointer, so its lambda cannot capture
    // a local list.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    const bool ok = window->doLogin();
    // Put back before any check, since a failing QVERIFY returns from the function at once and
    // would leave the handler installed.
    qInstallMessageHandler(previous);
    QVERIFY(ok);
    const QString sign = QUrlQuery(QUrl(QString::fromUtf8(recorder.calls().first().url)).query())
                             .queryItemValue("sign");
    const QString all = messages.join('\n');
    // Proves that the access reply was logged at all; with an empty log the checks below would
    // pass without meaning.
    QVERIFY(all.contains("access :"));
    // Whole words: the log quotes replies with escaped quotes.
    for (const QString& secret : {QStringLiteral("ST-4001"), QStringLiteral("\\bA1\\b"),
                                  QStringLiteral("\\bR1\\b"), sign}) {
      // With the word boundaries a quoted "A1" is found, but not the same two characters inside a
      // longer run such as 3A1F.
      QVERIFY2(!all.contains(QRegularExpression(secret)), qPrintable(secret));
    }
  }

  // Each row sets the device info reply and, where the list is consulted, the device list. An
  // empty list column keeps the peer's own reply.
  void deviceCheck_data() {
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("devices");
    QTest::addColumn<QStringList>("routes");  // cloud routes after the device check
    QTest::addColumn<QString>("error");
    const QStringList both{"v1/user/devices", "v1/user/bind", "/quorrelapi/user"};
    // Empty data means the info says nothing about the device, so the list decides: it holds only
    // OTHER, and SN1 gets bound.
    QTest::newRow("unknown, absent from list")
        << QByteArray(R"({"result":true,"data":[]})")
        << QByteArray(R"({"result":true,"data":[{"admin":1,"sn":"OTHER"}]})") << both << "";
    // SN1 is already in the list, so the bind is left out.
    QTest::newRow("unknown, in list")
        << QByteArray(R"({"result":true,"data":[]})")
        << QByteArray(R"({"result":true,"data":[{"admin":true,"sn":"SN1"}]})")
        << QStringList{"v1/user/devices", "/quorrelapi/user"} << "";
    // A plain "not bound" goes straight to the bind without asking for the list.
    QTest::newRow("unbound") << QByteArray(R"({"result":true,"data":[{"bind":false}]})")
                             << QByteArray() << QStringList{"v1/user/bind", "/quorrelapi/user"}
                             << "";
    // The uid comes as a number here and as text in the next row; it must match account 4001 in
    // spite of the type.
    QTest::newRow("bound to me")
        << QByteArray(R"({"result":true,"data":[{"bind":true,"admin":{"uid":4001}}]})")
        << QByteArray() << QStringList{"/quorrelapi/user"} << "";
    // The first entry decides: its uid 9 refuses the sign-in although the second entry names 4001.
    // No further request goes out.
    QTest::newRow("bound to another")
        << QByteArray(
               R"({"result":true,"data":[{"bind":true,"admin":{"uid":"9"}},{"bind":true,"admin":{"uid":"4001"}}]})")
        << QByteArray() << QStringList{}
        << QStringLiteral("非管理员账号不能登录此设备,请使用管理员账号登录。");
  }

  void deviceCheck() {
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, devices);
    QFETCH(QStringList, routes);
    QFETCH(QString, error);
    auto window = makeWindow("4001");
    ScriptedPeer peer;
    peer.answers["v1/device/info"] = info;
    if (!devices.isEmpty()) peer.answers["v1/user/devices"] = devices;
    HttpCallRecorder recorder([&](const HttpCall& c, HttpReply* r) { return peer.answer(c, r); });
    MessageBoxResponder boxes;
    QCOMPARE(window->doLogin(), error.isEmpty());
    QStringList after;
    // The first three calls (exchange, serial number, device info) are the same in each row and
    // are skipped.
    for (const HttpCall& call : recorder.calls().mid(3)) after << routeOf(call);
    QCOMPARE(after, routes);
    QCOMPARE(boxes.calls().size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) QCOMPARE(boxes.calls().first().text, error);
  }

  // Each row spoils the reply of one step and names the text that step must show. The replies are
  // empty, not JSON, an array in place of an object, or a refusal with an error code.
  void failures_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    // The same code is read differently by step: a network failure in the exchange, a failed query
    // in the device info, "already bound" in the device list.
    const QByteArray refused45002 = R"({"result":false,"error":{"code":-45002,"msg":"m"}})";
    QTest::newRow("exchange empty")
        << "v2/oauth/varnek" << QByteArray() << "网络连接失败，请稍后重试";
    QTest::newRow("exchange not json")
        << "v2/oauth/varnek" << QByteArray("<html>") << "网络连接失败，请稍后重试";
    QTest::newRow("exchange array")
        << "v2/oauth/varnek" << QByteArray("[]") << "网络连接失败，请稍后重试";
    QTest::newRow("exchange refused")
        << "v2/oauth/varnek" << refused45002 << "网络连接失败，请稍后重试";
    QTest::newRow("sn empty") << "/quorrelapi/v1/sys" << QByteArray() << "获取sn信息失败。";
    QTest::newRow("info not json") << "v1/device/info" << QByteArray("x") << "查询设备用户失败。";
    QTest::newRow("info array") << "v1/device/info" << QByteArray("[]") << "解析设备用户列表失败。";
    QTest::newRow("info -45002") << "v1/device/info" << refused45002 << "查询设备用户失败。";
    // A code without a text of its own shows the server's message, here "why".
    QTest::newRow("info other") << "v1/device/info"
                                << QByteArray(R"({"result":false,"error":{"code":-1,"msg":"why"}})")
                                << "why";
    // The list and bind rows can reach their step because the peer's usual device info reply leads
    // there, as the full sign-in shows.
    QTest::newRow("devices not json")
        << "v1/user/devices" << QByteArray("x") << "获取设备列表失败。";
    QTest::newRow("devices array") << "v1/user/devices" << QByteArray("[]") << "解析设备列表失败。";
    QTest::newRow("devices -45002") << "v1/user/devices" << refused45002 << "设备已绑定。";
    QTest::newRow("bind not json") << "v1/user/bind" << QByteArray("x") << "绑定设备请求失败。";
    QTest::newRow("bind array") << "v1/user/bind" << QByteArray("[]") << "绑定设备失败。";
    // Here the code itself goes into the text and the server's message "m" is not shown.
    QTest::newRow("bind -45201") << "v1/user/bind"
                                 << QByteArray(
                                        R"({"result":false,"error":{"code":-45201,"msg":"m"}})")
                                 << "绑定失败（-45201）";
    QTest::newRow("access not json") << "/quorrelapi/user" << QByteArray("x") << "连接设备失败。";
    QTest::newRow("access array") << "/quorrelapi/user" << QByteArray("[]") << "登录设备失败。";
    QTest::newRow("access -40003")
        << "/quorrelapi/user" << QByteArray(R"({"result":false,"error":{"code":-40003,"msg":"m"}})")
        << "用户权限不足，请使用管理员账号登录。";
    // The code arrives as text and must be recognised all the same. The wording equals that for a
    // device bound to another account.
    QTest::newRow("access -41010 as text")
        << "/quorrelapi/user"
        << QByteArray(R"({"result":false,"error":{"code":"-41010","msg":"m"}})")
        << "非管理员账号不能登录此设备,请使用管理员账号登录。";
  }

  void failures() {
    QFETCH(QString, route);
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    auto window = makeWindow("4001");
    m_config->m_httpConf.session = "OLD";
    ScriptedPeer peer;
    peer.answers[route] = reply;
    HttpCallRecorder recorder([&](const HttpCall& c, HttpReply* r) { return peer.answer(c, r); });
    MessageBoxResponder boxes;
    QVERIFY(!window->doLogin());
    // Exactly one box: the failure is reported once and not again further up.
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().title, QString("登录异常"));
    QCOMPARE(boxes.calls().first().text, text);
    // A failed exchange never leaves the older tokens in place as if they were new.
    if (route == "v2/oauth/varnek") QCOMPARE(m_config->user.session, QString());
    // Whichever step fails, the account library's status must be 0 afterwards.
    QCOMPARE(m_kestrum->GetLoginStatus(""), 0);
  }

  // Outcomes that yield no usable ticket. Closing the library's window is the owner's choice and
  // shows no box; the others show a fixed text, so the reason "boom" does not appear.
  void accountLibraryOutcomes_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");
    QTest::newRow("closed") << "close"
                            << "";
    QTest::newRow("failed") << "fail:boom"
                            << "varnek sdk 登录失败";
    QTest::newRow("init") << "init-fail"
                          << "varnek sdk 初始化失败";
    QTest::newRow("login call") << "login-fail"
                                << "varnek sdk 登录失败";
    // A missing or empty ticket counts as a failed sign-in, although the library reported a
    // result.
    QTest::newRow("null ticket") << "null-ticket"
                                 << "varnek sdk 登录失败";
    QTest::newRow("empty ticket") << "empty-ticket"
                                  << "varnek sdk 登录失败";
  }

  void accountLibraryOutcomes() {
    QFETCH(QString, script);
    QFETCH(QString, text);
    auto window = makeWindow(script);
    HttpCallRecorder recorder([](const HttpCall&, HttpReply*) { return true; });
    MessageBoxResponder boxes;
    QVERIFY(!window->doLogin());
    // Without a ticket nothing may be sent, neither to the cloud nor to the local server.
    QVERIFY(recorder.calls().isEmpty());
    QCOMPARE(boxes.calls().size(), text.isEmpty() ? 0 : 1);
    if (!text.isEmpty()) QCOMPARE(boxes.calls().first().text, text);
  }

  // Calls the listener directly, so the spies can be read at once without running an event loop.
  void listenerSignals() {
    auto window = makeWindow("4001");
    QSignalSpy over(window.get(), &LoginWidget::loginover);
    QSignalSpy error(window.get(), &LoginWidget::loginerror);
    m_loginListener->OnLoginResult(nullptr, 1);
    m_loginListener->OnLoginResult("", 1);
    m_loginListener->OnLoginResult("T%20é", 0);
    QCOMPARE(error.size(), 2);
    QCOMPARE(over.size(), 1);
    // The ticket's bytes are taken as Latin-1: the two UTF-8 bytes of é become two characters, and
    // %20 stays undecoded.
    QCOMPARE(over.first().first().toString(), QString::fromLatin1("T%20é"));
  }

  // The account library is signed out at the end, and the wait for its report is limited. Only a
  // reported sign-out ends it early; an error is waited out just like silence.
  void exitStepWaitsForSignOut_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("waitsFull");
    QTest::newRow("reported") << "already:4001" << false;
    QTest::newRow("never") << "already:4001;logout-never" << true;
    QTest::newRow("error") << "already:4001;logout-error:5" << true;
  }

  void exitStepWaitsForSignOut() {
    QFETCH(QString, script);
    QFETCH(bool, waitsFull);
    auto window = makeWindow(script);
    ScriptedPeer peer;
    HttpCallRecorder recorder([&](const HttpCall& c, HttpReply* r) { return peer.answer(c, r); });
    QElapsedTimer timer;
    timer.start();
    // The sign-in succeeds in all three rows, so a sign-out that fails or never reports must not
    // spoil it.
    QVERIFY(window->doLogin());
    QFile record(m_dir.path() + "/kestrum.jsonl");
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(!record.readAll().contains("\"Login\""));  // already signed in: no Login
    QFile::remove(record.fileName());
    // The time covers the whole sign-in, so the row with a prompt report must finish everything,
    // scripted requests included, in less than 1900 ms.
    QCOMPARE(timer.elapsed() >= 1900, waitsFull);
  }

  void linksAndClose() {
    auto window = makeWindow("4001");
    for (LinkLabel* label : window->findChildren<LinkLabel*>()) {
      // The signal is emitted by the label itself, so that sender() in OpenUrlSlot finds it.
      // Labels without a name are passed over because the slot picks the page by name.
      if (!label->objectName().isEmpty()) emit label->clicked();
    }
    QCOMPARE(m_host.urls, QStringList({"https://web.test:443/doc/allowance.html",
                                       "https://privacy.test/products/0123456789abcdef.html"}));
    m_host.urls.clear();
    m_config->islogin = true;
    // Page 1 with its folder field still empty is the case in which onClose() takes back the login
    // flag.
    window->pages()->setCurrentIndex(1);
    window->onClose();
    QVERIFY(!m_config->islogin);
  }

  // A missing library must not stop the window. ignoreMessage() also acts as a check here, since
  // Qt Test fails the function if an announced message does not appear.
  void identityWithoutLibrary() {
    QTest::ignoreMessage(QtInfoMsg, "load smbios.dll error");
    for (const char* name :
         {"m_sBios \"\"", "m_sBoard \"\"", "m_sSysVersion \"\"", "m_sSysProduct \"\""}) {
      QTest::ignoreMessage(QtInfoMsg, name);
    }
    auto window = makeWindow("4001");
    QVERIFY(window->biosVersion().isEmpty());
    QVERIFY(m_config->m_httpConf.uuid.isEmpty());
    // Host and port come from the sign-in settings and are written even though no uuid could be
    // made.
    QCOMPARE(m_config->m_httpConf.host, QString("127.0.0.1"));
    QCOMPARE(m_config->m_httpConf.port, QString("18080"));
  }

  void dpiScale() {
    auto window = makeWindow("4001");
    window->setDpiScale(1.5);
    // The base size is 660 by 450, so a scale of 1.5 gives 990 by 675.
    QCOMPARE(window->size(), QSize(990, 675));
    QCOMPARE(window->agreementBox()->property("qssName").toString(),
             QString(":/qss/Qss/ChecekBox1x.qss"));
    // The square blue box shared with the settings and sign-out windows, not a bare indicator.
    QVERIFY(window->agreementBox()->styleSheet().contains(":/login/Login/check_p_2x.png"));
    window->setDpiScale(1.75);
    // 450 times 1.75 is 787.5, and the half pixel is dropped.
    QCOMPARE(window->size(), QSize(1155, 787));
    // Minimise and close both take the 40 px pictures; "登录使用" takes the scaled font.
    for (SPushButton* button : window->findChildren<SPushButton*>())
      QCOMPARE(button->size(), QSize(40, 40));
    QCOMPARE(window->loginButton()->font(), window->finishButton()->font());
    QCOMPARE(window->loginButton()->font().pixelSize(), dpiFont(1.75, 57).pixelSize());
    // The box changes to the 2x style sheet somewhere above 1.5 and at the latest at 1.75.
    QCOMPARE(window->agreementBox()->property("qssName").toString(),
             QString(":/qss/Qss/ChecekBox2x.qss"));
  }

  // Begins with a later use, where the agreement row is hidden, and on page 1, so that each part
  // of the first state has to be restored. The window must be shown too, or the box could not be
  // visible.
  void resetLoginShowsFirstState() {
    auto window = makeWindow("4001", false);
    window->pages()->setCurrentIndex(1);
    window->resetLogin();
    QCOMPARE(window->pages()->currentIndex(), 0);
    QVERIFY(window->agreementBox()->isVisible());
    QVERIFY(!window->agreementBox()->isChecked());
    QVERIFY(!window->loginButton()->isEnabled());
    QVERIFY(window->isVisible());
  }

  // Masking must reach values at any depth, here a token inside an array inside an object. Text
  // that is not JSON must not reach the log as it stands either.
  void loggedReplyHidesTokens() {
    const QString masked = loggableAnswer(
        QByteArray(R"({"result":true,"data":{"session":"S3CRET","x":[{"token":"T0K"}]}})"));
    QVERIFY(!masked.contains("S3CRET"));
    QVERIFY(!masked.contains("T0K"));
    QVERIFY(masked.contains("***"));
    QVERIFY(!loggableAnswer(QByteArray("session=S3CRET")).contains("S3CRET"));
  }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(LoginWidgetTest)
#include "login_widget_qtest.moc"

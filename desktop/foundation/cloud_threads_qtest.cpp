// The cloud and account threads against canned replies of the HTTP seam: what they send, and
// how each kind of reply becomes a signal. The live tests do the same against the stand-in.
#include <QtTest>
#include <memory>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/pin_key.h"
#include "desktop/foundation/safebox_pin_thread.h"
#include "desktop/foundation/thread_run_testing.h"

namespace {

// Checks both directions of each thread: the signals it emits for a given reply, and the bytes it
// sends. A slot builds an HttpCallRecorder with a responder, runs the thread through runThread,
// and then reads the requests in order from seam.calls(). The recorder is created before the
// thread starts and stays in scope until the checks are done. Slots with a _data partner run once
// per row, so a new kind of reply usually needs just a new row.
const QString kBase = QStringLiteral("https://cloud.test/quorrelserver/api/");
// Consists of letters that percent-encoding leaves alone, so the expected bodies and addresses can
// be joined from it directly.
const QString kSn = QString(64, QChar('a'));

// The seam answering every call with one canned reply.
HttpCallRecorder::Responder answer(QByteArray body, int curlcode = 0) {
  // Body and code are captured by value because the responder is called long after answer() has
  // returned.
  return [body, curlcode](const HttpCall&, HttpReply* reply) {
    reply->body = body;
    reply->curlcode = curlcode;
    return true;
  };
}

// Returns the first value of the key, decoded, or an empty string when the key is absent.
// QUrlQuery leaves "+" as it is, so a space sent as "+" would not compare equal to the original
// text.
QString formValue(const QByteArray& body, const QString& key) {
  return QUrlQuery(QString::fromUtf8(body)).queryItemValue(key, QUrl::FullyDecoded);
}

// A literal with its zero bytes (past the first) kept.
template <size_t N>
QByteArray withNul(const char (&text)[N]) {
  // N counts the literal's closing zero too, so N - 1 is the real length: "ab\0c" has N = 5 and
  // gives 4 bytes. Without a length QByteArray would stop after "ab".
  return QByteArray(text, int(N - 1));
}

}  // namespace

// The settings are filled once in the constructor and shared by all rows; what varies from row to
// row is the canned reply and the thread's arguments.
class CloudThreadsTest : public QObject {
  Q_OBJECT

 public:
  CloudThreadsTest() {
    m_config.m_httpConf.serverinfo.ipapi = kBase;
    m_config.m_httpConf.session = "c2tok";
    m_config.m_httpConf.refreshtoken = "rt0";
    m_config.m_httpConf.host = "127.0.0.1";
    // No server has to listen on this port, as the seam answers the calls; the number comes back
    // in the local address that refreshReplies checks.
    m_config.m_httpConf.port = "9";
    m_config.m_httpConf.sn = kSn;
    m_config.user.sn = kSn;
    m_config.user.uid = "12";
  }

 private slots:
  // Each row pairs a reply with the one signal it must cause. A refusal passes on the cloud's code
  // and message, a body that is not JSON gives -1, an empty body gives 0, and a transfer error
  // gives its curl code with the network text.
  void pinReplies_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("curlcode");
    QTest::addColumn<QString>("signal");
    const QByteArray refused = R"({"result":false,"error":{"code":-40003,"msg":"m"}})";
    QTest::newRow("set ok") << 2 << QByteArray(R"({"result":true})") << 0 << "mySetFinished(false)";
    QTest::newRow("clear ok") << 3 << QByteArray(R"({"result":true})") << 0
                              << "mySetFinished(true)";
    QTest::newRow("set refused") << 2 << refused << 0 << "mySetError(-40003, m, false)";
    QTest::newRow("clear refused") << 3 << refused << 0 << "mySetError(-40003, m, true)";
    QTest::newRow("set not json") << 2 << QByteArray("<html>") << 0
                                  << "mySetError(-1, 设置PIN码信息失败, false)";
    // This row uses mode 3, hence the true at the end of the signal; the bool follows the mode and
    // not the reply.
    QTest::newRow("set empty") << 3 << QByteArray() << 0
                               << "mySetError(0, 设置PIN码信息失败, true)";
    QTest::newRow("set no network")
        << 3 << QByteArray() << 7 << "mySetError(7, 网络连接失败, true)";
    QTest::newRow("query salt") << 1 << QByteArray(R"({"result":true,"data":{"salt":"s8"}})") << 0
                                << "myQueryFinished(s8)";
    // The bytes from the zero on must be ignored. Parsed along with the rest, "junk" would make
    // the document invalid and the result would be the -1 error.
    QTest::newRow("query NUL after JSON")
        << 1 << withNul("{\"result\":true,\"data\":{\"salt\":\"s8\"}}\0junk") << 0
        << "myQueryFinished(s8)";
    // A null salt and a missing one both count as a successful query with an empty salt, the same
    // signal the live test sees when no PIN is set.
    QTest::newRow("query salt null")
        << 1 << QByteArray(R"({"result":true,"data":{"salt":null}})") << 0 << "myQueryFinished()";
    QTest::newRow("query salt missing")
        << 1 << QByteArray(R"({"result":true,"data":{}})") << 0 << "myQueryFinished()";
    QTest::newRow("query empty") << 1 << QByteArray() << 0 << "myQueryError(0, 获取PIN码信息失败)";
    QTest::newRow("query not json")
        << 1 << QByteArray("x") << 0 << "myQueryError(-1, 获取PIN码信息失败)";
  }

  void pinReplies() {
    QFETCH(int, mode);
    QFETCH(QByteArray, body);
    QFETCH(int, curlcode);
    QFETCH(QString, signal);
    HttpCallRecorder seam(answer(body, curlcode));
    // Just mode 2 needs a PIN, so the query and the clear get an empty text.
    const QStringList emitted =
        runThread(new PinInfoThread(mode, mode == 2 ? "123456" : "", &m_config, &m_errors));
    // Comparing with a list of one also fails when a second signal follows the right one.
    QCOMPARE(emitted, QStringList{signal});
  }

  // Clearing sends empty salt and key; setting a salt of 8-15 letters and digits and the key
  // derived from it, new for every setting. The window thread keeps running meanwhile.
  void pinForms() {
    HttpCallRecorder seam(answer(R"({"result":true})"));
    QCOMPARE(runThread(new PinInfoThread(3, "", &m_config, &m_errors)).size(), 1);
    QCOMPARE(seam.calls().at(0).helper, QString("httpsPostForm"));
    QCOMPARE(seam.calls().at(0).url, (kBase + "v2/device/pin/modify").toUtf8());
    // Compared byte for byte, so the order of the fields counts, and salt and key have to be there
    // even though they are empty.
    QCOMPARE(seam.calls().at(0).body, "token=c2tok&sn=" + kSn.toLatin1() + "&salt=&key=");
    QCOMPARE(seam.calls().at(0).timeout, 30);

    for (int i = 0; i < 2; ++i) {
      int ticks = 0;
      QTimer timer;
      // The timer fires in this thread's event loop, so its ticks measure whether the loop keeps
      // turning. A run of 1000 ms could give about 100 ticks and needs 10; below 100 ms the
      // required number is 0.
      timer.setInterval(10);
      connect(&timer, &QTimer::timeout, [&] { ++ticks; });
      timer.start();
      QElapsedTimer clock;
      clock.start();
      runThread(new PinInfoThread(2, "123456", &m_config, &m_errors));
      // Under the sanitizers the key takes a second or more; the window thread must not stall
      // (a blocked one would count no tick at all; a busy machine still gives some).
      QVERIFY2(ticks >= clock.elapsed() / 100,
               qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));
    }
    // Call 0 was the clear above, so the two settings are calls 1 and 2.
    const QByteArray first = seam.calls().at(1).body, second = seam.calls().at(2).body;
    for (const QByteArray& form : {first, second}) {
      const QString salt = formValue(form, "salt");
      QVERIFY2(QRegularExpression("^[A-Za-z0-9]{8,15}$").match(salt).hasMatch(), qPrintable(salt));
      // The key is derived again from the salt found in the same form, which proves that the two
      // belong together without a fixed expected value.
      QCOMPARE(formValue(form, "key"), derivePinKey("123456", salt));
    }
    // Both runs used the same PIN, so the forms can differ only through a fresh salt.
    QVERIFY(formValue(first, "salt") != formValue(second, "salt"));
    QVERIFY(formValue(first, "key") != formValue(second, "key"));
  }

  // An empty name makes the thread query and any other name makes it rename, so the name column
  // also selects which family of signals a row expects.
  void hostReplies_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("body");
    // The underscore is needed because Qt defines "signals" as a macro.
    QTest::addColumn<QStringList>("signals_");
    // Our device stands second, so a lookup that took the first entry would report "other".
    const QByteArray list =
        "[{\"sn\":\"b\",\"name\":\"other\"},{\"sn\":\"" + kSn.toLatin1() + "\",\"name\":\"书房\"}]";
    // "+" binds tighter than "<<", so the three pieces are joined into one body before they enter
    // the row.
    QTest::newRow("ours") << ""
                          << R"({"result":true,"data":)" + list + "}"
                          << QStringList{"myQueryFinished(书房)"};
    QTest::newRow("not ours") << "" << QByteArray(R"({"result":true,"data":[{"sn":"b"}]})")
                              << QStringList{"myQueryError(-1, 无此设备信息)"};
    QTest::newRow("empty list") << "" << QByteArray(R"({"result":true,"data":[]})")
                                << QStringList{"myQueryError(-1, 无此设备信息)"};
    // An object in place of the list yields no signal at all, unlike an empty list, which reports
    // that the device is missing.
    QTest::newRow("data an object")
        << "" << QByteArray(R"({"result":true,"data":{}})") << QStringList{};
    QTest::newRow("read empty") << "" << QByteArray()
                                << QStringList{"myQueryError(0, 获取设备信息失败)"};
    QTest::newRow("read not json")
        << "" << QByteArray("<") << QStringList{"myQueryError(-1, 获取设备信息失败)"};
    // What follows the zero byte is an unfinished object; the rename succeeds only if parsing
    // stops before it.
    QTest::newRow("rename ok") << "x" << withNul("{\"result\":true}\0{")
                               << QStringList{"mySetFinished()"};
    // The error code arrives as text here, "-40004" in quotes, and must come out the same as a
    // number would.
    QTest::newRow("rename refused")
        << "x" << QByteArray(R"({"result":false,"error":{"code":"-40004","msg":"no"}})")
        << QStringList{"mySetError(-40004, no)"};
    QTest::newRow("rename empty") << "x" << QByteArray()
                                  << QStringList{"mySetError(0, 修改设备名称失败)"};
    QTest::newRow("rename not json")
        << "x" << QByteArray("{") << QStringList{"mySetError(-1, 修改设备名称失败)"};
  }

  void hostReplies() {
    QFETCH(QString, name);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, signals_);
    HttpCallRecorder seam(answer(body));
    QCOMPARE(runThread(new HostInfoThread(name, &m_config, &m_errors)), signals_);
  }

  // The owner's device name goes out percent-encoded: it cannot add an "sn" or change a field,
  // and a long name arrives whole.
  void deviceNameIsEncoded_data() {
    QTest::addColumn<QString>("name");
    // Unencoded, this would be read as name "客厅 a" plus a second sn "X+1%", four fields instead of
    // three.
    QTest::newRow("form characters") << QStringLiteral("客厅 a&sn=X+1%");
    // Made half of a character that takes three bytes in UTF-8 and half of "&", so each of the
    // 10,000 characters grows when encoded, and a single "&" left raw would split the form.
    QTest::newRow("10,000 characters") << QString(5000, QChar(0x5ba2)) + QString(5000, '&');
  }

  void deviceNameIsEncoded() {
    QFETCH(QString, name);
    HttpCallRecorder seam(answer(R"({"result":true})"));
    QCOMPARE(runThread(new HostInfoThread(name, &m_config, &m_errors)),
             QStringList{"mySetFinished()"});
    const QUrlQuery form(QString::fromUtf8(seam.calls().at(0).body));
    // allQueryItemValues returns every value of a key, so a smuggled second sn would show up here,
    // where queryItemValue would hide it.
    QCOMPARE(form.allQueryItemValues("sn", QUrl::FullyDecoded), QStringList{kSn});
    QCOMPARE(form.allQueryItemValues("name", QUrl::FullyDecoded), QStringList{name});
    QCOMPARE(form.queryItems().size(), 3);
  }

  void safeboxReplies_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("curlcode");
    QTest::addColumn<QString>("signal");
    // One reply serves all three operations: "get" reports the salt, while "set" and "check" need
    // just the success.
    const QByteArray ok = R"({"result":true,"data":{"salt":"s9"}})";
    QTest::newRow("set") << "set" << ok << 0 << "myfinished()";
    QTest::newRow("get") << "get" << ok << 0 << "mygetfinished(s9)";
    QTest::newRow("check") << "check" << ok << 0 << "myfinished()";
    // For "get" the code -40004 has a text of its own instead of the cloud's message; the next row
    // shows that another code keeps the message it came with.
    QTest::newRow("get, no safebox")
        << "get"
        << QByteArray(R"({"result":false,"error":{"code":-40004,"msg":"Safebox not found"}})") << 0
        << "myerror(-40004, 保险箱未创建!)";
    QTest::newRow("get, other error")
        << "get" << QByteArray(R"({"result":false,"error":{"code":-40000,"msg":"x"}})") << 0
        << "myerror(-40000, x)";
    QTest::newRow("check, wrong pin")
        << "check" << QByteArray(R"({"result":false,"error":{"code":-45301,"msg":"Invalid pin"}})")
        << 0 << "myerror(-45301, 保险箱PIN码错误)";
    // "check" never shows the cloud's message in these rows: the wrong PIN has its own text and
    // another code gets the general one, with the code kept.
    QTest::newRow("check, other error")
        << "check" << QByteArray(R"({"result":false,"error":{"code":-40000,"msg":"x"}})") << 0
        << "myerror(-40000, 验证保险箱PIN码信息失败)";
    QTest::newRow("set, not json")
        << "set" << QByteArray("<") << 0 << "myerror(-1, 设置保险箱PIN码信息失败)";
    QTest::newRow("get, not json")
        << "get" << QByteArray("<") << 0 << "myerror(-1, 获取保险箱PIN码信息失败)";
    // "check" reports 0 here where "set" and "get" report -1, so for this operation a broken reply
    // and an empty one look the same.
    QTest::newRow("check, not json")
        << "check" << QByteArray("<") << 0 << "myerror(0, 验证保险箱PIN码信息失败)";
    QTest::newRow("set, empty") << "set" << QByteArray() << 0
                                << "myerror(0, 设置保险箱PIN码信息失败)";
    QTest::newRow("get, empty") << "get" << QByteArray() << 0
                                << "myerror(0, 获取保险箱PIN码信息失败)";
    QTest::newRow("check, empty") << "check" << QByteArray() << 0
                                  << "myerror(0, 验证保险箱PIN码信息失败)";
    QTest::newRow("set, no network") << "set" << QByteArray() << 7 << "myerror(7, 网络连接失败)";
    QTest::newRow("get, no network") << "get" << QByteArray() << 7 << "myerror(7, 网络连接失败)";
    // The curl code is the same as for the other two operations, but "check" has its own wording
    // for it.
    QTest::newRow("check, no network")
        << "check" << QByteArray() << 7 << "myerror(7, 验证保险箱PIN码连接失败)";
  }

  void safeboxReplies() {
    QFETCH(QString, op);
    QFETCH(QByteArray, body);
    QFETCH(int, curlcode);
    QFETCH(QString, signal);
    HttpCallRecorder seam(answer(body, curlcode));
    // QtTest fails a test whose announced message does not arrive, so this line also demands that
    // each run logs the text.
    QTest::ignoreMessage(QtDebugMsg, "SafeBoxPinInfoThread del");
    QCOMPARE(runThread(new SafeBoxPinInfoThread("l", op, "pw1", "abcdefgh", "u 1&x", &m_config,
                                                &m_errors)),
             QStringList{signal});
  }

  // What each operation sends: "set" names no device; "get" and "check" name ours and the
  // client; "check" sends the key of the given salt. An unknown op sends and emits nothing.
  void safeboxRequests() {
    HttpCallRecorder seam(answer(R"({"result":true})"));
    for (const char* op : {"set", "get", "check", "x"})
      runThread(
          new SafeBoxPinInfoThread("l", op, "pw1", "abcdefgh", "u 1&x", &m_config, &m_errors));
    const QList<HttpCall> calls = seam.calls();
    // Four runs leave three calls because "x" sends nothing. The indexes below follow the order of
    // the loop: set, get, check.
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls[0].url, (kBase + "v2/user/safebox/pin/modify").toUtf8());
    // The salt is read from the request itself, since "set" sends the key of that salt.
    QCOMPARE(formValue(calls[0].body, "key"),
             derivePinKey("pw1", formValue(calls[0].body, "salt")));
    QVERIFY(!calls[0].body.contains("sn="));
    QCOMPARE(calls[1].helper, QString("httpsGet"));
    // The uuid "u 1&x" has to appear as "u%201%26x"; a raw "&" would end the value after "u 1".
    QCOMPARE(calls[1].url,
             (kBase + "v2/client/safebox/pin?token=c2tok&sn=" + kSn + "&uuid=u%201%26x").toUtf8());
    QCOMPARE(calls[2].body, "token=c2tok&sn=" + kSn.toLatin1() + "&uuid=u%201%26x&key=" +
                                derivePinKey("pw1", "abcdefgh").toLatin1());
  }

  // The cloud column answers the refresh and the local column the access that follows. The last
  // column is the token that must be passed on to that access, empty when the cloud's reply held
  // none.
  void refreshReplies_data() {
    QTest::addColumn<QByteArray>("cloud");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("accessToken");
    const QByteArray ok = R"({"result":true})";
    // The lifetime is pasted in as raw JSON, so a row can choose its type: 7200 becomes a number
    // and "\"3600\"" a text.
    auto pair = [](const char* expires) {
      return QByteArray(R"({"result":true,"data":{"refresh_token":"r2","access_token":"a2",)") +
             R"("at_expires_in":)" + expires + "}}";
    };
    QTest::newRow("7200") << pair("7200") << ok << "refreshtokenfinish(r2, a2, 7200)"
                          << "a2";
    QTest::newRow("text 3600") << pair("\"3600\"") << ok << "refreshtokenfinish(r2, a2, 3600)"
                               << "a2";
    // A lifetime that is not whole becomes 0 and is not cut to 7200; 1e300, far beyond an int,
    // ends the same way. The tokens still count in both cases.
    QTest::newRow("fraction") << pair("7200.5") << ok << "refreshtokenfinish(r2, a2, 0)"
                              << "a2";
    QTest::newRow("huge") << pair("1e300") << ok << "refreshtokenfinish(r2, a2, 0)"
                          << "a2";
    // An empty local reply does not discard the tokens, whereas an explicit refusal in the next
    // row does.
    QTest::newRow("local silent") << pair("1") << QByteArray() << "refreshtokenfinish(r2, a2, 1)"
                                  << "a2";
    QTest::newRow("local refuses")
        << pair("1") << QByteArray(R"({"result":false})") << "refreshtokenerror()"
        << "a2";
    // An array is valid JSON, so the run goes on to the local access with an empty token. It ends
    // in an error although that access answers with success.
    QTest::newRow("array") << QByteArray("[1]") << ok << "refreshtokenerror()"
                           << "";
    QTest::newRow("empty access token")
        << QByteArray(R"({"result":true,"data":{"refresh_token":"r2","access_token":""}})") << ok
        << "refreshtokenerror()"
        << "";
  }

  // The cloud's answer decides the tokens, the local access decides whether they count.
  void refreshReplies() {
    QFETCH(QByteArray, cloud);
    QFETCH(QByteArray, local);
    QFETCH(QString, signal);
    QFETCH(QString, accessToken);
    // Tells the two requests apart by the helper used: the local access goes out through
    // httpPostJson, and anything else gets the cloud's reply.
    HttpCallRecorder seam([&](const HttpCall& call, HttpReply* reply) {
      reply->body = call.helper == "httpPostJson" ? local : cloud;
      return true;
    });
    QCOMPARE(runThread(new RefreshTokenThread(&m_config)), QStringList{signal});
    const QList<HttpCall> calls = seam.calls();
    // Checked before the indexing below; a failed QCOMPARE leaves the slot, so calls[1] is not
    // read when it does not exist.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].body, QByteArray("token=rt0"));
    QCOMPARE(calls[1].url, QByteArray("http://127.0.0.1:9/quorrelapi/v1/user"));
    const QJsonObject access = QJsonDocument::fromJson(calls[1].body).object();
    // QJsonObject returns its keys sorted, so this does not depend on the order sent. The extra
    // brackets keep the comma in the list from splitting the macro's arguments.
    QCOMPARE(access.keys(), (QStringList{"method", "params"}));
    QCOMPARE(access.value("params").toObject().value("token").toString(), accessToken);
  }

  // A cloud that fails stops before the local access.
  void refreshCloudFailure_data() {
    QTest::addColumn<QByteArray>("cloud");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not json") << QByteArray("<html>");
    QTest::newRow("refused") << QByteArray(R"({"result":false,"error":{"code":-40001}})");
  }

  void refreshCloudFailure() {
    QFETCH(QByteArray, cloud);
    HttpCallRecorder seam(answer(cloud));
    QCOMPARE(runThread(new RefreshTokenThread(&m_config)), QStringList{"refreshtokenerror()"});
    // A single call means that the local access was never tried, unlike the "array" row above,
    // where both calls are made.
    QCOMPARE(seam.calls().size(), 1);
  }

  // The name comes from data.oauth.plat_username. If any level of that path is missing, the thread
  // still finishes, with an empty name.
  void userInfo_data() {
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("signal");
    QTest::newRow("mine") << ""
                          << QByteArray(R"({"result":true,"data":{"oauth":{"plat_username":"N"}}})")
                          << QByteArray("token=c2tok") << "myfinished(N)";
    QTest::newRow("uid 12") << "12" << QByteArray(R"({"result":true,"data":{"oauth":{}}})")
                            << QByteArray("token=c2tok&uid=12") << "myfinished()";
    QTest::newRow("no data") << "" << QByteArray(R"({"result":true})") << QByteArray("token=c2tok")
                             << "myfinished()";
    // An empty body and a body of plain text both give code 0; only the empty one comes with a
    // message.
    QTest::newRow("empty") << "" << QByteArray() << QByteArray("token=c2tok")
                           << "myerror(0, invalid response)";
    QTest::newRow("plain text") << "" << QByteArray("nope") << QByteArray("token=c2tok")
                                << "myerror(0, )";
  }

  void userInfo() {
    QFETCH(QString, uid);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, query);
    QFETCH(QString, signal);
    HttpCallRecorder seam(answer(body));
    QCOMPARE(runThread(new ServerGetUserInfo(uid, &m_config, &m_errors)), QStringList{signal});
    // The whole address is compared, so a stray "&uid=" for an empty uid would fail the first row.
    QCOMPARE(seam.calls().at(0).url, (kBase + "v1/user/info?").toUtf8() + query);
  }

  // The reply lists several users, and the thread has to pick the entry whose uid is the "12" from
  // the settings. It stands second in the first row so that taking the first entry fails.
  void avatar_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("signal");
    QTest::newRow("mine")
        << QByteArray(
               R"({"result":true,"data":[{"uid":"3","avatar":"/o"},{"uid":"12","avatar":"/a/12_x.png"}]})")
        << "loadover(/a/12_x.png)";
    // A list without our uid ends like an empty list: code 0 and no text.
    QTest::newRow("not mine") << QByteArray(R"({"result":true,"data":[{"uid":"3","avatar":"/o"}]})")
                              << "myerror(0, )";
    QTest::newRow("none") << QByteArray(R"({"result":true,"data":[]})") << "myerror(0, )";
    QTest::newRow("refused") << QByteArray(R"({"result":false,"error":{"code":-40001,"msg":"s"}})")
                             << "myerror(-40001, s)";
  }

  void avatar() {
    QFETCH(QByteArray, body);
    QFETCH(QString, signal);
    HttpCallRecorder seam(answer(body));
    QCOMPARE(runThread(new getUserAvatat(&m_config, &m_errors)), QStringList{signal});
    const HttpCall call = seam.calls().at(0);
    QCOMPARE(call.timeout, 10);
    // The session travels inside the JSON body here, not as a token field in a form or an address.
    const QJsonObject sent = QJsonDocument::fromJson(call.body).object();
    QCOMPARE(sent.value("session").toString(), QString("c2tok"));
    QCOMPARE(sent.value("params").toObject().value("user").toString(), QString("mine"));
  }

 private:
  // Handed to the threads by pointer, so both have to outlive each run.
  SettingsStore m_config;
  ErrorHandle m_errors;
};

// Gives this test a main of its own, so it is built as a separate program. Because the Q_OBJECT
// class is defined in a .cpp file, moc's output has to be included after it.
QTEST_GUILESS_MAIN(CloudThreadsTest)
#include "cloud_threads_qtest.moc"

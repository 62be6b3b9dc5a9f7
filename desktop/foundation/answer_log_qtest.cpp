// What reaches the debug log of a server's or the cloud's answer: tokens masked, long answers
// cut. Every worker that logs an answer is fed the server's -40001 echo of its session.
#include <QtTest>
#include <functional>

#include "desktop/foundation/account_threads.h"
#include "desktop/foundation/answer_log.h"
#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/device_threads.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/foundation/safebox_pin_thread.h"
#include "desktop/foundation/safebox_threads.h"
#include "desktop/foundation/thread_run_testing.h"

namespace {

// Letters and digits only, so the text stands in JSON, in a form field or in a log line exactly as
// written here and a plain contains() finds any leak.
const QString kSession = QStringLiteral("S3ssionTok3n0123456789abcdef");
const QString kRefresh = QStringLiteral("R3freshTok3n9876543210fedcba");

using Factory = std::function<QThread*(SettingsStore*, ErrorHandle*)>;

}  // namespace

// Needed by addColumn<Factory>() and QFETCH, which carry table values through Qt's metatype
// system. The macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Factory)

class AnswerLogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // A queued signal finds its argument types by name, so both list types are registered before a
    // row starts a worker.
    qRegisterMetaType<VarnekPC::FileInfoList>("VarnekPC::FileInfoList");
    qRegisterMetaType<VarnekPC::UuidnameInfoList>("VarnekPC::UuidnameInfoList");
  }

  void masksAndCuts_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("expected");  // the whole line when short
    // With no secrets given, only the quoted-word pattern can mask this: it keeps "session" and
    // the opening quote and replaces the text up to the closing one.
    QTest::newRow("session echo") << QByteArray(R"({"msg":"Invalid session 'abc123'"})")
                                  << QStringList() << R"({"msg":"Invalid session '***'"})";
    // The empty entry must be skipped: replacing an empty text would put the mask between all the
    // characters.
    QTest::newRow("known secret anywhere")
        << QByteArray("x S3CRET y") << QStringList{"S3CRET", QString()} << "x *** y";
    // The member names decide: "session" and the two names holding "token" lose their values,
    // while "name" keeps "n".
    QTest::newRow("token members")
        << QByteArray(R"({"session":"a","access_token":"b","refresh_token":"c","name":"n"})")
        << QStringList()
        << R"({"session":"***","access_token":"***","refresh_token":"***","name":"n"})";
    // A field's value ends at "&", a blank or a quote, so "sn=1" between the two masked fields
    // survives.
    QTest::newRow("form fields") << QByteArray("u?token=abc&sn=1 session=xyz") << QStringList()
                                 << "u?token=***&sn=1 session=***";
    QTest::newRow("plain answer unchanged")
        << QByteArray(R"({"result":true,"data":{"files":[]}})") << QStringList()
        << R"({"result":true,"data":{"files":[]}})";
    // The explicit length 7 (two letters, the zero, four letters) keeps the bytes after the zero
    // in the array; without it the constructor would stop at "ok" and the case would test nothing.
    QTest::newRow("up to a zero byte") << QByteArray("ok\0rest", 7) << QStringList() << "ok";
  }

  void masksAndCuts() {
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, secrets);
    QFETCH(QString, expected);
    QCOMPARE(loggableAnswer(answer, secrets), expected);
    // The text overload does not stop at a zero character, so the answer is shortened here first
    // and one expected line serves both overloads.
    const QByteArray text = answer.left(int(qstrnlen(answer.constData(), answer.size())));
    QCOMPARE(loggableAnswer(QString::fromUtf8(text), secrets), expected);
  }

  // A long answer shows its first few KiB and its length; a secret the cut splits is masked.
  void longAnswerIsCut() {
    // 60 << 20 is 62914560, so with the two brackets the answer has 62914562 bytes. The line is
    // 4096 characters plus the 20 of "... (62914562 bytes)", which fits the 64 allowed beyond the
    // cut.
    const QByteArray huge = "[" + QByteArray(60 << 20, 'x') + "]";
    const QString line = loggableAnswer(huge);
    QVERIFY(line.size() < kAnswerLogChars + 64);
    QVERIFY2(line.endsWith(QStringLiteral("(%1 bytes)").arg(huge.size())),
             qPrintable(line.right(40)));

    // 4090 blanks leave room for six characters before the cut at 4096, so the window ends in
    // "S3ssio". The whole secret is not there to replace; the search for a tail, from 27
    // characters down to 4, finds these six.
    const QByteArray split = QByteArray(kAnswerLogChars - 6, ' ') + kSession.toUtf8() + "\"}";
    const QString cut = loggableAnswer(split, {kSession});
    QVERIFY(!cut.contains(kSession.left(6)));
    QVERIFY(cut.contains("***"));
    // Here no secret is passed. After 4076 blanks, the 11 characters of the member's name, colon
    // and opening quote leave nine of the 40 "z" in the window, with no closing quote. The pattern
    // must therefore accept a value that runs to the end of the text.
    const QByteArray member =
        QByteArray(kAnswerLogChars - 20, ' ') + "\"session\":\"" + QByteArray(40, 'z') + "\"}";
    QVERIFY(!loggableAnswer(member).contains("zzz"));
  }

  void noWorkerLogsTheEchoedToken_data() {
    // The column holds factories, not threads, so a worker is built only after the test body has
    // filled the settings.
    QTest::addColumn<Factory>("make");
    // The parameter type turns each lambda into a Factory; a table column accepts only values of
    // its declared type.
    const auto row = [](const char* name, Factory make) { QTest::newRow(name) << make; };
    row("FileInfoListThread", [](SettingsStore* c, ErrorHandle* e) {
      return new FileInfoListThread(0, "backup/u/a", "backup/u/a", "all", "none", 0, 200, c, e);
    });
    row("FileDBThread", [](SettingsStore* c, ErrorHandle* e) {
      return new FileDBThread({0}, "all", "pic", "time_desc", 0, 200, c, e);
    });
    row("SearchFileInfoListThread", [](SettingsStore* c, ErrorHandle* e) {
      return new SearchFileInfoListThread("a", {}, "/", "all", "all", "none", c, e);
    });
    row("FileAttributesThread", [](SettingsStore* c, ErrorHandle* e) {
      return new FileAttributesThread("backup/u/a.jpg", c, e);
    });
    row("GetDirAttributes",
        [](SettingsStore* c, ErrorHandle* e) { return new GetDirAttributes("backup/u", c, e); });
    row("RenameThread",
        [](SettingsStore* c, ErrorHandle* e) { return new RenameThread("backup/u/a", "b", c, e); });
    row("DelBackupFile",
        [](SettingsStore* c, ErrorHandle* e) { return new DelBackupFile({"backup/u/a"}, c, e); });
    row("OpenSafeBoxFile", [](SettingsStore* c, ErrorHandle* e) {
      return new OpenSafeBoxFile("safebox/u/a", "/tmp", c, e);
    });
    row("BakUpDirThread",
        [](SettingsStore* c, ErrorHandle* e) { return new BakUpDirThread("/b", "get", c, e); });
    row("BakPathStatusThread",
        [](SettingsStore* c, ErrorHandle* e) { return new BakPathStatusThread(c, e); });
    row("ReBakPathMoveThread",
        [](SettingsStore* c, ErrorHandle* e) { return new ReBakPathMoveThread(c, e); });
    row("OperateShareListThread", [](SettingsStore* c, ErrorHandle* e) {
      return new OperateShareListThread("add", {"/s"}, "s", c, e);
    });
    row("BakUserListThread",
        [](SettingsStore* c, ErrorHandle* e) { return new BakUserListThread(c, e); });
    row("getUserAvatat", [](SettingsStore* c, ErrorHandle* e) { return new getUserAvatat(c, e); });
    row("ServerGetUserInfo",
        [](SettingsStore* c, ErrorHandle* e) { return new ServerGetUserInfo("12", c, e); });
    row("HostInfoThread query",
        [](SettingsStore* c, ErrorHandle* e) { return new HostInfoThread("", c, e); });
    row("HostInfoThread rename",
        [](SettingsStore* c, ErrorHandle* e) { return new HostInfoThread("pc", c, e); });
    row("PinInfoThread query",
        [](SettingsStore* c, ErrorHandle* e) { return new PinInfoThread(1, "", c, e); });
    row("PinInfoThread set",
        [](SettingsStore* c, ErrorHandle* e) { return new PinInfoThread(2, "1234", c, e); });
    for (const char* op : {"set", "get", "check"}) {
      const QByteArray name = QByteArray("SafeBoxPinInfoThread ") + op;
      // op is captured by value and points at a string literal, so it outlives the loop. The row
      // copies its name, which may therefore be a temporary.
      QTest::newRow(name.constData()) << Factory([op](SettingsStore* c, ErrorHandle* e) {
        return new SafeBoxPinInfoThread("l", op, "1234", "salt", "uuid", c, e);
      });
    }
  }

  void noWorkerLogsTheEchoedToken() {
    QFETCH(Factory, make);
    SettingsStore config;
    config.m_httpConf.host = "127.0.0.1";
    config.m_httpConf.port = "9";
    config.m_httpConf.session = kSession;
    config.m_httpConf.refreshtoken = kRefresh;
    config.m_httpConf.serverinfo.ipapi = "https://cloud.test/api/";
    config.m_httpConf.sn = config.user.sn = "sn1";
    config.user.uid = "12";
    ErrorHandle errors;
    // A spy counts only what is emitted after it is made, so it comes before the run.
    QSignalSpy refused(&errors, &ErrorHandle::tokentimeout);
    // The server's own -40001 text, and the same token in a second form.
    const QByteArray echo =
        "{\"result\":false,\"error\":{\"code\":-40001,\"msg\":\"Invalid "
        "session '" +
        kSession.toUtf8() + "' (" + kSession.toUtf8() + ")\"}}";
    // Whatever the worker requests, it gets the same refusal. The token in quotes would be masked
    // by a pattern alone; the one in parentheses matches none, so it disappears only if the worker
    // passes its session as a secret.
    HttpCallRecorder seam([echo](const HttpCall&, HttpReply* reply) {
      reply->body = echo;
      return true;
    });
    request_testing::DebugCapture log;
    request_testing::DebugCapture::clear();
    runThread(make(&config, &errors));
    const QString all = request_testing::DebugCapture::lines().join('\n');
    // Without this count, a worker that never received the reply would log no token and pass.
    QCOMPARE(refused.count(), 1);  // the echo reached the worker
    QVERIFY2(!all.contains(kSession), qPrintable(all));
  }
};

// The workers need no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(AnswerLogTest)
#include "answer_log_qtest.moc"

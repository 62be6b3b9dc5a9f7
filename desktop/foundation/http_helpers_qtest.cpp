/*
 * Runs the five HTTP helpers against a scripted Python peer on loopback and checks the codes, the
 * replies and the headers that reach the wire. Setup starts the peer, learns its ports from the
 * first line it prints and writes settings that name its CA. A test then scripts the steps for a
 * path of its own over the control channel, calls a helper through one common shape, and may read
 * back what the peer received. Two tests put a recorder in place to watch the calls before any
 * transfer.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <functional>
#include <memory>

#include "common/curl/curl_request.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"

namespace {

using Helper = std::function<QByteArray(QByteArray url, QByteArray body, int& curl, int& http)>;

// Every helper with one shape; the GETs ignore the body.
Helper helperNamed(const QString& name, int timeout = 20) {
  // The lambdas capture by value, so the timeout is copied and the returned function may outlive
  // this call.
  if (name == "httpGet")
    return [=](QByteArray u, QByteArray, int& c, int& h) { return httpGet(u, c, h, timeout); };
  if (name == "httpPostJson")
    return [=](QByteArray u, QByteArray b, int& c, int& h) {
      return httpPostJson(u, b, c, h, timeout);
    };
  if (name == "httpPostForm")
    return [=](QByteArray u, QByteArray b, int& c, int& h) {
      return httpPostForm(u, b, c, h, timeout);
    };
  if (name == "httpsGet")
    return [=](QByteArray u, QByteArray, int& c, int& h) { return httpsGet(u, c, h, timeout); };
  // The fall-through case: a name that matches none of the above, a misspelt one included, gets
  // httpsPostForm.
  return [=](QByteArray u, QByteArray b, int& c, int& h) {
    return httpsPostForm(u, b, c, h, timeout);
  };
}

}  // namespace

class HttpHelpersTest : public QObject {
  Q_OBJECT

 private:
  // Holds the peer's "tls" directory and settings.json. Declared before m_peer, so it is destroyed
  // after it and the files outlast the process.
  QTemporaryDir m_dir;
  QProcess m_peer;
  // Listener name to port, as the peer printed them, with the CA file's path under "ca".
  // initTestCase() adds "refused", a port nobody listens on.
  QJsonObject m_ports;

  QByteArray base(const QString& listener) const {
    // Every listener but these two speaks TLS, so "self_signed" and "other_host" get an https URL.
    // A name missing from m_ports gives port 0.
    const bool tls = listener != "http" && listener != "refused";
    const int port =
        listener == "refused" ? m_ports.value("refused").toInt() : m_ports.value(listener).toInt();
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(port).toUtf8();
  }

  // The peer's control calls, straight through the core (never through the helpers).
  QByteArray control(const QByteArray& path, const QByteArray& body = QByteArray()) {
    // Bypassing the helpers keeps these calls out of a recorder's list, so a test can count its
    // own calls exactly.
    common::curl::Request r;
    r.url = (base("http") + path).toStdString();
    // Null, not empty, decides: the default argument makes a GET, while a body that is empty but
    // not null would still be a POST.
    r.post = !body.isNull();
    r.body = body.toStdString();
    r.timeout_seconds = 10;
    common::curl::Response response;
    return common::curl::Perform(r, &response) ? QByteArray::fromStdString(response.body)
                                               : QByteArray();
  }

  QJsonArray requestsTo(const QString& path) {
    QJsonArray matching;
    // The peer's log covers the whole run, so only entries whose path equals `path` exactly are
    // kept. A failed control call parses to an empty array.
    for (const QJsonValue& r : QJsonDocument::fromJson(control("/__requests")).array())
      if (r.toObject().value("path").toString() == path) matching.append(r);
    return matching;
  }

 private slots:
  void initTestCase() {
    // The TLS helpers trust the peer's test CA through the settings, read once per process.
    QVERIFY(m_dir.isValid());
    m_peer.setProgram("python3");
    m_peer.setArguments(
        {TESSALY_SOURCE_DIR "/tests/desktop/scripted_http.py", "--dir", m_dir.filePath("tls")});
    m_peer.start();
    QVERIFY(m_peer.waitForStarted());
    // waitForStarted() only says that the process runs; the ports are known once its first line
    // arrives. The macro keeps the event loop turning while it waits, up to a minute.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer.canReadLine(), 60000);
    m_ports = QJsonDocument::fromJson(m_peer.readLine()).object();
    QVERIFY(m_ports.value("http").toInt() > 0);
    QFile settings(m_dir.filePath("settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    settings.write(
        QJsonDocument(QJsonObject{{"cloud", QJsonObject{{"ca_file", m_ports.value("ca")}}}})
            .toJson());
    // Closing flushes the JSON, so the first TLS call finds the whole file.
    settings.close();
    // Must happen before any TLS helper call: cloudCaFile() keeps its first result, even an empty
    // one, for the life of the process. An earlier call would leave the later ones on the system
    // store, and the "https" rows would fail with code 60.
    qputenv("BREVANE_SETTINGS", settings.fileName().toUtf8());
    // A port that was free a moment ago and is closed now.
    QTcpServer probe;
    // With no port given the system picks a free one. The probe closes when this function returns,
    // and from then on connections to that port are refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    m_ports.insert("refused", int(probe.serverPort()));
  }

  void cleanupTestCase() {
    // Ends the peer's standard input and gives it ten seconds to exit before it is killed.
    m_peer.closeWriteChannel();
    if (!m_peer.waitForFinished(10000)) m_peer.kill();
  }

  void requests_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QByteArray>("script");  // steps for the row's own path; empty: none
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("curlcode");
    QTest::addColumn<int>("httpcode");
    QTest::addColumn<QByteArray>("reply");
    // moc misreads escapes inside raw strings: an ordinary literal here.
    const QByteArray json404("[{\"status\":404,\"body\":\"{\\\"result\\\":false}\"}]");
    QTest::newRow("404 with JSON") << "httpPostJson"
                                   << "http" << json404 << QByteArray(R"({"a":1})") << 0 << 404
                                   << QByteArray(R"({"result":false})");
    // Code 0 with status 302 and the body "moved" shows that the Location was not fetched.
    QTest::newRow("302 not followed")
        << "httpGet"
        << "http"
        << QByteArray(R"([{"status":302,"headers":{"Location":"/elsewhere"},"body":"moved"}])")
        << QByteArray() << 0 << 302 << QByteArray("moved");
    QTest::newRow("form POST") << "httpPostForm"
                               << "http" << QByteArray(R"([{"body":"ok"}])")
                               << QByteArray("a=1&b=2") << 0 << 200 << QByteArray("ok");
    // The peer waits 3 s and the helper gives up after 1 s: libcurl's time-out code is 28, and
    // with no status received httpcode keeps its -1.
    QTest::newRow("stall past the time-out")
        << "httpGet"
        << "http" << QByteArray(R"([{"delay":3,"body":"late"}])") << QByteArray() << 28 << -1
        << QByteArray();
    // 7 is libcurl's "could not connect". The script is empty because no peer listens there to
    // play it.
    QTest::newRow("refused port") << "httpPostJson"
                                  << "refused" << QByteArray() << QByteArray("{}") << 7 << -1
                                  << QByteArray();
    // The peer closes without a byte of answer, which libcurl reports as 52.
    QTest::newRow("dropped") << "httpGet"
                             << "http" << QByteArray(R"([{"drop":true}])") << QByteArray() << 52
                             << -1 << QByteArray();
    // 60 is libcurl's failed peer verification. It covers both a certificate the CA did not sign,
    // here, and a host name that does not match, in the next row.
    QTest::newRow("self-signed") << "httpsGet"
                                 << "self_signed" << QByteArray(R"([{}])") << QByteArray() << 60
                                 << -1 << QByteArray();
    QTest::newRow("other host") << "httpsPostForm"
                                << "other_host" << QByteArray(R"([{}])") << QByteArray("a=1") << 60
                                << -1 << QByteArray();
    // Succeeds only if the CA from the settings file is in use, since the system store does not
    // know it.
    QTest::newRow("test CA from the settings") << "httpsGet"
                                               << "https" << QByteArray(R"([{"body":"tls ok"}])")
                                               << QByteArray() << 0 << 200 << QByteArray("tls ok");
    QTest::newRow("TLS form POST") << "httpsPostForm"
                                   << "https" << QByteArray(R"([{"status":400,"body":"no"}])")
                                   << QByteArray("x=%E4") << 0 << 400 << QByteArray("no");
  }

  void requests() {
    QFETCH(QString, helper);
    QFETCH(QString, listener);
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, body);
    // Each row gets its own path from its name, so scripts do not mix: "404 with JSON" becomes
    // "/404-with-JSON". Row names must therefore stay unique.
    const QString path = "/" + QString(QTest::currentDataTag()).replace(' ', '-');
    if (!script.isEmpty())
      control("/__script", "{\"path\":\"" + path.toUtf8() + "\",\"steps\":" + script + "}");
    // Neither start value is expected by any row, so a code the helper failed to set shows up as a
    // mismatch.
    int curlcode = -99, httpcode = 0;
    // Generous for loopback on a loaded machine; the stall row waits past its 1 s.
    const int timeout = QByteArray(QTest::currentDataTag()).startsWith("stall") ? 1 : 20;
    const QByteArray reply = helperNamed(helper, timeout)(base(listener) + path.toUtf8() + "?q=1",
                                                          body, curlcode, httpcode);
    QTEST(curlcode, "curlcode");
    QTEST(httpcode, "httpcode");
    QTEST(reply, "reply");
  }

  void earlyReturnsSendNothing_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("httpGet, empty URL") << "httpGet" << QByteArray();
    QTest::newRow("httpsGet, empty URL") << "httpsGet" << QByteArray();
    QTest::newRow("httpPostJson, empty body") << "httpPostJson" << QByteArray("/early");
    QTest::newRow("httpPostForm, empty body") << "httpPostForm" << QByteArray("/early");
    QTest::newRow("httpsPostForm, empty body") << "httpsPostForm" << QByteArray("/early");
  }

  void earlyReturnsSendNothing() {
    QFETCH(QString, helper);
    QFETCH(QByteArray, url);
    // Without a responder the recorder only listens: a call that got past the early checks would
    // be listed and still go to the network.
    HttpCallRecorder recorder;
    // 12345 must survive, since an early return leaves curlcode alone; 200 must not, since
    // httpcode is set to -1 on entry.
    int curlcode = 12345, httpcode = 200;
    // An empty URL has to stay empty; with the base put in front it would pass the check under
    // test.
    const QByteArray full = url.isEmpty() ? url : base("http") + url;
    QVERIFY(helperNamed(helper)(full, QByteArray(), curlcode, httpcode).isEmpty());
    QCOMPARE(curlcode, 12345);
    QCOMPARE(httpcode, -1);
    QVERIFY(recorder.calls().isEmpty());
    QVERIFY(requestsTo("/early").isEmpty());
  }

  void headersOnTheWire_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<bool>("userAgent");
    QTest::addColumn<QString>("contentType");
    const QString form = "application/x-www-form-urlencoded";
    QTest::newRow("httpGet") << "httpGet"
                             << "http" << true << QString();
    QTest::newRow("httpPostJson") << "httpPostJson"
                                  << "http" << true << "application/json";
    QTest::newRow("httpPostForm") << "httpPostForm"
                                  << "http" << true << form;
    // The TLS GET carries the form content type although it has no body, and the TLS helpers send
    // no User-Agent.
    QTest::newRow("httpsGet") << "httpsGet"
                              << "https" << false << form;
    QTest::newRow("httpsPostForm") << "httpsPostForm"
                                   << "https" << false << form;
  }

  void headersOnTheWire() {
    QFETCH(QString, helper);
    QFETCH(QString, listener);
    QFETCH(bool, userAgent);
    QFETCH(QString, contentType);
    const QString path = "/headers-" + helper;
    control("/__script", "{\"path\":\"" + path.toUtf8() + "\",\"steps\":[{}]}");
    // Over 1 KiB, where libcurl would otherwise announce "Expect: 100-continue".
    const QByteArray body(2048, 'b');
    int curlcode = -1, httpcode = 0;
    helperNamed(helper)(base(listener) + path.toUtf8(), body, curlcode, httpcode);
    QCOMPARE(curlcode, 0);
    const QJsonArray seen = requestsTo(path);
    QCOMPARE(seen.size(), 1);
    // The added line break lets the last header line match too, as the patterns below begin and
    // end with one.
    const QString head = seen.first().toObject().value("head").toString() + "\r\n";
    QCOMPARE(head.contains("\r\nUser-Agent:quorrel3.0\r\n"), userAgent);
    // Repeated without regard to case or value, so the TLS rows prove that no User-Agent of any
    // kind was sent.
    QCOMPARE(head.contains("User-Agent", Qt::CaseInsensitive), userAgent);
    QCOMPARE(head.contains("\r\nContent-Type: " + contentType + "\r\n"), !contentType.isEmpty());
    QVERIFY(!head.contains("Expect", Qt::CaseInsensitive));
    // The same 2048 bytes are handed to every helper, but the GET wrappers drop them, so a GET
    // must arrive with an empty body.
    const bool post = helper.contains("Post");
    QCOMPARE(QByteArray::fromBase64(seen.first().toObject().value("body_b64").toString().toUtf8()),
             post ? body : QByteArray());
  }

  // The seam sees every call from any thread and can answer without the network.
  void recorderSeesCallsFromWorkers() {
    // Answers only URLs ending in "/canned"; for others it returns false and the helper makes the
    // real transfer.
    HttpCallRecorder recorder([](const HttpCall& call, HttpReply* reply) {
      if (!call.url.endsWith("/canned")) return false;
      reply->body = "canned";
      reply->httpcode = 201;
      return true;
    });
    // Both calls aim at the closed port, so code 0 for the first proves that no connection was
    // tried, and 7 for the second that one was.
    const QByteArray refused = base("refused");
    int curl1 = -1, http1 = 0, curl2 = -1, http2 = 0;
    QByteArray canned, failed;
    std::unique_ptr<QThread> worker(QThread::create([&] {
      canned = httpPostJson(refused + "/canned", "{\"k\":1}", curl1, http1, 30);
      failed = httpsGet(refused + "/real", curl2, http2, 10);
    }));
    worker->start();
    // The worker writes the captured locals, so they may be read only once it has finished.
    QVERIFY(worker->wait(30000));
    QCOMPARE(canned, QByteArray("canned"));
    QCOMPARE(curl1, 0);
    QCOMPARE(http1, 201);
    QCOMPARE(curl2, 7);
    const QList<HttpCall> calls = recorder.calls();
    // One worker made both calls in turn, so their order in the list is fixed.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).helper, QStringLiteral("httpPostJson"));
    QCOMPARE(calls.at(0).body, QByteArray("{\"k\":1}"));
    QCOMPARE(calls.at(0).timeout, 30);
    QCOMPARE(calls.at(1).helper, QStringLiteral("httpsGet"));
    QCOMPARE(calls.at(1).url, refused + "/real");
    QCOMPARE(calls.at(1).timeout, 10);
  }
};

QTEST_GUILESS_MAIN(HttpHelpersTest)
#include "http_helpers_qtest.moc"

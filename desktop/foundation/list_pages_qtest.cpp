// How much of an answer the listing threads take: a page keeps the entries it asked for, each
// request kind caps its answer, and a flood of entries from a peer leaves the window thread free
// and the memory and debug log bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>
#include <thread>

#include "desktop/foundation/backup_threads.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/list_threads.h"
#include "desktop/foundation/manage_threads.h"
#include "desktop/foundation/process_testing.h"
#include "desktop/foundation/request_thread_testing.h"
#include "desktop/foundation/thread_run_testing.h"

namespace {

using Factory = std::function<QThread*(SettingsStore*, ErrorHandle*)>;
using process_testing::statusKiB;
using request_testing::DebugCapture;

QByteArray entry(int i) {
  return QStringLiteral(R"({"name":"f%1.jpg","path":"\\a\\f%1.jpg","type":"jpg","size":1,)"
                        R"("modtime":1,"cttime":1})")
      .arg(i, 7, 10, QChar('0'))
      .toUtf8();
}

QByteArray listAnswer(int entries) {
  QByteArray body = R"({"result":true,"data":{"pages":9,"files":[)";
  for (int i = 0; i < entries; ++i) body += (i ? "," : "") + entry(i);
  return body + "]}}";
}

// One HTTP answer of `entries` list entries, made as it is sent: the server holds no more than
// one chunk, so the process's memory shows what the client keeps.
class FloodServer {
 public:
  explicit FloodServer(int entries) : m_entries(entries) {
    m_bodySize = qstrlen(kHead) + qstrlen(kTail) + m_entries - 1;
    for (int i = 0; i < m_entries; ++i) m_bodySize += entry(i).size();
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      qFatal("flood server: no socket");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~FloodServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
  }
  int port() const { return m_port; }
  qint64 bodySize() const { return m_bodySize; }

 private:
  static constexpr char kHead[] = R"({"result":true,"data":{"pages":1,"files":[)";
  static constexpr char kTail[] = "]}}";

  void serve() {
    const int peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    QByteArray request;
    char buffer[65536];
    while (!request.contains("\r\n\r\n")) {
      const ssize_t got = ::recv(peer, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, int(got));
    }
    QByteArray chunk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       QByteArray::number(bodySize()) + "\r\nConnection: close\r\n\r\n" + kHead;
    for (int i = 0; i < m_entries; ++i) {
      chunk += (i ? "," : "") + entry(i);
      if (chunk.size() >= 65536 && !sendAll(peer, &chunk)) break;
    }
    chunk += kTail;
    sendAll(peer, &chunk);
    ::close(peer);
  }

  static bool sendAll(int peer, QByteArray* chunk) {
    const bool sent =
        ::send(peer, chunk->constData(), size_t(chunk->size()), MSG_NOSIGNAL) == chunk->size();
    chunk->clear();
    return sent;
  }

  int m_entries;
  qint64 m_bodySize = 0;
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace

Q_DECLARE_METATYPE(Factory)

class ListPagesTest : public QObject {
  Q_OBJECT

 public:
  ListPagesTest() {
    m_config.m_httpConf.host = "127.0.0.1";
    m_config.m_httpConf.port = "9";
    m_config.m_httpConf.session = "s1";
  }

 public slots:
  void noteDelivered(QVariant var, int maxpage) {
    *m_delivered = var.value<VarnekPC::FileInfoList>().size();
    *m_pages = maxpage;
  }

 private slots:
  void initTestCase() {
    qRegisterMetaType<VarnekPC::FileInfoList>("VarnekPC::FileInfoList");
    qRegisterMetaType<VarnekPC::UuidnameInfoList>("VarnekPC::UuidnameInfoList");
  }

  void pageKeepsWhatItAskedFor_data() {
    QTest::addColumn<Factory>("make");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("note");  // the one line telling of dropped entries
    QTest::newRow("folder page") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileInfoListThread(0, "backup/u/a", "backup/u/a", "all", "none", 0, 200, c, e);
    }) << 1000 << 200 << "list file: kept 200 of 1000 entries";
    QTest::newRow("folder page, as asked") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileInfoListThread(0, "backup/u/a", "backup/u/a", "all", "none", 0, 200, c, e);
    }) << 200 << 200 << "";
    QTest::newRow("category page") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileDBThread({0}, "all", "pic", "time_desc", 0, 50, c, e);
    }) << 300 << 50 << "filedb: kept 50 of 300 entries";
    QTest::newRow("search") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new SearchFileInfoListThread("f", {}, "/", "all", "all", "none", c, e);
    }) << 500 << 200 << "search: kept 200 of 500 entries";
    // The server answers an area's roots unpaged, whatever "num" said.
    QTest::newRow("share roots") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileInfoListThread(1, "share/", "share/", "all", "none", 0, 200, c, e);
    }) << 300 << 300 << "";
  }

  void pageKeepsWhatItAskedFor() {
    QFETCH(Factory, make);
    QFETCH(int, sent);
    QFETCH(int, kept);
    QFETCH(QString, note);
    const QByteArray body = listAnswer(sent);
    HttpCallRecorder seam([body](const HttpCall&, HttpReply* reply) {
      reply->body = body;
      return true;
    });
    DebugCapture log;
    DebugCapture::clear();
    QThread* thread = make(&m_config, &m_errors);
    int delivered = -1;
    int pages = -1;
    connect(thread, SIGNAL(myfinished(QVariant, int)), this, SLOT(noteDelivered(QVariant, int)),
            Qt::DirectConnection);
    m_delivered = &delivered;
    m_pages = &pages;
    runThread(thread);
    QCOMPARE(delivered, kept);
    QCOMPARE(pages, 9);
    const QStringList notes = DebugCapture::lines().filter("entries");
    QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
  }

  void answerCapsByKind_data() {
    QTest::addColumn<Factory>("make");
    QTest::addColumn<qint64>("cap");
    const qint64 page200 = (64 << 10) + 200 * (16 << 10);
    QTest::newRow("folder page of 200") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileInfoListThread(0, "backup/u/a", "backup/u/a", "all", "none", 0, 200, c, e);
    }) << page200;
    QTest::newRow("search") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new SearchFileInfoListThread("f", {}, "/", "all", "all", "none", c, e);
    }) << page200;
    QTest::newRow("timeline page of 50") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileDBThread({0}, "all", "video", "time_desc", 0, 50, c, e);
    }) << qint64((64 << 10) + 50 * (16 << 10));
    QTest::newRow("backup roots") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new FileInfoListThread(0, {"win"}, "backup/", "backup/", "all", "none", 0, 200, c, e);
    }) << kWholeListLimit;
    QTest::newRow("backup clients")
        << Factory([](SettingsStore* c, ErrorHandle* e) { return new BakUserListThread(c, e); })
        << kWholeListLimit;
    QTest::newRow("rename") << Factory([](SettingsStore* c, ErrorHandle* e) {
      return new RenameThread("backup/u/a", "b", c, e);
    }) << kSmallAnswerLimit;
  }

  // The cap goes with the call, and an answer one byte over it fails as a transfer.
  void answerCapsByKind() {
    QFETCH(Factory, make);
    QFETCH(qint64, cap);
    const QByteArray over = R"({"result":true,"data":{"files":[]}})" + QByteArray(int(cap), ' ');
    HttpCallRecorder seam([over](const HttpCall&, HttpReply* reply) {
      reply->body = over;
      return true;
    });
    const QStringList emitted = runThread(make(&m_config, &m_errors));
    QCOMPARE(seam.calls().size(), 1);
    QCOMPARE(seam.calls().first().replyLimit, cap);
    QCOMPARE(emitted, QStringList{"myerror(23, 网络连接失败)"});
  }

  // 700,000 entries (about 54 MB, under the transfer core's own cap) to a page of 200.
  void floodedAnswerLeavesTheWindowFree() {
    FloodServer server(700000);
    QVERIFY(server.bodySize() > (50 << 20));
    m_config.m_httpConf.port = QString::number(server.port());
    DebugCapture log;
    DebugCapture::clear();
    if (!process_testing::resetPeakMemory())
      QSKIP("this kernel cannot reset the peak memory figure (/proc/self/clear_refs)");
    const qint64 before = statusKiB("VmRSS:");

    // The window thread's probe: a timer that must keep firing while the answer comes in.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(20);
    connect(&probe, &QTimer::timeout, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
    auto* thread = new FileInfoListThread(0, "backup/u/a", "backup/u/a", "all", "none", 0, 200,
                                          &m_config, &m_errors);
    QStringList outcome;
    // The receiver does what the file model does with a page: it takes every row.
    connect(thread, &FileInfoListThread::myfinished, this, [&](QVariant var, int) {
      qint64 names = 0;
      for (const VarnekPC::FileInfo& info : var.value<VarnekPC::FileInfoList>())
        names += info.name.size();
      outcome << QStringLiteral("rows %1").arg(names / 11);
    });
    connect(thread, &FileInfoListThread::myerror, this,
            [&](int code, QString) { outcome << QStringLiteral("error %1").arg(code); });
    sinceTick.start();
    probe.start();
    thread->start();
    QVERIFY(QTest::qWaitFor([thread] { return thread->isFinished(); }, 120000));
    QTRY_VERIFY(!outcome.isEmpty());
    probe.stop();
    delete thread;
    m_config.m_httpConf.port = "9";

    const qint64 peakRise = statusKiB("VmHWM:") - before;
    qint64 logged = 0;
    for (const QString& line : DebugCapture::lines()) logged += line.toUtf8().size();
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    QVERIFY2(peakRise < 100 * 1024, qPrintable(QString("%1 KiB").arg(peakRise)));
    QVERIFY2(logged < (1 << 20), qPrintable(QString::number(logged)));
    QCOMPARE(outcome, QStringList{"error 23"});
  }

 private:
  SettingsStore m_config;
  ErrorHandle m_errors;
  int* m_delivered = nullptr;
  int* m_pages = nullptr;
};

QTEST_GUILESS_MAIN(ListPagesTest)
#include "list_pages_qtest.moc"

// The main window's event channel against a hostile server: event floods that open boxes, a
// handshake never answered, a message far larger than any event, pings from a peer that never
// reads. The peer is a raw socket on its own thread, so it can misbehave in ways a WebSocket
// library would not.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/event_channel_guard.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/message_box_responder.h"

namespace {

bool sendAll(int fd, const QByteArray& data) {
  qint64 done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A server-to-client frame header (unmasked).
QByteArray frameHeader(int opcode, bool fin, quint64 length) {
  QByteArray h;
  h.append(static_cast<char>((fin ? 0x80 : 0) | opcode));
  if (length <= 125) {
    h.append(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    h.append(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8) h.append(static_cast<char>(length >> shift));
  } else {
    h.append(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) h.append(static_cast<char>(length >> shift));
  }
  return h;
}

QByteArray textFrame(const QByteArray& text) { return frameHeader(0x1, true, text.size()) + text; }

// A WebSocket server that answers the handshake (or not) and then runs a script on the
// connection, on its own thread. Every connection stays open until the peer goes.
class HostilePeer {
 public:
  // Runs after the handshake answer; returns when done or when a send fails.
  using Script = std::function<void(int fd)>;

  explicit HostilePeer(Script script, bool answerHandshake = true)
      : m_script(std::move(script)), m_answer(answerHandshake) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listener, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~HostilePeer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    {
      // After this, serve() takes no connection it would block on.
      std::lock_guard<std::mutex> lock(m_mutex);
      for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
    }
    m_thread.join();
    ::close(m_listener);
    for (int fd : m_connections) ::close(fd);
  }

  QString port() const { return QString::number(m_port); }
  int accepted() const { return m_accepted; }
  int scriptsEnded() const { return m_scriptsEnded; }

 private:
  void serve() {
    while (!m_stop) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(fd);
        // The destructor shut down the ones it saw; this one came too late for it.
        if (m_stop) return;
      }
      ++m_accepted;
      const QByteArray key = readKey(fd);
      if (!m_answer || key.isEmpty()) continue;
      const QByteArray accept =
          QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                   QCryptographicHash::Sha1)
              .toBase64();
      if (sendAll(fd,
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                      accept + "\r\n\r\n"))
        m_script(fd);
      ++m_scriptsEnded;
    }
  }
  static QByteArray readKey(int fd) {
    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n") && request.size() < 65536) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return QByteArray();
      request.append(buffer, static_cast<int>(n));
    }
    for (const QByteArray& line : request.split('\n')) {
      if (line.toLower().startsWith("sec-websocket-key:")) return line.mid(18).trimmed();
    }
    return QByteArray();
  }

  Script m_script;
  bool m_answer;
  int m_listener = -1;
  quint16 m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_scriptsEnded{0};
  std::mutex m_mutex;
  std::vector<int> m_connections;  // guarded by m_mutex
  std::thread m_thread;
};

// The highest resident size while it lives, sampled on a thread of its own.
class RssWatch {
 public:
  RssWatch() : m_start(residentBytes()), m_peak(m_start) {
    m_thread = std::thread([this] {
      while (!m_stop) {
        const qint64 now = residentBytes();
        if (now > m_peak) m_peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~RssWatch() {
    m_stop = true;
    m_thread.join();
  }
  qint64 riseMiB() const { return (m_peak - m_start) >> 20; }

 private:
  static qint64 residentBytes() {
    std::ifstream statm("/proc/self/statm");
    qint64 size = 0;
    qint64 resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  }
  qint64 m_start;
  std::atomic<qint64> m_peak;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Plays the boxes as modal ones: each runs an event loop of its own until `closeAll`.
class ModalBoxes {
 public:
  int open() const { return m_open.size(); }
  void closeAll() {
    for (QEventLoop* loop : m_open) loop->quit();
  }

  QStringList texts;
  int mostOpen = 0;

 private:
  QList<QEventLoop*> m_open;
  MessageBoxResponder m_responder{[this](const MessageCall& call) {
    texts << call.text;
    QEventLoop loop;
    m_open.append(&loop);
    mostOpen = std::max(mostOpen, m_open.size());
    loop.exec();
    m_open.removeAll(&loop);
    return 0;
  }};
};

QString eventText(const QString& channel, const QString& action, const QJsonObject& content) {
  const QJsonObject event{
      {"channel", channel}, {"uid", "u1"}, {"action", action}, {"content", content}};
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

}  // namespace

class EventChannelFloodsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Nothing answers the window's HTTP requests (title bar, sign-out, cloud).
    m_http = std::make_unique<HttpCallRecorder>([](const HttpCall&, HttpReply* reply) {
      reply->curlcode = 7;
      return true;
    });
    m_world = std::make_unique<ShellWorld>();
  }
  void cleanup() {
    m_world.reset();
    m_http.reset();
  }

  // A burst of events that each open a box: one box at a time, the window keeps answering, the
  // dropped repeats are said once in the log.
  void burstOpensOneBox_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("box");
    const QJsonObject failed{{"code", -40003}, {"msg", "x"}};
    QTest::newRow("unbind failed")
        << eventText("user", "unbind", {{"status", -2}, {"error", failed}}) << "登出失败。";
    QTest::newRow("move failed") << eventText(
                                        "sys_backup", "chdir",
                                        {{"progress", 100},
                                         {"status", -2},
                                         {"error", QJsonObject{{"code", -42100}, {"msg", "x"}}}})
                                 << "备份目录迁移失败，文件被占用。";
    QTest::newRow("move done") << eventText(
                                      "sys_backup", "chdir",
                                      {{"progress", 100},
                                       {"status", 3},
                                       {"content", QJsonObject{{"dest_path", "\\srv\\new\\"}}}})
                               << "备份目录迁移成功。";
  }
  void burstOpensOneBox() {
    QFETCH(QString, event);
    QFETCH(QString, box);
    constexpr int kEvents = 1000;
    QByteArray frames;
    for (int i = 0; i < kEvents; ++i) frames += textFrame(event.toUtf8());
    HostilePeer peer([&](int fd) { sendAll(fd, frames); });
    MainWidget* window = openChannel(peer.port());
    ModalBoxes boxes;
    QSignalSpy received(window->webSocket(), &QWebSocket::textMessageReceived);
    // The probe: a timer on the window thread, late only when the thread is stuck.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    int ticksSinceAll = 0;
    auto* guard = window->findChild<EventChannelGuard*>();
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
      longestGap = std::max(longestGap, sinceTick.restart());
      // Closed once every event has been read and handled, and what each queued has run.
      if (received.count() == kEvents && guard->waitingEvents() == 0 && ++ticksSinceAll > 5)
        boxes.closeAll();
    });
    probe.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(
        received.count() == kEvents && !boxes.texts.isEmpty() && boxes.open() == 0, 60000);
    QVERIFY2(boxes.texts == QStringList{box}, qPrintable(boxes.texts.join('|')));
    QCOMPARE(boxes.mostOpen, 1);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    QCOMPARE(m_world->debugLog().count("repeat dropped"), 1);
  }

  // A different message while a box is open waits for it instead of opening a second one; a
  // repeat asked for before the first box opened is dropped too.
  void otherMessageFollowsTheOpenBox() {
    m_world->signIn("80");
    MainWidget* window = m_world->build();
    ModalBoxes boxes;
    // Each box stays open a few turns, time for the queued requests to arrive in it.
    int openTicks = 0;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
      if (boxes.open() > 0 && ++openTicks > 3) {
        openTicks = 0;
        boxes.closeAll();
      }
    });
    closer.start(20);
    const QString unbindFailed = eventText("user", "unbind", {{"status", -2}});
    window->OnWebTextReceived(unbindFailed);
    window->OnWebTextReceived(
        eventText("sys_backup", "chdir",
                  {{"status", -2}, {"error", QJsonObject{{"code", -42100}, {"msg", "x"}}}}));
    window->OnWebTextReceived(unbindFailed);
    QTRY_COMPARE(boxes.texts, (QStringList{"登出失败。", "备份目录迁移失败，文件被占用。"}));
    QTRY_COMPARE(boxes.open(), 0);
    QCOMPARE(boxes.mostOpen, 1);
  }

  // A server that accepts and never answers the handshake gets a second attempt after the delay.
  void silentHandshakeIsRetried() {
    HostilePeer peer([](int) {}, false);
    MainWidget* window = openChannel(peer.port(), 300);
    QSignalSpy dropped(window->webSocket(), &QWebSocket::disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(peer.accepted() >= 2, 10000);
    QVERIFY(dropped.count() >= 1);
    QVERIFY(!window->wsConnected());
    QVERIFY(m_world->debugLog().contains("no handshake answer within 300 ms"));
  }

  // An answered handshake stops the wait: the open channel is not aborted later.
  void openChannelOutlivesTheHandshakeWait() {
    HostilePeer peer([](int) {});
    MainWidget* window = openChannel(peer.port(), 300);
    QTRY_VERIFY_WITH_TIMEOUT(window->wsConnected(), 10000);
    const int attempts = peer.accepted();
    QSignalSpy dropped(window->webSocket(), &QWebSocket::disconnected);
    QVERIFY(!dropped.wait(1000));
    QCOMPARE(peer.accepted(), attempts);
  }

  // Floods end the connection (and a reconnect is due) with memory and the log bounded; the
  // largest real event still passes.
  void floodsEndTheChannel_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("256 MiB message in one frame") << 0;
    QTest::newRow("256 MiB message in 64 KiB fragments") << 1;
    QTest::newRow("pings, nothing read") << 2;
  }
  void floodsEndTheChannel() {
    QFETCH(int, kind);
    constexpr quint64 kTotal = quint64{256} << 20;
    HostilePeer peer([kind](int fd) {
      const QByteArray chunk(64 << 10, 'a');
      if (kind == 0) {
        if (!sendAll(fd, frameHeader(0x1, true, kTotal))) return;
        for (quint64 sent = 0; sent < kTotal; sent += chunk.size())
          if (!sendAll(fd, chunk)) return;
      } else if (kind == 1) {
        for (quint64 sent = 0; sent < kTotal; sent += chunk.size()) {
          const int opcode = sent == 0 ? 0x1 : 0x0;
          if (!sendAll(fd, frameHeader(opcode, false, chunk.size()) + chunk)) return;
        }
      } else {
        QByteArray pings;
        for (int i = 0; i < 512; ++i) pings += frameHeader(0x9, true, 125) + QByteArray(125, 'p');
        for (quint64 sent = 0; sent < kTotal; sent += pings.size())
          if (!sendAll(fd, pings)) return;
      }
    });
    const qint64 logBefore = m_world->debugLog().size();
    RssWatch rss;
    MainWidget* window = openChannel(peer.port());
    QSignalSpy dropped(window->webSocket(), &QWebSocket::disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(dropped.count() >= 1 && peer.scriptsEnded() == 1, 60000);
    QVERIFY(window->reconnectTimer()->isActive());
    QVERIFY2(rss.riseMiB() < 64, qPrintable(QString::number(rss.riseMiB())));
    QVERIFY(m_world->debugLog().size() - logBefore < (1 << 20));
  }

  void largestEventPasses() {
    const QString pad(EventChannelGuard::kMaxEventBytes - 1024, 'n');
    const QByteArray big = eventText("sys", "standby", {{"state", "x"}, {"pad", pad}}).toUtf8();
    HostilePeer peer([&](int fd) { sendAll(fd, textFrame(big)); });
    MainWidget* window = openChannel(peer.port());
    QSignalSpy received(window->webSocket(), &QWebSocket::textMessageReceived);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.at(0).at(0).toString().size(), big.size());
    QVERIFY(window->wsConnected());
    // Handed to the window, which logs it cut, with its length.
    const QByteArray logged = QString("... (%1 chars)").arg(big.size()).toUtf8();
    QTRY_VERIFY(m_world->debugLog().contains(logged));
    QVERIFY(m_world->debugLog().size() < (64 << 10));
  }

 private:
  MainWidget* openChannel(const QString& port, int reconnectDelayMs = 20000) {
    m_world->signIn(port);
    m_world->config.islogin = true;
    MainWidgetSeams seams;
    seams.reconnectDelayMs = reconnectDelayMs;
    MainWidget* window = m_world->build(seams);
    window->OnWebSocketReConnect();
    return window;
  }

  std::unique_ptr<HttpCallRecorder> m_http;
  std::unique_ptr<ShellWorld> m_world;
};

QTEST_MAIN(EventChannelFloodsTest)
#include "event_channel_floods_qtest.moc"

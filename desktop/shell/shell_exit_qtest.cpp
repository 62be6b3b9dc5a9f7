// The program's end while worker threads wait on a server that does not answer: a stop signal or
// the tray's quit ends the process cleanly and at once, many times over. The test runs its own
// binary as the program (`--child`): the real entry, plus a hook that starts ten requests once
// the event loop runs: the window's avatar fetch (a worker holding the entry's configuration and
// error interpreter; the window runs one at a time) and nine more request threads.
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <memory>

#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/main_widget.h"
#include "desktop/shell/shell_entry.h"

namespace {

constexpr int kHangingRequests = 10;
constexpr int kRunsPerWay = 25;

MainWidget* programWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWidget*>(widget)) return window;
  }
  return nullptr;
}

// In the program: once its own event loop runs, start the requests and take "quit" lines on
// stdin as the tray's quit entry. The start-up's waits run loops of their own before it; the
// sign-in window shows at its end.
void startRequestsWhenRunning() {
  MainWidget* window = programWindow();
  if (window == nullptr || !window->loginWidget()->isVisible() ||
      QThread::currentThread()->loopLevel() != 1) {
    QTimer::singleShot(20, qApp, startRequestsWhenRunning);
    return;
  }
  window->onUpdateUserAvatar();
  const QByteArray url = "http://127.0.0.1:" + qgetenv("EXIT_TEST_PORT") + "/quorrelapi/v1/user";
  for (int i = 1; i < kHangingRequests; ++i) {
    // Owned by the application: one still running when it goes would be a fault of the exit.
    QThread* request = QThread::create([url] {
      int curlcode = 0;
      int httpcode = 0;
      httpPostJson(url, R"({"method":"info"})", curlcode, httpcode, 60);
    });
    request->setParent(qApp);
    request->start();
  }
  auto* input = new QSocketNotifier(0, QSocketNotifier::Read, qApp);
  QObject::connect(input, &QSocketNotifier::activated, window, [window, input] {
    char line[64];
    const ssize_t n = ::read(0, line, sizeof line);
    input->setEnabled(n > 0);
    if (n > 0 && std::strncmp(line, "quit", 4) == 0) emit window->systemTray()->trayquit();
  });
}

void hookProgram() { QTimer::singleShot(0, qApp, startRequestsWhenRunning); }

int runProgram(char* program) {
  qAddPreRoutine(hookProgram);
  int argc = 1;
  char* argv[] = {program, nullptr};
  return runTessaly(argc, argv);
}

// A local server that answers the start-up's "server" question with a closed connection and
// holds every other request unanswered until told.
class SilentServer : public QObject {
 public:
  SilentServer() {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* peer = m_server.nextPendingConnection()) {
        connect(peer, &QTcpSocket::readyRead, this, [this, peer] { read(peer); });
      }
    });
  }
  quint16 port() const { return m_server.serverPort(); }
  int held() const { return m_held.size(); }
  void reset() {
    for (QTcpSocket* peer : m_held) peer->deleteLater();
    m_held.clear();
  }
  // Answers every held request with a session error, which each worker hands to the entry's
  // error interpreter.
  void answerAll() {
    const QByteArray body = R"({"result":false,"error":{"code":-40001,"msg":"x"}})";
    for (QTcpSocket* peer : m_held) {
      peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      peer->disconnectFromHost();
    }
  }

 private:
  void read(QTcpSocket* peer) {
    QByteArray& request = m_requests[peer];
    request += peer->readAll();
    const int end = request.indexOf("\r\n\r\n");
    if (end < 0) return;
    const int length = request.mid(0, end).toLower().contains("content-length")
                           ? request.mid(request.toLower().indexOf("content-length:") + 15)
                                 .split('\r')
                                 .value(0)
                                 .trimmed()
                                 .toInt()
                           : 0;
    if (request.size() < end + 4 + length) return;
    disconnect(peer, &QTcpSocket::readyRead, this, nullptr);
    if (request.contains("\"server\"")) {
      peer->abort();
      peer->deleteLater();
    } else {
      m_held << peer;
    }
    m_requests.remove(peer);
  }

  QTcpServer m_server;
  QHash<QTcpSocket*, QByteArray> m_requests;
  QList<QTcpSocket*> m_held;
};

}  // namespace

class ShellExitTest : public QObject {
  Q_OBJECT

 private slots:
  // Each way of ending, many times, with the held answers released at varied moments around
  // the stop (before it is handled, during the teardown, never).
  void endsCleanlyWhileRequestsHang_data() {
    QTest::addColumn<bool>("trayQuit");
    QTest::newRow("SIGTERM") << false;
    QTest::newRow("tray quit") << true;
  }
  void endsCleanlyWhileRequestsHang() {
    QFETCH(bool, trayQuit);
    SilentServer server;
    QTemporaryDir home;
    QFile settings(home.filePath("settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(
        QJsonDocument(QJsonObject{{"listen", QString("127.0.0.1:%1").arg(server.port())}})
            .toJson());
    settings.close();
    QVERIFY(settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BREVANE_SETTINGS", settings.fileName());
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("EXIT_TEST_PORT", QString::number(server.port()));
    // The leak check at exit takes a second or more of a sanitizer build on a busy machine: the
    // first run has it, the others not.
    const QString asan = env.value("ASAN_OPTIONS");
    for (int run = 0; run < kRunsPerWay; ++run) {
      server.reset();
      const bool leakCheck = run == 0;
      if (!leakCheck)
        env.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
      QProcess program;
      program.setProcessEnvironment(env);
      program.setProcessChannelMode(QProcess::MergedChannels);
      program.start(QCoreApplication::applicationFilePath(), {"--child"});
      QVERIFY(program.waitForStarted());
      QTRY_VERIFY_WITH_TIMEOUT(
          server.held() == kHangingRequests || program.state() == QProcess::NotRunning, 60000);
      QCOMPARE(server.held(), kHangingRequests);
      QElapsedTimer stopping;
      stopping.start();
      if (trayQuit)
        program.write("quit\n");
      else
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
      // 0, 10, ... 50 ms after the stop, or never; not into the next run.
      QObject thisRun;
      const int answerAfter = run % 7 * 10;
      if (answerAfter < 60) QTimer::singleShot(answerAfter, &thisRun, [&] { server.answerAll(); });
      QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 60000);
      const qint64 took = stopping.elapsed();
      const QString output = QString::fromUtf8(program.readAll());
      QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
               qPrintable(output));
      // A bounded end, not a speed figure: a program waiting on its requests would take their
      // 30 s time-out; the room above the 1.5 s wait is for a busy machine.
      QVERIFY2(took < 20000, qPrintable(QString("run %1: %2 ms").arg(run).arg(took)));
      QVERIFY2(!output.contains("Sanitizer") && !output.contains("runtime error") &&
                   !output.contains("still running at exit"),
               qPrintable(output));
    }
  }
};

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return runProgram(argv[0]);
  // Fifty starts of a sanitizer build take longer than Qt Test's 5 minutes a function on a busy
  // machine.
  if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
    qputenv("QTEST_FUNCTION_TIMEOUT", "1500000");
  QApplication app(argc, argv);
  ShellExitTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "shell_exit_qtest.moc"

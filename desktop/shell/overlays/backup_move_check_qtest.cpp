// The interrupted-move check over the HTTP helpers' test seam: which statuses ask, what each
// answer sends, the one-query guard and the failing continue.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>

#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/shell/overlays/backup_move_check.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/widget_kit.h"

// Drives a real BackupMoveCheck with its real worker threads, while an HttpCallRecorder answers
// their requests and a MessageBoxResponder answers the boxes. Each test sets the reply texts,
// starts the check and spins the event loop until the guard flag drops or a signal arrives, then
// compares the recorded commands, the boxes and the stored status. The fixture object is shared by
// all tests, so init restores the common state and cleanup lets the workers end before the
// recorder goes.
class BackupMoveCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { initWidgetKit(); }
  void init();
  void cleanup();

  void statusDecidesTheQuestion_data();
  void statusDecidesTheQuestion();
  void noMoveKnownAsksNothing();
  void secondReportWhileQueryingStartsNone();
  void failingContinueIsReported();

 private:
  // The "cmd"s the seam saw, in order.
  QStringList commands() const;
  bool runCheck();

  SettingsStore m_config;
  // Declared after m_config, whose address it takes, so it is also destroyed before it.
  WidgetKit m_kit{&m_config};  // serves every window of the test
  ErrorHandle m_errors;
  QWidget m_window;
  std::unique_ptr<HttpCallRecorder> m_http;
  QByteArray m_statusReply;
  QByteArray m_continueReply = "{\"result\":true,\"data\":{}}";
  // How long the recorder's handler sleeps before it replies; 0 answers at once.
  int m_delayMs = 0;
  worker_testing::ThreadMark m_threads;  // the check's workers delete themselves
};

// Resets what a test may have changed, except m_statusReply, which each test sets before it starts
// a check.
void BackupMoveCheckTest::init() {
  m_threads.mark();
  m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
  m_config.m_httpConf.port = QStringLiteral("8124");
  m_config.m_httpConf.session = QStringLiteral("S");
  m_config.bakpathstatus = 0;
  m_delayMs = 0;
  m_continueReply = "{\"result\":true,\"data\":{}}";
  m_http = std::make_unique<HttpCallRecorder>([this](const HttpCall& call, HttpReply* reply) {
    if (m_delayMs > 0) QThread::msleep(m_delayMs);
    // The request body alone selects the reply: whatever does not contain chdir_continue gets the
    // status reply.
    reply->body = call.body.contains("chdir_continue") ? m_continueReply : m_statusReply;
    return true;
  });
}

void BackupMoveCheckTest::cleanup() {
  // The workers must end first, because a late request would still call into the recorder that the
  // next line destroys.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  m_http.reset();
}

QStringList BackupMoveCheckTest::commands() const {
  QStringList out;
  for (const HttpCall& call : m_http->calls()) {
    out << (call.body.contains("chdir_continue") ? "chdir_continue" : "chdir_status");
  }
  return out;
}

// Status and answer together decide the outcome: -1 with answer 0 sends both commands, while -1
// with answer 1 stops after the status query. In rows where nothing is asked the answer column has
// no effect.
void BackupMoveCheckTest::statusDecidesTheQuestion_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<int>("answer");  // to the question, when asked
  QTest::addColumn<bool>("asked");
  QTest::addColumn<QStringList>("sent");
  const QStringList statusOnly{"chdir_status"};
  const QStringList continued{"chdir_status", "chdir_continue"};
  QTest::newRow("-1 confirm") << -1 << 0 << true << continued;
  QTest::newRow("-1 cancel") << -1 << 1 << true << statusOnly;
  QTest::newRow("-2 confirm") << -2 << 0 << true << continued;
  QTest::newRow("-2 box closed") << -2 << -1 << true << statusOnly;
  QTest::newRow("0 queued") << 0 << 0 << false << statusOnly;
  QTest::newRow("1 running") << 1 << 0 << false << statusOnly;
  QTest::newRow("3 done") << 3 << 0 << false << statusOnly;
}

void BackupMoveCheckTest::statusDecidesTheQuestion() {
  QFETCH(int, status);
  QFETCH(int, answer);
  QFETCH(bool, asked);
  QFETCH(QStringList, sent);
  m_statusReply = QStringLiteral("{\"result\":true,\"data\":{\"status\":%1}}").arg(status).toUtf8();
  MessageBoxResponder boxes(answer);
  BackupMoveCheck check(&m_window, &m_config, &m_errors);
  QSignalSpy accepted(&check, &BackupMoveCheck::continueAccepted);
  check.OnBakPathModifying();
  // Still up even if the worker has already finished, since its answer is delivered only once the
  // event loop runs.
  QVERIFY(check.queryingBackupStatus);
  QTRY_VERIFY(!check.queryingBackupStatus);
  // The guard drops as soon as the continue worker is started, so its request may not be recorded
  // yet. Waiting for continueAccepted makes the command list complete before it is compared.
  if (sent.size() == 2) QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 30000);
  QCOMPARE(commands(), sent);
  QCOMPARE(m_config.bakpathstatus, status);
  QCOMPARE(boxes.calls().size(), asked ? 1 : 0);
  if (asked) {
    QCOMPARE(boxes.calls().first().text, QStringLiteral("上次迁移过程被中断，是否继续迁移？"));
    QCOMPARE(boxes.calls().first().buttonSet, 1);
  }
}

void BackupMoveCheckTest::noMoveKnownAsksNothing() {
  // No reply in this test carries a 7, so finding it again at the end proves that the error answer
  // left the stored status alone.
  m_config.bakpathstatus = 7;
  m_statusReply = "{\"result\":false,\"error\":{\"code\":-40004,\"msg\":\"Task not found\"}}";
  MessageBoxResponder boxes(0);
  BackupMoveCheck check(&m_window, &m_config, &m_errors);
  check.OnBakPathModifying();
  QTRY_VERIFY(!check.queryingBackupStatus);
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());  // nothing follows the answer
  QCOMPARE(commands(), QStringList{"chdir_status"});
  QVERIFY(boxes.calls().isEmpty());
  QCOMPARE(m_config.bakpathstatus, 7);
  // The guard is down: the next report asks again.
  check.OnBakPathModifying();
  // The guard rises inside the call, but the request is recorded later on the worker, so the count
  // has to be waited for.
  QTRY_COMPARE(commands().size(), 2);
  QTRY_VERIFY(!check.queryingBackupStatus);
}

void BackupMoveCheckTest::secondReportWhileQueryingStartsNone() {
  m_statusReply = "{\"result\":true,\"data\":{\"status\":3}}";
  // Holds the first query open for 200 ms, so the second call meets a raised guard. Status 3 asks
  // nothing, which leaves one chdir_status as the whole expected traffic.
  m_delayMs = 200;
  BackupMoveCheck check(&m_window, &m_config, &m_errors);
  check.OnBakPathModifying();
  check.OnBakPathModifying();
  QTRY_VERIFY(!check.queryingBackupStatus);
  QCOMPARE(commands(), QStringList{"chdir_status"});
}

void BackupMoveCheckTest::failingContinueIsReported() {
  m_statusReply = "{\"result\":true,\"data\":{\"status\":-1}}";
  m_continueReply = "{\"result\":false,\"error\":{\"code\":-40004,\"msg\":\"Task not found\"}}";
  MessageBoxResponder boxes;
  // The first 0 confirms the question and the second closes the failure notice.
  boxes.queueAnswers({0, 0});
  BackupMoveCheck check(&m_window, &m_config, &m_errors);
  QSignalSpy failed(&check, &BackupMoveCheck::continueFailed);
  check.OnBakPathModifying();
  // continueFailed is emitted after the notice has returned, so both boxes are recorded by the
  // time this wait ends.
  QVERIFY(failed.wait(5000));
  QCOMPARE(boxes.calls().size(), 2);
  QCOMPARE(boxes.calls().last().text, QStringLiteral("继续迁移备份目录失败。"));
  // The refused continue leaves the stored status at the -1 that the query reported.
  QCOMPARE(m_config.bakpathstatus, -1);
}

// The generated main creates the application object before the fixture, which its QWidget member
// needs.
QTEST_MAIN(BackupMoveCheckTest)
#include "backup_move_check_qtest.moc"

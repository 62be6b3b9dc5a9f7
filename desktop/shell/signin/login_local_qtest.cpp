// Start-up, the stored-token login and the cloud addresses against a scripted local server.
#include <atomic>

#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/shell/signin/signin_test_support.h"
#include "desktop/shell/signin/stored_sign_in.h"

// Counts the times a window was shown.
struct ShowCounter : QObject {
  explicit ShowCounter(QWidget* window) { window->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++count;
    return false;
  }
  int count = 0;
};

class LoginLocalTest : public QObject, public SigninFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(m_dir.isValid()); }
  // onClose asks the application to quit with its last window, which would end the nested
  // waits of later tests early.
  void init() {
    QApplication::setQuitOnLastWindowClosed(false);
    m_threads.mark();
  }
  // A sign-in leaves its PIN and backup-folder queries running; they end against the scripted
  // peer within moments and delete themselves on the next pass of the loop once their threads
  // are gone.
  void cleanup() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

  void serverInfoWaitsOutUnfetchedCloudRecord() {
    auto window = makeWindow("4001");
    m_config->m_httpConf.serverinfo = VarnekPC::ServerInfo();
    HttpCallRecorder recorder([](const HttpCall&, HttpReply* r) {
      r->body = R"({"result":false,"error":{"code":"-43100","msg":"not yet"}})";
      return true;
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(window->GetServerinfo());
    QCOMPARE(recorder.calls().size(), 3);
    QVERIFY2(timer.elapsed() >= 3900, QByteArray::number(timer.elapsed()));
    QCOMPARE(m_host.updateChecks, 0);
  }

  void serverInfoBuildsBases_data() {
    QTest::addColumn<bool>("staging");
    QTest::addColumn<QString>("ipnoapi");
    QTest::newRow("release") << false << "https://127.0.0.1:8443";
    QTest::newRow("staging") << true << "https://127.0.0.1:8443/staging";
  }

  void serverInfoBuildsBases() {
    QFETCH(bool, staging);
    QFETCH(QString, ipnoapi);
    auto window = makeWindow("4001");
    const QByteArray body =
        QByteArray(R"({"result":true,"data":{"is_staging":)") + (staging ? "true" : "false") +
        R"(,"channel":"c","api":{"auth":"https","host":"127.0.0.1","port":"8443","api":"/quorrelserver/api/"}}})";
    HttpCallRecorder recorder([&](const HttpCall&, HttpReply* r) {
      r->body = body;
      return true;
    });
    const int checks = m_host.updateChecks;
    QVERIFY(window->GetServerinfo());
    QVERIFY(window->GetServerinfo());
    QCOMPARE(m_host.updateChecks, checks + 1);  // once per run
    const VarnekPC::ServerInfo& info = m_config->m_httpConf.serverinfo;
    QCOMPARE(info.ipapi, QString("https://127.0.0.1:8443/quorrelserver/api/"));
    QCOMPARE(info.ipnoapi, ipnoapi);
    QCOMPARE(recorder.calls().first().url, QByteArray("http://127.0.0.1:18080/quorrelapi/v1/sys"));
  }

  void autoLoginRetriesExpiredToken() {
    auto window = makeWindow("4001");
    HttpCallRecorder recorder([](const HttpCall&, HttpReply* r) {
      r->body = R"({"result":false,"error":{"code":-40001,"msg":"expired"}})";
      return true;
    });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!window->doAutoLogin());
    QCOMPARE(recorder.calls().size(), 4);
    QVERIFY(timer.elapsed() >= 2900);
  }

  void storedTokens_data() {
    QTest::addColumn<QByteArray>("dirReply");
    QTest::addColumn<QString>("reported");  // onBakUpDir's path; empty: the setup page
    QTest::newRow("root set")
        << QByteArray(R"({"result":true,"data":{"path":"\\srv\\store","tmppath":""}})")
        << "/srv/store/";
    QTest::newRow("no root") << QByteArray(R"({"result":true,"data":{"path":""}})") << "";
  }

  void storedTokens() {
    QFETCH(QByteArray, dirReply);
    QFETCH(QString, reported);
    auto window = makeWindow("4001");
    m_config->user = VarnekPC::UserInfo{"ann", "4001", "SN1", "R1", "A1", false};
    m_config->starthidden = true;
    m_host.calls.clear();
    HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* r) {
      if (call.url.endsWith("/quorrelapi/user"))
        r->body = R"({"result":true})";
      else if (call.body.contains("\"backup\""))
        r->body = dirReply;
      else
        r->body = R"({"result":false,"error":{"code":-1,"msg":"x"}})";
      return true;
    });
    QSignalSpy changed(window.get(), &LoginWidget::OnChangeBackupDir);
    window->startLogin();
    QCOMPARE(m_config->lastUser, QString("ann"));
    QCOMPARE(m_config->lastSN, QString("SN1"));
    if (reported.isEmpty()) {
      QVERIFY(m_host.calls.isEmpty());
      QCOMPARE(window->pages()->currentIndex(), 1);
      QCOMPARE(window->folderField()->text(), QDir::homePath() + "/Tessaly");
      QVERIFY(!m_config->starthidden);
    } else {
      QCOMPARE(changed.size(), 1);
      QCOMPARE(changed.first().first().toString(), reported);
      QCOMPARE(m_config->backuppath, reported);
      QCOMPARE(m_host.calls,
               QStringList({"OnUpdateBakpathUi", "openPcBackupRoot", "showWidgetFromLogin"}));
      QVERIFY(window->isHidden());
    }
    QVERIFY(queriesEnded());
  }

  // Started hidden (autostart) and not signed in: with a tray the window waits behind its icon;
  // without one it used to stay hidden with no way to it but a second start.
  void hiddenStartFollowsTray_data() {
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
  }
  void hiddenStartFollowsTray() {
    QFETCH(bool, tray);
    auto window = makeWindow("4001");
    m_config->starthidden = true;
    m_host.network = false;
    m_host.tray = tray;
    window->startLogin();
    m_host.network = true;
    m_host.tray = true;
    QCOMPARE(window->isVisible(), !tray);
    QCOMPARE(window->isMinimized(), !tray);
    QCOMPARE(m_config->starthidden, tray);
  }

  // Started at login before its server listens: nothing shows while it waits; once the server
  // answers it signs in with the stored tokens, still out of sight.
  void hiddenStartWaitsForItsServer() {
    auto window = makeWindow("4001");
    m_config->m_httpConf.serverinfo = VarnekPC::ServerInfo();
    m_config->user = VarnekPC::UserInfo{"ann", "4001", "SN1", "R1", "A1", false};
    m_config->starthidden = true;
    m_host.tray = false;
    m_host.calls.clear();
    std::atomic<int> silent{2};
    HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* r) {
      if (silent > 0) {
        --silent;
        r->curlcode = 7;  // nothing listens yet
      } else if (call.body.contains("\"server\"")) {
        r->body =
            R"({"result":true,"data":{"is_staging":false,"channel":"c","api":{"auth":"https","host":"127.0.0.1","port":"8443","api":"/a/"}}})";
      } else if (call.url.endsWith("/quorrelapi/user")) {
        r->body = R"({"result":true})";
      } else {
        r->body = R"({"result":true,"data":{"path":"\\srv\\store","tmppath":""}})";
      }
      return true;
    });
    ShowCounter shown(window.get());
    window->startLogin();
    QVERIFY(window->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(m_host.calls.contains("showWidgetFromLogin"),
                             4 * StoredSignIn::kServerWaitMs);
    m_host.tray = true;
    QCOMPARE(silent.load(), 0);
    QVERIFY(m_config->islogin);
    QCOMPARE(shown.count, 0);
    QVERIFY(queriesEnded());
  }

  void offlineStartAndRestore() {
    auto window = makeWindow("4001");
    m_config->user = VarnekPC::UserInfo{"ann", "4001", "SN1", "R1", "A1", false};
    m_config->starthidden = false;
    m_host.network = false;
    HttpCallRecorder recorder([](const HttpCall& call, HttpReply* r) {
      r->body = call.url.endsWith("/quorrelapi/user")
                    ? QByteArray(R"({"result":true})")
                    : QByteArray(R"({"result":true,"data":{"path":"/srv/store"}})");
      return true;
    });
    window->startLogin();
    QVERIFY(window->isVisible());
    QVERIFY(window->noNetworkBox() != nullptr && window->noNetworkBox()->isVisible());
    window->onLoginClicked();
    QVERIFY(recorder.calls().isEmpty());
    m_host.network = true;
    window->onNetworkRestored();
    QVERIFY(!window->noNetworkBox()->isVisible());
    QVERIFY(m_config->islogin);
    QVERIFY(queriesEnded());
  }

  void failedStoredTokensFallToFullSignIn() {
    auto window = makeWindow("4001");
    m_config->user = VarnekPC::UserInfo{"ann", "4001", "SN1", "R1", "STALE", false};
    ScriptedPeer peer;
    int accessCalls = 0;
    HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* r) {
      if (call.url.endsWith("/quorrelapi/user") && ++accessCalls == 1) {
        r->body = R"({"result":false,"error":{"code":-40003,"msg":"no"}})";
        return true;
      }
      return peer.answer(call, r);
    });
    MessageBoxResponder boxes;
    window->onLoginClicked();
    QVERIFY(m_config->islogin);
    QCOMPARE(m_config->user.session, QString("A1"));
    QCOMPARE(window->pages()->currentIndex(), 1);
    QVERIFY(window->busyOverlay()->isHidden());
    QVERIFY(boxes.calls().isEmpty());
    QVERIFY(queriesEnded());
  }

  // A reply that outlives the wait lands in a buffer the finished attempt no longer reads.
  void lateExchangeReply() {
    auto window = makeWindow("4001");
    QSemaphore release;
    std::atomic<bool> replied{false};
    // The reply is held until the attempt is over: an attempt that waited for it instead of
    // giving up at its own time-out would end only when the hold does, with the reply read.
    HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* r) {
      if (!call.url.contains("v2/oauth/varnek")) return false;
      release.tryAcquire(1, 60000);  // far beyond the attempt's own 10 s
      r->body = R"({"result":true,"data":{"access_token":"LATE"}})";
      replied = true;
      return true;
    });
    MessageBoxResponder boxes;
    QVERIFY(!window->doLogin());
    QVERIFY(!replied);
    QCOMPARE(boxes.calls().first().text, QString("网络连接失败，请稍后重试"));
    window.reset();  // the thread still runs; its buffer must outlive the window
    release.release();
    // The worker writes the late reply once its answer returns; ASan reports a write into freed
    // memory. Its thread's end is what says the write is over.
    QVERIFY(queriesEnded());
    QVERIFY(replied);
  }

 private:
  // A sign-in's background queries answer from the test's own locals (the scripted peer, the
  // replies), so they must have ended before the test function returns, not only by cleanup().
  bool queriesEnded() { return m_threads.settle(); }

  worker_testing::ThreadMark m_threads;
};

QTEST_MAIN(LoginLocalTest)
#include "login_local_qtest.moc"

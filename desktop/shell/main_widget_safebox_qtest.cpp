// Opening safebox files (progress tip, decrypt events) and the safebox password check; the
// server and the cloud answer through the HTTP test seam.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/download_temp_tip.h"
#include "desktop/shell/overlays/sign_out_flow.h"
#include "desktop/shell/safebox_password_verify.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/modal_test_support.h"

namespace {

// Deriving the key on a worker thread takes seconds of a sanitizer build on a busy machine.
constexpr int kThreadMs = 60000;

// Builds the text the server would push for one decrypt job. The entries of `more` go in after
// `pid` and `state`, and QJsonObject::insert replaces an existing key, so a `pid` or `state`
// passed in `more` would win over the arguments.
QString decryptEvent(const QString& pid, int state, const QJsonObject& more = {}) {
  QJsonObject content{{"pid", pid}, {"state", state}};
  for (auto it = more.begin(); it != more.end(); ++it) content.insert(it.key(), it.value());
  const QJsonObject event{
      {"channel", "file"}, {"uid", "u1"}, {"action", "decrypt"}, {"content", content}};
  return QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

// Keeps the texts in call order, so comparing the whole list also fails on a missing, extra or
// repeated box.
QStringList texts(const MessageBoxResponder& boxes) {
  QStringList out;
  for (const MessageCall& call : boxes.calls()) out << call.text;
  return out;
}

}  // namespace

// Runs safebox opens and password checks against a freshly built window per test.
// OnOpenSafeBoxFile returns only once the open has ended, so whatever has to happen during it
// (server events, a second open, a sign-out) must be set up beforehand, on a timer or in the HTTP
// responder. The pollers and responders capture test locals by reference, which is why cleanup
// removes leftover timers before anything else.
class MainWidgetSafeboxTest : public QObject {
  Q_OBJECT

 private slots:
  // The sign-in comes before the build, so the window is created for an account that is already
  // there.
  void init() {
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn("1");
    m_window = m_world->build();
  }
  // The pollers go first: a failed check returns from a test early and can leave a timer running
  // whose callback uses the window and dead locals. A poller that has already deleted itself reads
  // as null here, and deleting null does nothing.
  void cleanup() {
    for (const QPointer<QTimer>& poll : m_pollers) delete poll.data();
    m_pollers.clear();
    m_window = nullptr;
    m_world.reset();
  }

  // The bar shows whole percent: 524288 of 1048576 is 50, and 1 of 3 is 33. With a total of 0
  // there is nothing to divide by, and the bar must stay at 0.
  void tipProgress_data() {
    QTest::addColumn<qint64>("send");
    QTest::addColumn<qint64>("all");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("sizeText");
    QTest::newRow("half a MiB") << qint64(524288) << qint64(1048576) << 50 << "512.0KB/1.0MB";
    QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33 << "1B/3B";
    QTest::newRow("nothing known") << qint64(0) << qint64(0) << 0 << "0B/0B";
    // Starting from qint64(3) keeps the whole product in 64 bits: 3 GiB is 3221225472, beyond the
    // 2147483647 an int can hold. Progress squeezed through an int anywhere would miss the 50
    // percent.
    QTest::newRow("beyond 32 bits")
        << qint64(3) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024 << 50 << "3.0GB/6.0GB";
  }
  void tipProgress() {
    QFETCH(qint64, send);
    QFETCH(qint64, all);
    QFETCH(int, value);
    QFETCH(QString, sizeText);
    DownloadTempTip tip(nullptr, &m_world->config);
    tip.OnValueChange(send, all);
    QCOMPARE(tip.progressValue(), value);
    QCOMPARE(tip.sizeText(), sizeText);
  }

  // The end event is posted with a zero timer because exec() blocks, so it arrives as soon as the
  // dialog's loop runs. The state and the path given to OnOtherClose must come back out as the
  // dialog's result and target path.
  void tipEndsAfterTheLastProgressShowed() {
    DownloadTempTip tip(nullptr, &m_world->config);
    QCOMPARE(tip.size(), QSize(400, 100));
    QTimer::singleShot(0, &tip, [&] { tip.OnOtherClose(4, "/x/a.txt"); });
    QElapsedTimer clock;
    clock.start();
    tip.exec();
    // The tip must stay up for about 200 ms after its end event instead of vanishing at once. The
    // bound is one millisecond lower to leave room for timer rounding.
    QVERIFY(clock.elapsed() >= 199);
    QCOMPARE(tip.result(), 4);
    QCOMPARE(tip.targetPath(), QString("/x/a.txt"));
  }

  // Closing by hand has its own result, -2, apart from the job states 4 and -1 used in these
  // tests, and it must emit stopdownload exactly once.
  void tipClosedByHandKeepsMinusTwo() {
    DownloadTempTip tip(nullptr, &m_world->config);
    QSignalSpy stop(&tip, &DownloadTempTip::stopdownload);
    QTimer::singleShot(0, &tip, &DownloadTempTip::OnMyColse);
    tip.exec();
    QCOMPARE(tip.result(), -2);
    QCOMPARE(stop.count(), 1);
  }

  // The server reports progress, an earlier request's end, then this one's end. On a machine
  // with no program for the file, a box names the copy that could not be opened.
  void openRunsTheTipAndOpensTheCopy_data() {
    QTest::addColumn<bool>("noOpener");
    QTest::newRow("opened") << false;
    QTest::newRow("no program for it") << true;
  }
  void openRunsTheTipAndOpensTheCopy() {
    QFETCH(bool, noOpener);
    m_world->noOpener = noOpener;
    MessageBoxResponder boxes(0);
    HttpCallRecorder http(answerDecrypt(R"({"result":true,"data":{"pid":"p1","state":0}})"));
    // With the folder gone, the open has to create it, so the permission check further down looks
    // at what the open made and not at a leftover.
    QDir(m_world->product() + "/safebox").removeRecursively();
    // Starts at a value the bar is not expected to show, so a callback that never ran cannot pass
    // for progress.
    int valueSeen = -1;
    whenTipShows([&](DownloadTempTip* tip) {
      // 5 of 10 must put the bar at 50. The value is read straight after the event, while the tip
      // is still up.
      m_window->OnWebTextReceived(decryptEvent("p1", 1, {{"length", 5}, {"size", 10}}));
      valueSeen = tip->progressValue();
      // The end of another job, p0, must not close the tip that follows p1.
      m_window->OnWebTextReceived(decryptEvent("p0", 4, {{"to_path", "/elsewhere"}}));
      QVERIFY(tip->isVisible());
      // The reported path lies outside the safebox folder. The open is still expected to use the
      // folder's own a.txt, since nothing else holds that name here.
      m_window->OnWebTextReceived(decryptEvent("p1", 4, {{"to_path", "/ignored/a.txt"}}));
    });
    m_window->OnOpenSafeBoxFile("safebox\\c1\\a.txt", "a.txt");
    QCOMPARE(valueSeen, 50);
    const QString folder = m_world->product() + "/safebox";
    // The attempt to open the copy is expected in both rows; only the box tells them apart.
    QCOMPARE(m_world->opened, QStringList{QUrl::fromLocalFile(folder + "/a.txt").toString()});
    QCOMPARE(texts(boxes), noOpener ? QStringList{"无法打开文件，系统中没有可以打开它的程序：" +
                                                  folder + "/a.txt"}
                                    : QStringList());
    // Owner only: no group or other bits.
    QCOMPARE(int(QFile::permissions(folder)) & 0x7077, 0x7000);
    QCOMPARE(http.calls().size(), 1);
    // The request must name the same folder the client later looks in, or the copy would be
    // written where the open does not find it.
    const QJsonObject sent = QJsonDocument::fromJson(http.calls()[0].body).object();
    QCOMPARE(sent.value("params").toObject().value("to_dir").toString(), folder);
  }

  // Something other than a regular file under the copy's name stays, and the server writes the
  // copy under a free name beside it ("a_1.txt") and reports that path in its wire form.
  void openFindsTheCopyBesideWhatHoldsItsName_data() {
    QTest::addColumn<QString>("planted");  // "link" to a file outside, or "folder"
    QTest::addColumn<bool>("reportedInFolder");
    QTest::addColumn<bool>("opensCopy");
    QTest::newRow("link, copy beside it") << "link" << true << true;
    QTest::newRow("folder, copy beside it") << "folder" << true << true;
    QTest::newRow("link, copy reported elsewhere") << "link" << false << false;
  }
  void openFindsTheCopyBesideWhatHoldsItsName() {
    QFETCH(QString, planted);
    QFETCH(bool, reportedInFolder);
    QFETCH(bool, opensCopy);
    const QString folder = m_world->product() + "/safebox";
    // Starts from an empty folder, so the planted entry and a_1.txt are its only contents.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    QTemporaryDir outside;
    QFile other(outside.filePath("other.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("not the copy") > 0);
    other.close();
    if (planted == "link")
      QVERIFY(QFile::link(other.fileName(), folder + "/a.txt"));
    else
      QVERIFY(QDir(folder).mkdir("a.txt"));
    // The test writes the copy itself, since the HTTP responder only answers. It exists in every
    // row, so in the row that reports a path elsewhere a failure shows that the open does not go
    // looking for a_1.txt on its own.
    QFile copy(folder + "/a_1.txt");
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write("plain") > 0);
    copy.close();
    const QString reported = reportedInFolder ? copy.fileName() : outside.filePath("a_1.txt");
    MessageBoxResponder responder(0);
    HttpCallRecorder http(answerDecrypt(R"({"result":true,"data":{"pid":"p1","state":0}})"));
    whenTipShows([&](DownloadTempTip*) {
      // The path is sent with backslashes, so the open must turn them back before it can match the
      // path to the folder.
      m_window->OnWebTextReceived(
          decryptEvent("p1", 4, {{"to_path", QString(reported).replace('/', '\\')}}));
    });
    m_window->OnOpenSafeBoxFile("safebox\\c1\\a.txt", "a.txt");
    if (opensCopy) {
      QCOMPARE(m_world->opened, QStringList{QUrl::fromLocalFile(copy.fileName()).toString()});
      QVERIFY(responder.calls().isEmpty());
    } else {
      // Neither the link's target outside the folder nor the reported path outside it may be
      // opened.
      QVERIFY(m_world->opened.isEmpty());
      QCOMPARE(texts(responder), QStringList{"打开保险箱文件失败"});
    }
  }

  void openEndsInFailureOrNothing_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("curlcode");
    QTest::addColumn<int>("endState");  // 0: the user closes the tip
    QTest::addColumn<QStringList>("boxes");
    // Names a job but gives no state. That counts as a started job, so both rows using it must
    // reach the tip.
    const QByteArray ok = R"({"result":true,"data":{"pid":"p1"}})";
    const QStringList failed{"打开保险箱文件失败"};
    // No body at all, with libcurl's code 7, a connection that could not be made.
    QTest::newRow("server stopped") << QByteArray() << 7 << 0 << failed;
    QTest::newRow("reply without pid")
        << QByteArray(R"({"result":true,"data":{}})") << 0 << 0 << failed;
    QTest::newRow("reply with state -1")
        << QByteArray(R"({"result":true,"data":{"pid":"p1","state":-1}})") << 0 << 0 << failed;
    QTest::newRow("event with state -1") << ok << 0 << -1 << failed;
    // Closing the tip is the user's own choice, so no failure box may follow.
    QTest::newRow("tip closed by hand") << ok << 0 << 0 << QStringList{};
  }
  void openEndsInFailureOrNothing() {
    QFETCH(QByteArray, reply);
    QFETCH(int, curlcode);
    QFETCH(int, endState);
    QFETCH(QStringList, boxes);
    MessageBoxResponder responder(0);
    HttpCallRecorder http(answerDecrypt(reply, curlcode));
    bool tipShown = false;
    // In rows that fail before a tip exists this callback never runs, and its poller stays until
    // cleanup.
    whenTipShows([&](DownloadTempTip* tip) {
      tipShown = true;
      if (endState == -1)
        m_window->OnWebTextReceived(decryptEvent("p1", -1));
      else
        tip->OnMyColse();
    });
    m_window->OnOpenSafeBoxFile("safebox\\c1\\a.txt", "a.txt");
    QCOMPARE(texts(responder), boxes);
    QVERIFY(m_world->opened.isEmpty());
    // A tip is due only when the reply names p1 and carries no -1. The reply with state -1
    // therefore expects none, while the row whose event carries -1 does, because its reply is the
    // plain one.
    QCOMPARE(tipShown, !reply.isEmpty() && reply.contains("p1") && !reply.contains("-1"));
  }

  // A small file's job may end before the answer naming it is read: its end event comes first.
  void endBeforeTheJobIsNamedStillEnds_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("copy ready") << 4 << QStringList{"a.txt"} << QStringList{};
    QTest::newRow("failed") << -1 << QStringList{} << QStringList{"打开保险箱文件失败"};
  }
  void endBeforeTheJobIsNamedStillEnds() {
    QFETCH(int, state);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, boxes);
    MessageBoxResponder responder(0);
    MainWidget* window = m_window;
    HttpCallRecorder http([=](const HttpCall&, HttpReply* reply) {
      // Holds the answer back until the window has handled both events, which fixes the order: end
      // first, job name second. The queued call may use this local by reference because the
      // responder does not return before the release.
      QSemaphore delivered;
      QMetaObject::invokeMethod(window, [=, &delivered] {
        // Another job's end, then this one's.
        window->OnWebTextReceived(decryptEvent("p0", 4));
        window->OnWebTextReceived(decryptEvent("p1", state));
        delivered.release();
      });
      // The wait relies on the window's thread still running its event loop during the request; if
      // that thread were blocked, the events could not be handled and the answer would never come.
      delivered.acquire();
      reply->body = R"({"result":true,"data":{"pid":"p1","state":0}})";
      return true;
    });
    bool tipLeftWaiting = false;
    // A tip shown now would wait for an end that has already passed. Closing it by hand lets the
    // open return, so the test fails instead of hanging.
    whenTipShows([&](DownloadTempTip* tip) {
      tipLeftWaiting = true;
      tip->OnMyColse();
    });
    m_window->OnOpenSafeBoxFile("safebox\\c1\\a.txt", "a.txt");
    QVERIFY(!tipLeftWaiting);
    const QString folder = m_world->product() + "/safebox";
    // The expected URLs come from the row's file names, so the failed row, with no names, expects
    // nothing to have been opened.
    QStringList urls;
    for (const QString& name : opened) urls << QUrl::fromLocalFile(folder + "/" + name).toString();
    QCOMPARE(m_world->opened, urls);
    QCOMPARE(texts(responder), boxes);
  }

  // An impatient second double click while the server has not yet named the first job: the
  // first file's tip must still follow its own job, and nothing else is asked for meanwhile.
  void secondOpenWhileTheFirstStartsIsIgnored() {
    QSemaphore firstAnswer;
    // Atomic because the responder may run away from the test's thread. The count also numbers the
    // jobs: the first request gets p1, a second would get p2.
    std::atomic<int> asked{0};
    HttpCallRecorder http([&](const HttpCall&, HttpReply* reply) {
      const int n = ++asked;
      if (n == 1) firstAnswer.acquire();
      reply->body =
          QStringLiteral(R"({"result":true,"data":{"pid":"p%1","state":0}})").arg(n).toUtf8();
      return true;
    });
    bool released = false;
    // Both timers call this, and the flag makes every call after the first do nothing.
    auto release = [&] {
      if (!released) firstAnswer.release();
      released = true;
    };
    auto* again = new QTimer(this);
    m_pollers << again;
    // One recorded call means the first request is out while its answer is still held back, which
    // is the moment for the second double click.
    connect(again, &QTimer::timeout, this, [&, again] {
      if (http.calls().size() != 1) return;
      again->stop();
      m_window->OnOpenSafeBoxFile("safebox\\c1\\b.txt", "b.txt");
      release();
    });
    again->start(5);
    // Each tip gets the first job's end; one that ignores it is closed by hand.
    QList<QPointer<DownloadTempTip>> told;
    auto* tips = new QTimer(this);
    m_pollers << tips;
    connect(tips, &QTimer::timeout, this, [&] {
      // Also lets the first answer go when the second open has not returned, for then the other
      // timer never reaches its own release and both opens would wait for good.
      release();
      auto* tip = m_window->findChild<DownloadTempTip*>();
      if (!tip || !tip->isVisible()) return;
      // A tip already told of p1's end and still visible is following some other job.
      if (told.contains(tip)) return tip->OnMyColse();
      told << tip;
      m_window->OnWebTextReceived(decryptEvent("p1", 4));
    });
    tips->start(10);
    m_window->OnOpenSafeBoxFile("safebox\\c1\\a.txt", "a.txt");
    tips->stop();
    const QString folder = m_world->product() + "/safebox";
    // Only the first file is opened and only one request was made, so the second open was dropped
    // and not queued for later.
    QCOMPARE(m_world->opened, QStringList{QUrl::fromLocalFile(folder + "/a.txt").toString()});
    QCOMPARE(http.calls().size(), 1);
  }

  // The account goes (here: the server unbound it) while an open waits for its job or shows its
  // tip: the job's events stop with the account, so neither a tip nor a message may be left.
  void signOutDuringAnOpenLeavesNothingShown_data() {
    QTest::addColumn<bool>("whileTheTipShows");
    QTest::newRow("while the job is named") << false;
    QTest::newRow("while the tip shows") << true;
  }
  void signOutDuringAnOpenLeavesNothingShown() {
    QFETCH(bool, whileTheTipShows);
    MessageBoxResponder responder(0);
    m_window->signOutFlow()->setTimings({2000, 0});
    QSemaphore held;
    HttpCallRecorder http([&](const HttpCall& call, HttpReply* reply) {
      // The sign-out sends its own request through the same recorder. It must be answered at once,
      // before the semaphore, or it would be held along with the decrypt request.
      if (call.url.endsWith("v1/user/unbind")) {
        reply->body = R"({"result":true})";
        return true;
      }
      if (!whileTheTipShows) held.acquire();
      reply->body = R"({"result":true,"data":{"pid":"p1","state":0}})";
      return true;
    });
    bool signedOut = false;
    // The account goes first and the held answer is let out after it, so the job's name arrives
    // when nobody is signed in. In the row with the tip nothing waits on the semaphore, and the
    // extra release has no effect.
    auto signOut = [&] {
      m_window->onServerUnBind();
      signedOut = true;
      held.release();
    };
    bool tipLeft = false;
    auto* poll = new QTimer(this);
    m_pollers << poll;
    connect(poll, &QTimer::timeout, this, [&] {
      auto* tip = m_window->findChild<DownloadTempTip*>();
      const bool tipShows = tip && tip->isVisible();
      // Picks the moment for the row: a visible tip, or the decrypt request recorded and still
      // unanswered. Once signedOut is set, a visible tip counts as left over, and closing it lets
      // the open return.
      if (!signedOut && (whileTheTipShows ? tipShows : http.calls().size() == 1)) {
        signOut();
      } else if (signedOut && tipShows) {
        tipLeft = true;
        tip->OnMyColse();
      }
    });
    poll->start(10);
    m_window->OnOpenSafeBoxFile("safebox\\c1\\a.txt", "a.txt");
    poll->stop();
    QVERIFY(signedOut);
    QVERIFY(!tipLeft);
    QCOMPARE(texts(responder), QStringList{});
    QVERIFY(m_world->opened.isEmpty());
  }

  // Both bounds are inclusive: 6 and 20 characters send a request, 5 and 21 only bring up the box.
  // The row "ab!cdef" types seven characters, but the field drops the "!", and the remaining six
  // are enough.
  void passwordLengthAndSalt_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("boxes");
    const QStringList tooShort{"请输入6-20位字母、数字。"};
    QTest::newRow("5") << "abcde"
                       << "s" << 0 << tooShort;
    QTest::newRow("6") << "abcde1"
                       << "s" << 1 << QStringList{};
    QTest::newRow("20") << QString(20, 'a') << "s" << 1 << QStringList{};
    QTest::newRow("21") << QString(21, 'a') << "s" << 0 << tooShort;
    QTest::newRow("signs never enter") << "ab!cdef"
                                       << "s" << 1 << QStringList{};
    QTest::newRow("empty salt") << "abcdef"
                                << "" << 0 << QStringList{"进入保险箱失败：密码错误！"};
  }
  void passwordLengthAndSalt() {
    QFETCH(QString, typed);
    QFETCH(QString, salt);
    QFETCH(int, requests);
    QFETCH(QStringList, boxes);
    MessageBoxResponder responder(0);
    HttpCallRecorder http(answerCloud(R"({"result":false,"error":{"code":1,"msg":"x"}})"));
    SafeBoxPasswordVerify dialog(nullptr, "1", salt, "c1", &m_world->config, &m_world->errors);
    QTest::keyClicks(dialog.passwordField(), typed);
    QVERIFY(!dialog.passwordField()->text().contains('!'));
    dialog.enterButton()->click();
    // The key is derived off the GUI thread, so the request appears some time after the click.
    // Rows that expect no request pass here at once.
    QTRY_COMPARE_WITH_TIMEOUT(http.calls().size(), requests, kThreadMs);
    if (requests) {
      QVERIFY(http.calls()[0].url.endsWith("v2/client/safebox/pin/verify"));
      QVERIFY(!http.calls()[0].body.contains(typed.toUtf8()));  // only the derived key
      // Waits for the box about the cloud's refusal, so the check has finished before the dialog
      // is destroyed.
      QTRY_COMPARE_WITH_TIMEOUT(responder.calls().size(), 1, kThreadMs);
    }
    // An empty list means the text is not checked, not that no box came: rows with a request do
    // get one for the refusal.
    if (!boxes.isEmpty()) QCOMPARE(texts(responder), boxes);
  }

  void passwordCheckAtTheCloud() {
    MessageBoxResponder responder(0);
    // Declared before the recorder, which reads it through a pointer, so it outlives the last call
    // that may use it.
    QByteArray answer = R"({"result":false,"error":{"code":-45301,"msg":"Invalid pin"}})";
    HttpCallRecorder http(answerCloud(answer, &answer));
    SafeBoxPasswordVerify dialog(nullptr, "1", "salt", "c1", &m_world->config, &m_world->errors);
    // Set up before exec(), which blocks until the dialog ends; the steps run inside the dialog's
    // own loop.
    modal_test::answerModal(
        &dialog,
        [&](QWidget*) {
          QTest::keyClicks(dialog.passwordField(), "wrong1");
          dialog.enterButton()->click();
          // The wrong password leaves the dialog open; the right one ends it accepted.
          QTRY_COMPARE_WITH_TIMEOUT(responder.calls().size(), 1, kThreadMs);
          QCOMPARE(texts(responder), QStringList{"进入保险箱失败：保险箱PIN码错误"});
          QVERIFY(dialog.isVisible());
          // The typed text stays after a refusal, so the second click sends the same password
          // again. Only the cloud's changed answer makes it right, which shows that the dialog
          // does not judge the password itself.
          QCOMPARE(dialog.passwordField()->text(), QString("wrong1"));
          answer = R"({"result":true})";
          dialog.enterButton()->click();
        },
        modal_test::kAnswerCloseWithinMs);  // the right password ends it with the cloud's answer
    // 1 is QDialog::Accepted. The dialog closed through its window below must give 0, Rejected, so
    // a caller can tell the two apart.
    QCOMPARE(dialog.exec(), 1);
    SafeBoxPasswordVerify closed(nullptr, "1", "salt", "c1", &m_world->config, &m_world->errors);
    QTimer::singleShot(0, &closed, &QWidget::close);
    QCOMPARE(closed.exec(), 0);
  }

  // The size is 300 times the scale: 1.75 gives 525. The larger close image is not yet used at 1.5
  // but is at 1.75.
  void passwordDialogScales_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("closeImage");
    QTest::newRow("1.0") << 1.0 << QSize(300, 300) << ":/login/Login/close.png";
    QTest::newRow("1.5") << 1.5 << QSize(450, 450) << ":/login/Login/close.png";
    QTest::newRow("1.75") << 1.75 << QSize(525, 525) << ":/login/Login/close_2x.png";
  }
  void passwordDialogScales() {
    QFETCH(double, scale);
    QFETCH(QSize, size);
    QFETCH(QString, closeImage);
    // Set before the dialog is built, so that its constructor already sees the scale.
    m_world->config.dpiscale = scale;
    SafeBoxPasswordVerify dialog(nullptr, "1", "s", "c1", &m_world->config, &m_world->errors);
    QCOMPARE(dialog.size(), size);
    QCOMPARE(dialog.closeImage(), closeImage);
    // The placeholder keeps clear of the field's border, as far again at a larger scale.
    const int textStart = firstTextColumn(dialog.passwordField());
    // The least distance grows with the scale: 6 pixels at 1.0, 9 at 1.5 and 10 at 1.75, where
    // 10.5 is cut down. A placeholder that was not painted gives -1 and fails too.
    QVERIFY2(textStart >= int(6 * scale), qPrintable(QString::number(textStart)));
  }

 private:
  // The first column of `field` that its placeholder paints.
  static int firstTextColumn(QLineEdit* field) {
    // Grabs the field without and with its placeholder. Border and background are the same in both
    // images, so the first differing pixel belongs to the text. The field must be empty, since a
    // line edit with content does not paint its placeholder.
    const QString text = field->placeholderText();
    field->setPlaceholderText(QString());
    const QImage blank = field->grab().toImage();
    field->setPlaceholderText(text);
    const QImage shown = field->grab().toImage();
    // Goes column by column from the left, so the first difference found is also the leftmost one.
    for (int x = 0; x < shown.width(); ++x)
      for (int y = 0; y < shown.height(); ++y)
        if (shown.pixel(x, y) != blank.pixel(x, y)) return x;
    return -1;
  }
  static HttpCallRecorder::Responder answerDecrypt(QByteArray body, int curlcode = 0) {
    // Copies the body and code into the responder, which is used after this function has returned.
    // Every request gets the same answer, whatever its URL.
    return [=](const HttpCall&, HttpReply* reply) {
      reply->body = body;
      reply->curlcode = curlcode;
      return true;
    };
  }
  // `live`, when given, is read at each call, so a test can change the answer between tries.
  static HttpCallRecorder::Responder answerCloud(QByteArray body, QByteArray* live = nullptr) {
    // The pointer itself is copied, not what it points to, so the caller's array must outlive the
    // recorder.
    return [=](const HttpCall&, HttpReply* reply) {
      reply->body = live ? *live : body;
      return true;
    };
  }
  // Runs `act` once on the modal tip, as soon as it is shown.
  void whenTipShows(std::function<void(DownloadTempTip*)> act) {
    // Must be called before the open, which blocks; the timer then ticks inside the open's event
    // loop.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, act] {
      auto* tip = m_window->findChild<DownloadTempTip*>();
      if (!tip || !tip->isVisible()) return;
      // Stopped before `act` runs, because `act` may spin the event loop and a further tick would
      // run it twice. The deletion is deferred because this callback belongs to the timer that is
      // being deleted.
      poll->deleteLater();
      poll->stop();
      // `act` may end the tip and with it the object, so the pointer is checked again before the
      // tip is expected to close.
      QPointer<DownloadTempTip> shown(tip);
      act(tip);
      if (shown) modal_test::expectClosed(shown);
    });
    poll->start(10);
    m_pollers << poll;
  }

  std::unique_ptr<ShellWorld> m_world;
  // Borrowed from the world's build and valid only between init and cleanup.
  MainWidget* m_window = nullptr;
  // Guarded pointers, because a poller from whenTipShows deletes itself once it has run.
  QList<QPointer<QTimer>> m_pollers;
};

QTEST_MAIN(MainWidgetSafeboxTest)
#include "main_widget_safebox_qtest.moc"

/*
 * Runs the update threads with small scripted bodies and follows progress from a status text,
 * through the test callback, to the signal of whichever download thread holds the process-wide
 * slot. Constructing a download thread takes the slot, and ending or deleting it gives the slot
 * back, so each test must leave it empty for the next.
 */
#include <QtTest>
#include <functional>

#include "desktop/foundation/update_test_callback.h"
#include "desktop/foundation/update_threads.h"

namespace {

// A download thread whose work is a test's function, run on the thread itself.
class ScriptedDownload : public AppDownloadThread {
 public:
  explicit ScriptedDownload(std::function<void()> script) : m_script(std::move(script)) {}
  // Waits here because m_script and this work() are gone by the time the base destructor runs.
  ~ScriptedDownload() override { wait(); }

 protected:
  void work() override { m_script(); }

 private:
  std::function<void()> m_script;
};

void sendStatus(const char* json) { testUpdateCallback("UPDATE_CALLBACK_DOWNLOAD_STATUS", json); }

}  // namespace

class UpdateThreadsTest : public QObject {
  Q_OBJECT

 private slots:
  void progressOfTheCurrentThread_data() {
    QTest::addColumn<QByteArray>("event");
    QTest::addColumn<QList<int>>("values");
    // 512 * 100 / 2048 = 25.
    QTest::newRow("a quarter") << QByteArray(R"({"status":1,"complete":512,"total":2048})")
                               << QList<int>{25};
    // 2 * 100 / 3 is 66.67, cut to 66.
    QTest::newRow("truncated") << QByteArray(R"({"status":1,"complete":2,"total":3})")
                               << QList<int>{66};
    // A total of 0 is dropped before the division.
    QTest::newRow("total 0") << QByteArray(R"({"status":1,"complete":512,"total":0})")
                             << QList<int>{};
    QTest::newRow("status 2") << QByteArray(R"({"status":2,"complete":512,"total":2048})")
                              << QList<int>{};
  }

  void progressOfTheCurrentThread() {
    QFETCH(QByteArray, event);
    QFETCH(QList<int>, values);
    ScriptedDownload thread([event] { sendStatus(event.constData()); });
    QSignalSpy progress(&thread, &AppDownloadThread::myvalue);
    QSignalSpy ended(&thread, &QThread::finished);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() > 0, 30000);
    QList<int> got;
    for (const auto& args : progress) got << args.first().toInt();
    QCOMPARE(got, values);
    // run() clears the slot before finished is emitted, so it is empty although the object still
    // exists.
    QVERIFY(currentDownloadThread() == nullptr);  // its run ended
  }

  // Without a current download thread (none made, or the last one deleted) progress is dropped.
  void noCurrentThreadDropsProgress() {
    QVERIFY(currentDownloadThread() == nullptr);
    sendStatus(R"({"status":1,"complete":512,"total":2048})");
    // Never started, so the destructor and not run() has to clear the slot.
    auto* unrun = new AppDownloadThread;
    QCOMPARE(currentDownloadThread(), unrun);
    delete unrun;
    QVERIFY(currentDownloadThread() == nullptr);
    sendStatus(R"({"status":1,"complete":512,"total":2048})");
  }

  // A second download thread made while the first runs takes the slot; the first's end leaves
  // the slot to it, so it still gets progress afterwards.
  void newerThreadKeepsTheSlot() {
    // Starts at 0, so the first thread blocks until released and is still running when the second
    // is constructed. Declared before the threads, it outlives their use of it.
    QSemaphore firstMayEnd;
    ScriptedDownload first([&] { firstMayEnd.acquire(); });
    QSignalSpy firstEnded(&first, &QThread::finished);
    first.start();
    QSemaphore secondMaySend;
    ScriptedDownload second([&] {
      secondMaySend.acquire();
      sendStatus(R"({"status":1,"complete":1024,"total":2048})");
    });
    QSignalSpy secondProgress(&second, &AppDownloadThread::myvalue);
    QSignalSpy secondEnded(&second, &QThread::finished);
    QSignalSpy firstProgress(&first, &AppDownloadThread::myvalue);
    firstMayEnd.release();
    QTRY_VERIFY_WITH_TIMEOUT(firstEnded.count() > 0, 30000);
    // The first thread's exchange expects its own address in the slot, finds the second's and
    // changes nothing.
    QCOMPARE(currentDownloadThread(), &second);
    second.start();
    secondMaySend.release();
    QTRY_VERIFY_WITH_TIMEOUT(secondEnded.count() > 0, 30000);
    QCOMPARE(secondProgress.count(), 1);
    // 1024 * 100 / 2048 = 50.
    QCOMPARE(secondProgress.first().first().toInt(), 50);
    QCOMPARE(firstProgress.count(), 0);
  }

  // The check threads get none of it: progress goes only to the download thread.
  void updateThreadsRunTheirWork() {
    // A local class cannot have Q_OBJECT; the inherited signal is enough here.
    struct Check : AppUpdateThread {
      bool ran = false;
      ~Check() override { wait(); }
      void work() override {
        ran = true;
        emit myfinished("1.0.0.7", "/tmp/p");
      }
    } check;
    QSignalSpy done(&check, &AppUpdateThread::myfinished);
    check.start();
    QTRY_VERIFY_WITH_TIMEOUT(done.count() > 0, 30000);
    // Set before the signal is emitted, so it is true once the spy has counted one.
    QVERIFY(check.ran);
    QCOMPARE(done.first().at(0).toString(), QString("1.0.0.7"));
  }
};

QTEST_GUILESS_MAIN(UpdateThreadsTest)
#include "update_threads_qtest.moc"

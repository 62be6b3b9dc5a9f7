#include <QtTest>

#include "desktop/foundation/system_no_sleep.h"

namespace power = platform::power;
using Calls = std::vector<power::RecordingExecutionState::Call>;

namespace {

constexpr uint32_t kAway = 0x80000041;
constexpr uint32_t kNoAway = 0x80000001;
constexpr uint32_t kRelease = 0x80000000;

}  // namespace

class SystemNoSleepTest : public QObject {
  Q_OBJECT

 private slots:
  // Away mode refused: every pass asks with it, then without; passes are 5000 ms apart; stop()
  // during a wait ends the thread at once, and the state is withdrawn from the same thread.
  void refusedAwayModeAndStopDuringAWait() {
    power::RecordingExecutionState state(/*refuseAwayMode=*/true);
    auto* thread = new SystemNoSleep(&state);
    QSignalSpy ended(thread, &QThread::finished);
    thread->start();
    QTRY_COMPARE_WITH_TIMEOUT(state.calls().size(), size_t(4), 30000);
    const Calls passes = state.calls();
    const auto apart =
        std::chrono::duration_cast<std::chrono::milliseconds>(passes[2].time - passes[0].time);
    // One wait between them, not two; a busy machine only adds to the 5000.
    QVERIFY2(apart.count() >= 5000 && apart.count() < 10000,
             qPrintable(QString::number(apart.count())));

    QTest::qWait(300);  // well inside the next wait, even on a busy machine
    const auto stopped = std::chrono::steady_clock::now();
    thread->stop();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);

    const Calls calls = state.calls();
    QCOMPARE(calls.size(), size_t(5));
    // Released before the wait, begun with the last pass, could have run out by itself.
    const auto released =
        std::chrono::duration_cast<std::chrono::milliseconds>(calls[4].time - calls[3].time);
    QVERIFY2(released.count() < 5000, qPrintable(QString::number(released.count())));
    QVERIFY(calls[4].time >= stopped);
    const uint32_t expected[] = {kAway, kNoAway, kAway, kNoAway, kRelease};
    for (size_t i = 0; i < calls.size(); ++i) {
      QCOMPARE(calls[i].flags, expected[i]);
      QVERIFY(calls[i].thread == calls[0].thread);
    }
    QVERIFY(calls[0].thread != std::this_thread::get_id());
    delete thread;
  }

  // Away mode granted: one call a pass.
  void grantedAwayModeIsOneCall() {
    power::RecordingExecutionState state;
    SystemNoSleep thread(&state);
    QSignalSpy ended(&thread, &QThread::finished);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.calls().size(), size_t(1), 30000);
    thread.stop();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);  // it may end before a wait would start
    const Calls calls = state.calls();
    QCOMPARE(calls.size(), size_t(2));
    QCOMPARE(calls[0].flags, kAway);
    QCOMPARE(calls[1].flags, kRelease);
  }

  // stop() before the loop waits: the signal finds no loop, the flag still ends it after one
  // wait at most.
  void stopBeforeTheFirstWait() {
    power::RecordingExecutionState state;
    SystemNoSleep thread(&state);
    QSignalSpy ended(&thread, &QThread::finished);
    thread.stop();
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);  // it may end before a wait would start
    const Calls calls = state.calls();
    QCOMPARE(calls.size(), size_t(2));
    const auto lasted =
        std::chrono::duration_cast<std::chrono::milliseconds>(calls[1].time - calls[0].time);
    QVERIFY2(lasted.count() < 10000, qPrintable(QString::number(lasted.count())));  // not two
    QCOMPARE(calls.back().flags, kRelease);
    QVERIFY(calls.front().thread == calls.back().thread);
  }
};

QTEST_GUILESS_MAIN(SystemNoSleepTest)
#include "system_no_sleep_qtest.moc"

// The two states the event channel shares with other rooms, as tables of transitions: the
// backup-folder move (BackupMoveState) and the wait for a safebox decryption (DecryptWait).
#include <QtTest>

#include "desktop/foundation/backup_move_state.h"
#include "desktop/foundation/decrypt_wait.h"
#include "desktop/foundation/settings_store.h"

namespace {

// Stands for an empty `step.value` in the table. One row passes -5 as real progress, so the marker
// has to be a number that no row sends.
constexpr int kNoValue = -999;

// The rows hold statuses as plain ints because `apply` and `statusQueried` take ints, which also
// lets a row use a number outside the enum.
int st(SystemTaskStatus status) { return static_cast<int>(status); }

}  // namespace

// QtTest stores these two types in table columns through the meta-type system. The macro has to
// stand at global scope, outside the anonymous namespace, and before the first column of the type.
Q_DECLARE_METATYPE(BackupMoveStep::End)
Q_DECLARE_METATYPE(DecryptWait::Step)

class MoveAndDecryptStatesTest : public QObject {
  Q_OBJECT

 private slots:
  // One event on a given state: what the window shows and what the state becomes.
  void moveEvent_data() {
    // The seven columns up to `dest` set up and feed the event; the nine from `repeat` on are
    // expectations. Each row streams its values in exactly this order, while `moveEvent` looks
    // them up by name, so a column added here needs a value at the same place in every row.
    QTest::addColumn<bool>("moving");
    QTest::addColumn<int>("stored");       // bakpathstatus before
    QTest::addColumn<QString>("pending");  // movepath before
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("dest");
    // When this is true, `moveEvent` skips `fresh`, `show` and `value`; the cells are still needed
    // to fill the row.
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<bool>("show");
    QTest::addColumn<int>("value");
    QTest::addColumn<BackupMoveStep::End>("end");
    QTest::addColumn<bool>("movingAfter");
    QTest::addColumn<int>("storedAfter");
    QTest::addColumn<QString>("folderAfter");  // backuppath, "/old/" before
    QTest::addColumn<QString>("pendingAfter");
    using End = BackupMoveStep::End;
    const int run = st(SystemTaskStatus::kRunning), done = st(SystemTaskStatus::kDone),
              failed = st(SystemTaskStatus::kFailed), none = st(SystemTaskStatus::kQueued);
    // clang-format off
    QTest::newRow("start shows the overlay at 0")
        << false << none << "/new/" << 0 << 1 << run << "/new/"
        << false << true << true << 0 << End::kNone << true << none << "/old/" << "/new/";
    // Only the first row, at progress 0, expects the overlay to be asked for; a later running
    // event carries its number alone.
    QTest::newRow("progress passes its value")
        << true << none << "/new/" << 40 << 1 << run << "/new/"
        << false << true << false << 40 << End::kNone << true << none << "/old/" << "/new/";
    // Progress has no lower bound: -5 reaches the window and sets `moving`, though no move was
    // running before.
    QTest::newRow("a negative progress is passed too")
        << false << none << "/new/" << -5 << 1 << run << "/new/"
        << false << true << false << -5 << End::kNone << true << none << "/old/" << "/new/";
    // 100 is the highest value that passes. At 101 the step has no value, and the running status
    // does not start a move either.
    QTest::newRow("above 100 changes nothing")
        << false << none << "/new/" << 101 << 1 << run << "/new/"
        << false << true << false << kNoValue << End::kNone << false << none << "/old/" << "/new/";
    // `times` is 2 here and 1 in the other rows, which is what makes `fresh` false. The stored
    // interrupted status also survives, since a running event does not write `bakpathstatus`.
    QTest::newRow("a continued move is not fresh")
        << true << st(SystemTaskStatus::kInterrupted) << "/new/" << 10 << 2 << run << "/new/"
        << false << false << false << 10 << End::kNone << true
        << st(SystemTaskStatus::kInterrupted) << "/old/" << "/new/";
    // The paused status is not stored and does not end the move: `moving` stays true and
    // `bakpathstatus` keeps its old value.
    QTest::newRow("paused only updates progress")
        << true << none << "/new/" << 60 << 1 << st(SystemTaskStatus::kPaused) << "/new/"
        << false << true << false << 60 << End::kNone << true << none << "/old/" << "/new/";
    // The backup folder stays "/old/" and the pending "/new/" is kept, so the target is still
    // known after the failure.
    QTest::newRow("failure stores -2 and ends the move")
        << true << none << "/new/" << 50 << 1 << failed << "/new/"
        << false << true << false << 50 << End::kFailed << false << failed << "/old/" << "/new/";
    // Success is the case that writes both paths: `backuppath` takes the event's folder and
    // `movepath` is emptied.
    QTest::newRow("done takes the new folder")
        << true << none << "/new/" << 100 << 1 << done << "/new/"
        << false << true << false << 100 << End::kDone << false << done << "/new/" << "";
    // A repeat needs no running move, no pending path and a destination equal to the current
    // folder. The next three rows each break one of these conditions and must then report an
    // ordinary end with value 100.
    QTest::newRow("done again, folder in place: a repeat")
        << false << done << "" << 100 << 1 << done << "/old/"
        << true << true << false << kNoValue << End::kNone << false << done << "/old/" << "";
    QTest::newRow("done while a move runs is no repeat")
        << true << done << "" << 100 << 1 << done << "/old/"
        << false << true << false << 100 << End::kDone << false << done << "/old/" << "";
    // The event's folder wins over the pending one: `backuppath` ends as "/old/", not "/new/", and
    // the pending path is still cleared.
    QTest::newRow("done with a move pending is no repeat")
        << false << done << "/new/" << 100 << 1 << done << "/old/"
        << false << true << false << 100 << End::kDone << false << done << "/old/" << "";
    QTest::newRow("done into another folder is no repeat")
        << false << done << "" << 100 << 1 << done << "/new/"
        << false << true << false << 100 << End::kDone << false << done << "/new/" << "";
    // clang-format on
  }

  // Every row gets its own settings and state. `state` works on `config` through a pointer, so
  // `config` is declared first and destroyed last.
  void moveEvent() {
    QFETCH(bool, moving);
    QFETCH(int, stored);
    QFETCH(QString, pending);
    QFETCH(int, progress);
    QFETCH(int, times);
    QFETCH(int, status);
    QFETCH(QString, dest);
    SettingsStore config;
    config.backuppath = QStringLiteral("/old/");
    config.movepath = pending;
    config.bakpathstatus = stored;
    BackupMoveState state(&config);
    // Into a running move through the same door the server's events use.
    if (moving) state.apply({0, 1, st(SystemTaskStatus::kRunning), dest});
    // Guards the set-up: if the running event had not started the move, the rows that begin with
    // `moving` would test the wrong state.
    QCOMPARE(state.moving(), moving);

    const BackupMoveStep step = state.apply({progress, times, status, dest});
    QTEST(step.repeat, "repeat");
    if (!step.repeat) {
      QTEST(step.freshMove, "fresh");
      QTEST(step.showOverlay, "show");
      QTEST(step.value.value_or(kNoValue), "value");
    }
    // From here on the checks cover repeats too: a repeated end must report `kNone` and leave
    // status and paths as they were.
    QTEST(step.end, "end");
    QTEST(state.moving(), "movingAfter");
    QTEST(int(config.bakpathstatus), "storedAfter");
    QTEST(config.backuppath, "folderAfter");
    QTEST(config.movepath, "pendingAfter");
  }

  // A drop pauses a running move once; a drop without a move says nothing.
  void dropPausesOnce() {
    SettingsStore config;
    BackupMoveState state(&config);
    // With no event applied yet there is no move to pause, so the answer is false.
    QVERIFY(!state.channelDropped());
    state.apply({30, 1, st(SystemTaskStatus::kRunning), "/new/"});
    // The first drop answers true and also clears `moving()`, so a second drop with no event in
    // between has nothing left to report.
    QVERIFY(state.channelDropped());
    QVERIFY(!state.moving());
    QVERIFY(!state.channelDropped());
  }

  // The interrupted-move check stores what it read; only a cut-off or failed move continues.
  void queriedStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("resumable");
    QTest::newRow("none") << st(SystemTaskStatus::kQueued) << false;
    QTest::newRow("running") << st(SystemTaskStatus::kRunning) << false;
    QTest::newRow("paused") << st(SystemTaskStatus::kPaused) << false;
    QTest::newRow("done") << st(SystemTaskStatus::kDone) << false;
    QTest::newRow("interrupted") << st(SystemTaskStatus::kInterrupted) << true;
    QTest::newRow("failed") << st(SystemTaskStatus::kFailed) << true;
    // A number outside the enum is still stored as read, but it must not offer to continue a move.
    QTest::newRow("unknown") << 7 << false;
  }

  void queriedStatus() {
    QFETCH(int, status);
    QFETCH(bool, resumable);
    SettingsStore config;
    // Both functions are static and need no state object. `statusQueried` writes the number and
    // answers at once; `resumable` must later reach the same answer from the settings alone.
    QCOMPARE(BackupMoveState::statusQueried(&config, status), resumable);
    QCOMPARE(int(config.bakpathstatus), status);
    QCOMPARE(BackupMoveState::resumable(&config), resumable);
  }

  // One decrypt event against the wait: `waited` the id named (empty: none yet), `out` whether
  // the request is still out.
  void decryptEvent_data() {
    QTest::addColumn<QString>("waited");
    QTest::addColumn<bool>("out");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<int>("state");
    QTest::addColumn<DecryptWait::Step>("step");
    using S = DecryptWait::Step;
    // The column is an int because `take` receives the raw number, which lets a row send 3, a
    // value written without a name.
    const auto n = [](DecryptState s) { return static_cast<int>(s); };
    QTest::newRow("queued is progress")
        << "p1" << false << "p1" << n(DecryptState::kQueued) << S::kProgress;
    QTest::newRow("running is progress")
        << "p1" << false << "p1" << n(DecryptState::kRunning) << S::kProgress;
    QTest::newRow("2 is progress")
        << "p1" << false << "p1" << n(DecryptState::kRunningToo) << S::kProgress;
    QTest::newRow("done ends") << "p1" << false << "p1" << n(DecryptState::kDone) << S::kFinished;
    QTest::newRow("failed ends") << "p1" << false << "p1" << n(DecryptState::kFailed)
                                 << S::kFinished;
    QTest::newRow("3 tells nothing") << "p1" << false << "p1" << 3 << S::kIgnored;
    QTest::newRow("no state") << "p1" << false << "p1" << n(DecryptState::kMissing) << S::kIgnored;
    QTest::newRow("another job") << "p1" << false << "p2" << n(DecryptState::kDone) << S::kIgnored;
    QTest::newRow("nothing waited") << "" << false << "p2" << n(DecryptState::kDone) << S::kIgnored;
    // The waited id and the event's id are both empty here, so a bare comparison would match them;
    // the expected step shows that an empty id is refused.
    QTest::newRow("empty id matches no empty wait") << "" << false << "" << 1 << S::kIgnored;
    // Differs from "nothing waited" only in `out`: while the request is unanswered, the ended job
    // may be the one asked for, so its end is kept.
    QTest::newRow("end before the answer is kept")
        << "" << true << "p2" << n(DecryptState::kDone) << S::kKept;
    QTest::newRow("failure before the answer is kept")
        << "" << true << "p2" << n(DecryptState::kFailed) << S::kKept;
    QTest::newRow("progress before the answer is dropped")
        << "" << true << "p2" << n(DecryptState::kRunning) << S::kIgnored;
    QTest::newRow("an end without id is dropped")
        << "" << true << "" << n(DecryptState::kDone) << S::kIgnored;
    QTest::newRow("once named, another job's end is not kept")
        << "p1" << true << "p2" << n(DecryptState::kDone) << S::kIgnored;
  }

  void decryptEvent() {
    QFETCH(QString, waited);
    QFETCH(bool, out);
    QFETCH(QString, pid);
    QFETCH(int, state);
    // The call order mirrors a real request: sent, then answered with an id, then over. A row with
    // "p1" and `out` true stops between the last two, so the id is known while the request is
    // still out.
    DecryptWait wait;
    wait.requestSent();
    if (!waited.isEmpty()) wait.requestAnswered(waited);
    if (!out) wait.requestOver();
    QTEST(wait.take(pid, state, QStringLiteral("/tmp/x")), "step");
  }

  // A job that ended before its answer: its end is taken once, with the reported copy; the
  // other jobs' ends go with it, and a new request starts empty.
  void earlyEndTakenOnce() {
    DecryptWait wait;
    wait.requestSent();
    wait.take("p2", static_cast<int>(DecryptState::kFailed), QString());
    wait.take("p1", static_cast<int>(DecryptState::kDone), "/tmp/safebox/a.txt");
    // Two ends are waiting at this point, p2 failed and p1 done. The answer names p1, so p1's
    // state and path must come back although p2 arrived first.
    wait.requestAnswered("p1");
    wait.requestOver();
    const std::optional<DecryptEnd> end = wait.takeEarlyEnd();
    QVERIFY(end.has_value());
    QCOMPARE(end->state, DecryptState::kDone);
    QCOMPARE(end->reportedPath, QStringLiteral("/tmp/safebox/a.txt"));
    QCOMPARE(wait.keptEnds(), 0);
    QVERIFY(!wait.takeEarlyEnd().has_value());

    // Second round: p3's end is kept but the answer names p4, so there is no early end to take.
    wait.clear();
    wait.requestSent();
    wait.take("p3", static_cast<int>(DecryptState::kDone), QString());
    wait.requestAnswered("p4");
    wait.requestOver();
    QVERIFY(!wait.takeEarlyEnd().has_value());
  }

  // The user's other jobs cannot grow the kept ends without bound.
  void keptEndsAreBounded() {
    DecryptWait wait;
    wait.requestSent();
    // The ids p0 to p39 are all different, so each end counts as another job. The test fixes how
    // many remain, 16 of 40, and not which ones.
    for (int i = 0; i < 40; ++i)
      wait.take(QString("p%1").arg(i), static_cast<int>(DecryptState::kDone), QString());
    QCOMPARE(wait.keptEnds(), 16);
    // A new request drops what the previous one kept, even without a call to `clear`.
    wait.requestSent();
    QCOMPARE(wait.keptEnds(), 0);
  }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(MoveAndDecryptStatesTest)
#include "move_and_decrypt_states_qtest.moc"

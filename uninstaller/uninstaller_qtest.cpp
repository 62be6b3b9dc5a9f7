// The uninstaller's window and removal sequence on a fake product tree: every stand-in call and
// debug line goes into one log, message boxes go to the kit's test responder and the
// confirmation is answered on the active modal widget.
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <memory>

#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/widget_kit.h"
#include "uninstaller/file_removal.h"
#include "uninstaller/main_widget.h"
#include "uninstaller/uninstaller_look.h"
#include "uninstaller/uninstaller_testing.h"

using namespace uninstaller_test;
using platform::registry::Hive;

namespace {

// Every file below `root` with its bytes, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QString& root) {
  // The key is the full path, so comparing two maps finds added, removed and changed files alike.
  // Hidden files are included; empty folders leave no entry.
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(path, readAll(path));
  }
  return files;
}

// Index of the first line at or after `from` that starts with `prefix`; -1 when none.
int find(const QStringList& log, const QString& prefix, int from = 0) {
  // Clamping `from` lets a caller pass on the -1 of an earlier failed search; the search then
  // starts at the first line.
  for (int i = qMax(from, 0); i < log.size(); ++i) {
    if (log[i].startsWith(prefix)) return i;
  }
  return -1;
}

// A desktop program that may ignore SIGTERM (a disposition that survives exec).
class SleeperProcess : public QProcess {
 public:
  explicit SleeperProcess(bool ignoresTerm) : m_ignoresTerm(ignoresTerm) {}
  ~SleeperProcess() override {
    // A test that fails early returns with the child still running. `kill` sends SIGKILL, which
    // cannot be ignored, so this also ends a child that ignores SIGTERM, and the wait reaps it.
    kill();
    waitForFinished();
  }

 protected:
  void setupChildProcess() override {
    // Runs in the child between fork and exec, so the test process keeps its own handling of
    // SIGTERM.
    if (m_ignoresTerm) signal(SIGTERM, SIG_IGN);
  }

 private:
  bool m_ignoresTerm;
};

}  // namespace

// Drives the real window from the question to the finish button and then compares files, registry
// keys, log lines and detached commands. Tests that use the platform unchanged go through `run`;
// those that alter it first build the window themselves. Both arm `answerConfirmation` and let the
// event loop work until the window reaches state 6 or closes. `startDetached` only records its
// command, so the install folder still exists after a complete removal and `m_detached` shows what
// would have been deleted. The order of steps is read from `m_log`, which `init` empties before
// each test.
class UninstallerTest : public QObject {
  Q_OBJECT
  WidgetKit m_kit{nullptr};  // the uninstaller's, as its entry makes it

 private slots:
  void initTestCase() { initUninstallerLook(&m_kit); }
  void init() {
    m_tree = std::make_unique<FakeTree>();
    m_log.clear();
    m_detached.clear();
  }

  void notRunningConfirmedRemovesInOrder();
  void removalCannotBeStoppedHalfway();
  void runningProgramIsEndedAfterTheQuestion_data();
  void runningProgramIsEndedAfterTheQuestion();
  void declinedOrCancelledRemovesNothing_data();
  void declinedOrCancelledRemovesNothing();
  void serverOutcomeDecidesTheEnd_data();
  void serverOutcomeDecidesTheEnd();
  void installFolderIsKeptUnlessVerified_data();
  void installFolderIsKeptUnlessVerified();
  void symlinkedProductFolderIsLeftAlone();
  void failedDetachedStartShowsTheNotice();
  void garbageFilesArePassedOver();
  void missingRootsArePassedOver();
  void finishButtonStartsTheRemovalOnce();

 private:
  // Builds the window, lets its own single shot run the sequence and waits for the end.
  std::unique_ptr<MainWidget> run(const QString& confirmation, bool detachedStarts = true) {
    auto window =
        std::make_unique<MainWidget>(m_tree->platform(&m_log, &m_detached, detachedStarts));
    m_window = window.get();
    window->show();
    // The poll works from a timer, so it has to be started before the wait below spins the event
    // loop; the dialog then gets its answer while it is open.
    answerConfirmation(window.get(), confirmation, &m_log);
    // Callers check the outcome; a run that never ends shows there as state 0 or 1-5.
    (void)QTest::qWaitFor([&] { return window->progressState() == 6 || !window->isVisible(); },
                          20000);
    return window;
  }

  std::unique_ptr<FakeTree> m_tree;
  QStringList m_log;
  QList<QStringList> m_detached;
  MainWidget* m_window = nullptr;
};

// Follows one complete removal: first the order of the log lines, then what is gone and what
// remains, then the state of the finished window.
void UninstallerTest::notRunningConfirmedRemovesInOrder() {
  // Both flags start with the value that fails the later checks, so the test also fails if the
  // line "state 1" is never logged.
  bool closeEnabledAtStart = true;
  bool timerRunning = false;
  auto platform = m_tree->platform(&m_log, &m_detached);
  MainWidget* self = nullptr;
  // Keeps a copy of the first logger. The replacement calls this copy; calling `platform.log` from
  // inside itself would recurse without end.
  const auto log = platform.log;
  platform.log = [&](const QString& line) {
    log(line);
    if (line == "state 1") {
      closeEnabledAtStart = self->closeButton()->isEnabled();
      timerRunning = self->progressTimer()->isActive();
    }
  };
  MainWidget window(platform);
  // The window needs the finished platform, so the hook can only learn the window's address
  // afterwards. It has to be set before `show`, because the hook uses it as soon as "state 1" is
  // logged.
  self = &window;
  window.show();
  answerConfirmation(&window, "confirm", &m_log);
  QTRY_COMPARE_WITH_TIMEOUT(window.progressState(), 6, 20000);

  // The order of the steps.
  int at = find(m_log, "scan " + m_tree->install + "/Tessaly: []");
  // Each entry is a prefix that must be found after the line matched by the entry before it; other
  // lines may stand in between. The repeated "delete REG1 success" therefore needs two separate
  // lines.
  const QStringList order = {"dialog",
                             "removed configure.ini and brevane",
                             "state 1",
                             "delete REG1 success",
                             "delete REG1 success",
                             "delete REG2 success",
                             "delete REG3 success",
                             "delete REG4 success",
                             "delete REG5 success",
                             "state 2",
                             "netsh advfirewall firewall delete rule name=\"m2m\"",
                             "Deleted 1 rule(s).",
                             "netsh advfirewall firewall delete rule name=\"Tessaly\"",
                             "state 3",
                             "remove " + m_tree->root + "/cache/Tessaly",
                             "remove " + m_tree->root + "/machine/Tessaly",
                             "\"" + m_tree->install + "/brevane\" uninstall",
                             "unBrevaneSDK",
                             "certmgr -c -del -n Varnek Test Root",
                             "unUwp cer",
                             "state 4",
                             m_tree->root + "/apps/" + kShortcut,
                             "deldesk true",
                             "state 5",
                             "to del dir",
                             "state 6"};
  QVERIFY2(at >= 0, qPrintable(m_log.join('\n')));
  for (const QString& step : order) {
    // Starting at `at + 1` keeps one log line from satisfying two entries. On a miss `next` is -1,
    // which is not greater than `at`, and the message shows the step with the whole log.
    const int next = find(m_log, step, at + 1);
    QVERIFY2(next > at, qPrintable(step + "\n---\n" + m_log.join('\n')));
    at = next;
  }
  // The 64-bit view folds onto the plain keys: no ".1" rows succeed.
  QCOMPARE(find(m_log, "delete REG2.1"), -1);
  // The line straight after "state 1" has to be a time stamp in exactly this format; text that
  // does not fit gives an invalid date.
  QVERIFY(QDateTime::fromString(m_log[find(m_log, "state 1") + 1], "yyyy-MM-dd hh:mm:ss.zzz")
              .isValid());
  QVERIFY(!closeEnabledAtStart);
  QVERIFY(timerRunning);

  // What is gone and what stays.
  const auto reg = m_tree->registry();
  const std::string id = kClsid;
  QVERIFY(!reg.KeyExists(Hive::kClassesRoot, "CLSID\\" + id));
  QVERIFY(!reg.KeyExists(Hive::kClassesRoot, "CLSID\\WOW6432Node\\" + id));
  // A foreign class next to the deleted one must survive, which shows that the removal takes the
  // product's own key and not the parent that holds both.
  QVERIFY(reg.KeyExists(Hive::kClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  QVERIFY(!reg.KeyExists(Hive::kLocalMachine, "SOFTWARE\\Classes\\CLSID\\" + id));
  QVERIFY(reg.KeyExists(Hive::kLocalMachine,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other_is1"));
  const QByteArray rules = readAll(m_tree->root + "/fw/rules.json");
  QVERIFY(rules.contains("ssh") && !rules.contains("m2m") && !rules.contains("Tessaly"));
  QVERIFY(!QFileInfo::exists(m_tree->root + "/cache/Tessaly"));
  QVERIFY(!QFileInfo::exists(m_tree->root + "/machine/Tessaly"));
  QVERIFY(!QFileInfo::exists(m_tree->root + "/autostart/" + kShortcut));
  QVERIFY(!QFileInfo::exists(m_tree->root + "/apps/" + kShortcut));
  QVERIFY(!QFileInfo::exists(m_tree->root + "/apps/Varnek/" + kShortcut));
  QVERIFY(QFileInfo::exists(m_tree->root + "/apps/other.desktop"));
  // The work folder lies beside the install folder and holds the user's data, so even a complete
  // removal leaves it alone.
  QCOMPARE(readAll(m_tree->work + "/brevane/data.db"), QByteArray("work"));
  // The folder is an argument of a fixed script.
  QCOMPARE(
      m_detached,
      (QList<QStringList>{{"/bin/sh", "-c", "sleep 2; rm -rf -- \"$1\"", "sh", m_tree->install}}));

  // The end.
  QCOMPARE(window.progressValue(), 100);
  QVERIFY(!window.progressTimer()->isActive());
  QVERIFY(window.bottomButton()->isEnabled());
  QCOMPARE(window.bottomButton()->text(), QString("完成"));
  QCOMPARE(window.statusLabel()->text(), QString("    已从您的电脑中卸载 VarnekTessaly(服务端)。"));
  QCOMPARE(window.stepLabel()->text(), QString());
  QVERIFY(window.closeButton()->isEnabled());
  QVERIFY(window.removalComplete());
}

// An impatient owner: Escape and a close request in the middle of the steps change nothing.
void UninstallerTest::removalCannotBeStoppedHalfway() {
  auto platform = m_tree->platform(&m_log, &m_detached);
  MainWidget* self = nullptr;
  const auto log = platform.log;
  // The log hook is called from within the sequence, which makes it a way to act at an exact step.
  // `sendEvent` delivers the key at once instead of queueing it, so Escape and `close` both arrive
  // while state 2 is in progress.
  platform.log = [&](const QString& line) {
    log(line);
    if (line != "state 2") return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(self, &escape);
    self->close();
  };
  MainWidget window(platform);
  self = &window;
  window.show();
  answerConfirmation(&window, "confirm", &m_log);
  QTRY_COMPARE_WITH_TIMEOUT(window.progressState(), 6, 20000);
  QVERIFY(window.isVisible());
  QVERIFY(window.removalComplete());
  // Exactly one detached start shows that the interruption neither dropped the last step nor ran
  // it twice.
  QCOMPARE(m_detached.size(), 1);
  // Once finished, Escape closes it again.
  QTest::keyClick(&window, Qt::Key_Escape);
  QVERIFY(!window.isVisible());
}

void UninstallerTest::runningProgramIsEndedAfterTheQuestion_data() {
  QTest::addColumn<bool>("ignoresTerm");
  QTest::newRow("ends on SIGTERM") << false;
  QTest::newRow("ignores SIGTERM") << true;
}

// Runs two programs with the same file name, one in the install folder and one elsewhere. Only the
// first may be ended, so the name alone must not decide.
void UninstallerTest::runningProgramIsEndedAfterTheQuestion() {
  QFETCH(bool, ignoresTerm);
  SleeperProcess mine(ignoresTerm);
  QProcess other;
  QDir().mkpath(m_tree->root + "/other");
  QFile::copy("/bin/sleep", m_tree->root + "/other/Tessaly");
  QFile::setPermissions(m_tree->root + "/other/Tessaly", QFile::ReadOwner | QFile::ExeOwner);
  QElapsedTimer clock;
  qint64 endedAt = -1;
  // `endedAt` stays at -1 until the signal arrives, which lets the later wait tell "not ended yet"
  // from a real time.
  connect(&mine, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
          [&] { endedAt = clock.elapsed(); });
  mine.start(m_tree->install + "/Tessaly", {"60"});
  other.start(m_tree->root + "/other/Tessaly", {"60"});
  QVERIFY(mine.waitForStarted() && other.waitForStarted());
  const qint64 pid = mine.processId();
  MessageBoxResponder responder;
  // Answer 0 is the first button of set 1, "确认", so the user agrees to have the program closed.
  responder.queueAnswers({0});
  clock.start();
  // Agreeing to close the program and confirming the removal are two separate questions. The
  // second is cancelled here, so the test covers the ending of the program without a removal after
  // it.
  const auto window = run("cancel");
  QCOMPARE(responder.calls().size(), 1);
  const MessageCall& call = responder.calls().first();
  QCOMPARE(call.title, QString("VarnekTessaly(服务端) 卸载"));
  QCOMPARE(call.text, QString("VarnekTessaly(服务端) 正在运行，是否关闭程序后再卸载！"));
  QCOMPARE(call.buttonSet, 1);
  QCOMPARE(SMessageBox::buttonTexts(1), (QStringList{"确认", "取消"}));
  // The closing bracket is part of the expected text: with a pid of 1234 the line must read
  // `[1234]`, so a list that also held the other program's pid would not match.
  const QString scan = QString("scan %1/Tessaly: [%2]").arg(m_tree->install).arg(pid);
  QVERIFY2(find(m_log, scan) >= 0, qPrintable(scan + "\n" + m_log.join('\n')));
  // The question comes 200 ms after the window; the end follows the 3 s grace. The upper
  // bound only tells "ended by the grace's kill" from "never ended", with room for a busy CI.
  QTRY_VERIFY_WITH_TIMEOUT(endedAt >= 0, 15000);
  // The bound is 11200 ms, below the 15000 ms of the wait above, so a program that ends too late
  // is caught here with its time in the message.
  QVERIFY2(endedAt < 200 + 3000 + 8000, qPrintable(QString::number(endedAt)));
  // A program that ignores SIGTERM must be given the full grace of 3000 ms; an earlier end would
  // mean it was killed too soon.
  if (ignoresTerm) QVERIFY(endedAt >= 3000);
  QCOMPARE(other.state(), QProcess::Running);
  other.kill();
  other.waitForFinished();
}

// `answer` matters for the rows with a running program, where the message box asks first: 1 is the
// second button and -1 a closed box. The other rows get no such question and use `way` to dismiss
// the confirmation.
void UninstallerTest::declinedOrCancelledRemovesNothing_data() {
  QTest::addColumn<bool>("running");
  QTest::addColumn<int>("answer");
  QTest::addColumn<QString>("way");
  QTest::newRow("question answered 取消") << true << 1 << "";
  QTest::newRow("question closed") << true << -1 << "";
  QTest::newRow("dialog 取消") << false << 0 << "cancel";
  QTest::newRow("dialog close button") << false << 0 << "close";
  QTest::newRow("dialog Escape") << false << 0 << "escape";
  QTest::newRow("dialog outside click") << false << 0 << "outside";
}

void UninstallerTest::declinedOrCancelledRemovesNothing() {
  QFETCH(bool, running);
  QFETCH(int, answer);
  QFETCH(QString, way);
  QProcess desktop;
  if (running) {
    desktop.start(m_tree->install + "/Tessaly", {"60"});
    QVERIFY(desktop.waitForStarted());
  }
  // Taken after the program has started and before the window exists, so a change made at any
  // point of the run shows in the comparison below.
  const auto before = snapshot(m_tree->root);
  MessageBoxResponder responder(answer);
  // "none" matches no named way, so if the dialog did open, `answerConfirmation` would press
  // outside it. In these rows the declined message box is expected to end the run earlier.
  const auto window = run(way.isEmpty() ? "none" : way);
  QVERIFY(!window->isVisible());
  QCOMPARE(window->progressState(), 0);
  QCOMPARE(find(m_log, "state 1"), -1);
  QVERIFY(m_detached.isEmpty());
  QCOMPARE(snapshot(m_tree->root), before);
  if (running) {
    // Declining must also spare the running program, not only the files.
    QCOMPARE(desktop.state(), QProcess::Running);
    desktop.kill();
    desktop.waitForFinished();
  }
}

// The server's text and its exit code are judged together, and these rows vary both to fix which
// pairs count as done.
void UninstallerTest::serverOutcomeDecidesTheEnd_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<int>("code");
  QTest::addColumn<int>("sleep");
  QTest::addColumn<bool>("complete");
  QTest::newRow("success") << "Uninstall brevane service success ! " << 0 << 0 << true;
  QTest::newRow("not installed")
      << "Get brevane service status error: the service is not installed " << 1 << 0 << true;
  QTest::newRow("denied") << "Uninstall brevane service error: denied " << 1 << 0 << false;
  // Has the words of the "not installed" row but exits with 2 instead of 1, so the text alone must
  // not be enough.
  QTest::newRow("other exit") << "is not installed" << 2 << 0 << false;
  QTest::newRow("missing") << "" << -1 << 0 << false;
  // Sleeps 40 s against the tree's server time-out of 1500 ms, so the run can only go on if the
  // window gives up waiting.
  QTest::newRow("hangs") << "" << 0 << 40 << false;
}

// Replaces the fake server's script for each row and checks that status line, bar colour, step
// line and detached start all agree with the one outcome.
void UninstallerTest::serverOutcomeDecidesTheEnd() {
  QFETCH(QString, output);
  QFETCH(int, code);
  QFETCH(int, sleep);
  QFETCH(bool, complete);
  const QString server = m_tree->install + "/brevane";
  if (code < 0) {
    // No server program: the folder is no install folder either, so look at the server line.
    QFile::remove(server);
  } else {
    // With a sleep above 0 the script turns into `sleep` through `exec`, so the process that gets
    // ended is the sleeping one itself and the text is not printed within the time-out.
    writeServer(server, output, code, sleep);
  }
  QElapsedTimer clock;
  clock.start();
  const auto window = run("confirm");
  QCOMPARE(window->progressState(), 6);
  QCOMPARE(window->removalComplete(), complete);
  QCOMPARE(window->statusLabel()->text(), complete ? completeStatusText() : incompleteStatusText());
  // The install folder is handed over for deletion only when everything before it succeeded;
  // otherwise no command is recorded.
  QCOMPARE(m_detached.size(), complete ? 1 : 0);
  QVERIFY(QFileInfo::exists(m_tree->install + "/Tessaly"));
  if (sleep > 0) QVERIFY(clock.elapsed() < 15000);  // the hung server was ended at its time-out
  if (!complete) QVERIFY(find(m_log, "incomplete: server") >= 0);
  // Only a complete removal ends on the blue bar; an incomplete one names what stays.
  QCOMPARE(window->progressBar()->styleSheet().contains(kIncompleteBarColour), !complete);
  QCOMPARE(window->stepLabel()->text(),
           complete ? QString() : QStringLiteral("未能删除：VarnekTessaly(服务端) 服务"));
}

// Each row breaks one condition for deleting the install folder, and each alone must be enough to
// keep it.
void UninstallerTest::installFolderIsKeptUnlessVerified_data() {
  QTest::addColumn<QString>("fault");
  QTest::newRow("program alone among notes") << "alone";
  QTest::newRow("work folder inside") << "work";
  QTest::newRow("a home folder") << "home";
  QTest::newRow("running program elsewhere") << "elsewhere";
}

// Prepares the fault, lets the sequence run to state 6 and expects an incomplete end that names
// the kept folder. Reaching state 6 matters: a refused folder must not leave the window stuck
// halfway.
void UninstallerTest::installFolderIsKeptUnlessVerified() {
  QFETCH(QString, fault);
  auto platform = m_tree->platform(&m_log, &m_detached);
  if (fault == "alone") {
    // This folder holds the uninstaller beside private notes and a `brevane.sh`, but neither
    // `brevane` nor `Tessaly`. Deleting it would take the notes along.
    const QString downloads = m_tree->root + "/Downloads";
    writeFile(downloads + "/notes.txt", "notes");
    writeFile(downloads + "/TessalyUnInstall", "x", 0755);
    writeServer(downloads + "/brevane.sh", "", 0);
    platform.installFolder = downloads;
    platform.runningProgram = downloads + "/TessalyUnInstall";
  } else if (fault == "work") {
    // The registered work folder now lies below the install folder, so deleting the install folder
    // would take the user's data with it. Only the registry entry says so; the folder itself is
    // not created.
    m_tree->registry().Write(
        Hive::kLocalMachine,
        std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\shell\\open\\command",
        {{"BrevaneWorkdir", (m_tree->install + "/work").toStdString()}});
  } else if (fault == "home") {
    platform.homeFolders << m_tree->install;
  } else {
    // The uninstaller now seems to run from a different folder than the one it is about to delete,
    // so the two do not confirm each other.
    platform.runningProgram = m_tree->root + "/elsewhere/TessalyUnInstall";
  }
  MainWidget window(platform);
  window.show();
  answerConfirmation(&window, "confirm", &m_log);
  QTRY_COMPARE_WITH_TIMEOUT(window.progressState(), 6, 20000);
  QVERIFY(!window.removalComplete());
  QCOMPARE(window.statusLabel()->text(), incompleteStatusText());
  QVERIFY(window.progressBar()->styleSheet().contains(kIncompleteBarColour));
  QVERIFY2(window.stepLabel()->text().startsWith(QStringLiteral("未能删除：")),
           qPrintable(window.stepLabel()->text()));
  // The tool tip lists one item per line, so it is split and compared as whole lines; the folder
  // must appear with its full path, not as part of another one.
  QVERIFY2(window.stepLabel()->toolTip().split('\n').contains(window.installFolder()),
           qPrintable(window.stepLabel()->toolTip()));
  QVERIFY(m_detached.isEmpty());
  // The finish button starts a deletion in other outcomes, so it is pressed here to show that a
  // kept folder stays kept. The single log line checked below shows that the press does not report
  // it again.
  window.bottomButton()->click();
  QVERIFY(m_detached.isEmpty());
  QVERIFY(m_log.filter("install folder kept").size() == 1);
}

// Replaces the product's cache folder with a link to a foreign folder holding the same names,
// `configure.ini` and `brevane`. Following the link would delete them there.
void UninstallerTest::symlinkedProductFolderIsLeftAlone() {
  const QString sentinel = m_tree->root + "/sentinel";
  writeFile(sentinel + "/configure.ini", "keep");
  writeFile(sentinel + "/brevane/keep", "keep");
  // The real folder has to go first, because `QFile::link` fails when the link's name is already
  // taken.
  QDir(m_tree->root + "/cache/Tessaly").removeRecursively();
  QVERIFY(QFile::link(sentinel, m_tree->root + "/cache/Tessaly"));
  const auto window = run("confirm");
  QCOMPARE(window->progressState(), 6);
  QCOMPARE(readAll(sentinel + "/configure.ini"), QByteArray("keep"));
  QCOMPARE(readAll(sentinel + "/brevane/keep"), QByteArray("keep"));
  QVERIFY(find(m_log, "product folder left alone") >= 0);
}

void UninstallerTest::failedDetachedStartShowsTheNotice() {
  MessageBoxResponder responder;
  const auto window = run("confirm", false);
  QCOMPARE(window->progressState(), 6);
  QCOMPARE(responder.calls().size(), 1);
  QCOMPARE(responder.calls().first().title, QString("提示"));
  QCOMPARE(responder.calls().first().text, QString("删除文件失败！"));
  QCOMPARE(responder.calls().first().buttonSet, 0);
  QCOMPARE(window->statusLabel()->text(), incompleteStatusText());
  // "完成" tries once more, with the shorter wait.
  QCOMPARE(m_detached.size(), 1);
  window->bottomButton()->click();
  QCOMPARE(m_detached.size(), 2);
  // The script is `sh -c` text, the next word "sh" becomes `$0` and the folder becomes `$1`.
  // Quoted there, a path with spaces stays one word, and `--` keeps a leading dash from being read
  // as an option.
  QCOMPARE(m_detached.last(),
           (QStringList{"/bin/sh", "-c", "sleep 1; rm -rf -- \"$1\"", "sh", m_tree->install}));
}

// Damages the rules and one registry hive after the tree is built. Both are logged and skipped,
// the REG1 keys are still deleted, and the end still counts as complete, so unreadable data does
// not block the removal.
void UninstallerTest::garbageFilesArePassedOver() {
  writeFile(m_tree->root + "/reg/HKEY_LOCAL_MACHINE.json", "{not json");
  writeFile(m_tree->root + "/fw/rules.json", "\x01garbage");
  const auto window = run("confirm");
  QCOMPARE(window->progressState(), 6);
  QVERIFY(find(m_log, "registry file") >= 0);
  QVERIFY(find(m_log, "firewall rules") >= 0);
  QVERIFY(find(m_log, "delete REG1 success") >= 0);
  QVERIFY(!QFileInfo::exists(m_tree->root + "/cache/Tessaly"));
  QVERIFY(window->removalComplete());
}

// Unusable settings leave the roots empty; nothing may then land on "/".
void UninstallerTest::missingRootsArePassedOver() {
  auto platform = m_tree->platform(&m_log, &m_detached);
  platform.registryRoot.clear();
  platform.firewallRoot.clear();
  platform.certRoot.clear();
  MainWidget window(platform);
  window.show();
  answerConfirmation(&window, "confirm", &m_log);
  QTRY_COMPARE_WITH_TIMEOUT(window.progressState(), 6, 20000);
  QVERIFY(find(m_log, "no registry root") >= 0);
  // One line for each of the two firewall rules, "m2m" and "Tessaly": both are tried and both are
  // passed over.
  QCOMPARE(m_log.filter("no firewall root").size(), 2);
  // The tree's registry still exists but the platform no longer points to it, so the key must be
  // untouched. The cache folder checked below is gone, which shows that the other steps went on.
  QVERIFY(m_tree->registry().KeyExists(Hive::kClassesRoot, std::string("CLSID\\") + kClsid));
  QVERIFY(readAll(m_tree->root + "/fw/rules.json").contains("m2m"));
  QVERIFY(!QFileInfo::exists(m_tree->root + "/cache/Tessaly"));
}

// The sequence records the first start by itself. Pressing the finish button closes the window and
// records a second one with the shorter wait.
void UninstallerTest::finishButtonStartsTheRemovalOnce() {
  const auto window = run("confirm");
  QCOMPARE(m_detached.size(), 1);
  window->bottomButton()->click();
  QVERIFY(!window->isVisible());
  QCOMPARE(m_detached.size(), 2);
  // Each entry is the program followed by its arguments, so index 2 is the script after `/bin/sh`
  // and `-c`, and the last element is the folder.
  QCOMPARE(m_detached.last().at(2), QString("sleep 1; rm -rf -- \"$1\""));
  QCOMPARE(m_detached.last().last(), m_tree->install);
}

// High-DPI scaling can only be switched off before the application object exists. `test` is
// declared after `app` and is therefore destroyed first.
int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication app(argc, argv);
  UninstallerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "uninstaller_qtest.moc"

// The back and forward history, driven as the main window drives it: each path change updates
// the current place, then goes through `isRecorded` and `pushUndo`; back and forward replay the
// step they return as a history step.
#include <QSignalSpy>
#include <QtTest>

#include "desktop/foundation/request_thread_testing.h"
#include "desktop/shell/chrome/navigation_history.h"

namespace {

// The main window's place and its path-change handling, as far as the history sees them.
struct Browser {
  NavigationHistory history;
  // Station 3 at the backup root: the first recorded departure from here is stored as "pcclient/",
  // so that entry leads the back stack in several tests.
  QString path = "backup/";
  QString showpath = "backup/";
  int work = 3;
  int fileType = 7;
  QStringList opened;  // "path work type reason" of every replayed step

  // The old place is copied before the fields change because pushUndo needs both places. A type of
  // -1 keeps the current file type.
  void go(const QString& p, int w, PathChangedReason reason = PathChangedReason::kOpened,
          int type = -1) {
    if (reason == PathChangedReason::kSearch) return;  // a search changes no place
    const QString previousPath = path, previousShow = showpath;
    const int previousWork = work;
    path = showpath = p;
    work = w;
    if (type >= 0) fileType = type;
    // A change that is not recorded skips pushUndo altogether, so it also leaves the redo entries
    // and an open history step untouched.
    if (NavigationHistory::isRecorded(previousPath, workStationOf(previousWork), p, reason))
      history.pushUndo(previousPath, previousShow, workStationOf(previousWork), p, p, reason,
                       workStationOf(w));
  }
  // A category switch: no history entry, "backup/" at station 0 becomes the current place.
  void category(int type) {
    // Setting the fields without go never offers the place left behind to the history; the next go
    // sees this place as its previous one.
    path = showpath = "backup/";
    work = 0;
    fileType = type;
  }
  void replay(const std::optional<NavigationHistory::Step>& step) {
    if (!step) return;
    // The file type is set here because go is called without one and would keep the type of the
    // place being left.
    fileType = code(step->fileType);
    opened << QStringLiteral("%1 %2 %3 4").arg(step->path).arg(code(step->work)).arg(fileType);
    go(step->path, code(step->work), PathChangedReason::kHistory);
  }
  // undo gets the current place because that place moves to the redo stack. redo takes none; going
  // forward, the place left is handed over by go through pushUndo.
  void back() { replay(history.undo(path, showpath, workStationOf(work))); }
  void forward() { replay(history.redo()); }
  QStringList undoPaths() const {
    QStringList out;
    for (const auto& place : history.undoPlaces()) out << place.path;
    return out;
  }
  QStringList redoPaths() const {
    QStringList out;
    for (const auto& place : history.redoPlaces()) out << place.path;
    return out;
  }
};

// Empties the spy as it reads, so a comparison covers the signals since the previous read, and the
// exact list also fails on a repeated signal.
QList<bool> flags(QSignalSpy& spy) {
  QList<bool> out;
  for (const QVariantList& args : spy) out << args.at(0).toBool();
  spy.clear();
  return out;
}

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in `_data` supplies the rows for the one
// with the same name before it.
class NavigationHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void backAndForwardInTheShare();
  void forwardReturnsAndKeepsTheRest();
  void backupPlacesAreLabelledAndRestored_data();
  void backupPlacesAreLabelledAndRestored();
  void safeboxNeverEntersTheBackStack();
  void equalPlacesAreStoredOnce();
  void backNeverOpensTheShownPlace();
  void categoryThenAreaGoesBackToMobileRoot();
  void searchAddsNothing();
  void stepsOnEmptyStacksOnlyDisable();
};

void NavigationHistoryTest::backAndForwardInTheShare() {
  Browser b;
  // Writing the fields directly keeps the starting place out of the history; the first entry comes
  // from the next go.
  b.path = b.showpath = "share/";
  b.work = 1;
  b.fileType = 5;
  QSignalSpy undoSpy(&b.history, &NavigationHistory::enableUndo);
  QSignalSpy redoSpy(&b.history, &NavigationHistory::enableRedo);
  b.go("share/A/", 1);
  QCOMPARE(b.undoPaths(), QStringList{"share/"});
  QCOMPARE(flags(undoSpy), QList<bool>{true});
  // Drops whatever the first push said about redo, so the check after the back step sees that
  // step's signals alone.
  redoSpy.clear();
  b.back();
  QCOMPARE(b.opened, QStringList{"share/ 1 5 4"});
  QCOMPARE(flags(undoSpy), QList<bool>{false});  // back disabled
  // One true and no false: the replay ran through pushUndo without clearing the redo entry just
  // made.
  QCOMPARE(flags(redoSpy), QList<bool>{true});
  QCOMPARE(b.redoPaths(), QStringList{"share/A/"});
  QCOMPARE(b.undoPaths(), QStringList());
  QVERIFY(!b.history.isNavigating());
  QVERIFY(b.history.pendingPath().isEmpty());
  // A new change after going back starts another branch, so the old forward entry must go.
  b.go("share/B/", 1);
  QCOMPARE(b.redoPaths(), QStringList());
  QCOMPARE(flags(redoSpy), QList<bool>{false});
  QCOMPARE(b.undoPaths(), QStringList{"share/"});
}

void NavigationHistoryTest::forwardReturnsAndKeepsTheRest() {
  Browser b;
  b.go("share/", 1, PathChangedReason::kArea, 5);
  b.go("share/A/", 1);
  b.go("share/A/B/", 1);
  // Before the two back steps the back stack is "pcclient/", "share/", "share/A/". Each step puts
  // the place it leaves at the end of the redo stack, so forward takes "share/A/" first.
  b.back();
  b.back();
  QCOMPARE(b.redoPaths(), (QStringList{"share/A/B/", "share/A/"}));
  b.forward();
  QCOMPARE(b.opened.last(), QString("share/A/ 1 5 4"));
  QCOMPARE(b.redoPaths(), QStringList{"share/A/B/"});  // forward leaves the rest
  QCOMPARE(b.undoPaths(), (QStringList{"pcclient/", "share/"}));
  b.forward();
  QCOMPARE(b.opened.last(), QString("share/A/B/ 1 5 4"));
  QCOMPARE(b.undoPaths(), (QStringList{"pcclient/", "share/", "share/A/"}));
}

void NavigationHistoryTest::backupPlacesAreLabelledAndRestored_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("work");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("restored");
  // The station picks the label: 3 turns "backup/U1/x/" into "pcclient/U1/x/", and going back
  // turns that into the same path with station 3 and type 7.
  QTest::newRow("pc backup") << "backup/U1/x/" << 3 << "pcclient/U1/x/"
                             << "backup/U1/x/ 3 7 4";
  QTest::newRow("mobile backup") << "backup/M1/DCIM/" << 0 << "mobile/M1/DCIM/"
                                 << "backup/M1/DCIM/ 0 0 4";
}

void NavigationHistoryTest::backupPlacesAreLabelledAndRestored() {
  QFETCH(QString, path);
  QFETCH(int, work);
  QFETCH(QString, stored);
  QFETCH(QString, restored);
  Browser b;
  // This first change also stores the starting place, so the entry under test is the last one, not
  // the only one.
  b.go(path, work, PathChangedReason::kCrumb, work == 3 ? 7 : 0);
  b.go("share/", 1, PathChangedReason::kArea, 5);
  QCOMPARE(b.undoPaths().last(), stored);
  QCOMPARE(b.history.undoPlaces().last().showpath, stored);
  b.back();
  QCOMPARE(b.opened, QStringList{restored});
  QCOMPARE(b.fileType, work == 3 ? 7 : 0);
  QCOMPARE(b.path, path);
}

void NavigationHistoryTest::safeboxNeverEntersTheBackStack() {
  Browser b;
  b.path = b.showpath = "share/";
  b.work = 1;
  b.fileType = 5;
  b.go("share/A/", 1);
  b.go("safebox/", 2, PathChangedReason::kArea, 6);
  b.go("safebox/U1/", 2);
  b.go("share/A/", 1, PathChangedReason::kArea, 5);
  // The departure from "share/A/" led into the safebox and was not recorded, so "share/" from the
  // earlier change stays alone on the stack.
  QCOMPARE(b.undoPaths(), QStringList{"share/"});
  // A back step inside the safebox still lets forward return there.
  b.go("safebox/", 2, PathChangedReason::kArea, 6);
  b.go("safebox/U1/", 2);
  // undo puts its current place on the redo stack even in a safebox, unlike pushUndo, which is not
  // called for one.
  b.back();
  QCOMPARE(b.opened, QStringList{"share/ 1 5 4"});
  QCOMPARE(b.redoPaths(), QStringList{"safebox/U1/"});
  QVERIFY(b.history.isNavigating());  // that replay left the safebox: not recorded
  b.forward();
  QCOMPARE(b.opened.last(), QString("safebox/U1/ 2 6 4"));
  QCOMPARE(b.fileType, 6);
}

void NavigationHistoryTest::equalPlacesAreStoredOnce() {
  Browser b;
  request_testing::DebugCapture log;
  // Stores "pcclient/". The second call adds nothing, the third adds "share/", and the fourth
  // finds "share/" already on top.
  b.go("share/", 1, PathChangedReason::kArea, 5);
  b.go("share/", 1, PathChangedReason::kOpened);  // the same place signalled twice
  QVERIFY(log.lines().contains("忽略重复信号"));
  b.go("share/", 1, PathChangedReason::kArea);  // an area entry is never a duplicate signal...
  QVERIFY(log.lines().contains("Add share/ to undo stack"));
  b.go("share/", 1, PathChangedReason::kArea);  // ...but the place it leaves is stored once
  QVERIFY(log.lines().contains("重复的路径，取消添加到 undoStack"));
  QCOMPARE(b.undoPaths(), (QStringList{"pcclient/", "share/"}));
}

// Back from a place equal to the top of the stack (reached through the unrecorded safebox):
// the equal entry is dropped and the one below it opened.
void NavigationHistoryTest::backNeverOpensTheShownPlace() {
  Browser b;
  b.path = b.showpath = "share/";
  b.work = 1;
  b.fileType = 5;
  b.go("share/A/", 1);
  b.go("share/B/", 1);
  b.go("safebox/", 2, PathChangedReason::kArea, 6);
  b.go("share/A/", 1, PathChangedReason::kCrumb, 5);
  QCOMPARE(b.undoPaths(), (QStringList{"share/", "share/A/"}));
  request_testing::DebugCapture log;
  // The current "share/A/" equals the top entry, so that one is dropped and "share/" is opened,
  // which leaves the stack empty.
  b.back();
  QCOMPARE(b.opened, QStringList{"share/ 1 5 4"});
  QVERIFY(log.lines().contains("Add share/A/ to redo stack"));
  QCOMPARE(b.undoPaths(), QStringList());
}

void NavigationHistoryTest::categoryThenAreaGoesBackToMobileRoot() {
  Browser b;
  b.go("share/", 1, PathChangedReason::kArea, 5);
  b.go("share/A/", 1);
  // "share/A/" is skipped by the history here; the next change stores "backup/" at station 0 as
  // "mobile/".
  b.category(2);
  b.go("share/", 1, PathChangedReason::kArea, 5);
  QCOMPARE(b.undoPaths().last(), QString("mobile/"));
  b.back();
  // File type 0 comes from the restored place, not from the 2 the category had set.
  QCOMPARE(b.opened, QStringList{"backup/ 0 0 4"});
}

void NavigationHistoryTest::searchAddsNothing() {
  Browser b;
  b.go("share/", 1, PathChangedReason::kArea, 5);
  const QStringList before = b.undoPaths();
  b.go("holiday", 1, PathChangedReason::kSearch);
  QCOMPARE(b.undoPaths(), before);
  QCOMPARE(b.path, QString("share/"));
  // go returns before it asks the history about a search, so the rule itself is checked directly.
  QVERIFY(!NavigationHistory::isRecorded("share/", WorkStation::kShare, "holiday",
                                         PathChangedReason::kSearch));
}

void NavigationHistoryTest::stepsOnEmptyStacksOnlyDisable() {
  Browser b;
  QSignalSpy undoSpy(&b.history, &NavigationHistory::enableUndo);
  QSignalSpy redoSpy(&b.history, &NavigationHistory::enableRedo);
  b.back();
  b.forward();
  QCOMPARE(flags(undoSpy), QList<bool>{false});
  QCOMPARE(flags(redoSpy), QList<bool>{false});
  QCOMPARE(b.opened, QStringList());
  QCOMPARE(b.path, QString("backup/"));
  QVERIFY(b.history.pendingPath().isEmpty());
}

// The class with Q_OBJECT is defined in this source file, so its moc output must be included below
// or the test does not link.
QTEST_MAIN(NavigationHistoryTest)
#include "navigation_history_qtest.moc"

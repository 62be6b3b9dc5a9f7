// The main window's navigation over the real bars and views: area and category switches, folder
// opening, search, view mode, sort, the back and forward history and the clipboard. Listings
// fail at once through the HTTP test seam.
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QMimeData>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"

namespace {

using PathCall = QList<QVariant>;

// The reason is kept as its number so that a failed comparison prints it.
PathCall pathCall(const QString& path, int work, PathChangedReason reason) {
  return {path, path, work, code(reason)};
}

PathCall spied(const QList<QVariant>& args) {
  return {args[0], args[1], args[2].toInt(), code(qvariant_cast<PathChangedReason>(args[3]))};
}

// The usage events of action `action` recorded so far, each as [category, pairs].
QList<QJsonArray> usageEvents(const QString& record, const QString& action) {
  QFile file(record);
  QList<QJsonArray> events;
  if (!file.open(QIODevice::ReadOnly)) return events;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonArray args = QJsonDocument::fromJson(line).object().value("args").toArray();
    if (args.size() == 6 && args[1].toString() == action) events << QJsonArray{args[0], args[5]};
  }
  return events;
}

}  // namespace

class MainWidgetNavigationTest : public QObject {
  Q_OBJECT

 private slots:
  // The usage stand-in reads its settings once per process.
  void initTestCase() {
    QFile settings(m_usageDir.filePath("settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QJsonDocument(QJsonObject{{"wendrik_record", usageRecord()}}).toJson());
    settings.close();
    QVERIFY(settings.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    qputenv("BREVANE_SETTINGS", QFile::encodeName(settings.fileName()));
  }
  void init() {
    QFile::remove(usageRecord());
    m_http = std::make_unique<HttpCallRecorder>([](const HttpCall&, HttpReply* reply) {
      reply->curlcode = 7;  // nothing answers
      return true;
    });
    m_boxes = std::make_unique<MessageBoxResponder>(0);
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn("1");
    m_window = m_world->build();
  }
  void cleanup() {
    m_window = nullptr;
    m_world.reset();
    m_boxes.reset();
    m_http.reset();
  }

  void startPlace() {
    QCOMPARE(m_window->currentArea(), QString("backup/"));
    QCOMPARE(m_window->currentPath(), QString());
    QCOMPARE(m_window->currentWorkStation(), WorkStation::kBackup);
    QCOMPARE(m_window->currentFileType(), 7);
  }

  // Areas become area path changes; categories only a file type change.
  void areasAndCategories_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("path");  // empty: no path change expected
    QTest::addColumn<int>("work");
    QTest::addColumn<int>("fileType");
    QTest::newRow("mobile") << "mobile"
                            << "backup/" << 0 << 0;
    QTest::newRow("safebox") << "safebox"
                             << "safebox/" << 2 << 6;
    QTest::newRow("pc") << "pc"
                        << "share/" << 1 << 5;
    QTest::newRow("pcclient") << "pcclient"
                              << "backup/" << 3 << 7;
    QTest::newRow("doc") << "doc"
                         << "" << 0 << 1;
    QTest::newRow("pic") << "pic"
                         << "" << 0 << 2;
    QTest::newRow("audio") << "audio"
                           << "" << 0 << 3;
    QTest::newRow("video") << "video"
                           << "" << 0 << 4;
    QTest::newRow("unknown keeps the type") << "zzz"
                                            << "" << 0 << 7;
  }
  void areasAndCategories() {
    QFETCH(QString, type);
    QFETCH(QString, path);
    QFETCH(int, work);
    QFETCH(int, fileType);
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    QSignalSpy types(m_window, &MainWidget::fileTypeChanged);
    m_window->handleFileTypeChanged(type);
    QCOMPARE(m_window->currentFileType(), fileType);
    QCOMPARE(m_window->currentWorkStation(), workStationOf(work));
    if (path.isEmpty()) {
      QCOMPARE(paths.count(), 0);
      QCOMPARE(types.count(), 1);
      QCOMPARE(types[0][0].toString(), type);
      QCOMPARE(m_window->currentArea(), QString("backup/"));
    } else {
      QCOMPARE(types.count(), 0);
      QCOMPARE(paths.count(), 1);
      QCOMPARE(spied(paths[0]), pathCall(path, work, PathChangedReason::kArea));
    }
  }

  void historyThroughShareFolders() {
    QSignalSpy undoOn(m_window, &MainWidget::enableUndo);
    QSignalSpy redoOn(m_window, &MainWidget::enableRedo);
    m_window->handleFileTypeChanged("pc");
    m_window->clearUndo();  // the share root is the first place
    m_window->handlePathChanged("share/A/", "share/A/", WorkStation::kShare,
                                PathChangedReason::kOpened);
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    m_window->undo();
    QCOMPARE(paths.count(), 1);
    QCOMPARE(spied(paths[0]), pathCall("share/", 1, PathChangedReason::kHistory));
    QCOMPARE(m_window->currentFileType(), 5);
    QCOMPARE(undoOn.last()[0].toBool(), false);
    QCOMPARE(redoOn.last()[0].toBool(), true);
    QCOMPARE(m_window->titleWidget()->backButton()->isEnabled(), false);
    QCOMPARE(m_window->history()->redoPlaces().size(), 1);
    QCOMPARE(m_window->history()->redoPlaces()[0].path, QString("share/A/"));
    m_window->undo();  // empty stack: nothing opens
    QCOMPARE(paths.count(), 1);
    m_window->handlePathChanged("share/B/", "share/B/", WorkStation::kShare,
                                PathChangedReason::kOpened);
    QVERIFY(m_window->history()->redoPlaces().isEmpty());
    QCOMPARE(redoOn.last()[0].toBool(), false);
    QCOMPARE(m_window->titleWidget()->forwardButton()->isEnabled(), false);
  }

  void backupPlacesComeBackWithTheirStation() {
    m_window->handlePathChanged("backup/U1/x/", "backup/U1/x/", WorkStation::kBackup,
                                PathChangedReason::kOpened);
    m_window->handlePathChanged("share/", "share/", WorkStation::kShare, PathChangedReason::kArea);
    QCOMPARE(m_window->history()->undoPlaces().last().path, QString("pcclient/U1/x/"));
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    m_window->undo();
    QCOMPARE(spied(paths[0]), pathCall("backup/U1/x/", 3, PathChangedReason::kHistory));
    QCOMPARE(m_window->currentFileType(), 7);
    m_window->redo();
    QCOMPARE(spied(paths[1]), pathCall("share/", 1, PathChangedReason::kHistory));
    QCOMPARE(m_window->currentFileType(), 5);
  }

  // The back step after a category opens the mobile root the category left as current. The
  // category's own listing must end first: a switch while the list loads only turns the page.
  void categoryThenAreaGoesBackToMobileRoot() {
    m_window->handleFileTypeChanged("doc");
    QTRY_VERIFY(!m_window->fileView()->isLoading());
    m_window->handleFileTypeChanged("pc");
    QCOMPARE(m_window->history()->undoPlaces().size(), 1);
    QCOMPARE(m_window->history()->undoPlaces().last().path, QString("mobile/"));
    QTRY_VERIFY(!m_window->fileView()->isLoading());
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    m_window->undo();
    QCOMPARE(paths.count(), 1);
    QCOMPARE(spied(paths[0]), pathCall("backup/", 0, PathChangedReason::kHistory));
    QCOMPARE(m_window->currentFileType(), 0);
    QCOMPARE(m_window->currentWorkStation(), WorkStation::kCategory);
  }

  void safeboxLeavesTheBackStackAlone() {
    m_window->handleFileTypeChanged("pc");
    QVERIFY(listingsEnded());
    const auto before = m_window->history()->undoPlaces();
    m_window->handleFileTypeChanged("safebox");
    QCOMPARE(m_window->currentArea(), QString("safebox/"));
    m_window->handlePathChanged("safebox/U1/", "safebox/U1/", WorkStation::kSafebox,
                                PathChangedReason::kOpened);
    QVERIFY(listingsEnded());
    m_window->handleFileTypeChanged("pc");
    QCOMPARE(m_window->currentArea(), QString("share/"));
    QCOMPARE(m_window->history()->undoPlaces(), before);
  }

  // The way into the safebox is not recorded, so a back step taken inside it opens the place
  // before; the safebox place is kept for the forward step. The sign-in's end opens the PC
  // backups root first, as it always does.
  void backFromInsideTheSafeboxComesForwardAgain() {
    m_window->openPcBackupRoot();
    m_window->handlePathChanged("share/A/", "share/A/", WorkStation::kShare,
                                PathChangedReason::kOpened);
    m_window->handlePathChanged("safebox/", "safebox/", WorkStation::kSafebox,
                                PathChangedReason::kArea);
    m_window->handlePathChanged("safebox/U1/", "safebox/U1/", WorkStation::kSafebox,
                                PathChangedReason::kOpened);
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    m_window->undo();
    QCOMPARE(spied(paths[0]), pathCall("backup/", 3, PathChangedReason::kHistory));
    QCOMPARE(m_window->currentFileType(), 7);
    QCOMPARE(m_window->history()->redoPlaces().last().path, QString("safebox/U1/"));
    m_window->redo();
    QCOMPARE(spied(paths[1]), pathCall("safebox/U1/", 2, PathChangedReason::kHistory));
    QCOMPARE(m_window->currentFileType(), 6);
  }

  // The same place twice is one entry: a repeated signal is ignored, a repeated area entry
  // finds its place already on top.
  void repeatedPlacesAreStoredOnce() {
    for (int i = 0; i < 3; ++i) {
      m_window->handleFileTypeChanged("pc");
      QVERIFY(listingsEnded());
    }
    m_window->handlePathChanged("share/A/", "share/A/", WorkStation::kShare,
                                PathChangedReason::kOpened);
    m_window->handlePathChanged("share/A/", "share/A/", WorkStation::kShare,
                                PathChangedReason::kOpened);
    QVERIFY(listingsEnded());
    QStringList stored;
    for (const NavigationHistory::Place& place : m_window->history()->undoPlaces())
      stored << place.path;
    QCOMPARE(stored, (QStringList{"pcclient/", "share/"}));
    const QByteArray log = m_world->debugLog();
    QVERIFY(log.contains("忽略重复信号"));
    QVERIFY(log.contains("重复的路径，取消添加到 undoStack"));
    QVERIFY(log.contains("Add share/ to undo stack"));
  }

  void searchTouchesOnlyTheVisibleView() {
    m_window->handleFileTypeChanged("pc");
    const auto before = m_window->history()->undoPlaces();
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    m_window->OnSearchChangedSlot("abc", "", WorkStation::kShare, PathChangedReason::kSearch);
    QCOMPARE(paths.count(), 0);
    QCOMPARE(m_window->currentArea(), QString("share/"));
    QCOMPARE(m_window->history()->undoPlaces(), before);
    QCOMPARE(m_window->browserStack()->currentIndex(), 0);
  }

  void viewChanges() {
    QStackedWidget* stack = m_window->browserStack();
    m_window->OnViewChangedSlot(2);
    QCOMPARE(stack->currentIndex(), 2);
    m_window->OnViewChangedSlot(1);
    QCOMPARE(stack->currentIndex(), 0);
    m_window->onShowList();
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(m_world->config.showmode, 1);
    m_window->OnViewChangedSlot(3);
    QCOMPARE(stack->currentIndex(), 2);
    // A folder of the PC backups brings the list back from the timeline.
    m_window->handlePathChanged("backup/U1/", "backup/U1/", WorkStation::kBackup,
                                PathChangedReason::kCrumb);
    QCOMPARE(stack->currentIndex(), 1);
    m_window->showModeChange();
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(m_world->config.showmode, 0);
  }

  void sortChoicesAreSavedExceptDuration() {
    m_window->onSortByTime();
    m_window->onSortDown();
    QCOMPARE(m_world->storedSettings().value("sorttypeone").toInt(), 1);
    QCOMPARE(m_world->storedSettings().value("sorttypetwo").toInt(), 1);
    m_window->OnSortByDurationSlot();
    QCOMPARE(m_world->config.sorttypeone, 3);
    QCOMPARE(m_world->storedSettings().value("sorttypeone").toInt(), 1);
  }

  // Every sort slot reports the same event, whatever it saves.
  void sortSlotsReportTheirEvent() {
    using Slot = void (MainWidget::*)();
    const Slot sorts[] = {&MainWidget::onSortByName, &MainWidget::onSortByTime,
                          &MainWidget::onSortBySize, &MainWidget::OnSortByDurationSlot,
                          &MainWidget::onSortUp,     &MainWidget::onSortDown};
    for (Slot sort : sorts) (m_window->*sort)();
    const QList<QJsonArray> events = usageEvents(usageRecord(), "sort");
    QCOMPARE(events.size(), 6);
    for (const QJsonArray& event : events)
      QCOMPARE(event, (QJsonArray{"srvaction", QJsonArray{QJsonArray{"9", "文件排序"}}}));
  }

  // A view-mode switch changes the setting at once and stores it with the next save: at the
  // latest when the window goes at exit.
  void viewModeIsStoredOnlyWithTheNextSave() {
    m_window = nullptr;
    m_world.reset();
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn("1");
    m_world->storeSettings([](SettingsStore& s) { s.showmode = 1; });
    m_window = m_world->build();
    QCOMPARE(m_world->config.showmode, 1);
    m_window->onShowIcon();
    QCOMPARE(m_world->config.showmode, 0);
    m_window->onShowList();
    m_window->showModeChange();
    QCOMPARE(m_world->config.showmode, 0);
    QCOMPARE(m_window->browserStack()->currentIndex(), 0);
    QCOMPARE(m_world->storedSettings().value("showmode").toInt(), 1);
    QTRY_VERIFY(!m_window->fileView()->isLoading());
    m_window = nullptr;
    m_world->window.reset();
    QCOMPARE(m_world->storedSettings().value("showmode").toInt(), 0);
  }

 private:
  // Waits for the views' listings: a switch made while one runs only turns the page.
  bool listingsEnded() const {
    return QTest::qWaitFor(
        [this] { return !m_window->fileView()->isLoading() && !m_window->treeView()->isLoading(); },
        10000);
  }
  QString usageRecord() const { return m_usageDir.filePath("usage.jsonl"); }

  QTemporaryDir m_usageDir;
  std::unique_ptr<HttpCallRecorder> m_http;
  std::unique_ptr<MessageBoxResponder> m_boxes;
  std::unique_ptr<ShellWorld> m_world;
  MainWidget* m_window = nullptr;
};

QTEST_MAIN(MainWidgetNavigationTest)
#include "main_widget_navigation_qtest.moc"

// The main window's browser pages over the real views and bars: a busy list, the click guard,
// page choice on folder, search and view changes, the empty page, leaving pages, the clipboard,
// the bars' DPI sizes and history steps on empty stacks. Listings answer through the HTTP test
// seam; the timeline's page requests go to a counter.
#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "desktop/browser/file_model.h"
#include "desktop/browser/time_axis_title_widget.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/records_testing.h"
#include "desktop/shell/shell_test_support.h"
#include "desktop/widgets/message_box_responder.h"
#include "desktop/widgets/spush_button.h"
#include "desktop/widgets/xpush_button.h"

namespace {

constexpr int kShareEntry = 7;  // the left column's server-share entry

// Every request fails at once (nothing answers) unless it is a listing; listings answer empty.
bool emptyListings(const HttpCall& call, HttpReply* reply) {
  const QString method = QJsonDocument::fromJson(call.body).object().value("method").toString();
  if (method.isEmpty()) {
    reply->curlcode = 7;
    return true;
  }
  reply->body = R"({"result":true,"data":{"files":[],"pages":0}})";
  return true;
}

// The methods of the requests made so far, in order.
QStringList methods(const HttpCallRecorder& http) {
  QStringList out;
  for (const HttpCall& call : http.calls())
    out << QJsonDocument::fromJson(call.body).object().value("method").toString();
  return out;
}

// One untimed file whose artist is unknown: it lands in the timeline's catch-all group, whose
// title tells the group mode.
VarnekPC::FileInfoList untimedFile() {
  VarnekPC::FileInfo info = fileRecord("/backup/u1/x.jpg", 1, 0, false);
  info.name = "x.jpg";
  info.showpath = "backup/u1/x.jpg";
  info.type = "pic";
  info.artist = "#";
  return {info};
}

// The clipboard's data of `format`; empty while it holds nothing.
QByteArray clipboardData(const QString& format) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data ? data->data(format) : QByteArray();
}

void press(QWidget* target, QEvent::Type type, QPoint pos) {
  QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

class MainWidgetBrowseTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_http = std::make_unique<HttpCallRecorder>(emptyListings);
    m_boxes = std::make_unique<MessageBoxResponder>(0);
    m_world = std::make_unique<ShellWorld>();
    m_world->signIn("40123");
    m_window = m_world->build();
    m_timelineRequests = 0;
    m_window->timeAxisWidget()->setRequestSink([this](int) { ++m_timelineRequests; });
  }
  void cleanup() {
    // Listings still under way answer into the window: let them land first.
    if (m_window) {
      QTRY_VERIFY(!m_window->fileView()->isLoading() && !m_window->treeView()->isLoading());
    }
    m_window = nullptr;
    m_world.reset();
    m_boxes.reset();
    m_http.reset();
  }

  // While the visible list loads, a switch only turns the page: no signal, no new place.
  void busyListOnlyTurnsThePage_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("timeAxis");
    QTest::addColumn<int>("audioGroup");
    QTest::addColumn<int>("page");
    QTest::newRow("pictures on the timeline") << "pic" << true << 0 << 2;
    QTest::newRow("video as a list") << "video" << false << 0 << 0;
    QTest::newRow("audio by singer") << "audio" << false << 1 << 2;
    QTest::newRow("an area") << "pc" << true << 0 << 0;
  }
  void busyListOnlyTurnsThePage() {
    QFETCH(QString, type);
    QFETCH(bool, timeAxis);
    QFETCH(int, audioGroup);
    QFETCH(int, page);
    m_world->config.istimeaxis = timeAxis;
    m_world->config.audiogroup = audioGroup;
    m_window->fileView()->onRefresh();
    QVERIFY(m_window->fileView()->isLoading());
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    QSignalSpy types(m_window, &MainWidget::fileTypeChanged);
    m_window->handleFileTypeChanged(type);
    QCOMPARE(m_window->browserStack()->currentIndex(), page);
    QCOMPARE(paths.count(), 0);
    QCOMPARE(types.count(), 0);
    QCOMPARE(m_window->currentFileType(), 7);
    QCOMPARE(m_window->currentWorkStation(), WorkStation::kBackup);
    QCOMPARE(m_timelineRequests, 0);
  }

  // A release on a guarded button is swallowed while the list loads; presses always close the
  // settings panel unless they land on it.
  void clickGuard() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    SPushButton* viewMode = m_window->pathWidget()->viewModeButton();
    QCOMPARE(viewMode->property("ignore").toInt(), 1);
    QSignalSpy presses(m_window, &MainWidget::mousebuttonpress);
    m_window->fileView()->onRefresh();
    QVERIFY(m_window->fileView()->isLoading());
    QTest::mouseClick(viewMode, Qt::LeftButton);
    QCOMPARE(m_world->config.showmode, 0);
    QCOMPARE(presses.count(), 1);  // the press went on
    QTRY_VERIFY(!m_window->fileView()->isLoading());
    QTest::mouseClick(viewMode, Qt::LeftButton);
    QCOMPARE(m_world->config.showmode, 1);

    m_window->toggleSettingsPanel();
    QWidget* panel = m_window->setWidget();
    QTRY_VERIFY(panel->isVisible());
    presses.clear();
    press(m_window, QEvent::MouseButtonPress, m_window->mapFromGlobal(panel->mapToGlobal({5, 5})));
    QCOMPARE(presses.count(), 0);
    press(m_window, QEvent::MouseButtonPress, {3, 300});
    QCOMPARE(presses.count(), 1);
  }

  // A PC-backup folder brings the list page back from the timeline; the left column follows
  // every change but the area entries' own.
  void folderLeavesTheTimelineAndMovesTheLeftColumn_data() {
    QTest::addColumn<int>("showmode");
    QTest::newRow("grid") << 0;
    QTest::newRow("list") << 1;
  }
  void folderLeavesTheTimelineAndMovesTheLeftColumn() {
    QFETCH(int, showmode);
    m_world->config.showmode = showmode;
    m_window->OnViewChangedSlot(2);
    QCOMPARE(m_window->browserStack()->currentIndex(), 2);
    m_window->handlePathChanged("backup/U1/", "backup/PC-1/", WorkStation::kBackup,
                                PathChangedReason::kOpened);
    QCOMPARE(m_window->browserStack()->currentIndex(), showmode);
    QCOMPARE(m_window->currentFileType(), 7);

    XPushButton* share = m_window->leftWidget()->entries().at(kShareEntry);
    QVERIFY(!share->isChecked());
    QTRY_VERIFY(!m_window->fileView()->isLoading() && !m_window->treeView()->isLoading());
    m_window->handleFileTypeChanged("pc");  // an area change: the column chose it itself
    QVERIFY(!share->isChecked());
    m_window->handlePathChanged("share/A/", "share/A/", WorkStation::kShare,
                                PathChangedReason::kOpened);
    QVERIFY(share->isChecked());
  }

  // A search first leaves the timeline silently, then lists into the visible view once.
  void searchLeavesTheTimelineWithoutASecondReload_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("timeline");
    QTest::newRow("pictures on the timeline") << "pic" << true;
    QTest::newRow("audio by singer") << "audio" << true;
    QTest::newRow("documents") << "doc" << false;
  }
  void searchLeavesTheTimelineWithoutASecondReload() {
    QFETCH(QString, type);
    QFETCH(bool, timeline);
    m_window->handleFileTypeChanged(type);
    QTRY_VERIFY(!m_window->fileView()->isLoading());
    if (timeline) {
      const char* button = type == "pic" ? "btnTimeAxis" : "btnSinger";
      m_window->pathWidget()->categoryButton(button)->click();
      QCOMPARE(m_window->browserStack()->currentIndex(), 2);
    }
    const int timelineRequests = m_timelineRequests;
    QSignalSpy views(m_window->pathWidget(), &PathWidget::OnViewChangedSignal);
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    const int before = m_http->calls().size();
    m_window->OnSearchChangedSlot("abc", "", WorkStation::kCategory, PathChangedReason::kSearch);
    QCOMPARE(m_window->browserStack()->currentIndex(), 0);
    QCOMPARE(views.count(), 0);
    QCOMPARE(paths.count(), 0);
    QCOMPARE(m_timelineRequests, timelineRequests);
    QVERIFY(!m_world->config.istimeaxis);
    QCOMPARE(m_world->config.audiogroup, 0);
    QVERIFY(m_window->pathWidget()->sortButton()->isEnabled());
    QTRY_VERIFY(!m_window->fileView()->isLoading());
    QCOMPARE(methods(*m_http).mid(before), QStringList{"searchdb"});
    QCOMPARE(m_window->currentArea(), QString("backup/"));
  }

  // 1 shows the grid or list and refreshes it; 2 to 4 the timeline, grouped by time for 2 only.
  void viewChanges_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("showmode");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("catchAllTitle");  // empty: no timeline reload
    QTest::newRow("1 grid") << 1 << 0 << 0 << "";
    QTest::newRow("1 list") << 1 << 1 << 1 << "";
    QTest::newRow("2 by time") << 2 << 0 << 2 << "未知时间";
    QTest::newRow("3 by singer") << 3 << 0 << 2 << "未知";
    QTest::newRow("4 by album") << 4 << 1 << 2 << "未知";
  }
  void viewChanges() {
    QFETCH(int, type);
    QFETCH(int, showmode);
    QFETCH(int, page);
    QFETCH(QString, catchAllTitle);
    m_world->config.showmode = showmode;
    QSignalSpy presses(m_window, &MainWidget::mousebuttonpress);
    const int before = m_http->calls().size();
    m_window->OnViewChangedSlot(char(type));
    QCOMPARE(presses.count(), 1);
    QCOMPARE(m_window->browserStack()->currentIndex(), page);
    if (catchAllTitle.isEmpty()) {
      QCOMPARE(m_timelineRequests, 0);
      QCOMPARE(m_window->fileView()->isLoading() || m_window->treeView()->isLoading(), true);
      QTRY_COMPARE(methods(*m_http).mid(before), QStringList{"list"});
      return;
    }
    QCOMPARE(m_timelineRequests, 1);
    m_window->timeAxisWidget()->OnGetFilesDB(QVariant::fromValue(untimedFile()), 1);
    TimeAxisTitleWidget* title = m_window->timeAxisWidget()->titleBar("0000");
    QVERIFY(title);
    QCOMPARE(title->textLabel()->text(), catchAllTitle);
  }

  // The empty page follows the reports; leaving a page stops what it was doing.
  void emptyPageAndLeavingPages() {
    FileNullWidget* empty = m_window->fileNullWidget();
    m_window->onGetFileNull(3);
    QVERIFY(empty->isVisibleTo(m_window));
    QCOMPARE(empty->line(1)->text(), QString("没有任何视频文件哦"));
    m_window->onGetFileNull(0);
    QVERIFY(!empty->isVisibleTo(m_window));

    // The window starts on the grid without a page change: no page counts as left until one
    // was entered.
    QStackedWidget* stack = m_window->browserStack();
    QSignalSpy modelChanges(m_window->fileView(), &FileView::OnModelChangedSignal);
    m_window->onShowList();
    m_window->onShowIcon();
    QCOMPARE(modelChanges.count(), 0);
    m_window->OnViewChangedSlot(2);  // from the grid
    QCOMPARE(modelChanges.count(), 1);
    m_window->timeAxisWidget()->OnGetFilesDB(QVariant::fromValue(untimedFile()), 1);
    QVERIFY(!m_window->timeAxisWidget()->groupKeys().isEmpty());
    stack->setCurrentIndex(1);
    QVERIFY(m_window->timeAxisWidget()->groupKeys().isEmpty());
    stack->setCurrentIndex(0);
    QCOMPARE(modelChanges.count(), 1);  // entering the grid stops nothing
  }

  // The window's own link settings end up in the one-file link.
  void clipboardThroughTheWindow() {
    const VarnekPC::FileInfoList three = {fileRecord("/srv/a.jpg", 1, 10, false),
                                          fileRecord("/srv/docs", 0, 20, true),
                                          fileRecord("/srv/照片 1.png", 3, 30, false)};
    m_window->setClipboardFiles(three, false);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    QCOMPARE(data->urls(),
             (QList<QUrl>{QUrl::fromLocalFile("/srv/a.jpg"), QUrl::fromLocalFile("/srv/docs"),
                          QUrl::fromLocalFile("/srv/照片 1.png")}));
    QDataStream in(data->data("Corvanth FileInfos"));
    qint32 count = 0;
    in >> count;
    QCOMPARE(count, 3);
    QVERIFY(!data->formats().contains("text/plain"));

    m_window->setClipboardFiles({fileRecord("/srv/a b&c.jpg", 7, 8, false)}, true);
    data = QApplication::clipboard()->mimeData();
    QCOMPARE(data->data("Preferred DropEffect"), QByteArray("\x02\x00\x00\x00", 4));
    QCOMPARE(data->text(), QString("http://127.0.0.1:40123//srv/a%20b%26c.jpg"));
    QVERIFY(data->data("x-special/gnome-copied-files").startsWith("cut\n"));
    m_window->setClipboardFiles({fileRecord("/srv/a b&c.jpg", 7, 8, false)}, false);
    QCOMPARE(QApplication::clipboard()->mimeData()->data("Preferred DropEffect"),
             QByteArray("\x01\x00\x00\x00", 4));

    QApplication::clipboard()->setText("kept");
    m_window->setClipboardFiles({}, true);
    QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
  }

  // The copy and cut keys reach the grid through the window and put its selection there.
  void copyKeysThroughTheWindow() {
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    const VarnekPC::FileInfoList rows = {fileRecord("/srv/a.jpg", 1, 10, false),
                                         fileRecord("/srv/b c.jpg", 2, 20, false)};
    QMetaObject::invokeMethod(m_window->fileView()->fileModel(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_window, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE(clipboardData("Preferred DropEffect"), QByteArray("\x01\x00\x00\x00", 4));
    QCOMPARE(QApplication::clipboard()->mimeData()->urls(),
             (QList<QUrl>{QUrl::fromLocalFile("/srv/a.jpg"), QUrl::fromLocalFile("/srv/b c.jpg")}));
    QTest::keyClick(m_window, Qt::Key_X, Qt::ControlModifier);
    QTRY_COMPARE(clipboardData("Preferred DropEffect"), QByteArray("\x02\x00\x00\x00", 4));
    QVERIFY(m_window->isVisible());
  }

  // Maximised, the window keeps the screen's size when the screen's scale changes: the grid's
  // cells still take the new scale at once.
  void maximisedGridTakesTheNewScale() {
    m_window->OnLogicalDotsPerInchChanged(96);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    VarnekPC::FileInfoList rows;
    for (int i = 0; i < 6; ++i) rows << fileRecord(QString("/srv/%1.jpg").arg(i), i, 10, false);
    FileModel* model = m_window->fileView()->fileModel();
    QMetaObject::invokeMethod(model, "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
    m_window->maximumWidget();
    QListView* grid = m_window->fileView();
    QTRY_COMPARE(grid->visualRect(model->index(1, 0)).size(), QSize(120, 130));
    const QSize screenSize = m_window->size();
    m_window->OnLogicalDotsPerInchChanged(192);
    QCOMPARE(m_window->size(), screenSize);
    QCOMPARE(grid->visualRect(model->index(1, 0)).size(), QSize(240, 260));
  }

  // Bars at a scale; the pictures switch to "_2x" only above 1.5.
  void barsAtScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("navigation");
    QTest::addColumn<int>("pictureFactor");
    QTest::newRow("1.0") << 1.0 << QSize(57, 26) << 1;
    QTest::newRow("1.5") << 1.5 << QSize(57, 26) << 1;
    QTest::newRow("1.75") << 1.75 << QSize(114, 52) << 2;
    QTest::newRow("2.0") << 2.0 << QSize(114, 52) << 2;
  }
  void barsAtScale() {
    QFETCH(double, scale);
    QFETCH(QSize, navigation);
    QFETCH(int, pictureFactor);
    m_window->OnLogicalDotsPerInchChanged(1.0 * 96);
    const QSize sort1x = m_window->pathWidget()->sortButton()->size();
    const QSize close1x = m_window->titleWidget()->closeButton()->size();
    m_window->OnLogicalDotsPerInchChanged(scale * 96);
    QCOMPARE(m_window->titleWidget()->height(), int(55 * scale));
    QCOMPARE(m_window->titleWidget()->navigationGroup()->size(), navigation);
    QCOMPARE(m_window->pathWidget()->height(), int(45 * scale));
    QCOMPARE(m_window->pathWidget()->sortButton()->size(), sort1x * pictureFactor);
    QCOMPARE(m_window->titleWidget()->closeButton()->size(), close1x * pictureFactor);
  }

  // A step with nothing to step to only disables its button.
  void historyStepsOnEmptyStacks() {
    QSignalSpy paths(m_window, &MainWidget::pathChanged);
    QSignalSpy undoOn(m_window, &MainWidget::enableUndo);
    QSignalSpy redoOn(m_window, &MainWidget::enableRedo);
    m_window->undo();
    m_window->redo();
    QCOMPARE(paths.count(), 0);
    QCOMPARE(undoOn.count(), 1);
    QCOMPARE(undoOn[0][0].toBool(), false);
    QCOMPARE(redoOn.count(), 1);
    QCOMPARE(redoOn[0][0].toBool(), false);
    QVERIFY(!m_window->titleWidget()->backButton()->isEnabled());
    QVERIFY(!m_window->titleWidget()->forwardButton()->isEnabled());
    QCOMPARE(m_window->currentArea(), QString("backup/"));
    QCOMPARE(m_window->currentWorkStation(), WorkStation::kBackup);
  }

 private:
  std::unique_ptr<HttpCallRecorder> m_http;
  std::unique_ptr<MessageBoxResponder> m_boxes;
  std::unique_ptr<ShellWorld> m_world;
  MainWidget* m_window = nullptr;
  int m_timelineRequests = 0;
};

QTEST_MAIN(MainWidgetBrowseTest)
#include "main_widget_browse_qtest.moc"

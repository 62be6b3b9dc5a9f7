// The timeline page: its requests, the groups of a reply, later pages, loading and stale
// answers, thumbnail batches, layout, index tracking and picks.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/time_axis_layout.h"
#include "desktop/browser/time_axis_test_support.h"
#include "desktop/browser/time_axis_title_widget.h"
#include "desktop/browser/time_line_widget.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/worker_threads_testing.h"
#include "desktop/widgets/message_box_responder.h"

using namespace time_axis_testing;

namespace {

// Group keys in page order (by layout position).
QStringList keysInPageOrder(TimeAxisWidget& page) {
  // The map hands the keys out sorted as text, with "0000" first, so the lists' positions have to
  // give the real order.
  QStringList keys = page.groupKeys();
  std::sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
    return page.dayList(a)->y() < page.dayList(b)->y();
  });
  return keys;
}

// All names share one time, so the answer makes a single day group; `pages` is the page count the
// server would report.
QByteArray entriesAnswer(const QStringList& names, double cttime, int pages) {
  QJsonArray files;
  for (const QString& name : names)
    files << QJsonObject{{"name", name},
                         {"path", "/backup/u1/" + name},
                         {"type", "pic"},
                         {"size", 10},
                         {"cttime", cttime}};
  return browser_testing::pageAnswer(files, pages);
}

}  // namespace

// Tests reach the page in two ways. By default `PageRig` takes the requests and the test feeds the
// answers with `load` and `deliver`; after `setRequestSink(nullptr)` real listing threads run and
// an `HttpCallRecorder` answers them, which is what the tests of timing and late replies need.
class TimeAxisWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  // Taken before each test, so that `cleanup` can fail the very test that leaves a listing thread
  // running instead of letting it disturb the next.
  void init() { m_threads.mark(); }
  void cleanup();
  void requests_data();
  void requests();
  void groupsOfOneReply();
  void audioGroups_data();
  void audioGroups();
  void dayKeys_data();
  void dayKeys();
  void listHeights_data();
  void listHeights();
  void emptyPages_data();
  void emptyPages();
  void pagingTrigger();
  void errorReply();
  void staleReplies();
  void clearGroupsDropsPending();
  void requestNumberWraps();
  void thumbnailBatches();
  void layoutAfterResize();
  void dpiScale();
  void trackingAndPicks();
  void hugeDay();
  void reloadDropsKeptCells();
  void openGatedByTheWindow_data();
  void openGatedByTheWindow();
  void openWithoutALauncherNamesThePicture();

 private:
  QTemporaryDir m_dir;
  // The listing threads delete themselves on the window thread after their last signal; the
  // page's thumbnail thread is stopped by the page.
  worker_testing::ThreadMark m_threads{{"ThumbnailThread"}};
};

void TimeAxisWidgetTest::cleanup() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

// Expected `params` for a file type, audio grouping and device. Audio asks for 50 files a page,
// pictures and video for 200, and the order follows the type and, for audio, the grouping.
void TimeAxisWidgetTest::requests_data() {
  QTest::addColumn<int>("fileType");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("device");  // uuid:kind
  QTest::addColumn<QString>("params");
  QTest::newRow("pictures, every device")
      << 2 << 0 << "all:"
      << R"({"ftype":"pic","area":[0],"num":200,"page":0,"order":"sttime_desc"})";
  QTest::newRow("video of u1") << 4 << 0 << "u1:win"
                               << R"({"ftype":"video","area":[0],"num":200,"page":0,
                                      "order":"time_desc","uuid":"u1"})";
  QTest::newRow("audio by artist") << 3 << 1 << "u1:android"
                                   << R"({"ftype":"audio","area":[0],"num":50,"page":0,
                                          "order":"artist_asc","uuid":"u1"})";
  QTest::newRow("audio by album") << 3 << 2 << "u1:android"
                                  << R"({"ftype":"audio","area":[0],"num":50,"page":0,
                                         "order":"album_asc","uuid":"u1"})";
  // For audio the iPhone's `uuid` is left out although the device is chosen; the next row shows
  // that its pictures do send it.
  QTest::newRow("audio of an iPhone") << 3 << 1 << "i1:ios"
                                      << R"({"ftype":"audio","area":[0],"num":50,"page":0,
                                             "order":"artist_asc"})";
  QTest::newRow("pictures of an iPhone") << 2 << 0 << "i1:ios"
                                         << R"({"ftype":"pic","area":[0],"num":200,"page":0,
                                                "order":"sttime_desc","uuid":"i1"})";
}

void TimeAxisWidgetTest::requests() {
  QFETCH(int, fileType);
  QFETCH(int, mode);
  QFETCH(QString, device);
  QFETCH(QString, params);
  HttpCallRecorder recorder([](const HttpCall&, HttpReply* reply) {
    // An empty listing makes the page emit `OnFileNull`, which serves below as the sign that the
    // answer has come back.
    reply->body = browser_testing::pageAnswer({}, 0);
    return true;
  });
  PageRig rig(fileType);
  rig.config.audiogroup = mode;
  rig.page->setRequestSink(nullptr);
  // "u1:win" splits into uuid "u1" and kind "win"; "all:" leaves the kind empty.
  rig.host.deviceUuid = device.section(':', 0, 0);
  rig.host.deviceKind = device.section(':', 1);
  QSignalSpy refresh(rig.page.get(), &TimeAxisWidget::RefreshSignal);
  QSignalSpy empty(rig.page.get(), &TimeAxisWidget::OnFileNull);
  rig.page->reloadFiles();
  // The signal comes from within `reloadFiles`, so no wait is needed.
  QCOMPARE(refresh.size(), 1);
  QVERIFY(empty.wait(10000));
  const QList<HttpCall> calls = recorder.calls();
  // With no files listed there are no thumbnails to load, so the listing is the sole call.
  QCOMPARE(calls.size(), 1);
  QCOMPARE(calls[0].url, QByteArray("http://127.0.0.1:9/quorrelapi/v1/file"));
  QJsonObject sent = QJsonDocument::fromJson(calls[0].body).object();
  // The session is taken out, so that the rest can be compared whole; an extra or missing
  // parameter then fails the test.
  sent.remove("session");
  const QJsonObject expected{{"method", "listdb"},
                             {"params", QJsonDocument::fromJson(params.toUtf8()).object()}};
  QCOMPARE(sent, expected);
}

void TimeAxisWidgetTest::groupsOfOneReply() {
  PageRig rig;
  // The file with time 0 sits in the middle of the reply, yet its group has to end up last.
  rig.load({picture("a.jpg", localSeconds(2021, 3, 15, 10)),
            picture("b.jpg", localSeconds(2021, 3, 15, 8)), picture("c.jpg", 0),
            picture("d.jpg", localSeconds(2021, 3, 2)),
            picture("e.jpg", localSeconds(2020, 12, 31, 23))},
           2);
  TimeAxisWidget& page = *rig.page;
  const QStringList order = keysInPageOrder(page);
  QCOMPARE(order, (QStringList{"20210315", "20210302", "20201231", "0000"}));
  QStringList titles;
  QList<int> ids;
  for (const QString& key : order) {
    titles << page.titleBar(key)->textLabel()->text();
    ids << page.dayList(key)->property("customID").toInt();
    QVERIFY(page.titleBar(key)->y() < page.dayList(key)->y());
  }
  QCOMPARE(titles, (QStringList{"Mar15日 2021  ", "Mar02日 2021  ", "Dec31日 2020  ", "未知时间"}));
  // Days are numbered from 0 down the page; the last id is `kCatchAllId`, which keeps the
  // catch-all behind later days in a Shift selection.
  QCOMPARE(ids, (QList<int>{0, 1, 2, 2147483647}));
  QCOMPARE(page.dayKeys(), (QStringList{"20210315", "20210302", "20201231"}));
  QCOMPARE(page.dayList("20210315")->fileCount(), 2);

  // The next page continues the last day: no new group, the list and the container grow.
  page.OnScrollBarChangedSlot(0);
  const int listBefore = page.dayList("20201231")->height();
  const int containerBefore = page.container()->height();
  // The last day goes from 1 file to 8, from one line to two, while the catch-all group below it
  // has to move down.
  rig.deliver(day("more", 7, localSeconds(2020, 12, 31, 9)), 2);
  QCOMPARE(page.groupKeys().size(), 4);
  QCOMPARE(page.dayKeys().size(), 3);
  QCOMPARE(page.dayList("20201231")->fileCount(), 8);
  const int grown = page.dayList("20201231")->height() - listBefore;
  QCOMPARE(grown, 150);  // 8 files in 6 columns: one more line
  // Equal growth shows that the groups below were moved and nothing else changed size.
  QCOMPARE(page.container()->height() - containerBefore, grown);
  QCOMPARE(keysInPageOrder(page).last(), QString("0000"));
}

void TimeAxisWidgetTest::audioGroups_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QStringList>("titles");
  // "#" puts a song into the catch-all group, titled as unknown artist or album. An empty artist
  // is a group of its own with an empty title, so by artist there are three groups and by album,
  // where two songs have "#", two.
  QTest::newRow("by artist") << 1 << QStringList{"Abba", "", "未知歌手"};
  QTest::newRow("by album") << 2 << QStringList{"Gold", "未知专辑"};
  // Ungrouped audio lands in the catch-all group as a whole, under the unknown artist title.
  QTest::newRow("not grouped") << 0 << QStringList{"未知歌手"};
}

void TimeAxisWidgetTest::audioGroups() {
  QFETCH(int, mode);
  QFETCH(QStringList, titles);
  PageRig rig(3);
  rig.config.audiogroup = mode;
  rig.load({song("1.mp3", "#", "#"), song("2.mp3", "Abba", "Gold"), song("3.mp3", "", "#")});
  QStringList seen;
  for (const QString& key : keysInPageOrder(*rig.page))
    seen << rig.page->titleBar(key)->textLabel()->text();
  QCOMPARE(seen, titles);
  // Audio has no days to index, so the panel is hidden and takes no width from the groups.
  QVERIFY(!rig.page->indexPanel()->isVisible());
  QCOMPARE(rig.page->timeLine()->width(), 0);
}

void TimeAxisWidgetTest::dayKeys_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<QString>("key");
  QTest::newRow("a day") << localSeconds(2021, 3, 15, 0) << "20210315";
  // In zones west of Greenwich this moment is already 1 January in UTC; the key must still be the
  // local day.
  QTest::newRow("late evening stays local") << localSeconds(2020, 12, 31, 23) << "20201231";
  QTest::newRow("zero") << 0.0 << "0000";
  // Times below one second count as no time, just like zero.
  QTest::newRow("below one") << 0.5 << "0000";
  QTest::newRow("negative") << -86400.0 << "0000";
  QTest::newRow("not a number") << std::nan("") << "0000";
  QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0000";
  // 253402300800 is the start of year 10000 in UTC. One more day puts it past 9999 in any time
  // zone, where a four-digit year no longer fits the key.
  QTest::newRow("past 9999") << 253402300800.0 + 86400.0 << "0000";
}

void TimeAxisWidgetTest::dayKeys() {
  QFETCH(double, seconds);
  QFETCH(QString, key);
  QCOMPARE(timeAxisDayKey(seconds), key);
}

void TimeAxisWidgetTest::listHeights_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  // (1000 - 110) / 140 gives 6 columns, so 13 files take 3 lines: 3 * 150 + 20 = 470.
  QTest::newRow("six columns") << 13 << 1.0 << 1000 << 470;
  // At 1.25 a line is int(130 * 1.25) + 20 = 182 px, and 5 columns still need 3 lines: 3 * 182 +
  // 20 = 566.
  QTest::newRow("five columns at 1.25") << 13 << 1.25 << 1000 << 566;
  // A page narrower than its margins would compute no column at all; with one column 3 files give
  // 3 lines, again 470.
  QTest::newRow("never fewer than one") << 3 << 1.0 << 100 << 470;
}

void TimeAxisWidgetTest::listHeights() {
  QFETCH(int, count);
  QFETCH(double, scale);
  QFETCH(int, width);
  QFETCH(int, height);
  PageRig rig;
  rig.config.dpiscale = scale;
  rig.page->setDpiScale(scale);
  QCOMPARE(rig.page->listHeight(count, QSize(width, 600)), height);
}

void TimeAxisWidgetTest::emptyPages_data() {
  QTest::addColumn<int>("fileType");
  QTest::addColumn<int>("nullType");
  // The code sent is not the file type: video is type 4 with code 3, audio type 3 with code 4.
  QTest::newRow("pictures") << 2 << 2;
  QTest::newRow("video") << 4 << 3;
  QTest::newRow("audio") << 3 << 4;
}

void TimeAxisWidgetTest::emptyPages() {
  QFETCH(int, fileType);
  QFETCH(int, nullType);
  PageRig rig(fileType);
  rig.config.audiogroup = 1;
  QSignalSpy empty(rig.page.get(), &TimeAxisWidget::OnFileNull);
  rig.load({});
  QCOMPARE(empty.size(), 1);
  QCOMPARE(empty[0][0].toInt(), nullType);
  QVERIFY(!rig.page->timeLine()->isVisible());
  QVERIFY(!rig.page->stripe()->isVisible());
  VarnekPC::FileInfoList songs;
  // Enough songs to make the page scroll, which the request for page 1 below depends on.
  for (int i = 0; i < 200; ++i) songs << song(QString("%1.mp3").arg(i), "A", "B");
  rig.load(songs, 2);
  QCOMPARE(empty.size(), 2);
  // Code 0 follows once there are groups to show, after the empty listing's own code.
  QCOMPARE(empty[1][0].toInt(), 0);
  // For audio the panel itself is hidden, so visibility is asked relative to the panel and the
  // check holds for all three types.
  QVERIFY(rig.page->timeLine()->isVisibleTo(rig.page->indexPanel()));
  QVERIFY(rig.page->stripe()->isVisibleTo(rig.page->indexPanel()));
  QScrollBar* bar = rig.page->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  // Two first pages from the two loads, then page 1 from scrolling to the end.
  QCOMPARE(rig.requested, (QList<int>{0, 0, 1}));
  rig.deliver({}, 2);  // an empty later page only updates the status
  QCOMPARE(empty.size(), 2);
  QCOMPARE(rig.status(), QString("获取文件列表完成|1000"));
  QCOMPARE(rig.page->groupKeys().size(), 1);
}

// Page 1's request is held until the test lets it go.
void TimeAxisWidgetTest::pagingTrigger() {
  QSemaphore hold;
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* reply) {
    // The limit of 10 s keeps a failed test from leaving the thread blocked for good.
    hold.tryAcquire(1, 10000);
    reply->body = entriesAnswer({"late.jpg"}, localSeconds(2020, 1, 1), 3);
    return true;
  });
  PageRig rig;
  rig.load(day("a", 200, localSeconds(2021, 3, 15)), 3);
  rig.page->setRequestSink(nullptr);
  QScrollBar* bar = rig.page->scrollArea()->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  // The same rounding as in the page. Exactly 80% must not ask for a page; one step more must,
  // because the comparison is strict.
  const int threshold = int(bar->maximum() * 0.8);
  bar->setValue(threshold);
  QCOMPARE(rig.page->pageNumber(), 0);
  QVERIFY(!rig.page->isLoading());
  QSignalSpy refresh(rig.page.get(), &TimeAxisWidget::RefreshSignal);
  bar->setValue(threshold + 1);
  QCOMPARE(rig.page->pageNumber(), 1);
  QVERIFY(rig.page->isLoading());
  bar->setValue(threshold + 2);  // again while pending
  rig.page->reloadFiles();       // refused while a next page is outstanding
  // The one signal belongs to the request for page 1: neither the second scroll step nor the
  // refused reload sent another.
  QCOMPARE(refresh.size(), 1);
  QCOMPARE(rig.page->groupKeys(), QStringList{"20210315"});
  hold.release();
  QTRY_VERIFY_WITH_TIMEOUT(!rig.page->isLoading(), 10000);
  // The late day is added beside the first one. The keys come sorted as text, so the older day
  // stands first here.
  QCOMPARE(rig.page->groupKeys(), (QStringList{"20200101", "20210315"}));
  rig.page->OnGetFilesDB(QVariant::fromValue(VarnekPC::FileInfoList{}), 2);  // now the last page
  // Going to 0 first makes the next line a real change of the bar, without which no scroll signal
  // would come. Page 1 of 2 is the last, so the count of requests stays at 1.
  bar->setValue(0);
  bar->setValue(bar->maximum());
  QCOMPARE(refresh.size(), 1);
}

// A first page that fails says so where the groups would be, until a listing succeeds; a later
// page's failure keeps the groups shown. The status line keeps the word until the next listing.
void TimeAxisWidgetTest::errorReply() {
  PageRig rig;
  QSignalSpy empty(rig.page.get(), &TimeAxisWidget::OnFileNull);
  rig.page->reloadFiles();
  // The answer is fed in by hand. The status shows the page's own words, neither the code nor the
  // message.
  rig.page->OnGetFileError(7, "x");
  QCOMPARE(rig.status(), QString("获取文件列表失败！|0"));
  QVERIFY(!rig.page->isLoading());
  QCOMPARE(empty.size(), 1);
  QCOMPARE(empty.last().at(0).toInt(), code(EmptyPage::kListFailed));
  QVERIFY(rig.page->timeLine()->isHidden());

  rig.load(day("a", 200, localSeconds(2021, 3, 15)), 3);
  QCOMPARE(empty.last().at(0).toInt(), code(EmptyPage::kNone));
  QVERIFY(!rig.page->timeLine()->isHidden());
  QScrollBar* bar = rig.page->scrollArea()->verticalScrollBar();
  // Asks for page 1, so that the failure below belongs to a later page.
  bar->setValue(bar->maximum());
  QCOMPARE(rig.page->pageNumber(), 1);
  rig.page->OnGetFileError(7, "x");
  QCOMPARE(rig.status(), QString("获取文件列表失败！|0"));
  QCOMPARE(rig.page->groupKeys().size(), 1);
  // Still the two signals from before: a later page's failure must not put the empty notice over
  // the groups.
  QCOMPARE(empty.size(), 2);
}

// Reload A's answer is held 500 ms; reload B's comes at once. Only B's groups stay.
void TimeAxisWidgetTest::staleReplies() {
  QAtomicInt calls = 0;
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* reply) {
    // Atomic, because the two listing threads may be answered at the same time.
    if (calls.fetchAndAddOrdered(1) == 0) {
      QThread::msleep(500);
      reply->body = entriesAnswer({"a.jpg"}, localSeconds(2019, 5, 5), 1);
    } else {
      reply->body = entriesAnswer({"b.jpg"}, localSeconds(2021, 3, 15), 1);
    }
    return true;
  });
  PageRig rig;
  rig.page->setRequestSink(nullptr);
  rig.page->reloadFiles();
  // Reload B may start only when A's call has been taken; otherwise B could arrive first and get
  // the slow answer.
  QTRY_COMPARE(int(calls), 1);
  rig.page->reloadFiles();
  QTRY_COMPARE_WITH_TIMEOUT(rig.page->groupKeys(), QStringList{"20210315"}, 10000);
  // A's answer is in once its thread has ended and what it queued was delivered: dropped.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  // Checked again after A has been delivered, since the first check passes before A's answer is
  // in.
  QCOMPARE(rig.page->groupKeys(), QStringList{"20210315"});
  QCOMPARE(rig.page->dayKeys(), QStringList{"20210315"});
}

void TimeAxisWidgetTest::clearGroupsDropsPending() {
  QSemaphore hold;
  QAtomicInt calls = 0;
  HttpCallRecorder recorder([&](const HttpCall& call, HttpReply* reply) {
    // The day's thumbnail loads go to the closed port; only the listings count here.
    if (!call.body.contains("\"listdb\"")) return false;
    calls.fetchAndAddOrdered(1);
    // Just the page 1 request is held, so the reload further down gets its answer without waiting.
    if (call.body.contains("\"page\":1")) hold.tryAcquire(1, 10000);
    reply->body = entriesAnswer({"x.jpg"}, localSeconds(2018, 1, 1), 3);
    return true;
  });
  PageRig rig;
  rig.load(day("a", 200, localSeconds(2021, 3, 15)), 3);
  rig.page->setRequestSink(nullptr);
  QScrollBar* bar = rig.page->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  QVERIFY(rig.page->isLoading());
  // Clearing while page 1 is outstanding advances the generation, so the answer released next
  // belongs to an older one.
  rig.page->clearGroups();
  hold.release();
  // Makes sure the request really went out; an empty page would prove nothing had it never been
  // sent.
  QTRY_COMPARE(int(calls), 1);
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  QVERIFY(rig.page->groupKeys().isEmpty());  // the old reply was dropped
  QSignalSpy refresh(rig.page.get(), &TimeAxisWidget::RefreshSignal);
  rig.page->reloadFiles();
  // A reload is refused while a next page is outstanding, so this signal shows that `clearGroups`
  // ended the loading state too.
  QCOMPARE(refresh.size(), 1);
  QCOMPARE(rig.page->pageNumber(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(rig.page->groupKeys(), QStringList{"20180101"}, 10000);
}

void TimeAxisWidgetTest::requestNumberWraps() {
  PageRig rig;
  for (int i = 0; i < 1000; ++i) {
    // No answer is ever delivered here: unlike a later page, an unanswered first page does not
    // hold back the next reload.
    rig.page->reloadFiles();
    if (i % 50 == 0) QCoreApplication::processEvents();
  }
  // The number starts at 0 and is back there after 1000 reloads, so it can be repeated; batches
  // are compared for equality.
  QCOMPARE(rig.page->requestNumber(), 0);
}

void TimeAxisWidgetTest::thumbnailBatches() {
  PageRig rig;
  rig.load(day("a", 3, localSeconds(2021, 3, 15)));
  const QVariant batch = QVariant::fromValue(day("a", 1, localSeconds(2021, 3, 15)));
  const int current = rig.page->requestNumber();
  // Three batches with the same file: one with an older request number, one while the timeline
  // view is switched off in the settings, and one with both right. Only the last may be painted.
  rig.page->OnIconThreadUpdate(batch, current - 1);
  QCOMPARE(rig.page->paintedBatches(), 0);
  rig.config.istimeaxis = false;
  rig.page->OnIconThreadUpdate(batch, current);
  QCOMPARE(rig.page->paintedBatches(), 0);
  rig.config.istimeaxis = true;
  rig.page->OnIconThreadUpdate(batch, current);
  QCOMPARE(rig.page->paintedBatches(), 1);
}

void TimeAxisWidgetTest::layoutAfterResize() {
  PageRig rig;
  rig.load(day("a", 3, localSeconds(2021, 3, 15)));
  rig.page->resize(900, 700);
  QCoreApplication::processEvents();
  // 700 less 40 and the top and bottom margins, 5 together.
  QCOMPARE(rig.page->timeLine()->height(), 655);
  QCOMPARE(rig.page->stripe()->height(), 655);
  QCOMPARE(rig.page->container()->height(), 698);  // short content: page height - 2
  rig.load(day("b", 200, localSeconds(2021, 3, 15)));
  rig.page->resize(600, 700);  // (600-110) / 140 = 3 columns: 67 lines
  QCoreApplication::processEvents();
  // 200 files in 3 columns make 66 full lines and one of two files.
  QCOMPARE(rig.page->dayList("20210315")->height(), 67 * 150 + 20);
  // The 35 px title bar, the list, and 5 px at the end.
  QCOMPARE(rig.page->container()->height(), 35 + 67 * 150 + 20 + 5);
  // The page width less the margins, the 52 px index and the 5 px stripe among them, leaves 511
  // for the title.
  QCOMPARE(rig.page->titleBar("20210315")->width(), 600 - 5 - 20 - 52 - 12);
}

void TimeAxisWidgetTest::dpiScale() {
  // File type and expected index width: 52 px doubled for pictures, none for audio at any scale.
  for (const auto& [fileType, index] : {std::pair{2, 104}, {3, 0}}) {
    PageRig rig(fileType);
    rig.config.audiogroup = 1;
    rig.load({song("1.mp3", "A", "B")});
    rig.config.dpiscale = 2.0;
    rig.page->setDpiScale(2.0);
    // The same song is grouped by artist on the audio page and by its day on the picture page,
    // hence the two keys. The cell of 120 by 130 px doubles.
    QCOMPARE(rig.page->dayList(fileType == 3 ? "A" : "20210101")->iconSize(), QSize(240, 260));
    QCOMPARE(rig.page->timeLine()->width(), index);
    // The stripe stays 5 px wide; it does not grow with the scale.
    QCOMPARE(rig.page->indexPanel()->width(), index + 5);
  }
}

// Months of 13 files a day (470 px lists, 505 px a group) on a 600 px page.
void TimeAxisWidgetTest::trackingAndPicks() {
  PageRig rig;
  VarnekPC::FileInfoList files;
  for (int m = 11; m >= 1; --m) files += day(QString::number(m), 13, localSeconds(2021, m, 15));
  files += day("z", 30, 0);  // tall enough for its title to reach the top
  rig.load(files);
  // Lets the pending layout and scroll range updates happen before positions are read.
  QCoreApplication::processEvents();
  TimeAxisWidget& page = *rig.page;
  QScrollBar* bar = page.scrollArea()->verticalScrollBar();
  TimeLineWidget* index = page.timeLine();
  const auto highlighted = [&] {
    const QList<QTreeWidgetItem*> picked = index->selectedItems();
    return picked.isEmpty() ? QString() : picked.first()->data(0, Qt::UserRole).toString();
  };
  bar->setValue(page.titleBar("20210815")->y() - 24);  // 24 px below the top: tracked
  QCOMPARE(highlighted(), QString("20210815"));
  bar->setValue(page.titleBar("20210815")->y() - 25);
  // One pixel short of the band, the tracked group is the one above, which is the later month
  // since the newest days come first.
  QCOMPARE(highlighted(), QString("20210915"));
  // A pick selects the entry and scrolls to y - 5; the scroll's own highlight is skipped.
  QTreeWidgetItem* june = index->topLevelItem(0)->child(5);
  QCOMPARE(june->text(0), QString("6月"));
  index->OnItemClickedSlot(june, 0);
  QCOMPARE(bar->value(), page.titleBar("20210615")->y() - 5);
  QCOMPARE(highlighted(), QString("20210615"));
  QVERIFY(!index->isClickFlagSet());
  // Already there: the index is told, so its next highlight is not skipped.
  index->OnItemClickedSlot(june, 0);
  QVERIFY(!index->isClickFlagSet());
  // The catch-all group's title reaches the top: picked and highlighted.
  index->OnItemClickedSlot(index->topLevelItem(1), 0);
  QCOMPARE(bar->value(), page.titleBar("0000")->y() - 5);
  bar->setValue(bar->maximum());
  QCOMPARE(highlighted(), QString("0000"));
  // The last groups' titles cannot reach the top: the maximum.
  PageRig tail;
  VarnekPC::FileInfoList four;
  for (int m = 4; m >= 1; --m) four += day(QString::number(m), 13, localSeconds(2021, m, 15));
  tail.load(four);
  QCoreApplication::processEvents();
  QScrollBar* tailBar = tail.page->scrollArea()->verticalScrollBar();
  // Four groups of 505 px on a 600 px page leave a maximum of a little over 1400, while the last
  // title lies at 3 * 505 = 1515.
  QVERIFY(tailBar->maximum() <= tail.page->titleBar("20210115")->y());
  // Child 3 is January, the last of the four months.
  tail.page->timeLine()->OnItemClickedSlot(tail.page->timeLine()->topLevelItem(0)->child(3), 0);
  QCOMPARE(tailBar->value(), tailBar->maximum());
  // No scroll bar: a pick does nothing.
  PageRig small;
  small.load(day("s", 2, localSeconds(2021, 3, 15)));
  small.page->timeLine()->OnItemClickedSlot(small.page->timeLine()->topLevelItem(0), 0);
  QVERIFY(small.page->timeLine()->isClickFlagSet());
}

// Over Qt's widget height limit the page keeps the limit instead of failing.
void TimeAxisWidgetTest::hugeDay() {
  // At this width and scale there is room for one column, so 100000 files take 100000 lines of 182
  // px: about 18.2 million px, over Qt's limit of 16777215.
  PageRig rig(2, QSize(300, 600));
  rig.config.dpiscale = 1.25;
  rig.page->setDpiScale(1.25);
  rig.load(day("h", 100000, localSeconds(2021, 3, 15)));
  QCOMPARE(rig.page->dayList("20210315")->maximumHeight(), QWIDGETSIZE_MAX);
  QCOMPARE(rig.page->container()->maximumHeight(), QWIDGETSIZE_MAX);
}

// Every reload makes new day lists; the cells kept for the old ones go with them instead of
// filling the cache up to its limit, switch after switch.
void TimeAxisWidgetTest::reloadDropsKeptCells() {
  PageRig rig;
  const VarnekPC::FileInfoList files =
      day("a", 8, localSeconds(2021, 3, 4)) + day("b", 8, localSeconds(2021, 3, 5));
  rig.load(files);
  // Grabbing renders the page, so the cells are painted and kept without waiting for a paint
  // event.
  rig.page->grab();
  const int kept = rig.page->cellCache()->size();
  QVERIFY(kept > 0);
  for (int i = 0; i < 5; ++i) {
    rig.load(files);
    rig.page->grab();
  }
  // Same files, same cells: a larger number would mean that cells of deleted lists were left
  // behind.
  QCOMPARE(rig.page->cellCache()->size(), kept);
}

void TimeAxisWidgetTest::openGatedByTheWindow_data() {
  QTest::addColumn<bool>("server");
  QTest::addColumn<bool>("network");
  QTest::addColumn<QString>("message");  // empty: the file opens
  QTest::newRow("both up") << true << true << QString();
  QTest::newRow("server link down") << false << true << "与服务端连接断开，无法打开文件。";
  QTest::newRow("network down") << true << false << "网络连接断开，无法打开文件。";
}

// A double-click on a picture of the page asks the window it lives in, not a default.
void TimeAxisWidgetTest::openGatedByTheWindow() {
  QFETCH(bool, server);
  QFETCH(bool, network);
  QFETCH(QString, message);
  QTemporaryDir backup;
  PageRig rig;
  rig.config.backuppath = backup.path();
  VarnekPC::FileInfo shot = picture("a.jpg", localSeconds(2021, 3, 15, 10));
  QDir().mkpath(backup.path() + QFileInfo(shot.path).path());
  // An empty file at the picture's place under the backup folder is enough, as opening is only
  // recorded.
  QFile(backup.path() + shot.path).open(QIODevice::WriteOnly);
  rig.load({shot});
  rig.host.server = server;
  rig.host.network = network;
  TimeAxisListView* list = rig.page->dayList("20210315");
  QVERIFY(list);
  MessageBoxResponder boxes;
  // The rectangle is in viewport coordinates, so the clicks go to the viewport and not to the
  // list.
  const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
  // A real double click begins with a plain press and release, so one is sent first.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  // Either one box or one opened file: a refused open must not reach the launcher, and a granted
  // one must stay silent.
  QCOMPARE(boxes.calls().size(), message.isEmpty() ? 0 : 1);
  if (!message.isEmpty()) QCOMPARE(boxes.calls().first().text, message);
  QCOMPARE(rig.opened.size(), message.isEmpty() ? 1 : 0);
}

// With no program for pictures on the machine the double click tells the owner which file, over
// the main window.
void TimeAxisWidgetTest::openWithoutALauncherNamesThePicture() {
  QTemporaryDir backup;
  PageRig rig;
  // Puts the window's own way of opening back in place of the rig's, which only notes the file.
  rig.page->services()->openLocal = rig.windowOpenLocal;
  actions_testing::ActionsRecorder recorder(0, &rig.host);
  recorder.noOpener = true;
  rig.config.backuppath = backup.path();
  VarnekPC::FileInfo shot = picture("a.jpg", localSeconds(2021, 3, 15, 10));
  const QString local = backup.path() + shot.path;
  QDir().mkpath(QFileInfo(local).path());
  QFile(local).open(QIODevice::WriteOnly);
  rig.load({shot});
  TimeAxisListView* list = rig.page->dayList("20210315");
  QVERIFY(list);
  const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  // The order matters: opening is tried first, and the box naming the full local path follows only
  // when no program takes it.
  QCOMPARE(recorder.events,
           (QStringList{"open " + local,
                        "box 提示|无法打开文件，系统中没有可以打开它的程序：" + local}));
  QCOMPARE(recorder.boxParents, QList<QWidget*>{rig.host.mainWindow()});
}

TIME_AXIS_TEST_MAIN(TimeAxisWidgetTest)
#include "time_axis_widget_qtest.moc"

// The listing's thumbnail queue: the order rows are taken in, rows asked once, rows that leave
// and come back, the takers count the views start loaders by, and both loaders over a queue.
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/foundation/thumbnail_thread.h"

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

FileInfoList rows(int count, const QString& prefix = "p", const QString& suffix = ".jpg") {
  FileInfoList list;
  for (int i = 0; i < count; ++i) {
    FileInfo info;
    info.name = QStringLiteral("%1%2%3").arg(prefix).arg(i).arg(suffix);
    info.path = "backup/u1/" + info.name;
    info.size = 1000 + i;
    info.showtime = 1.6e9;
    list << info;
  }
  return list;
}

QList<int> takeAll(ThumbnailQueue* queue) {
  QList<int> taken;
  int row = -1;
  FileInfo info;
  while (queue->take(&row, &info)) {
    taken << row;
    queue->finish(row, true);
  }
  return taken;
}

QByteArray jpegBody() {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(20, 90, 160)), bytes);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// The names asked of the thumbnail route, in order.
QStringList askedNames(const HttpCallRecorder& recorder) {
  QStringList names;
  for (const HttpCall& call : recorder.calls())
    names
        << QUrl::fromPercentEncoding(call.url.mid(call.url.indexOf("&path=") + 6)).section('/', -1);
  return names;
}

}  // namespace

class ThumbnailQueueTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void nearestFirstOrder_data();
  void nearestFirstOrder();
  void takesWantedRowsOnce();
  void rowsThatLeaveWaitUntilBack();
  void failedRowsWaitForARetry();
  void screenDoneReportedOnce();
  void takersTellWhenALoaderIsNeeded();
  void prefixMatchesByCacheName();
  void iconLoaderTakesTheScreenFirst();
  void thumbnailThreadTakesTheScreenFirst();

 private:
  QTemporaryDir m_dir;
  SettingsStore m_config;
};

void ThumbnailQueueTest::initTestCase() {
  qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath("cache")));
  qRegisterMetaType<FileInfoList>("VarnekPC::FileInfoList");
  m_config.m_httpConf.host = "127.0.0.1";
  m_config.m_httpConf.port = "9";
  m_config.m_httpConf.session = "s";
}

void ThumbnailQueueTest::nearestFirstOrder_data() {
  QTest::addColumn<QList<int>>("range");  // first, last, nearFirst, nearLast
  QTest::addColumn<QList<int>>("order");
  QTest::newRow("screen at the top") << QList<int>{0, 2, 0, 5} << QList<int>{0, 1, 2, 3, 4, 5};
  QTest::newRow("both sides") << QList<int>{4, 5, 2, 8} << QList<int>{4, 5, 6, 3, 7, 2, 8};
  QTest::newRow("screen at the end") << QList<int>{8, 9, 6, 9} << QList<int>{8, 9, 7, 6};
  QTest::newRow("nothing on screen") << QList<int>{0, -1, 0, 9} << QList<int>{};
}

void ThumbnailQueueTest::nearestFirstOrder() {
  QFETCH(QList<int>, range);
  QFETCH(QList<int>, order);
  const QVector<int> got = nearestFirst(range[0], range[1], range[2], range[3]);
  QCOMPARE(QList<int>(got.begin(), got.end()), order);
}

// Wanted rows in the given order; rows neither pictures nor videos are never taken.
void ThumbnailQueueTest::takesWantedRowsOnce() {
  ThumbnailQueue queue;
  queue.append(rows(4));
  queue.append(rows(2, "doc", ".txt"));
  queue.setWanted({2, 4, 0, 5, 9, -1}, 2);
  QCOMPARE(takeAll(&queue), (QList<int>{2, 0}));
  queue.setWanted({0, 1, 2, 3}, 4);
  QCOMPARE(takeAll(&queue), (QList<int>{1, 3}));
  QCOMPARE(queue.takenCounts(), (QVector<int>{1, 1, 1, 1, 0, 0}));
}

void ThumbnailQueueTest::rowsThatLeaveWaitUntilBack() {
  ThumbnailQueue queue;
  queue.append(rows(10));
  queue.setWanted({0, 1, 2, 3}, 2);
  int row = -1;
  FileInfo info;
  QVERIFY(queue.take(&row, &info));
  QCOMPARE(row, 0);
  QCOMPARE(info.name, QString("p0.jpg"));
  queue.setWanted({8, 9}, 2);  // scrolled away with 0 still in flight
  QCOMPARE(takeAll(&queue), (QList<int>{8, 9}));
  queue.setWanted({0, 1, 2, 3}, 2);  // back: 0 is in flight, the rest come now
  QCOMPARE(takeAll(&queue), (QList<int>{1, 2, 3}));
  queue.finish(0, true);
  QVERIFY(!queue.hasWork());
}

void ThumbnailQueueTest::failedRowsWaitForARetry() {
  ThumbnailQueue queue;
  queue.append(rows(3));
  queue.setWanted({0, 1, 2}, 3);
  int row = -1;
  FileInfo info;
  QVERIFY(queue.take(&row, &info));
  QVERIFY(!queue.finish(row, false));
  QCOMPARE(takeAll(&queue), (QList<int>{1, 2}));
  QVERIFY(queue.visibleDone());  // a failed row shows its icon: nothing more to wait for
  queue.retryFailed();
  QCOMPARE(takeAll(&queue), QList<int>{0});
}

void ThumbnailQueueTest::screenDoneReportedOnce() {
  ThumbnailQueue queue;
  queue.append(rows(5));
  queue.setWanted({1, 2, 3, 4}, 2);
  int row = -1;
  FileInfo info;
  QVector<bool> done;
  while (queue.take(&row, &info)) done << queue.finish(row, true);
  QCOMPARE(done, (QVector<bool>{false, true, false, false}));
}

void ThumbnailQueueTest::takersTellWhenALoaderIsNeeded() {
  ThumbnailQueue queue;
  queue.append(rows(4));
  QVERIFY(queue.setWanted({0, 1}, 2));  // work and nobody to take it
  queue.attach();
  QVERIFY(!queue.setWanted({0, 1}, 2));
  int row = -1;
  FileInfo info;
  QVERIFY(queue.takeOrDetach(&row, &info));
  QVERIFY(queue.takeOrDetach(&row, &info));
  QVERIFY(!queue.takeOrDetach(&row, &info));  // nothing left: the loader is gone
  QVERIFY(queue.setWanted({2}, 1));
  QVERIFY(!queue.setWanted({0, 1}, 2));  // no work: no loader
}

void ThumbnailQueueTest::prefixMatchesByCacheName() {
  ThumbnailQueue queue;
  queue.append(rows(3));
  FileInfoList longer = rows(5);
  QVERIFY(queue.isPrefixOf(longer));
  QVERIFY(!queue.isPrefixOf(rows(2)));
  longer[1].size += 1;
  QVERIFY(!queue.isPrefixOf(longer));
}

void ThumbnailQueueTest::iconLoaderTakesTheScreenFirst() {
  HttpCallRecorder recorder([body = jpegBody()](const HttpCall&, HttpReply* reply) {
    *reply = HttpReply{body, 0, 200};
    return true;
  });
  auto queue = std::make_shared<ThumbnailQueue>();
  queue->append(rows(40, "icon"));
  queue->setWanted({20, 21, 22, 19, 23}, 3);
  QPointer<IconLoaderThread> loader = new IconLoaderThread(queue, 6, &m_config);
  loader->setPauseMs(0);
  QSignalSpy updates(loader.data(), &IconLoaderThread::iconupdate);
  QVERIFY(!queue->setWanted({20, 21, 22, 19, 23}, 3));  // counted as a taker before it runs
  loader->start();
  QTRY_VERIFY(loader.isNull());
  QCOMPARE(askedNames(recorder),
           (QStringList{"icon20.jpg", "icon21.jpg", "icon22.jpg", "icon19.jpg", "icon23.jpg"}));
  // Once when the screen was done, once at the end.
  QCOMPARE(updates.count(), 2);
  QVERIFY(queue->setWanted({0}, 1));  // the loader left: a new one is needed
}

void ThumbnailQueueTest::thumbnailThreadTakesTheScreenFirst() {
  HttpCallRecorder recorder([body = jpegBody()](const HttpCall&, HttpReply* reply) {
    *reply = HttpReply{body, 0, 200};
    return true;
  });
  ThumbnailThread thread(&m_config);
  thread.setPauseMs(0);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  auto queue = std::make_shared<ThumbnailQueue>();
  queue->append(rows(30, "day"));
  queue->setWanted({10, 11, 9}, 2);
  thread.startIfIdle();
  thread.setQueue(queue, 4);
  QTRY_COMPARE(recorder.calls().size(), 3);
  QCOMPARE(askedNames(recorder), (QStringList{"day10.jpg", "day11.jpg", "day9.jpg"}));
  QTRY_VERIFY(!spy.isEmpty());
  QCOMPARE(spy.first().at(1).toInt(), 4);
  // Scrolled on: the thread takes the new rows when woken, and never the done ones again.
  queue->setWanted({10, 25, 26}, 3);
  thread.wake();
  QTRY_COMPARE(recorder.calls().size(), 5);
  QCOMPARE(askedNames(recorder).mid(3), (QStringList{"day25.jpg", "day26.jpg"}));
  // A dropped queue is asked nothing more: the next one's row is the next request.
  thread.clearJobs();
  queue->setWanted({0}, 1);
  thread.wake();
  auto next = std::make_shared<ThumbnailQueue>();
  next->append(rows(1, "next"));
  next->setWanted({0}, 1);
  thread.setQueue(next, 5);
  QTRY_COMPARE(recorder.calls().size(), 6);
  QCOMPARE(askedNames(recorder).last(), QString("next0.jpg"));
  thread.stop();
  thread.wait();
}

QTEST_GUILESS_MAIN(ThumbnailQueueTest)
#include "thumbnail_queue_qtest.moc"

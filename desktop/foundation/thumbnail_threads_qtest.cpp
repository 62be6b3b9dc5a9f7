// Both thumbnail loaders against canned server answers (the HTTP helpers' test seam): batches,
// ids, stops, skipped records and failed downloads.
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_thread.h"
#include "desktop/foundation/thumbnails.h"

// Drives ThumbnailThread and IconLoaderThread from request to cached file, with a FakeServer in
// place of the network and a temporary folder as cache. A test sets up replies, starts a loader,
// waits for its signals or its deletion, then checks reported names, request counts or files left
// on disk. Each timeline test creates the server before the thread, so the thread's destructor has
// ended the worker before the server it calls goes away. One SettingsStore serves the whole class,
// so a test that changes the session puts it back.
Q_DECLARE_METATYPE(HttpReply)

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

// Sent with status 200, so the status alone does not tell a loader that these bytes are no
// picture.
const QByteArray kSessionError =
    R"({"result": false, "error": {"code": -40001, "msg": "Invalid session 'old'"}})";

// cv::Mat takes rows first, so the picture is 80 wide and 60 high. The bytes are copied into the
// QByteArray because the vector dies on return.
QByteArray jpegBody() {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(20, 90, 160)), bytes);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Answers thumbnail GETs like the server: a JPEG unless told otherwise per file name; one name
// may hold its answer until the test releases it. Runs on the loader's thread.
class FakeServer {
 public:
  FakeServer()
      : m_recorder([this](const HttpCall& call, HttpReply* reply) { return answer(call, reply); }) {
  }

  // Replies are looked up by bare file name, without the folder. A name with no entry gets the
  // JPEG with status 200.
  void answerWith(const QString& name, const HttpReply& reply) { m_replies[name] = reply; }
  // Set the name before the loader starts: the worker reads it without a lock.
  void holdOn(const QString& name) { m_held = name; }
  // True once the worker is inside the held request, which also means that it is done with the
  // jobs before it. Gives up after 10 seconds, so a loader that never asks fails the test instead
  // of hanging it.
  bool waitHeld() { return m_entered.tryAcquire(1, 10000); }
  // The semaphore keeps the permit, so the order of release and acquire does not matter. Each call
  // lets one held request through.
  void release() { m_release.release(); }
  int requests() const { return m_recorder.calls().size(); }
  QByteArray lastUrl() const { return m_recorder.calls().last().url; }

 private:
  // Takes everything after "&path=" (6 characters), decodes it and keeps the part behind the last
  // slash: "backup/u1/a.jpg" gives "a.jpg".
  bool answer(const HttpCall& call, HttpReply* reply) {
    const QString path = QUrl::fromPercentEncoding(call.url.mid(call.url.indexOf("&path=") + 6));
    const QString name = path.section('/', -1);
    *reply = m_replies.value(name, HttpReply{m_jpeg, 0, 200});
    if (name == m_held) {
      // Tells the test first, then blocks the worker. The other way round, waitHeld would time out
      // while the worker waited for a release.
      m_entered.release();
      m_release.acquire();
    }
    return true;
  }

  const QByteArray m_jpeg = jpegBody();
  QHash<QString, HttpReply> m_replies;  // changed only while the loader is idle
  QString m_held;
  QSemaphore m_entered;
  QSemaphore m_release;
  // Declared last: its handler uses the members above, so they must be built before it and
  // destroyed after it.
  HttpCallRecorder m_recorder;
};

// The same name and size give an equal record, so a test can build one again later to find the
// cache file of a job it queued earlier.
FileInfo record(const QString& name, double size = 1234) {
  FileInfo info;
  info.name = name;
  info.path = "backup/u1/" + name;
  info.size = size;
  info.showtime = 1600000000;
  return info;
}

FileInfoList pictures(int count, const QString& prefix) {
  FileInfoList list;
  for (int i = 0; i < count; ++i) list << record(QString("%1%2.jpg").arg(prefix).arg(i));
  return list;
}

QStringList names(const QVariant& datavar) {
  QStringList out;
  for (const FileInfo& info : datavar.value<FileInfoList>()) out << info.name;
  return out;
}

// The flag -1 keeps the alpha channel, which the check for 4 channels needs. A missing file or the
// empty one written by cache() loads as an empty matrix and gives false.
bool isThumbnail(const FileInfo& info) {
  const cv::Mat canvas = cv::imread(QFile::encodeName(thumbnailCachePath(info)).toStdString(), -1);
  return canvas.cols == 200 && canvas.rows == 170 && canvas.channels() == 4;
}

}  // namespace

class ThumbnailThreadsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void timelineReportsInBatchesOfNine();
  void timelineSkipsWithoutReport();
  void timelineNewIdDropsTheRunningJob();
  void timelineAppendsJobsOfOneId();
  void timelineClearJobsDuringAJob();
  void timelineStopsWhileWaitingAndStartsAgain();
  void timelineRetriesAfterSessionError();
  void gifRouteByNameEnding();
  void iconLoaderReportsAfterEveryEleventh();
  void iconLoaderWithoutWork_data();
  void iconLoaderWithoutWork();
  void iconLoaderStopDuringDownload();
  void iconLoaderKeepsNothingOfRefusals_data();
  void iconLoaderKeepsNothingOfRefusals();

 private:
  QString cacheFolder() const { return m_home.filePath("Tessaly"); }
  // An empty file is enough to make a record count as cached. QVERIFY returns only from this
  // helper when it fails; the calling test runs on, already marked as failed.
  void cache(const FileInfo& info) {
    QFile file(thumbnailCachePath(info));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  IconLoaderThread* startIconLoader(const FileInfoList& records, int id) {
    auto* loader = new IconLoaderThread(records, id, &m_config);
    // The spy is connected before start, so no early update is lost. It belongs to the test class
    // because the counts are read after the loader has deleted itself.
    m_iconSpy.reset(new QSignalSpy(loader, &IconLoaderThread::iconupdate));
    loader->start();
    return loader;
  }

  QTemporaryDir m_home;
  SettingsStore m_config;
  std::unique_ptr<QSignalSpy> m_iconSpy;
};

void ThumbnailThreadsTest::initTestCase() {
  qRegisterMetaType<FileInfoList>("VarnekPC::FileInfoList");
  // Points the cache at the temporary folder before any loader runs, so the tests leave the user's
  // own cache alone.
  qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path()));
  m_config.m_httpConf.host = "127.0.0.1";
  m_config.m_httpConf.port = "9";
  m_config.m_httpConf.session = "token";
}

// Runs before every test and every data row. Names such as a.jpg come back in several tests, and a
// thumbnail left from an earlier one would make the loader skip the job.
void ThumbnailThreadsTest::init() {
  QDir(cacheFolder()).removeRecursively();
  QVERIFY(QDir().mkpath(cacheFolder()));
  QFile::setPermissions(cacheFolder(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void ThumbnailThreadsTest::timelineReportsInBatchesOfNine() {
  FakeServer server;
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  const FileInfoList jobs = pictures(20, "p");
  thread.addJobs(jobs, 7);
  // 20 jobs give 9 + 9 + 2: two full batches, then the rest once takeJob finds the list empty. The
  // 50 ms pauses alone take a second.
  QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 3, 20000);
  QStringList reported;
  for (const QList<QVariant>& report : spy) {
    QCOMPARE(report.at(1).toInt(), 7);
    reported << names(report.at(0));
  }
  QCOMPARE(names(spy.at(0).at(0)).size(), 9);
  QCOMPARE(names(spy.at(1).at(0)).size(), 9);
  QCOMPARE(names(spy.at(2).at(0)).size(), 2);
  QStringList expected;
  for (const FileInfo& info : jobs) {
    expected << info.name;
    QVERIFY(isThumbnail(info));
  }
  QCOMPARE(reported, expected);
  thread.stop();
  QVERIFY(thread.wait(5000));
}

void ThumbnailThreadsTest::timelineSkipsWithoutReport() {
  FakeServer server;
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  const FileInfoList cached = pictures(3, "cached");
  for (const FileInfo& info : cached) cache(info);
  // An empty list only sets the id and wakes the worker, which has nothing to report and waits
  // again.
  thread.addJobs({}, 1);
  thread.addJobs(cached + FileInfoList{record("notes.docx"), record("song.mp3"), record("")}, 1);
  thread.addJobs({record("last.jpg")}, 1);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 1, 10000);
  // Skipped jobs never reach finishJob and leave the unreported count at 0, so no empty report
  // comes before this one.
  QCOMPARE(names(spy.at(0).at(0)), QStringList{"last.jpg"});
  QCOMPARE(server.requests(), 1);
  thread.stop();
  QVERIFY(thread.wait(5000));
}

void ThumbnailThreadsTest::timelineNewIdDropsTheRunningJob() {
  FakeServer server;
  server.holdOn("b.jpg");
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  thread.addJobs({record("a.jpg"), record("b.jpg")}, 1);
  QVERIFY(server.waitHeld());
  // Changes the request id from 1 to 2 while b.jpg is still in flight under id 1. finishJob
  // compares the two and leaves b.jpg out.
  thread.addJobs({record("c.jpg")}, 2);
  server.release();
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 1, 10000);
  QCOMPARE(spy.at(0).at(1).toInt(), 2);
  // a.jpg was finished but not yet reported, since b.jpg kept the list from running empty. addJobs
  // keeps such results, so a.jpg goes out under the new id.
  QCOMPARE(names(spy.at(0).at(0)), (QStringList{"a.jpg", "c.jpg"}));
  // The dropped job still left its files for later jobs.
  QTRY_VERIFY(isThumbnail(record("b.jpg")));
  thread.stop();
  QVERIFY(thread.wait(5000));
}

void ThumbnailThreadsTest::timelineAppendsJobsOfOneId() {
  FakeServer server;
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  thread.addJobs(pictures(5, "first"), 3);
  thread.addJobs(pictures(6, "second"), 3);
  QStringList reported;
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        // Built afresh on each try; otherwise a report already seen would be counted again.
        reported.clear();
        for (const QList<QVariant>& report : spy) reported << names(report.at(0));
        return reported.size() == 11;
      }(),
      20000);
  // 11 jobs make two reports. If the second call arrives before the list runs empty, the first
  // holds first0 to first4 and second0 to second3, the other second4 and second5.
  QCOMPARE(spy.size(), 2);
  QCOMPARE(reported.first(), QString("first0.jpg"));
  QCOMPARE(reported.last(), QString("second5.jpg"));
  thread.stop();
  QVERIFY(thread.wait(5000));
}

void ThumbnailThreadsTest::timelineClearJobsDuringAJob() {
  FakeServer server;
  server.holdOn("b.jpg");
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  thread.addJobs({record("a.jpg"), record("b.jpg"), record("c.jpg")}, 4);
  QVERIFY(server.waitHeld());
  // Drops c.jpg from the list and the finished a.jpg from the results, and sets the id to -1.
  // b.jpg then ends with an id that no longer matches, so neither it nor a.jpg is reported.
  thread.clearJobs();
  server.release();
  // Asleep now: the next addJobs wakes it, and only its record is reported.
  thread.addJobs({record("d.jpg")}, 5);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 1, 10000);
  QCOMPARE(spy.size(), 1);
  QCOMPARE(spy.at(0).at(1).toInt(), 5);
  QCOMPARE(names(spy.at(0).at(0)), QStringList{"d.jpg"});
  QVERIFY(!QFile::exists(thumbnailCachePath(record("c.jpg"))));
  thread.stop();
  QVERIFY(thread.wait(5000));
}

void ThumbnailThreadsTest::timelineStopsWhileWaitingAndStartsAgain() {
  FakeServer server;
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  thread.addJobs({record("a.jpg")}, 1);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 1, 10000);
  // The worker sleeps in takeJob by now; stop wakes it, and it sees m_running false and leaves
  // run.
  thread.stop();
  QVERIFY(thread.wait(5000));
  // Needs the wait above, as startIfIdle does nothing while the thread runs. It sets m_running
  // again before the start, or the new run would end at once.
  thread.startIfIdle();
  QVERIFY(thread.isRunning());
  thread.addJobs({record("b.jpg")}, 2);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 2, 10000);
  QCOMPARE(names(spy.at(1).at(0)), QStringList{"b.jpg"});
  thread.stop();
  QVERIFY(thread.wait(5000));
}

// A session the server does not hold answers 200 with its JSON error: not a picture to keep.
void ThumbnailThreadsTest::timelineRetriesAfterSessionError() {
  FakeServer server;
  server.answerWith("a.jpg", HttpReply{kSessionError, 0, 200});
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  // addJobs copies the session, so a change takes effect only when made before the call.
  m_config.m_httpConf.session = "old";
  thread.addJobs({record("a.jpg"), record("b.jpg")}, 1);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 1, 10000);
  QCOMPARE(names(spy.at(0).at(0)), QStringList{"b.jpg"});
  QVERIFY(!hasThumbnailTemp(record("a.jpg")));
  QVERIFY(!hasThumbnailCache(record("a.jpg")));
  // The report of b.jpg was sent because the list was empty, so no request is running and the
  // replies may be changed.
  server.answerWith("a.jpg", HttpReply{jpegBody(), 0, 200});
  m_config.m_httpConf.session = "new+token&x";
  // A failed job of the list is not put back, so it has to be added again. With neither a download
  // nor a thumbnail kept, it is fetched anew.
  thread.addJobs({record("a.jpg")}, 1);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 2, 10000);
  QCOMPARE(names(spy.at(1).at(0)), QStringList{"a.jpg"});
  QVERIFY(isThumbnail(record("a.jpg")));
  // The plus and the ampersand must be escaped: a bare ampersand would end the parameter, and a
  // plus may be read as a space.
  QVERIFY(server.lastUrl().contains("session=new%2Btoken%26x&"));
  m_config.m_httpConf.session = "token";
  thread.stop();
  QVERIFY(thread.wait(5000));
}

// OpenCV reads no GIF, the toolkit does: only the GIF route makes a thumbnail of GIF bytes.
void ThumbnailThreadsTest::gifRouteByNameEnding() {
  const QString gifFile = m_home.filePath("a.gif");
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=red:s=40x30",
                          "-frames:v", "1", gifFile});
  // Needs the ffmpeg program on the path; without it waitForFinished returns false and the test
  // fails here.
  QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
  QFile gif(gifFile);
  QVERIFY(gif.open(QIODevice::ReadOnly));
  const HttpReply gifReply{gif.readAll(), 0, 200};
  FakeServer server;
  server.answerWith("X.GIF", gifReply);
  server.answerWith("gif.jpg", gifReply);
  ThumbnailThread thread(&m_config);
  QSignalSpy spy(&thread, &ThumbnailThread::OnIconUpdate);
  thread.startIfIdle();
  thread.addJobs({record("X.GIF"), record("gif.jpg")}, 1);
  QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 1, 10000);
  // gif.jpg is reported although no thumbnail came out of it: run ignores what makeCacheThumbnail
  // achieved once the download has succeeded.
  QCOMPARE(names(spy.at(0).at(0)), (QStringList{"X.GIF", "gif.jpg"}));
  QVERIFY(isThumbnail(record("X.GIF")));
  QVERIFY(!hasThumbnailCache(record("gif.jpg")));
  thread.stop();
  QVERIFY(thread.wait(5000));
}

void ThumbnailThreadsTest::iconLoaderReportsAfterEveryEleventh() {
  FakeServer server;
  const FileInfoList records = pictures(25, "i");
  QPointer<IconLoaderThread> loader = startIconLoader(records, 42);
  // The loader deletes itself when done, which clears the QPointer. The updates are counted only
  // then, so a late one cannot be missed.
  QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), 20000);
  // 25 records are 11 + 11 + 3, with the last update for the remainder.
  QCOMPARE(m_iconSpy->size(), 3);
  for (const QList<QVariant>& signal : *m_iconSpy) QCOMPARE(signal.at(0).toInt(), 42);
  for (const FileInfo& info : records) QVERIFY(isThumbnail(info));
  QCOMPARE(server.requests(), 25);
}

void ThumbnailThreadsTest::iconLoaderWithoutWork_data() {
  QTest::addColumn<FileInfoList>("records");
  QTest::addColumn<bool>("cached");
  QTest::addColumn<int>("updates");
  QTest::newRow("documents and music")
      << FileInfoList{record("a.docx"), record("b.mp3"), record("")} << false << 1;
  QTest::newRow("all cached") << pictures(4, "c") << true << 1;
  // An empty list gives no update at all, while a list whose records are all skipped still gives
  // one.
  QTest::newRow("empty") << FileInfoList() << false << 0;
}

void ThumbnailThreadsTest::iconLoaderWithoutWork() {
  QFETCH(FileInfoList, records);
  QFETCH(bool, cached);
  QFETCH(int, updates);
  if (cached)
    for (const FileInfo& info : records) cache(info);
  FakeServer server;
  QPointer<IconLoaderThread> loader = startIconLoader(records, 5);
  QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), 10000);
  QCOMPARE(m_iconSpy->size(), updates);
  QCOMPARE(server.requests(), 0);
}

void ThumbnailThreadsTest::iconLoaderStopDuringDownload() {
  FakeServer server;
  server.holdOn("s1.jpg");
  const FileInfoList records = pictures(3, "s");
  QPointer<IconLoaderThread> loader = startIconLoader(records, 8);
  QVERIFY(server.waitHeld());
  // Must come before the release, so that the loader finds itself stopped when the download of
  // s1.jpg returns. It then neither scales that file nor asks for s2.jpg, and sends no closing
  // update.
  loader->stop();
  server.release();
  QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), 10000);
  QCOMPARE(m_iconSpy->size(), 0);
  QVERIFY(isThumbnail(records.at(0)));
  QVERIFY(hasThumbnailTemp(records.at(1)));  // the download finished and stays
  QVERIFY(!hasThumbnailCache(records.at(1)));
  QVERIFY(!hasThumbnailTemp(records.at(2)));
  QCOMPARE(server.requests(), 2);

  // A later loader only scales what was kept.
  loader = startIconLoader(records.mid(1, 1), 9);
  QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), 10000);
  QCOMPARE(m_iconSpy->size(), 1);
  QVERIFY(isThumbnail(records.at(1)));
  // Still the 2 requests of the first loader, s0.jpg and s1.jpg: the second one found the kept
  // download.
  QCOMPARE(server.requests(), 2);
}

void ThumbnailThreadsTest::iconLoaderKeepsNothingOfRefusals_data() {
  // HttpReply can be a column type because of the Q_DECLARE_METATYPE at the top.
  QTest::addColumn<HttpReply>("reply");
  QTest::newRow("404") << HttpReply{"thumbnail not found", 0, 404};
  QTest::newRow("session error") << HttpReply{kSessionError, 0, 200};
  QTest::newRow("refused connection") << HttpReply{QByteArray(), 7, -1};
}

void ThumbnailThreadsTest::iconLoaderKeepsNothingOfRefusals() {
  QFETCH(HttpReply, reply);
  FakeServer server;
  server.answerWith("r0.jpg", reply);
  const FileInfoList records = pictures(2, "r");
  QPointer<IconLoaderThread> loader = startIconLoader(records, 1);
  QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), 10000);
  // The refusal of r0.jpg does not end the loader: it goes on to r1.jpg and sends its one update
  // at the end.
  QCOMPARE(m_iconSpy->size(), 1);
  QVERIFY(!hasThumbnailTemp(records.at(0)));
  QVERIFY(!hasThumbnailCache(records.at(0)));
  QVERIFY(isThumbnail(records.at(1)));
  // The finished thumbnail of r1.jpg matches neither pattern, so the empty list shows that no
  // half-written file stayed behind.
  QCOMPARE(QDir(cacheFolder()).entryList({"*.part", "*.png"}, QDir::Files), QStringList());
}

// Gives the tests a QCoreApplication without a GUI, so they need no display. The moc file is
// included below because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(ThumbnailThreadsTest)
#include "thumbnail_threads_qtest.moc"

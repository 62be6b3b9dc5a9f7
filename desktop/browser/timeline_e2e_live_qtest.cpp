// The timeline page against the real brevane (run from tests/e2e/test_desktop_timeline.py over
// the browser world, the server on the same time zone): u1's EXIF-dated pictures fall on the
// days their EXIF dates name, scrolling to the end pages every picture in once, and songs with
// an untagged or "Unknown" artist are grouped under "未知歌手". The world comes from the
// environment: TESSALY_TEST_HOST, _PORT, _SESSION, TESSALY_BROWSER_HITS (the first page's
// rows), TESSALY_BROWSER_SONGS (tagged songs) and TESSALY_TIMELINE_PICTURES.
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <algorithm>
#include <functional>

#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_test_support.h"
#include "desktop/browser/time_axis_title_widget.h"
#include "desktop/foundation/worker_threads_testing.h"

using namespace browser_testing;

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

struct LiveRig {
  explicit LiveRig(int fileType) {
    config.m_httpConf.host = env("TESSALY_TEST_HOST");
    config.m_httpConf.port = env("TESSALY_TEST_PORT");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    config.istimeaxis = true;
    host.setLocation("backup/", "backup/", 0, fileType);
    host.deviceUuid = QStringLiteral("all");
  }
  FakeHost host;
  SettingsStore config;
  ErrorHandle errors;
};

// Waits for the page in flight; false when it does not come.
bool pageArrives(TimeAxisWidget* page, int number) {
  return QTest::qWaitFor(
      [&] { return page->pageNumber() == number && page->pageCount() > 0 && !page->isLoading(); },
      30000);
}

// The day key the world's EXIF date of "IMG_<i>.jpg" gives: 2019, month 1 + i % 12, day
// 1 + i % 27, at ten in the morning local time.
QString exifDayKey(const QString& name) {
  const int i = name.mid(4, 3).toInt();
  return QStringLiteral("2019%1%2")
      .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
      .arg(1 + i % 27, 2, 10, QLatin1Char('0'));
}

// Every row of every group, by group key.
QMap<QString, QStringList> rowsByGroup(const TimeAxisWidget& page) {
  QMap<QString, QStringList> rows;
  for (const QString& key : page.groupKeys())
    for (const VarnekPC::FileInfo& info : page.dayList(key)->fileModel()->files())
      rows[key] << info.name;
  return rows;
}

}  // namespace

class TimelineE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useTestFolders(m_dir);
    m_threads.mark();
  }
  void cleanupTestCase();
  void picturesFallOnTheirExifDays();
  void songsWithoutArtistAreUnknownSingers();

 private:
  QTemporaryDir m_dir;
  worker_testing::ThreadMark m_threads;
};

// The worker threads delete themselves on this thread once they end.
void TimelineE2e::cleanupTestCase() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

void TimelineE2e::picturesFallOnTheirExifDays() {
  const int pictures = env("TESSALY_TIMELINE_PICTURES").toInt();
  const int firstPage = env("TESSALY_BROWSER_HITS").toInt();
  QVERIFY(pictures > firstPage && firstPage > 0);
  LiveRig rig(2);
  TimeAxisWidget page(&rig.host, &rig.config, &rig.errors);
  page.resize(1000, 600);
  page.show();
  QSignalSpy empty(&page, &TimeAxisWidget::OnFileNull);
  page.reloadFiles();
  QVERIFY(pageArrives(&page, 0));
  QCOMPARE(empty.takeFirst().at(0).toInt(), 0);
  int shown = 0;
  for (const QStringList& names : rowsByGroup(page)) shown += names.size();
  QCOMPARE(shown, firstPage);
  QCOMPARE(page.pageCount(), 2);

  // Scrolling to the end asks for the last page once.
  QScrollBar* bar = page.scrollArea()->verticalScrollBar();
  QTRY_VERIFY(bar->maximum() > 0);
  bar->setValue(bar->maximum());
  QVERIFY(pageArrives(&page, 1));
  bar->setValue(bar->maximum());
  QCOMPARE(page.pageNumber(), 1);

  const QMap<QString, QStringList> rows = rowsByGroup(page);
  QStringList seen;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    for (const QString& name : it.value()) {
      QVERIFY2(name.startsWith("IMG_"), qPrintable(name));
      QCOMPARE(it.key(), exifDayKey(name));
      seen << name;
    }
  }
  QCOMPARE(seen.size(), pictures);
  QCOMPARE(QSet<QString>(seen.begin(), seen.end()).size(), pictures);
  // Day keys newest first, each with its own group; no catch-all for dated pictures.
  QStringList keys = page.dayKeys();
  QCOMPARE(keys.size(), rows.size());
  QVERIFY(!rows.contains("0000"));
  QStringList newestFirst = keys;
  std::sort(newestFirst.begin(), newestFirst.end(), std::greater<QString>());
  QCOMPARE(keys, newestFirst);
  QCOMPARE(page.titleBar("20190315")->textLabel()->text(), QStringLiteral("Mar15日 2019  "));
}

void TimelineE2e::songsWithoutArtistAreUnknownSingers() {
  LiveRig rig(3);
  rig.config.audiogroup = 1;
  TimeAxisWidget page(&rig.host, &rig.config, &rig.errors);
  page.setGroupMode(false);  // as the main window has it for audio
  page.resize(1000, 600);
  page.show();
  page.reloadFiles();
  QVERIFY(pageArrives(&page, 0));
  const QMap<QString, QStringList> rows = rowsByGroup(page);
  QCOMPARE(rows.keys(), (QStringList{"0000", "Nora Vale"}));
  QCOMPARE(rows.value("Nora Vale").size(), env("TESSALY_BROWSER_SONGS").toInt());
  QStringList unknown = rows.value("0000");
  unknown.sort();
  QCOMPARE(unknown, (QStringList{"song_unknown.mp3", "song_untagged.mp3"}));
  QCOMPARE(page.titleBar("0000")->textLabel()->text(), QStringLiteral("未知歌手"));
  QVERIFY(page.indexPanel()->isHidden());
}

TIME_AXIS_TEST_MAIN(TimelineE2e)
#include "timeline_e2e_live_qtest.moc"

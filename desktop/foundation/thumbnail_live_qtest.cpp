// Both thumbnail loaders against the real brevane. Started by tests/e2e/test_desktop_thumbnails.py,
// which names one slot and passes, in the environment: TESSALY_TEST_SERVER_PORT,
// TESSALY_TEST_SESSION, TESSALY_TEST_RECORDS (a JSON file: a list of {"name", "path", "size",
// "showtime"}) and XDG_CACHE_HOME (so the cache lies where the test looks). Results are printed one
// per line for the test to check against its own cache names.
#include <QPointer>
#include <QtTest>
#include <cstdio>

#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/process_testing.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_records_file.h"
#include "desktop/foundation/thumbnail_thread.h"

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

constexpr int kWaitMs = 300000;

void print(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

class ThumbnailLiveTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void iconLoader();
  void timeline();

 private:
  SettingsStore m_config;
  FileInfoList m_records;
};

void ThumbnailLiveTest::initTestCase() {
  qRegisterMetaType<FileInfoList>("VarnekPC::FileInfoList");
  m_config.m_httpConf.host = "127.0.0.1";
  m_config.m_httpConf.port = qEnvironmentVariable("TESSALY_TEST_SERVER_PORT");
  m_config.m_httpConf.session = qEnvironmentVariable("TESSALY_TEST_SESSION");
  m_records = readThumbnailRecords(qEnvironmentVariable("TESSALY_TEST_RECORDS"));
}

// Prints "iconupdate <id>" per signal, then "deleted" and "peak <KiB>".
void ThumbnailLiveTest::iconLoader() {
  QPointer<IconLoaderThread> loader = new IconLoaderThread(m_records, 77, &m_config);
  connect(loader, &IconLoaderThread::iconupdate, this,
          [](int id) { print(QString("iconupdate %1").arg(id)); });
  loader->start();
  QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), kWaitMs);
  print("deleted");
  print(QString("peak %1").arg(process_testing::statusKiB("VmHWM:")));
}

// Prints "report <id> <name>|<name>..." per report; ends once the last record was reported.
void ThumbnailLiveTest::timeline() {
  QVERIFY(!m_records.isEmpty());
  ThumbnailThread thread(&m_config);
  bool lastSeen = false;
  connect(&thread, &ThumbnailThread::OnIconUpdate, this, [&](const QVariant& datavar, int id) {
    QStringList names;
    for (const FileInfo& info : datavar.value<FileInfoList>()) {
      names << info.name;
      lastSeen = lastSeen || info == m_records.last();
    }
    print(QString("report %1 %2").arg(id).arg(names.join('|')));
  });
  thread.startIfIdle();
  thread.addJobs(m_records, 5);
  QTRY_VERIFY_WITH_TIMEOUT(lastSeen, kWaitMs);
  thread.stop();
  QVERIFY(thread.wait(5000));
}

QTEST_GUILESS_MAIN(ThumbnailLiveTest)
#include "thumbnail_live_qtest.moc"

// Times the desktop's thumbnail loaders against the real brevane, and the plain OpenCV loop they
// are compared with. Run by bench/figures/thumbnails.py; prints one JSON object.
//
//   bench_thumbnails plain LIST OUTDIR        imread, INTER_AREA resize into 200 x 170, PNG
//   bench_thumbnails timeline RECORDS PAUSE   ThumbnailThread: addJobs to the last report
//   bench_thumbnails icons RECORDS PAUSE      IconLoaderThread: start to its deletion
//
// RECORDS is a JSON list of {"name", "path", "size", "showtime"}; the loaders read
// BENCH_SERVER_PORT, BENCH_SESSION and XDG_CACHE_HOME (the cache) from the environment.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_records_file.h"
#include "desktop/foundation/thumbnail_thread.h"

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

void result(double seconds, int count, int requests) {
  std::printf("{\"seconds\": %.6f, \"count\": %d, \"requests\": %d}\n", seconds, count, requests);
}

int plainLoop(const QString& list, const QString& outDir) {
  QFile file(list);
  if (!file.open(QIODevice::ReadOnly)) return 2;
  const QList<QByteArray> paths = file.readAll().split('\n');
  QElapsedTimer timer;
  timer.start();
  int made = 0;
  for (const QByteArray& path : paths) {
    if (path.isEmpty()) continue;
    const cv::Mat picture = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
    if (picture.empty()) continue;
    const double scale = std::min(200.0 / picture.cols, 170.0 / picture.rows);
    cv::Mat scaled;
    cv::resize(
        picture, scaled,
        cv::Size(std::max(1, int(picture.cols * scale)), std::max(1, int(picture.rows * scale))), 0,
        0, cv::INTER_AREA);
    const QString out = outDir + QString("/%1.png").arg(made++);
    cv::imwrite(QFile::encodeName(out).toStdString(), scaled);
  }
  result(timer.nsecsElapsed() / 1e9, made, 0);
  return 0;
}

int timeline(SettingsStore* config, const FileInfoList& records, unsigned long pause) {
  ThumbnailThread thread(config);
  thread.setPauseMs(pause);
  std::atomic<int> reported{0};
  QSemaphore done;
  const int total = records.size();
  // Direct: counted on the worker, so the window thread's queue adds nothing to the time.
  QObject::connect(
      &thread, &ThumbnailThread::OnIconUpdate, &thread,
      [&](const QVariant& datavar, int) {
        if ((reported += datavar.value<FileInfoList>().size()) >= total) done.release();
      },
      Qt::DirectConnection);
  HttpCallRecorder recorder;
  thread.startIfIdle();
  QElapsedTimer timer;
  timer.start();
  thread.addJobs(records, 1);
  const bool finished = done.tryAcquire(1, 3600 * 1000);
  const double seconds = timer.nsecsElapsed() / 1e9;
  thread.stop();
  thread.wait();
  if (!finished) return 3;
  result(seconds, reported, recorder.calls().size());
  return 0;
}

int icons(SettingsStore* config, const FileInfoList& records, unsigned long pause) {
  HttpCallRecorder recorder;
  QPointer<IconLoaderThread> loader = new IconLoaderThread(records, 1, config);
  loader->setPauseMs(pause);
  QEventLoop loop;
  QObject::connect(loader, &QObject::destroyed, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  timer.start();
  loader->start();
  loop.exec();
  result(timer.nsecsElapsed() / 1e9, records.size(), recorder.calls().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == "plain") return plainLoop(args[2], args[3]);
  if (args.size() != 4 || (args[1] != "timeline" && args[1] != "icons")) {
    std::fprintf(stderr, "usage: bench_thumbnails plain|timeline|icons FILE OUTDIR|PAUSE\n");
    return 2;
  }
  qRegisterMetaType<FileInfoList>("VarnekPC::FileInfoList");
  SettingsStore config;
  config.m_httpConf.host = "127.0.0.1";
  config.m_httpConf.port = qEnvironmentVariable("BENCH_SERVER_PORT");
  config.m_httpConf.session = qEnvironmentVariable("BENCH_SESSION");
  const FileInfoList records = readThumbnailRecords(args[2]);
  const unsigned long pause = args[3].toULong();
  return args[1] == "timeline" ? timeline(&config, records, pause) : icons(&config, records, pause);
}

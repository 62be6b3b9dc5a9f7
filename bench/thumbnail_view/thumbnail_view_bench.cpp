// Time from a folder's listing reaching the icon view until every thumbnail on screen is painted,
// with the loaders taking the rows on screen first or, as before, every row in listing order (the
// view's queue told to want every row, in order, once the view has said what it shows).
// Run by bench/figures/thumbnail_view.py against the real brevane; prints one JSON object.
//
//   QT_QPA_PLATFORM=offscreen bench_thumbnail_view RECORDS ORDER START
//
// ORDER is "screen" or "listing"; START "top" (the folder as opened) or "middle" (the person
// drags the scroll bar to the middle at once). RECORDS is a JSON list of {"name", "path",
// "size", "showtime"}; the view reads BENCH_SERVER_PORT, BENCH_SESSION and XDG_CACHE_HOME (the
// cache) from the environment. The view is 1280 x 800 at scale 1; its loaders keep the
// product's 50 ms pause after each thumbnail, in both orders.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <numeric>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_model.h"
#include "desktop/browser/file_view.h"
#include "desktop/foundation/error_handle.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/settings_store.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/foundation/thumbnail_records_file.h"
#include "desktop/foundation/thumbnails.h"

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

// Ends the wait at the first paint that began with every row on screen cached: that paint
// draws them all, since the model reads the cache at each paint.
class TimedView : public FileView {
 public:
  using FileView::FileView;

  // Brings the grid's layout up to date, as the first paint after the listing would.
  void layOut() { executeDelayedItemsLayout(); }
  // The rows whose cells meet the viewport now.
  void takeScreen() {
    layOut();
    m_screen.clear();
    const QRect screen = viewport()->rect();
    for (int row = 0; row < fileModel()->rowCount(); ++row)
      if (visualRect(fileModel()->index(row, 0)).intersects(screen))
        m_screen << fileModel()->fileAt(row);
  }
  int screenRows() const { return m_screen.size(); }
  // The order loaders took before the rows on screen went first. Holds until the view next says
  // which rows it shows; false when no loader is left to take them.
  bool wantEveryRowInListingOrder() {
    QVector<int> rows(fileModel()->rowCount());
    std::iota(rows.begin(), rows.end(), 0);
    return !thumbnailQueue()->setWanted(rows, 0);
  }
  bool painted() const { return m_painted; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    bool cached = !m_screen.isEmpty();
    for (const FileInfo& info : m_screen) cached = cached && hasThumbnailCache(info);
    FileView::paintEvent(event);
    if (cached && !m_painted) {
      m_painted = true;
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
  }

 private:
  FileInfoList m_screen;
  bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 4 || (args[2] != "screen" && args[2] != "listing") ||
      (args[3] != "top" && args[3] != "middle")) {
    std::fprintf(stderr, "usage: bench_thumbnail_view RECORDS screen|listing top|middle\n");
    return 2;
  }
  qRegisterMetaType<FileInfoList>("VarnekPC::FileInfoList");
  const FileInfoList records = readThumbnailRecords(args[1]);
  SettingsStore config;
  config.showmode = 0;
  config.dpiscale = 1.0;
  config.m_httpConf.host = "127.0.0.1";
  config.m_httpConf.port = qEnvironmentVariable("BENCH_SERVER_PORT");
  config.m_httpConf.session = qEnvironmentVariable("BENCH_SESSION");
  FakeHost host;
  host.setLocation("backup/", "backup/", 0, 5);
  ErrorHandle errors;
  HttpCallRecorder recorder;
  int requests = 0;
  double seconds = 0;
  int screenRows = 0;
  {
    TimedView view(&host, nullptr, &config, &errors);
    view.resize(1280, 800);
    view.show();
    QCoreApplication::processEvents();
    QTimer::singleShot(600 * 1000, &app, [] { QCoreApplication::exit(3); });
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(view.fileModel(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(records)), Q_ARG(int, 1));
    // The scroll bar knows the folder's height once the grid is laid out, in both orders.
    view.layOut();
    if (args[3] == "middle")
      view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    view.takeScreen();
    if (args[2] == "listing" && !view.wantEveryRowInListingOrder()) return 3;
    const int code = app.exec();
    seconds = timer.nsecsElapsed() / 1e9;
    requests = recorder.calls().size();
    screenRows = view.screenRows();
    if (code != 0 || !view.painted()) return 3;
  }
  std::printf("{\"seconds\": %.6f, \"requests\": %d, \"screen\": %d}\n", seconds, requests,
              screenRows);
  return 0;
}

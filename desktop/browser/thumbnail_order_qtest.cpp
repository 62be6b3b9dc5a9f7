// The order thumbnails are asked for: the rows on screen first, then those near them, the rest
// only when scrolled to, and no row twice, in the icon view and in the timeline's day lists.
// The server is the HTTP helpers' stand-in, answering every thumbnail with a small JPEG.
#include <QMutex>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "desktop/browser/file_view.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/time_axis_list_model.h"
#include "desktop/browser/time_axis_test_support.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/icon_loader_thread.h"
#include "desktop/foundation/thumbnail_queue.h"
#include "desktop/foundation/thumbnail_thread.h"

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

QByteArray jpegBody() {
  std::vector<uchar> bytes;
  cv::imencode(".jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(20, 90, 160)), bytes);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Answers every thumbnail GET with a JPEG and keeps the server paths asked, in order.
class ThumbnailServer {
 public:
  ThumbnailServer()
      : m_recorder([this](const HttpCall& call, HttpReply* reply) {
          const QByteArray path = call.url.mid(call.url.indexOf("&path=") + 6);
          QMutexLocker lock(&m_mutex);
          m_paths << QUrl::fromPercentEncoding(path);
          *reply = HttpReply{m_jpeg, 0, 200};
          return true;
        }) {}

  QStringList paths() const {
    QMutexLocker lock(&m_mutex);
    return m_paths;
  }

 private:
  const QByteArray m_jpeg = jpegBody();
  mutable QMutex m_mutex;
  QStringList m_paths;  // guarded by m_mutex
  HttpCallRecorder m_recorder;
};

// Where the rows asked for lie: on screen, or at least two screens away from it.
struct Places {
  QSet<QString> visible;
  QSet<QString> far;
};

// The first position in `asked` of a path in `set`, or asked.size().
int firstOf(const QStringList& asked, const QSet<QString>& set) {
  for (int i = 0; i < asked.size(); ++i)
    if (set.contains(asked.at(i))) return i;
  return int(asked.size());
}

int lastOf(const QStringList& asked, const QSet<QString>& set) {
  int last = -1;
  for (int i = 0; i < asked.size(); ++i)
    if (set.contains(asked.at(i))) last = i;
  return last;
}

// Fails naming the first path asked for more than once.
void checkNoneTwice(const QStringList& asked) {
  QSet<QString> seen;
  for (const QString& path : asked) {
    QVERIFY2(!seen.contains(path), qPrintable("asked twice: " + path));
    seen.insert(path);
  }
}

// Every row on screen is asked for, before any row two screens away, and a row on screen first.
void checkScreenFirst(const QStringList& asked, const Places& places) {
  QVERIFY(!places.visible.isEmpty());
  QVERIFY(!asked.isEmpty());
  QVERIFY2(places.visible.contains(asked.first()), qPrintable("first asked: " + asked.first()));
  for (const QString& path : places.visible)
    QVERIFY2(asked.contains(path), qPrintable("never asked: " + path));
  QVERIFY(lastOf(asked, places.visible) < firstOf(asked, places.far));
}

FileInfoList pictures(int count, const QString& folder) {
  FileInfoList rows;
  for (int i = 0; i < count; ++i) {
    FileInfo info = browser_testing::fileRow(QStringLiteral("p%1.jpg").arg(i, 4, 10, QChar('0')));
    info.path = folder + info.name;
    info.type = QStringLiteral("pic");
    info.size = 1000 + i;
    info.showtime = 1.6e9;
    rows << info;
  }
  return rows;
}

}  // namespace

class ThumbnailOrderTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { browser_testing::useTestFolders(m_dir); }
  void iconViewAsksForTheScreenFirst();
  void iconViewTakesRowsThatComeBack();
  void timelineAsksForTheScreenFirst();

 private:
  struct IconRig;
  static Places iconPlaces(FileView* view);

  QTemporaryDir m_dir;
};

struct ThumbnailOrderTest::IconRig {
  explicit IconRig(const QString& folder) {
    config.showmode = 0;
    config.m_httpConf.host = QStringLiteral("127.0.0.1");
    config.m_httpConf.port = QStringLiteral("9");
    config.m_httpConf.session = QStringLiteral("test-session");
    host.setLocation("share/", "share/", 1, 5);
    view = std::make_unique<FileView>(&host, nullptr, &config, &errors);
    view->resize(700, 500);
    view->show();
    rows = pictures(2000, folder);
  }
  ~IconRig() { waitForLoader(); }
  // The model's answer to a listing of the folder, as its listing thread gives it.
  void open() {
    QMetaObject::invokeMethod(view->fileModel(), "getfiles", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(rows)), Q_ARG(int, 1));
  }
  void waitForLoader() {
    QPointer<IconLoaderThread> loader = view->currentIconLoader();
    QTRY_VERIFY_WITH_TIMEOUT(loader.isNull(), 30000);
  }
  void scrollTo(int value) {
    view->verticalScrollBar()->setValue(value);
    waitForLoader();
  }

  FakeHost host;
  SettingsStore config;
  ErrorHandle errors;
  std::unique_ptr<FileView> view;
  FileInfoList rows;
};

Places ThumbnailOrderTest::iconPlaces(FileView* view) {
  Places places;
  const QRect screen = view->viewport()->rect();
  const int h = screen.height();
  for (int row = 0; row < view->fileModel()->rowCount(); ++row) {
    const QRect cell = view->visualRect(view->fileModel()->index(row, 0));
    const QString path = view->fileModel()->fileAt(row).path;
    if (cell.intersects(screen)) places.visible << path;
    if (cell.top() >= 2 * h || cell.bottom() < -h) places.far << path;
  }
  return places;
}

// Opening a folder of 2,000 pictures asks for the rows on screen first and leaves the far rows;
// scrolling to the end and back asks for the end's rows and for no row twice.
void ThumbnailOrderTest::iconViewAsksForTheScreenFirst() {
  ThumbnailServer server;
  IconRig rig("share/open/");
  rig.open();
  rig.waitForLoader();
  const Places top = iconPlaces(rig.view.get());
  QCOMPARE(rig.view->verticalScrollBar()->value(), 0);
  checkScreenFirst(server.paths(), top);
  QCOMPARE(firstOf(server.paths(), top.far), int(server.paths().size()));  // far rows wait

  const int before = server.paths().size();
  rig.scrollTo(rig.view->verticalScrollBar()->maximum());
  const Places end = iconPlaces(rig.view.get());
  checkScreenFirst(server.paths().mid(before), end);
  rig.scrollTo(0);
  checkNoneTwice(server.paths());
  QVERIFY(server.paths().size() < 200);  // the middle of the folder was never shown
  for (int count : rig.view->thumbnailQueue()->takenCounts()) QVERIFY(count <= 1);
}

// A row that left the screen before its turn is asked for once it is back; a further download
// of the same listing (as after a page or a switch of views) asks for nothing again.
void ThumbnailOrderTest::iconViewTakesRowsThatComeBack() {
  ThumbnailServer server;
  IconRig rig("share/back/");
  rig.open();
  // Away at once, before the loader got far: the rows near the top wait untaken.
  rig.view->verticalScrollBar()->setValue(rig.view->verticalScrollBar()->maximum() / 2);
  rig.waitForLoader();
  const Places middle = iconPlaces(rig.view.get());
  for (const QString& path : middle.visible) QVERIFY(server.paths().contains(path));
  rig.scrollTo(0);
  const Places top = iconPlaces(rig.view.get());
  for (const QString& path : top.visible) QVERIFY(server.paths().contains(path));
  const int asked = server.paths().size();
  rig.view->onLoadThumb();
  rig.waitForLoader();
  QCOMPARE(server.paths().size(), asked);
  checkNoneTwice(server.paths());
}

// The day lists of the timeline: the rows on screen first, then the near ones, no row twice
// over a scroll to the end and back.
void ThumbnailOrderTest::timelineAsksForTheScreenFirst() {
  using namespace time_axis_testing;
  ThumbnailServer server;
  PageRig rig(2, QSize(1000, 600));
  FileInfoList files;
  for (int d = 0; d < 40; ++d)
    files += day(QStringLiteral("t%1_").arg(d), 30, localSeconds(2021, 3, 28) - d * 86400.0);
  rig.load(files);
  const std::shared_ptr<ThumbnailQueue> queue = rig.page->thumbnailQueue();
  QVERIFY(queue);
  auto settled = [&] {
    int taken = 0;
    for (int count : queue->takenCounts()) taken += count;
    return !queue->hasWork() && taken == server.paths().size();
  };
  auto places = [&] {
    Places out;
    QWidget* screenWidget = rig.page->scrollArea()->viewport();
    const int h = screenWidget->height();
    for (const QString& key : rig.page->groupKeys()) {
      TimeAxisListView* list = rig.page->dayList(key);
      const FileInfoList rows = list->fileModel()->files();
      for (int row = 0; row < rows.size(); ++row) {
        const QRect cell = list->visualRect(list->model()->index(row, 0));
        const QPoint at = list->viewport()->mapTo(screenWidget, cell.topLeft());
        const QRect placed(at, cell.size());
        if (placed.intersects(screenWidget->rect())) out.visible << rows.at(row).path;
        if (placed.top() >= 2 * h || placed.bottom() < -h) out.far << rows.at(row).path;
      }
    }
    return out;
  };
  QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
  const Places top = places();
  checkScreenFirst(server.paths(), top);
  QCOMPARE(firstOf(server.paths(), top.far), int(server.paths().size()));

  const int before = server.paths().size();
  QScrollBar* bar = rig.page->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  QTRY_VERIFY_WITH_TIMEOUT(settled() && server.paths().size() > before, 30000);
  checkScreenFirst(server.paths().mid(before), places());
  bar->setValue(0);
  QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
  checkNoneTwice(server.paths());
  QVERIFY(server.paths().size() < files.size() / 2);
}

TIME_AXIS_TEST_MAIN(ThumbnailOrderTest)
#include "thumbnail_order_qtest.moc"

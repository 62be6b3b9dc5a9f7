// The icon view and the details view against the real brevane (run from
// tests/e2e/test_desktop_views.py over the browser world): scrolling the shared folder S to its
// end pages it in, one page per scroll, up to its 250 files. The world comes from the
// environment: TESSALY_TEST_HOST, _PORT, _SESSION and TESSALY_BROWSER_SHARE (the folder S).
#include <QScrollBar>

#include "desktop/browser/file_view.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/thumbnails.h"
#include "desktop/foundation/worker_threads_testing.h"

using namespace browser_testing;

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

struct LiveRig {
  LiveRig() {
    config.m_httpConf.host = env("TESSALY_TEST_HOST");
    config.m_httpConf.port = env("TESSALY_TEST_PORT");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    host.setLocation(env("TESSALY_BROWSER_SHARE"), "share/S/", 1, 5);
  }
  FakeHost host;
  SettingsStore config;
  ErrorHandle errors;
  view_testing::RecordingActions actions;
};

// Scrolls `view` to its end until the model has no further page; returns the rows then.
template <class View>
int scrollToTheEnd(View* view) {
  FileModel* model = view->fileModel();
  QSignalSpy added(model, &FileModel::getfilesaddover);
  for (int round = 0; round < 5 && model->hasNextPage(); ++round) {
    if (!QTest::qWaitFor([view] { return view->verticalScrollBar()->maximum() > 0; }, 10000))
      return -1;
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    if (!added.wait(30000)) return -1;
  }
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  return view->isLoading() ? -1 : model->rowCount();
}

}  // namespace

class ViewsE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useTestFolders(m_dir);
    m_threads.mark();
  }
  void cleanupTestCase();
  void iconViewScrollsShareToItsEnd();
  void detailsViewScrollsShareToItsEnd();
  void iconViewPaintsPictureThumbnails();

 private:
  QTemporaryDir m_dir;
  worker_testing::ThreadMark m_threads;
};

// The worker threads delete themselves on this thread once they end.
void ViewsE2e::cleanupTestCase() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

void ViewsE2e::iconViewScrollsShareToItsEnd() {
  LiveRig rig;
  rig.config.showmode = 0;
  FileView view(&rig.host, &rig.actions, &rig.config, &rig.errors);
  view.resize(700, 500);
  view.show();
  QSignalSpy over(view.fileModel(), &FileModel::getfilesover);
  view.onRefresh();
  QVERIFY(over.wait(30000));
  QCOMPARE(view.fileModel()->rowCount(), 200);
  QCOMPARE(scrollToTheEnd(&view), 250);
  QTRY_VERIFY(!view.currentIconLoader());
}

void ViewsE2e::detailsViewScrollsShareToItsEnd() {
  LiveRig rig;
  rig.config.showmode = 1;
  TreeView view(&rig.host, &rig.actions, &rig.config, &rig.errors, nullptr);
  view.resize(700, 500);
  view.show();
  QSignalSpy over(view.fileModel(), &FileModel::getfilesover);
  view.onRefresh();
  QVERIFY(over.wait(30000));
  QCOMPARE(scrollToTheEnd(&view), 250);
}

// A real picture in u1's 图片 folder (under 102,400 bytes: the server sends it as its own
// thumbnail) ends in the thumbnail cache, and the view repaints for it.
void ViewsE2e::iconViewPaintsPictureThumbnails() {
  const QString folder = env("TESSALY_TEST_BACKUP_DIR") + "/backup/u1/图片/";
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor("#3A6EA5"));
  QVERIFY(picture.save(folder + "VIEW_sky.jpg", "JPG"));
  LiveRig rig;
  rig.config.showmode = 0;
  rig.host.setLocation("backup/u1/图片/", "backup/Fay-u1/图片/", 0, 0);
  FileView view(&rig.host, &rig.actions, &rig.config, &rig.errors);
  view.resize(700, 500);
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QSignalSpy over(view.fileModel(), &FileModel::getfilesover);
  view.onRefresh();
  QVERIFY(over.wait(30000));
  int row = -1;
  for (int i = 0; i < view.fileModel()->rowCount(); ++i)
    if (view.fileModel()->fileAt(i).name == "VIEW_sky.jpg") row = i;
  QVERIFY2(row >= 0, "the picture is listed");
  const QString cached = thumbnailCachePath(view.fileModel()->fileAt(row));
  QVERIFY(!cached.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(cached), 30000);
  QTRY_VERIFY_WITH_TIMEOUT(!view.currentIconLoader(), 30000);
  QCOMPARE(QImage(cached).size(), QSize(200, 170));
}

QTEST_MAIN(ViewsE2e)
#include "views_e2e_live_qtest.moc"

// Opening and sharing from the views against the real brevane (run from
// tests/e2e/test_desktop_view_actions.py over the browser world, user A's session). The opener,
// the boxes, the toasts and the file dialog are the recorder's; the server is real. Besides the
// browser world's variables (TESSALY_TEST_*, TESSALY_BROWSER_SHARE, _PC) the test names
// TESSALY_ACTIONS_DIR, a folder beside S holding a.txt, b.txt, c.txt, un1.txt and un2.txt.
#include <QDir>
#include <QFile>

#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_view.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/tree_view.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/worker_threads_testing.h"

using namespace browser_testing;

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

struct LiveRig {
  LiveRig() {
    config.m_httpConf.host = env("TESSALY_TEST_HOST");
    config.m_httpConf.port = env("TESSALY_TEST_PORT");
    config.m_httpConf.session = env("TESSALY_TEST_SESSION");
    config.backuppath = env("TESSALY_TEST_BACKUP_DIR") + "/";
    config.showmode = 0;
    view = std::make_unique<FileView>(&host, &actions, &config, &errors);
    view->resize(700, 500);
    view->show();
  }
  // Lists the host's location; false when no listing came within 30 s.
  bool list() {
    QSignalSpy over(view->fileModel(), &FileModel::getfilesover);
    view->onRefresh();
    return over.wait(30000) && !view->isLoading();
  }
  // Selects the rows of these names alone; false when one is not listed.
  bool select(const QStringList& names) {
    FileModel* model = view->fileModel();
    model->clearSelection();
    int found = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
      if (!names.contains(model->fileAt(row).name)) continue;
      model->selectRow(row);
      ++found;
    }
    return found == names.size();
  }
  FakeHost host;
  SettingsStore config;
  ErrorHandle errors;
  view_testing::RecordingActions actions;
  std::unique_ptr<FileView> view;
};

QString actionsDir() { return env("TESSALY_ACTIONS_DIR"); }

}  // namespace

class ViewActionsE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useTestFolders(m_dir);
    m_threads.mark();
  }
  void cleanupTestCase();
  void opensBackupAndShareFiles();
  void unsharesTwoShares();
  void addsFilesOnePerPath();
  void addsFilesAfterOneWasDeleted();
  void addsAnAlreadySharedFolder();

 private:
  QTemporaryDir m_dir;
  worker_testing::ThreadMark m_threads;
};

// The worker threads delete themselves on this thread once they end.
void ViewActionsE2e::cleanupTestCase() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

// The backup row opens under the backup folder; a row of S opens at its own absolute path.
void ViewActionsE2e::opensBackupAndShareFiles() {
  LiveRig rig;
  actions_testing::ActionsRecorder recorder(0, &rig.host);
  const QString pc = env("TESSALY_BROWSER_PC");
  rig.host.setLocation("backup/" + pc + "/D/", "backup/PC-1/D/", 3, 7);
  QVERIFY(rig.list());
  QVERIFY(rig.select({"a.jpg"}));
  rig.view->open();
  const QString share = env("TESSALY_BROWSER_SHARE");
  rig.host.setLocation(share, "share/S/", 1, 5);
  QVERIFY(rig.list());
  QVERIFY(rig.select({"文件007.txt"}));
  rig.view->open();
  const QString backup = QFileInfo(rig.config.backuppath).canonicalFilePath();
  QCOMPARE(recorder.events, (QStringList{"open " + backup + "/backup/" + pc + "/D/a.jpg",
                                         "open " + share + "文件007.txt"}));
}

// After "确认" one "del" goes for both; the toast, then the reload that no longer lists them.
void ViewActionsE2e::unsharesTwoShares() {
  LiveRig rig;
  actions_testing::ActionsRecorder recorder(0, &rig.host);
  rig.host.setLocation("share/", "share/", 1, 5);
  QVERIFY(rig.list());
  QVERIFY(rig.select({"un1.txt", "un2.txt"}));
  QSignalSpy reloaded(rig.view->fileModel(), &FileModel::getfilesover);
  rig.view->delfile();
  QVERIFY(reloaded.wait(30000));
  QCOMPARE(recorder.events, (QStringList{"box 取消共享|取消共享不会删除您本地的源文件",
                                         "toast 取消共享文件成功！"}));
  QVERIFY(!rig.select({"un1.txt"}) && !rig.select({"un2.txt"}));
  QVERIFY(QFile::exists(actionsDir() + "/un1.txt") && QFile::exists(actionsDir() + "/un2.txt"));
}

// b is shared already: each path has its own "add" and the owner sees success.
void ViewActionsE2e::addsFilesOnePerPath() {
  LiveRig rig;
  actions_testing::ActionsRecorder recorder(0, &rig.host);
  const QString dir = actionsDir();
  recorder.chosen = QStringList{dir + "/a.txt", dir + "/b.txt", dir + "/c.txt"};
  rig.host.setLocation("share/", "share/", 1, 5);
  QSignalSpy reloaded(rig.view->fileModel(), &FileModel::getfilesover);
  rig.view->onAddShareFile();
  QVERIFY(reloaded.wait(30000));
  QCOMPARE(recorder.events, (QStringList{"dialog files", "box 提示|添加共享文件/文件夹成功。"}));
  QVERIFY(rig.select({"a.txt", "b.txt", "c.txt"}));
}

// b goes between the choice and its request: a and c are still shared, the owner is told.
void ViewActionsE2e::addsFilesAfterOneWasDeleted() {
  LiveRig rig;
  actions_testing::ActionsRecorder recorder(0, &rig.host);
  const QString dir = actionsDir();
  rig.host.seams.chooseLocalPaths = [dir](QWidget*, bool) {
    QFile::remove(dir + "/b.txt");
    return QStringList{dir + "/a.txt", dir + "/b.txt", dir + "/c.txt"};
  };
  rig.host.setLocation("share/", "share/", 1, 5);
  QSignalSpy reloaded(rig.view->fileModel(), &FileModel::getfilesover);
  rig.view->onAddShareFile();
  QVERIFY(reloaded.wait(30000));
  QCOMPARE(recorder.events, QStringList{"box 提示|添加共享文件/文件夹失败：Share file not found"});
  QVERIFY(rig.select({"a.txt", "c.txt"}));
  QVERIFY(!rig.select({"b.txt"}));
  // Nothing more once every request has ended and what it queued was delivered.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  QCOMPARE(reloaded.size(), 1);
}

void ViewActionsE2e::addsAnAlreadySharedFolder() {
  LiveRig rig;
  actions_testing::ActionsRecorder recorder(0, &rig.host);
  recorder.chosen = QStringList{env("TESSALY_BROWSER_SHARE")};
  rig.host.setLocation("share/", "share/", 1, 5);
  QSignalSpy reloaded(rig.view->fileModel(), &FileModel::getfilesover);
  rig.view->onAddShareDir();
  QVERIFY(reloaded.wait(30000));
  QCOMPARE(recorder.events, (QStringList{"dialog dir", "box 提示|添加共享文件/文件夹成功。"}));
}

QTEST_MAIN(ViewActionsE2e)
#include "view_actions_e2e_live_qtest.moc"

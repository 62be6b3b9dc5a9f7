// The world of the share tests: a backup folder B (with photos/) beside the folders BOld and Data
// and the files files/a, b and c; the settings, a FakeHost at the share root, the scripted peer,
// and one view with the empty-state page over it. Header-only; tests alone.
#ifndef DESKTOP_BROWSER_SHARE_TEST_SUPPORT_H_
#define DESKTOP_BROWSER_SHARE_TEST_SUPPORT_H_

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "desktop/browser/fake_host.h"
#include "desktop/browser/file_actions_test_support.h"
#include "desktop/browser/file_null_widget.h"
#include "desktop/browser/model_test_support.h"
#include "desktop/browser/view_test_support.h"
#include "desktop/foundation/worker_threads_testing.h"

namespace actions_testing {

inline const QString kAdded = "box 提示|添加共享文件/文件夹成功。";
inline const QString kBackupText = "box 提示|不能设置备份目录到共享文件夹，请重新选择！";

// The paths of each "add" or "del" request, joined with ",".
inline QStringList sharePaths(const Peer& peer, const QString& cmd) {
  QStringList out;
  for (const QJsonObject& params : peer.sent("share")) {
    if (params.value("cmd").toString() != cmd) continue;
    QStringList paths;
    for (const QJsonValue& path : params.value("path").toArray()) paths << path.toString();
    out << paths.join(',');
  }
  return out;
}

struct ShareWorld {
  // Once per test program.
  void makeFolders() {
    browser_testing::useTestFolders(m_dir);
    m_backup = m_dir.filePath("B") + "/";
    m_files = m_dir.filePath("files");
    for (const QString& folder :
         {m_backup + "photos", m_dir.filePath("BOld"), m_dir.filePath("Data"), m_files})
      QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"a", "b", "c"}) {
      QFile file(m_files + "/" + QString::fromLatin1(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
  }
  // Before and after each test.
  void startTest() {
    m_threads.mark();
    m_config.backuppath = m_backup;
    m_config.m_httpConf.host = QStringLiteral("127.0.0.1");
    m_config.m_httpConf.port = QStringLiteral("9");
    m_config.m_httpConf.session = QStringLiteral("test-session");
    m_host.setLocation("share/", "share/", 1, 5);
    m_peer = std::make_unique<Peer>();
  }
  // The views go first, so that answers still coming find no handler; held requests are let
  // go and end before the seam goes.
  void endTest() {
    m_views.reset();
    m_page = nullptr;
    m_peer->shareGate.release(10);
    settle();
    m_peer.reset();
  }
  // Lets requests in flight end and their queued results arrive (and what those started).
  void settle() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }
  // The view and the empty-state page over it (hidden until a test shows it).
  void makeView(bool details, const VarnekPC::FileInfoList& rows = {}) {
    m_views.build(details, &m_host, &m_actions, &m_config, &m_errors, rows);
    m_page = new FileNullWidget(&m_host, nullptr, &m_config, m_views.pane.get(), &m_errors);
  }
  QWidget* view() const { return m_views.view(); }
  QWidget* vp() const { return m_views.vp(); }
  FileModel* model() const { return m_views.model(); }
  int listings() const { return m_peer->sent("list").size(); }

  QTemporaryDir m_dir;
  QString m_backup;
  QString m_files;
  FakeHost m_host;
  SettingsStore m_config;
  ErrorHandle m_errors;
  view_testing::RecordingActions m_actions;
  std::unique_ptr<Peer> m_peer;
  ViewPane m_views;
  FileNullWidget* m_page = nullptr;
  worker_testing::ThreadMark m_threads;
};

}  // namespace actions_testing

#endif  // DESKTOP_BROWSER_SHARE_TEST_SUPPORT_H_

// FileModel against the real brevane (run from tests/e2e/test_desktop_browser.py): listings of
// the shared folder, a PC client's root, searches and a refused session. The world comes from
// the environment: TESSALY_TEST_HOST, _PORT, _SESSION, TESSALY_BROWSER_SHARE (the shared
// folder S) and TESSALY_BROWSER_PC (the uuid of the PC client "PC-1").
#include "desktop/browser/model_test_support.h"

using namespace browser_testing;

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

void configure(ModelRig& rig, const QString& session) {
  rig.config.m_httpConf.host = env("TESSALY_TEST_HOST");
  rig.config.m_httpConf.port = env("TESSALY_TEST_PORT");
  rig.config.m_httpConf.session = session;
}

}  // namespace

class BrowserE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { useTestFolders(m_dir); }
  void cleanupTestCase();
  void sharedFolderPages();
  void clientRootEndsWithItsSafebox();
  void searchPicturesOfAPhone();
  void searchInTheShareFindsNothing();
  void searchWithEmptyTextSendsNothing();
  void refusedSession();

 private:
  QTemporaryDir m_dir;
};

void BrowserE2e::cleanupTestCase() {
  QTest::qWait(200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BrowserE2e::sharedFolderPages() {
  ModelRig rig;
  configure(rig, env("TESSALY_TEST_SESSION"));
  const QString share = env("TESSALY_BROWSER_SHARE");
  rig.host.setLocation(share, "share/S/", 1, 5);
  SignalLog log(rig);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  QSignalSpy added(rig.model.get(), &FileModel::getfilesaddover);
  QSignalSpy inserted(rig.model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy resets(rig.model.get(), &QAbstractItemModel::modelReset);
  rig.model->refresh();
  QVERIFY(over.wait(30000));
  QCOMPARE(log.lines, QStringList({"modelchanged", "getfilenull 0 [获取文件列表...|0]",
                                   "getfilesover [获取文件列表完成|1000]"}));
  QCOMPARE(rig.model->rowCount(), 200);
  QVERIFY(rig.model->hasNextPage());
  QVERIFY(rig.model->fileAt(0).showpath.startsWith("share/S/"));

  log.lines.clear();
  resets.clear();
  rig.model->nextPage();
  QVERIFY(added.wait(30000));
  QCOMPARE(log.lines, QStringList({"modelchanged", "getfilesaddover [获取文件列表完成|1000]"}));
  QCOMPARE(resets.size(), 0);
  QCOMPARE(inserted.size(), 1);
  QCOMPARE(inserted[0][1].toInt(), 200);
  QCOMPARE(inserted[0][2].toInt(), 249);

  log.lines.clear();
  rig.model->nextPage();
  QCOMPARE(log.lines, QStringList({"getfilesover [|0]"}));
  QCOMPARE(rig.model->page(), 2);
  QCOMPARE(rig.model->maxpage(), 2);
  QCOMPARE(rig.model->rowCount(), 250);
}

void BrowserE2e::clientRootEndsWithItsSafebox() {
  ModelRig rig;
  configure(rig, env("TESSALY_TEST_SESSION"));
  const QString pc = env("TESSALY_BROWSER_PC");
  rig.host.setLocation("backup/" + pc, "backup/PC-1/", 3, 7);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->refresh();
  QVERIFY(over.wait(30000));
  const VarnekPC::FileInfoList rows = rig.model->files();
  QVERIFY2(rows.size() >= 2, qPrintable(QString::number(rows.size())));
  QStringList names;
  for (const VarnekPC::FileInfo& info : rows) names << info.name;
  QCOMPARE(names.count("保险箱"), 1);
  const VarnekPC::FileInfo safebox = rows.last();
  QCOMPARE(safebox.name, QString("保险箱"));
  QCOMPARE(safebox.path, "safebox/" + pc);
  QCOMPARE(safebox.showpath, QString("safebox/PC-1"));
  QVERIFY(safebox.isdir);
  for (const QString& expected : {QString("D"), QString("root.txt")})
    QVERIFY2(names.contains(expected), qPrintable(names.join(',')));
}

// The world's index holds IMG_*.jpg rows of u1's 图片 folder (TESSALY_BROWSER_HITS of them).
void BrowserE2e::searchPicturesOfAPhone() {
  ModelRig rig;
  configure(rig, env("TESSALY_TEST_SESSION"));
  rig.host.setLocation("backup/u1/图片/", "backup/Fay-u1/图片/", 0, 0);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  QSignalSpy nulls(rig.model.get(), &FileModel::getfilenull);
  rig.model->searchRefresh("IMG");
  QVERIFY(over.wait(30000));
  QCOMPARE(rig.model->rowCount(), env("TESSALY_BROWSER_HITS").toInt());
  for (const VarnekPC::FileInfo& info : rig.model->files())
    QVERIFY2(info.name.startsWith("IMG_"), qPrintable(info.name));
  QVERIFY(!rig.model->hasNextPage());
  QCOMPARE(nulls.size(), 1);
}

void BrowserE2e::searchInTheShareFindsNothing() {
  ModelRig rig;
  configure(rig, env("TESSALY_TEST_SESSION"));
  rig.host.setLocation(env("TESSALY_BROWSER_SHARE"), "share/S/", 1, 5);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  QSignalSpy nulls(rig.model.get(), &FileModel::getfilenull);
  rig.model->searchRefresh("文件");
  QVERIFY(over.wait(30000));
  QCOMPARE(rig.model->rowCount(), 0);
  QCOMPARE(nulls.size(), 2);
  QCOMPARE(nulls[1][0].toInt(), 8);
  QVERIFY(!rig.model->hasNextPage());
}

void BrowserE2e::searchWithEmptyTextSendsNothing() {
  ModelRig rig;
  configure(rig, env("TESSALY_TEST_SESSION"));
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->searchRefresh(QString());
  QCOMPARE(over.size(), 1);
  QCOMPARE(statusOf(rig.host), QString("|0"));
}

void BrowserE2e::refusedSession() {
  ModelRig rig;
  configure(rig, QStringLiteral("not-a-session"));
  rig.host.setLocation(env("TESSALY_BROWSER_SHARE"), "share/S/", 1, 5);
  SignalLog log(rig);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->refresh();
  QVERIFY(over.wait(30000));
  QCOMPARE(log.lines, QStringList({"modelchanged", "getfilenull 0 [获取文件列表...|0]",
                                   "getfilesover [获取文件列表失败！|3000]"}));
  QCOMPARE(rig.model->rowCount(), 0);

  log.lines.clear();
  rig.model->searchRefresh("a");
  QVERIFY(over.wait(30000));
  QCOMPARE(log.lines.last(), QString("getfilesover [搜索文件失败！|3000]"));
  QCOMPARE(rig.host.tokenTimeOuts, 1);
}

QTEST_MAIN(BrowserE2e)
#include "browser_e2e_live_qtest.moc"

// FileModel against the real brevane (run from tests/e2e/test_desktop_browser.py): listings of
// the shared folder, a PC client's root, the backup roots per client kind, categories per
// device kind, the share root, searches and a refused session. The world comes from
// the environment: TESSALY_TEST_HOST, _PORT, _SESSION, TESSALY_BROWSER_SHARE (the shared
// folder S), TESSALY_BROWSER_PC (the uuid of the PC client "PC-1"), TESSALY_BROWSER_SONGS,
// _CLIPS, _DOCUMENTS (what u1 uploaded) and TESSALY_BROWSER_SHARED_FILE (a file shared alone).
#include "desktop/browser/model_test_support.h"
#include "desktop/foundation/worker_threads_testing.h"

using namespace browser_testing;

namespace {

QString env(const char* name) { return QString::fromUtf8(qgetenv(name)); }

void configure(ModelRig& rig, const QString& session) {
  rig.config.m_httpConf.host = env("TESSALY_TEST_HOST");
  rig.config.m_httpConf.port = env("TESSALY_TEST_PORT");
  rig.config.m_httpConf.session = session;
}

// Lists the current location with A's session; the rows once the first page is in.
VarnekPC::FileInfoList listed(ModelRig& rig) {
  configure(rig, env("TESSALY_TEST_SESSION"));
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->refresh();
  if (!over.wait(30000)) qWarning("no getfilesover within 30 s");
  return rig.model->files();
}

int rowNamed(const VarnekPC::FileInfoList& rows, const QString& name) {
  for (int i = 0; i < rows.size(); ++i)
    if (rows.at(i).name == name) return i;
  return -1;
}

}  // namespace

class BrowserE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useTestFolders(m_dir);
    m_threads.mark();
  }
  void cleanupTestCase();
  void sharedFolderPages();
  void clientRootEndsWithItsSafebox();
  void searchPicturesOfAPhone();
  void searchInTheShareFindsNothing();
  void searchWithEmptyTextSendsNothing();
  void refusedSession();
  void deregisteredClientAtBackupRoot();
  void phonesRootHoldsNoPc();
  void categoriesPerDeviceKind_data();
  void categoriesPerDeviceKind();
  void shareRootHoldsTheSharedFile();

 private:
  QTemporaryDir m_dir;
  worker_testing::ThreadMark m_threads;
};

// The worker threads delete themselves on this thread once they end.
void BrowserE2e::cleanupTestCase() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }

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
                                   "getfilesover [获取文件列表失败！|0]",
                                   "getfilenull 10 [获取文件列表失败！|0]"}));
  QCOMPARE(rig.model->rowCount(), 0);

  log.lines.clear();
  rig.model->searchRefresh("a");
  QVERIFY(over.wait(30000));
  QCOMPARE(log.lines.last(), QString("getfilenull 11 [搜索文件失败！|0]"));
  QCOMPARE(rig.host.tokenTimeOuts, 1);
}

// PC-9's only user was deleted: the backup root of the PC clients marks it, PC-1 stays plain.
void BrowserE2e::deregisteredClientAtBackupRoot() {
  ModelRig rig;
  rig.host.setLocation("backup/", "backup/", 3, 7);
  const VarnekPC::FileInfoList rows = listed(rig);
  const int gone = rowNamed(rows, "PC-9");
  const int kept = rowNamed(rows, "PC-1");
  QVERIFY2(gone >= 0 && kept >= 0, qPrintable(QString::number(rows.size())));
  QCOMPARE(rows.at(gone).udelete, 1);
  QCOMPARE(rig.model->index(gone, 0).data().toString(), QString("PC-9 已注销"));
  QCOMPARE(rig.model->index(kept, 0).data().toString(), QString("PC-1"));
  // The tool tip marks it only in the phones' list, not among the PC clients.
  QVERIFY(rig.model->index(gone, 0).data(Qt::ToolTipRole).toString().startsWith("文件名:PC-9\n"));
  for (const VarnekPC::FileInfo& info : rows)  // "win" clients only
    QVERIFY2(info.name.startsWith("PC-"), qPrintable(info.name));
  rig.config.showmode = 1;
  rig.model->resetView();
  QCOMPARE(rig.model->index(gone, 0).data().toString(), QString("PC-9    已注销"));
}

// The phones' backup root asks for "android" and "ios" clients: i1 is there, the PCs are not.
void BrowserE2e::phonesRootHoldsNoPc() {
  ModelRig rig;
  rig.host.setLocation("backup/", "backup/", 0, 0);
  const VarnekPC::FileInfoList rows = listed(rig);
  QStringList names;
  for (const VarnekPC::FileInfo& info : rows) names << info.name;
  QVERIFY2(names.contains("i1") && names.contains("Fay-u1"), qPrintable(names.join(',')));
  QCOMPARE(names.filter("PC-").size(), 0);
}

void BrowserE2e::categoriesPerDeviceKind_data() {
  QTest::addColumn<int>("fileType");
  QTest::addColumn<QString>("uuid");
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("count");
  QTest::addColumn<QString>("typeWord");
  const auto row = [](const char* name, int fileType, const char* uuid, const char* kind,
                      const char* count, const char* typeWord) {
    QTest::newRow(name) << fileType << QString(uuid) << QString(kind) << QString(count)
                        << QString(typeWord);
  };
  // An "ios" device in music or documents stands for every device; u1 holds all of them.
  row("songs, i1", 3, "i1", "ios", "SONGS", "audio");
  row("songs, u1", 3, "u1", "android", "SONGS", "audio");
  row("documents, all", 1, "all", "", "DOCUMENTS", "");
  row("documents, i1", 1, "i1", "ios", "DOCUMENTS", "");
  row("clips, u1", 4, "u1", "android", "CLIPS", "video");
}

void BrowserE2e::categoriesPerDeviceKind() {
  QFETCH(int, fileType);
  QFETCH(QString, uuid);
  QFETCH(QString, kind);
  QFETCH(QString, count);
  QFETCH(QString, typeWord);
  ModelRig rig;
  rig.host.setLocation("backup/", "backup/", 0, fileType);
  rig.host.deviceUuid = uuid;
  rig.host.deviceKind = kind;
  const VarnekPC::FileInfoList rows = listed(rig);
  QCOMPARE(rows.size(), env(qPrintable("TESSALY_BROWSER_" + count)).toInt());
  for (const VarnekPC::FileInfo& info : rows) {
    QVERIFY2(info.path.contains("u1"), qPrintable(info.path));
    if (!typeWord.isEmpty()) QCOMPARE(info.type, typeWord);
    if (fileType == 4) QVERIFY2(info.duration >= 1, qPrintable(info.name));  // one-second clips
  }
  QVERIFY(!rig.model->hasNextPage());
}

// "share/" lists the shared folder S and, beside it, the file shared on its own.
void BrowserE2e::shareRootHoldsTheSharedFile() {
  ModelRig rig;
  rig.host.setLocation("share/", "share/", 1, 5);
  const VarnekPC::FileInfoList rows = listed(rig);
  const int file = rowNamed(rows, env("TESSALY_BROWSER_SHARED_FILE"));
  const int folder = rowNamed(rows, "S");
  QVERIFY2(file >= 0 && folder >= 0, qPrintable(QString::number(rows.size())));
  QVERIFY(!rows.at(file).isdir);
  QVERIFY(rows.at(folder).isdir);
}

QTEST_MAIN(BrowserE2e)
#include "browser_e2e_live_qtest.moc"

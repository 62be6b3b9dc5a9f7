// FileModel over a real HTTP transport: the project's scripted peer
// (tests/desktop/scripted_http.py) answers the listing route, so answer order and the
// server's gate answer come over sockets as from brevane.
#include <QProcess>

#include "desktop/browser/model_test_support.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/worker_threads_testing.h"

using namespace browser_testing;

namespace {

const QString kRoute = QStringLiteral("/quorrelapi/v1/file");

}  // namespace

class FileModelPeerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init() {
    control("/__reset", "{}");
    m_threads.mark();
  }
  void cleanup() { QVERIFY2(m_threads.settle(), m_threads.stillRunning()); }
  void lateAnswerOfAnEarlierListingIsDropped();
  void gateAnswerFails();

 private:
  QByteArray control(const QByteArray& path, const QByteArray& body = QByteArray());
  void script(const QJsonArray& steps);
  int requestCount();
  void usePeer(ModelRig& rig) { rig.config.m_httpConf.port = QString::number(m_port); }

  QTemporaryDir m_dir;
  QProcess m_peer;
  int m_port = 0;
  worker_testing::ThreadMark m_threads;  // the model's workers delete themselves on this thread
};

void FileModelPeerTest::initTestCase() {
  useTestFolders(m_dir);
  m_peer.setProgram("python3");
  m_peer.setArguments(
      {TESSALY_SOURCE_DIR "/tests/desktop/scripted_http.py", "--dir", m_dir.filePath("tls")});
  m_peer.start();
  QVERIFY(m_peer.waitForStarted());
  QTRY_VERIFY_WITH_TIMEOUT(m_peer.canReadLine(), 60000);
  m_port = QJsonDocument::fromJson(m_peer.readLine()).object().value("http").toInt();
  QVERIFY(m_port > 0);
}

void FileModelPeerTest::cleanupTestCase() {
  m_peer.closeWriteChannel();
  if (!m_peer.waitForFinished(10000)) m_peer.kill();
}

QByteArray FileModelPeerTest::control(const QByteArray& path, const QByteArray& body) {
  int curlcode = 0, httpcode = 0;
  const QByteArray url = "http://127.0.0.1:" + QByteArray::number(m_port) + path;
  return body.isNull() ? httpGet(url, curlcode, httpcode, 10)
                       : httpPostJson(url, body, curlcode, httpcode, 10);
}

void FileModelPeerTest::script(const QJsonArray& steps) {
  control("/__script", QJsonDocument(QJsonObject{{"path", kRoute}, {"steps", steps}}).toJson());
}

int FileModelPeerTest::requestCount() {
  return QJsonDocument::fromJson(control("/__requests")).array().size();
}

// Listing A is held 500 ms, B answered at once: the rows stay B's and nothing follows B's end.
void FileModelPeerTest::lateAnswerOfAnEarlierListingIsDropped() {
  script({QJsonObject{{"delay", 0.5}, {"body", QString(pageAnswer(fileEntries("a/", 0, 3), 1))}},
          QJsonObject{{"body", QString(pageAnswer(fileEntries("b/", 100, 2), 1))}}});
  ModelRig rig;
  usePeer(rig);
  rig.host.setLocation("/srv/A/", "share/A/", 1, 5);
  SignalLog log(rig);
  QSignalSpy over(rig.model.get(), &FileModel::getfilesover);
  rig.model->refresh();
  QTRY_COMPARE_WITH_TIMEOUT(requestCount(), 1, 10000);  // A holds the first step
  rig.host.setLocation("/srv/B/", "share/B/", 1, 5);
  rig.model->refresh();
  QVERIFY(over.wait(10000));
  const int seen = log.lines.size();
  // A's answer is in once its thread has ended and what it queued was delivered.
  QVERIFY2(m_threads.settle(), m_threads.stillRunning());
  QCOMPARE(log.lines.size(), seen);
  QCOMPARE(rig.model->rowCount(), 2);
  QCOMPARE(rig.model->fileAt(0).name, QString("f100.txt"));
  QCOMPARE(requestCount(), 2);
}

// The server's answer while the backup root moves: HTTP 400 with -40120.
void FileModelPeerTest::gateAnswerFails() {
  script({QJsonObject{
      {"status", 400},
      {"body",
       R"({"result":false,"error":{"code":-40120,"msg":"Is modifing backup root dir"}})"}}});
  ModelRig rig;
  usePeer(rig);
  rig.host.setLocation("backup/pc1", "backup/PC-1/", 3, 7);
  rig.setRows({fileRow("old")});
  QSignalSpy moving(&rig.errors, &ErrorHandle::bakpathmodifying);
  SignalLog log(rig);
  rig.model->refresh();
  QTRY_VERIFY_WITH_TIMEOUT(log.lines.size() == 4, 10000);
  QCOMPARE(log.lines, QStringList({"modelchanged", "getfilenull 0 [获取文件列表...|0]",
                                   "getfilesover [获取文件列表失败！|0]",
                                   "getfilenull 10 [获取文件列表失败！|0]"}));
  QCOMPARE(rig.model->rowCount(), 0);
  QCOMPARE(moving.size(), 1);
}

QTEST_MAIN(FileModelPeerTest)
#include "file_model_peer_qtest.moc"

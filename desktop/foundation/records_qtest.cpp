/*
 * Tests the shared records in three ways: their default values, their trip through a queued
 * signal, and the rules that read reply values and build display paths. The thread test sends a
 * list from a worker's event loop to an object on the test's thread. The rule tests are
 * table-driven: a _data function fills the rows, and the function of the same name runs once for
 * each row.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include "desktop/foundation/records.h"

using VarnekPC::FileInfo;
using VarnekPC::FileInfoList;

namespace {

// Emits a list from its own thread, as the listing threads do.
class ListSender : public QObject {
  Q_OBJECT
 public:
  void send(const FileInfoList& list) { emit finished(QVariant::fromValue(list), 3); }
 signals:
  void finished(QVariant list, int pages);
};

// Keeps the list it is given and the thread on which the slot ran, so that the test can tell a
// queued delivery from a direct call.
class ListReceiver : public QObject {
  Q_OBJECT
 public:
  FileInfoList received;
  QThread* thread = nullptr;
 public slots:
  void take(QVariant list, int) {
    received = list.value<FileInfoList>();
    thread = QThread::currentThread();
  }
};

// Wraps the bare value in an object, since a JSON document has an object or array at its top, and
// takes it out again.
QJsonValue field(const char* json) {
  return QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}").object().value("v");
}

}  // namespace

class RecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void defaults() {
    const FileInfo f;
    QCOMPARE(f.id + f.duration + f.uid + f.gid + f.udelete, 0);
    QCOMPARE(f.showtime + f.cttime + f.modtime + f.sttime + f.size, 0.0);
    QVERIFY(!f.isdir && !f.selected);
    QVERIFY(f.name.isEmpty() && f.path.isEmpty() && f.showpath.isEmpty());
    QVERIFY(VarnekPC::UserInfo().joinplan);
    const VarnekPC::HttpConf conf;
    QVERIFY(!conf.admin && !conf.serverinfo.is_staging && conf.expires == 0);
    // The type is expected under the alias given to Q_DECLARE_METATYPE, not under the QList it
    // stands for.
    QCOMPARE(QMetaType::typeName(qMetaTypeId<FileInfoList>()), "VarnekPC::FileInfoList");
    QCOMPARE(QMetaType::typeName(qMetaTypeId<VarnekPC::UuidnameInfoList>()),
             "VarnekPC::UuidnameInfoList");
  }

  void listCrossesThreadsQueuedAndWhole() {
    FileInfo a;
    a.id = 7;
    a.name = QStringLiteral("照片.jpg");
    // Beyond 32 bits, so a size narrowed to an int on the way would show up in the comparison.
    a.size = 5000000000.0;
    a.selected = true;
    FileInfo b;
    b.isdir = true;
    b.showpath = QStringLiteral("share/2019/");
    const FileInfoList sent{a, b};

    QThread worker;
    ListSender sender;
    // From here on, calls queued to the sender run on the worker's event loop.
    sender.moveToThread(&worker);
    ListReceiver receiver;
    // The default connection type is settled at each emit: the sender's thread differs from the
    // receiver's, so the arguments are copied and queued.
    connect(&sender, &ListSender::finished, &receiver, &ListReceiver::take);
    worker.start();
    // The list is captured by value, because the lambda runs later and on the other thread.
    QMetaObject::invokeMethod(&sender, [&sender, sent] { sender.send(sent); });
    // The waiting macro runs this thread's event loop, without which the queued slot would not be
    // called.
    QTRY_COMPARE(receiver.received.size(), 2);
    // Destroying a running QThread is fatal, so the worker is ended before the scope closes.
    worker.quit();
    worker.wait();
    QCOMPARE(receiver.thread, QThread::currentThread());
    QCOMPARE(receiver.received, sent);
    QVERIFY(receiver.received.first().selected);
  }

  void valueRules_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("intOrText");
    QTest::addColumn<int>("intOnly");
    QTest::newRow("fraction") << "1234.9" << 1234.0 << 1234.9 << 1234 << 1234;
    QTest::newRow("text number") << "\"2048\"" << 2048.0 << 2048.0 << 2048 << 0;
    // Size and time go through a double and give 12 and 12.5; the integer reader rejects a text
    // with a fraction and gives 0.
    QTest::newRow("text fraction") << "\"12.5\"" << 12.0 << 12.5 << 0 << 0;
    QTest::newRow("bool") << "true" << 0.0 << 0.0 << 0 << 0;
    // 5000000000 exceeds 2147483647, so both 32-bit readers give 0 while the double readers keep
    // it.
    QTest::newRow("beyond 32 bits") << "5000000000" << 5000000000.0 << 5000000000.0 << 0 << 0;
    // A finite double, so it stays valid as a time, but it is past the 64-bit range and therefore
    // 0 as a size.
    QTest::newRow("huge") << "1e300" << 0.0 << 1e300 << 0 << 0;
    QTest::newRow("negative") << "-3.7" << -3.0 << -3.7 << -3 << -3;
    QTest::newRow("text 17") << "\"17\"" << 17.0 << 17.0 << 17 << 0;
    QTest::newRow("garbage text") << "\"abc\"" << 0.0 << 0.0 << 0 << 0;
    QTest::newRow("null") << "null" << 0.0 << 0.0 << 0 << 0;
    QTest::newRow("object") << "{}" << 0.0 << 0.0 << 0 << 0;
  }

  void valueRules() {
    QFETCH(QString, json);
    const QJsonValue v = field(json.toUtf8().constData());
    QTEST(VarnekPC::replySize(v), "size");
    QTEST(VarnekPC::replyNumber(v), "time");
    QTEST(int(VarnekPC::replyIntOrText(v)), "intOrText");
    QTEST(int(VarnekPC::replyIntOnly(v)), "intOnly");
  }

  void showpath_data() {
    QTest::addColumn<QString>("serverPath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("workPath");
    QTest::addColumn<bool>("root");
    QTest::addColumn<QString>("showpath");
    QTest::newRow("folder under share/") << "\\srv\\share\\2019\\"
                                         << "二〇一九"
                                         << "dir"
                                         << "share/" << false << "share/2019/";
    // The path ends in "2019", yet the root flag makes the entry's name the base.
    QTest::newRow("area root takes name") << "\\srv\\share\\2019"
                                          << "二〇一九"
                                          << "dir"
                                          << "share/" << true << "share/二〇一九/";
    QTest::newRow("work path without slash") << "a/b/c.jpg"
                                             << "c.jpg"
                                             << "pic"
                                             << "share/a" << false << "share/a/c.jpg";
    // Without a separator there is no base name, so only the work path is left.
    QTest::newRow("no slash in path") << "c.jpg"
                                      << "c.jpg"
                                      << "pic"
                                      << "backup/" << false << "backup/";
    QTest::newRow("root path") << "/"
                               << "x"
                               << "dir"
                               << "share/" << false << "share/";
  }

  void showpath() {
    QFETCH(QString, serverPath);
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, workPath);
    QFETCH(bool, root);
    const QString path = VarnekPC::slashPath(serverPath);
    QVERIFY(!path.contains(QLatin1Char('\\')));
    QTEST(VarnekPC::folderShowpath(path, name, type, workPath, root), "showpath");
  }
};

// The thread test needs an application object for its event loop, but no window system.
QTEST_GUILESS_MAIN(RecordsTest)
#include "records_qtest.moc"

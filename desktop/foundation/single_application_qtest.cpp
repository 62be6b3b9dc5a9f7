#include <sys/stat.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "desktop/foundation/single_application.h"

class SingleApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void secondCopySendsToTheFirst_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("id") << "pxv_pc_server";
    QTest::newRow("empty") << "";
    QTest::newRow("junk") << QString::fromUtf8("\x01\xe4\xbd\xa0 junk");
  }
  void secondCopySendsToTheFirst() {
    QFETCH(QString, message);
    QTemporaryDir dir;
    SingleApplication first("pxv_pc_server", dir.path());
    QVERIFY(!first.isRunning());
    QSignalSpy received(&first, &SingleApplication::messageReceived);
    SingleApplication second("pxv_pc_server", dir.path());
    QVERIFY(second.isRunning());
    QVERIFY(second.sendMessage(message, 5000));
    QVERIFY(received.wait(5000));
    QCOMPARE(received[0][0].toString(), message);
  }

  // Only this user may connect: the socket is private, beside the lock in a private folder.
  void socketIsPrivate() {
    QTemporaryDir dir;
    SingleApplication first("pxv_pc_server", dir.path());
    struct stat st;
    QCOMPARE(lstat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 077, 0u);
  }

  // The lock's reader would wait forever on a FIFO planted under its name.
  void plantedFifoAsLockIsNoLock() {
    QTemporaryDir dir;
    const QString lock = dir.path() + "/pxv_pc_server.lock";
    QVERIFY(::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0);
    SingleApplication first("pxv_pc_server", dir.path());
    QVERIFY(!first.isRunning());
    struct stat st;
    QCOMPARE(lstat(QFile::encodeName(lock).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
  }

  void lockOfADeadCopyIsTakenOver() {
    QTemporaryDir dir;
    QFile stale(dir.path() + "/pxv_pc_server.lock");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("999999\nTessaly\n\n");  // a pid that does not run
    stale.close();
    SingleApplication first("pxv_pc_server", dir.path());
    QVERIFY(!first.isRunning());
  }

  void nobodyListeningFailsInTime() {
    QTemporaryDir dir;
    SingleApplication alone("pxv_pc_server", dir.path());
    SingleApplication other("other", dir.path() + "/missing");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!other.sendMessage("x", 500));
    QVERIFY(clock.elapsed() < 5000);
  }
};

QTEST_MAIN(SingleApplicationTest)
#include "single_application_qtest.moc"

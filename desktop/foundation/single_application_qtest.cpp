#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <memory>

#include "desktop/foundation/single_application.h"

// The sender waits for a receipt that the first copy, on this thread, gives from the event
// loop: the test waits for the sender with the loop running.
template <typename T>
bool ready(std::future<T>& sent) {
  return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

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
    const QString said = QString::fromUtf8("{\"pid\":1,\"settings\":\"/根/s.json\"}");
    first.setAnswer(said);
    QSignalSpy received(&first, &SingleApplication::messageReceived);
    SingleApplication second("pxv_pc_server", dir.path());
    QVERIFY(second.isRunning());
    QCOMPARE(second.holderPid(), QCoreApplication::applicationPid());
    // The sender waits for the receipt, which the first gives from this thread's event loop.
    QString answer;
    auto sent =
        std::async(std::launch::async, [&] { return second.handOff(message, 5000, &answer); });
    QTRY_VERIFY_WITH_TIMEOUT(ready(sent), 10000);
    QCOMPARE(sent.get(), SingleApplication::Handoff::kTaken);
    QCOMPARE(answer, said);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toString(), message);
  }

  // A first copy that is closing takes no message; once it is gone the later process holds the
  // lock and is the first itself, answering the next one.
  void closingFirstCopyLeavesTheLockToTheSecond() {
    QTemporaryDir dir;
    auto first = std::make_unique<SingleApplication>("pxv_pc_server", dir.path());
    QSignalSpy received(first.get(), &SingleApplication::messageReceived);
    first->stopAnswering();
    SingleApplication second("pxv_pc_server", dir.path());
    QVERIFY(second.isRunning());
    QString answer;
    auto sent = std::async(std::launch::async, [&] { return second.handOff("x", 5000, &answer); });
    QTest::qWait(400);
    QVERIFY(!ready(sent));
    first.reset();  // its end frees the lock
    QTRY_VERIFY_WITH_TIMEOUT(ready(sent), 10000);
    QCOMPARE(sent.get(), SingleApplication::Handoff::kFirst);
    QCOMPARE(received.count(), 0);
    QVERIFY(!second.isRunning());
    second.setAnswer("second");
    QCoreApplication::processEvents();  // it listens from its own loop
    SingleApplication third("pxv_pc_server", dir.path());
    QVERIFY(third.isRunning());
    auto again = std::async(std::launch::async, [&] { return third.handOff("y", 5000, &answer); });
    QTRY_VERIFY_WITH_TIMEOUT(ready(again), 10000);
    QCOMPARE(again.get(), SingleApplication::Handoff::kTaken);
    QCOMPARE(answer, QString("second"));
  }

  // A first copy that drops the connection without its receipt (it was still starting or went
  // away) is tried again within the time limit; the message arrives once.
  void undeliveredMessageIsSentAgain() {
    QTemporaryDir dir;
    QLockFile held(dir.path() + "/pxv_pc_server.lock");
    QVERIFY(held.tryLock(0));
    SingleApplication second("pxv_pc_server", dir.path());
    QVERIFY(second.isRunning());
    auto dropping = std::make_unique<QLocalServer>();
    QVERIFY(dropping->listen(second.socketPath()));
    int dropped = 0;
    std::unique_ptr<SingleApplication> first;
    std::unique_ptr<QSignalSpy> received;
    connect(dropping.get(), &QLocalServer::newConnection, this, [&] {
      dropping->nextPendingConnection()->abort();
      ++dropped;
      dropping->close();
      held.unlock();
      first = std::make_unique<SingleApplication>("pxv_pc_server", dir.path());
      received = std::make_unique<QSignalSpy>(first.get(), &SingleApplication::messageReceived);
    });
    auto sent = std::async(std::launch::async, [&] { return second.sendMessage("again", 5000); });
    QTRY_VERIFY_WITH_TIMEOUT(ready(sent), 10000);
    QVERIFY(sent.get());
    QVERIFY(received);
    QCOMPARE(received->count(), 1);
    QCOMPARE(dropped, 1);
    QCOMPARE(received->at(0).at(0).toString(), QString("again"));
  }

  // A first copy that takes the connection but never answers (hung): the sender gives up at its
  // limit with a warning, never earlier and not much later.
  void unansweredMessageFailsAtTheLimitAndIsLogged() {
    QTemporaryDir dir;
    QLockFile held(dir.path() + "/pxv_pc_server.lock");
    QVERIFY(held.tryLock(0));
    SingleApplication second("pxv_pc_server", dir.path());
    QLocalServer hung;  // its connections wait in the backlog: this thread runs no loop
    QVERIFY(hung.listen(second.socketPath()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("single instance: the running copy did not take the "
                                            "message \\(\\d+ tries in \\d+ ms\\): no receipt"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!second.sendMessage("x", 600));
    QVERIFY(clock.elapsed() >= 600);
    QVERIFY(clock.elapsed() < 15000);  // not a wait without a limit (30 s)
  }

  // Bytes that are no message (too long a length) are dropped without a signal.
  void oversizedMessageIsRefused() {
    QTemporaryDir dir;
    SingleApplication first("pxv_pc_server", dir.path());
    QSignalSpy received(&first, &SingleApplication::messageReceived);
    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    QVERIFY(peer.waitForConnected(5000));
    peer.write(QByteArray("\x00\x01\x00\x00", 4) + QByteArray(70000, 'a'));
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 5000);
    QCOMPARE(received.count(), 0);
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

  // A folder too deep for a socket's address: the copies meet in the session's runtime folder.
  void folderTooLongForASocketStillReachesTheFirst() {
    QTemporaryDir base, runtime;
    const QString dir = base.path() + "/" + QString(120, 'd');
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray kept = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SingleApplication first("pxv_pc_server", dir);
    SingleApplication second("pxv_pc_server", dir);
    SingleApplication elsewhere("pxv_pc_server", dir + "2");
    qputenv("XDG_RUNTIME_DIR", kept);
    QVERIFY(first.socketPath().startsWith(runtime.path() + "/"));
    QVERIFY(elsewhere.socketPath() != first.socketPath());
    QVERIFY(second.isRunning());
    QString answer;
    auto sent = std::async(std::launch::async,
                           [&] { return second.handOff("pxv_pc_server", 5000, &answer); });
    QTRY_VERIFY_WITH_TIMEOUT(ready(sent), 10000);
    QCOMPARE(sent.get(), SingleApplication::Handoff::kTaken);
  }

  // With no runtime folder of the session's (unset, or not private), the copies still meet:
  // the first listened nowhere and every later start waited and called it hung.
  void folderTooLongForASocketWithoutARuntimeFolderStillReachesTheFirst() {
    QTemporaryDir base, shared;
    const QString dir = base.path() + "/" + QString(120, 'd');
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::setPermissions(shared.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::WriteOther | QFile::ExeOther));
    const QByteArray kept = qgetenv("XDG_RUNTIME_DIR");
    for (const QString& runtime : {QString(), shared.path()}) {
      qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
      SingleApplication first("pxv_pc_server", dir);
      SingleApplication second("pxv_pc_server", dir);
      qputenv("XDG_RUNTIME_DIR", kept);
      QVERIFY(!first.isRunning() && second.isRunning());
      QString answer;
      first.setAnswer("first");
      auto sent = std::async(std::launch::async,
                             [&] { return second.handOff("pxv_pc_server", 5000, &answer); });
      QTRY_VERIFY_WITH_TIMEOUT(ready(sent), 10000);
      QCOMPARE(sent.get(), SingleApplication::Handoff::kTaken);
      QCOMPARE(answer, QString("first"));
    }
  }

  // A lock file with no pid a copy runs under is taken over, and read no further than a lock's
  // size: before, each of these made every later start wait and call the first copy hung, and a
  // large one was read whole (1.43 GB in 60 s).
  void lockWithoutALivePidIsTakenOver_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind :
         {"empty", "garbage", "dead pid", "folder", "folder with a file", "unreadable", "3 GiB"})
      QTest::newRow(kind) << kind;
  }

  void lockWithoutALivePidIsTakenOver() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString lock = dir.path() + "/pxv_pc_server.lock";
    if (kind.startsWith("folder")) {
      QVERIFY(QDir().mkpath(lock));
      if (kind.endsWith("file")) QVERIFY(QFile(lock + "/kept").open(QIODevice::WriteOnly));
    } else {
      QFile file(lock);
      QVERIFY(file.open(QIODevice::WriteOnly));
      if (kind == "garbage") file.write("\x01\xff not a pid\n");
      if (kind == "dead pid") file.write("999999\nTessaly\n\n");
      if (kind == "3 GiB") QVERIFY(file.resize(qint64(3) << 30));
      file.close();
      if (kind == "unreadable") QVERIFY(::chmod(QFile::encodeName(lock).constData(), 0) == 0);
    }
    SingleApplication first("pxv_pc_server", dir.path());
    QVERIFY(!first.isRunning());
    QCOMPARE(first.holderPid(), qint64(QCoreApplication::applicationPid()));
    SingleApplication second("pxv_pc_server", dir.path());
    QVERIFY(second.isRunning());
    if (kind == "folder with a file") {
      QVERIFY(QFileInfo::exists(lock + ".aside-" + QString::number(getpid()) + "/kept"));
    }
  }

  // A live holder's lock that is larger than a lock is not read: the copy counts as running.
  void largeLockOfALiveHolderIsNotRead() {
    QTemporaryDir dir;
    const QString lock = dir.path() + "/pxv_pc_server.lock";
    QFile file(lock);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(qint64(3) << 30));
    QVERIFY(::flock(file.handle(), LOCK_EX | LOCK_NB) == 0);
    SingleApplication second("pxv_pc_server", dir.path());
    QVERIFY(second.isRunning());
    QCOMPARE(second.holderPid(), qint64(0));
    QCOMPARE(QFileInfo(lock).size(), qint64(3) << 30);
  }

  void nobodyListeningFailsInTime() {
    QTemporaryDir dir;
    SingleApplication alone("pxv_pc_server", dir.path());
    SingleApplication other("other", dir.path() + "/missing");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("single instance: the running copy did not take"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!other.sendMessage("x", 500));
    QVERIFY(clock.elapsed() < 15000);  // not a wait without a limit (30 s)
  }
};

QTEST_MAIN(SingleApplicationTest)
#include "single_application_qtest.moc"

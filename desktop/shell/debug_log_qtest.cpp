/*
 * Runs the message handler against a fresh temporary product folder for each test and checks the
 * bytes and folder entries it leaves. init() installs the handler, a test then logs through Qt's
 * macros or calls debugLogHandler() directly, and cleanup() puts the earlier handler back. Tests
 * that need a full log or a crowded folder plant files first, because rotation and trimming are
 * decided while a message is handled. Logs with content to check are mostly read back through
 * records(), which tests the form of each record.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

#include "desktop/shell/debug_log.h"

namespace {

// The level prefix is optional because info messages carry none. `.` does not match a newline, so
// the text must run up to its own "\r\n\n" without a line break in between.
const QRegularExpression kRecord(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ((Debug|Warning|Critical): )?.*\r\n\n)");

// A file that cannot be opened reads as empty, which suits the fatal test, where no log need
// exist.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// resize() sets the length without writing contents, so a 5 MiB log is quick to plant. A failed
// QVERIFY returns only from this helper: the test is marked failed, but its caller runs on.
void writeFile(const QString& path, qint64 size) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QVERIFY(file.resize(size));
}

// Splits a log into its records; fails when any part is not one whole record.
QStringList records(const QByteArray& log) {
  QStringList out;
  // split() strips the terminators, so each is put back before matching; the empty part after the
  // last one is skipped.
  for (const QString& part : QString::fromUtf8(log).split("\r\n\n", Qt::SkipEmptyParts)) {
    const QString record = part + "\r\n\n";
    // One bad part replaces the whole result, so a count such as the 8000 of the thread test fails
    // and the text shows the cause.
    if (!kRecord.match(record).hasMatch()) return {"BAD: " + part};
    out << record;
  }
  return out;
}

}  // namespace

class DebugLogTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each data row. Installing also creates "debugs", so the mkpath()
  // calls in the tests normally find it there.
  void init() {
    m_dir = std::make_unique<QTemporaryDir>();
    installDebugLog(m_dir->path());
    m_folder = m_dir->path() + "/debugs";
  }
  void cleanup() { uninstallDebugLog(); }

  void recordsByLevel_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug") << int(QtDebugMsg) << "Debug: 你好 a";
    QTest::newRow("warning") << int(QtWarningMsg) << "Warning: 你好 a";
    QTest::newRow("critical") << int(QtCriticalMsg) << "Critical: 你好 a";
    QTest::newRow("info has no prefix") << int(QtInfoMsg) << "你好 a";
  }
  void recordsByLevel() {
    QFETCH(int, level);
    QFETCH(QString, expected);
    // In Qt's permission bits 0x0077 covers group and others, so this demands that only the owner
    // has access.
    QCOMPARE(QFileInfo(m_folder).permissions() & 0x0077, QFileDevice::Permissions());
    debugLogHandler(QtMsgType(level), QMessageLogContext(), "你好 a");
    const QByteArray log = readAll(m_folder + "/debug.log");
    const QStringList recs = records(log);
    QCOMPARE(recs.size(), 1);
    // The time stamp takes 23 characters and the space after it one, so the level prefix or the
    // text starts at index 24.
    QCOMPARE(recs[0].mid(24), expected + "\r\n\n");
    QCOMPARE(QFile::permissions(m_folder + "/debug.log") & 0x0077, QFileDevice::Permissions());
  }

  void rotatesAtLimitOnly_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rotated");
    // The handler compares with >=, so 5242880 bytes rotate while 5242879 still take one more
    // record and grow past the limit.
    QTest::newRow("at 5 MiB") << kDebugLogLimit << true;
    QTest::newRow("one byte less") << kDebugLogLimit - 1 << false;
  }
  void rotatesAtLimitOnly() {
    QFETCH(qint64, size);
    QFETCH(bool, rotated);
    QDir().mkpath(m_folder);
    writeFile(m_folder + "/debug.log", size);
    qInfo("after");
    const QStringList logs = QDir(m_folder).entryList({"log*.log"}, QDir::Files);
    QCOMPARE(logs.size(), rotated ? 1 : 0);
    const QByteArray current = readAll(m_folder + "/debug.log");
    if (!rotated) {
      // Everything after the planted bytes must parse as whole records; a "BAD: " entry would make
      // the sum differ.
      QCOMPARE(current.size(), size + records(current.mid(size)).join("").toUtf8().size());
      QVERIFY(current.endsWith(" after\r\n\n"));
      return;
    }
    QVERIFY(QRegularExpression(R"(^log\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.log$)")
                .match(logs[0])
                .hasMatch());
    QCOMPARE(QFileInfo(m_folder + "/" + logs[0]).size(), size);
    QCOMPARE(records(current).size(), 1);
    QVERIFY(current.endsWith(" after\r\n\n"));
  }

  // After a rotation the folder may hold 32 entries; only a file or a link is ever deleted.
  void trimsFirstEntryOnly_data() {
    QTest::addColumn<QString>("firstKind");
    QTest::addColumn<bool>("firstGone");
    QTest::newRow("file") << "file" << true;
    QTest::newRow("folder stays") << "folder" << false;
    QTest::newRow("link, target kept") << "link" << true;
  }
  void trimsFirstEntryOnly() {
    QFETCH(QString, firstKind);
    QFETCH(bool, firstGone);
    QDir().mkpath(m_folder);
    QTemporaryDir outside;
    const QString target = outside.path() + "/precious";
    writeFile(target, 10);
    const QString first = m_folder + "/a00";
    if (firstKind == "file") writeFile(first, 1);
    // The inner folder makes "a00" non-empty as well, so its survival does not hang on being an
    // empty folder.
    if (firstKind == "folder") QVERIFY(QDir().mkpath(first + "/inner"));
    if (firstKind == "link") QVERIFY(QFile::link(target, first));
    // Together with "a00" this gives 32 entries that sort before "debug.log". The rename adds a
    // 33rd and trimming runs before "debug.log" is created anew, so exactly one entry is over the
    // limit and "a00" is the candidate.
    for (int i = 1; i < 32; ++i) writeFile(m_folder + QString("/a%1").arg(i, 2, 10, QChar('0')), 1);
    writeFile(m_folder + "/debug.log", kDebugLogLimit);
    qInfo("rotate");
    const QStringList left =
        QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // exists() follows a link, so isSymLink() is asked too: a link left behind still counts as
    // present even if its target has gone.
    QCOMPARE(QFileInfo::exists(first) || QFileInfo(first).isSymLink(), !firstGone);
    QCOMPARE(left.size(), firstGone ? 33 : 34);  // 31 or 32 of ours, the rotated file, debug.log
    QVERIFY(QFileInfo::exists(m_folder + "/a01"));
    QCOMPARE(QFileInfo(target).size(), 10);
  }

  // Two rotations in one second: the second rename would replace the first rotated file.
  void existingRotationTargetKeepsAppending() {
    QDir().mkpath(m_folder);
    const QDateTime now = QDateTime::currentDateTime();
    // The handler reads the clock itself, later than `now`. Taking the names of three successive
    // seconds keeps the target occupied even if the second turns in between.
    for (int s = 0; s < 3; ++s)
      writeFile(m_folder + "/log" + now.addSecs(s).toString("yyyy-MM-dd hh-mm-ss") + ".log", 7);
    writeFile(m_folder + "/debug.log", kDebugLogLimit);
    qInfo("kept");
    // The rename was refused, so the record was appended to the full log.
    QCOMPARE(QFileInfo(m_folder + "/debug.log").size() > kDebugLogLimit, true);
    for (const QString& name : QDir(m_folder).entryList({"log*.log"}, QDir::Files))
      QCOMPARE(QFileInfo(m_folder + "/" + name).size(), 7);
  }

  // Eight threads write 1000 records each. A record here is at most 54 bytes, about 432 KB in all,
  // so no rotation moves part of them to another file.
  void threadsNeverInterleave() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 1000; ++i) qDebug("thread %d message %d", t, i);
      });
    for (auto& thread : threads) thread.join();
    const QStringList recs = records(readAll(m_folder + "/debug.log"));
    QCOMPARE(recs.size(), 8000);
  }

  void fatalAbortsWithoutWriting() {
    // The abort has to happen in a child process, or it would end the test run itself.
    const pid_t child = fork();
    if (child == 0) {
      debugLogHandler(QtFatalMsg, QMessageLogContext(), "fatal text");
      // Reached only if the handler returns; the normal exit then fails the WIFSIGNALED check
      // below.
      _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGABRT);
    QVERIFY(!readAll(m_folder + "/debug.log").contains("fatal text"));
  }

  // Nowhere safe to write: records are lost, the program goes on, nothing outside is touched.
  void unwritableFolderLosesRecords_data() {
    QTest::addColumn<QString>("planted");
    QTest::newRow("debugs is a file") << "file";
    QTest::newRow("debugs is a link") << "folderLink";
    QTest::newRow("debug.log is a link") << "logLink";
  }
  void unwritableFolderLosesRecords() {
    QFETCH(QString, planted);
    QTemporaryDir outside;
    // init() has already made the folder. It is still empty, so rmdir() can clear the name for
    // what is planted next.
    QDir().rmdir(m_folder);
    if (planted == "file") writeFile(m_folder, 0);
    if (planted == "folderLink") QVERIFY(QFile::link(outside.path(), m_folder));
    // Here the folder itself is real and passes the handler's check; it is O_NOFOLLOW that makes
    // opening the log fail.
    if (planted == "logLink") {
      QVERIFY(QDir().mkpath(m_folder));
      writeFile(outside.path() + "/target", 0);
      QVERIFY(QFile::link(outside.path() + "/target", m_folder + "/debug.log"));
    }
    qWarning("lost");
    // The one file allowed outside is the link's target, planted above; it must also stay empty.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(),
             planted == "logLink" ? 1 : 0);
    if (planted == "logLink") QCOMPARE(QFileInfo(outside.path() + "/target").size(), 0);
  }

 private:
  std::unique_ptr<QTemporaryDir> m_dir;
  QString m_folder;
};

QTEST_GUILESS_MAIN(DebugLogTest)
#include "debug_log_qtest.moc"

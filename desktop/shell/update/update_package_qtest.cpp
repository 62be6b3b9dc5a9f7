// The package folder's keeping rule, the threads' package check and reading the check's text.
#include <QDateTime>
#include <QFileInfo>

#include "desktop/shell/update/update_check_threads.h"
#include "desktop/shell/update/update_test_support.h"

// Checks the package folder's pruning, the match of file name and digest, the reading of check
// texts, and what a recheck thread reports. The tests that touch files or threads build their own
// UpdateWorld, so they work in a private temporary product folder. Slots ending in _data supply
// the rows for the slot of the same name. The thread test scripts a FakeLibrary, lets the thread
// run to its end, then compares the signals recorded and the number of downloads begun.
class UpdatePackageTest : public QObject {
  Q_OBJECT

 private slots:
  void pruningKeepsTheTwoNewestFilesOnly() {
    UpdateWorld w;
    const QString folder = packageFolder();
    // Times start a day back and rise by a minute per file, so p0 is the oldest and p4, 240
    // seconds later, the newest.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 5; ++i) {
      QFile file(folder + QString("p%1.exe").arg(i));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("x");
      // The buffered byte has to reach the file before its time is set, or the write at closing
      // would change the time again.
      file.flush();
      QVERIFY(file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    QVERIFY(QDir(folder).mkdir("sub"));
    // The link points at the oldest file, which pruning removes, so it is left dangling.
    QVERIFY(QFile::link(folder + "p0.exe", folder + "link.exe"));
    const QStringList kept = prunePackageFolder(folder);
    QCOMPARE(kept, (QStringList{folder + "p4.exe", folder + "p3.exe"}));
    // QDir::System is needed for the dangling link to be listed. The default order is by name,
    // hence the link first and the folder last.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             (QStringList{"link.exe", "p3.exe", "p4.exe", "sub"}));
  }

  void packageCheckComparesNameAndContent_data() {
    QTest::addColumn<QString>("name");  // "lower", "upper", "other"
    QTest::addColumn<bool>("passes");
    QTest::newRow("lower-case digest") << "lower" << true;
    QTest::newRow("upper-case digest") << "upper" << true;
    QTest::newRow("another file's digest") << "other" << false;
    QTest::newRow("missing") << "missing" << false;
  }
  void packageCheckComparesNameAndContent() {
    QFETCH(QString, name);
    QFETCH(bool, passes);
    UpdateWorld w;
    QString path = w.writePackage("content");
    if (name == "upper") {
      const QString upper = packageFolder() + md5Hex("content").toUpper() + ".exe";
      // Renaming leaves the content alone, so this case differs from the passing one only in the
      // letter case of the name.
      QVERIFY(QFile::rename(path, upper));
      path = upper;
    } else if (name == "other") {
      const QString other = packageFolder() + md5Hex("other") + ".exe";
      // The name is now a well-formed digest, but of other content, so only the comparison can
      // reject it.
      QVERIFY(QFile::rename(path, other));
      path = other;
    } else if (name == "missing") {
      QFile::remove(path);
    }
    QCOMPARE(verifyPackageFile(path, false), passes);
  }

  void checkTextsAreReadLeniently_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("force");
    QTest::newRow("library spelling") << "{\"verison\":\"1.2\",\"force\":true}"
                                      << "1.2" << true;
    QTest::newRow("plain spelling") << "{\"version\":\"1.3\"}"
                                    << "1.3" << false;
    QTest::newRow("both") << "{\"verison\":\"1.4\",\"version\":\"9\"}"
                          << "1.4" << false;
    QTest::newRow("not json") << "<html>"
                              << "" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
    // An array is valid JSON but not an object, so the version inside it is not found.
    QTest::newRow("array") << "[{\"verison\":\"1\"}]"
                           << "" << false;
  }
  void checkTextsAreReadLeniently() {
    QFETCH(QString, text);
    QFETCH(QString, version);
    QFETCH(bool, force);
    const CheckAnswer answer = parseCheckAnswer(text);
    QCOMPARE(answer.version, version);
    QCOMPARE(answer.force, force);
  }

  // The check threads: a forced answer is reported, not downloaded; a text without a version or
  // a failed download reports nothing; a package that fails its check is not offered.
  void checkThreadOutcomes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beginResult");
    QTest::addColumn<bool>("writesPackage");
    QTest::addColumn<QString>("signal");  // "finished", "force" or ""
    QTest::addColumn<int>("begins");
    QTest::newRow("downloaded") << "normal" << 0 << true << "finished" << 1;
    // Code 105 means the package was there before, and the thread has to treat it like a fresh
    // download.
    QTest::newRow("already there") << "normal" << 105 << true << "finished" << 1;
    QTest::newRow("forced") << "forced" << 0 << false << "force" << 0;
    // The package is written all the same, so the missing signal can only come from result 104.
    QTest::newRow("download failed") << "normal" << 104 << true << "" << 1;
    QTest::newRow("package missing") << "normal" << 0 << false << "" << 1;
    QTest::newRow("not json") << "{oops" << 0 << true << "" << 0;
  }
  void checkThreadOutcomes() {
    QFETCH(QString, text);
    QFETCH(int, beginResult);
    QFETCH(bool, writesPackage);
    QFETCH(QString, signal);
    QFETCH(int, begins);
    UpdateWorld w;
    auto library = std::make_shared<FakeLibrary>();
    library->checkResult = 0;
    library->hasText = true;
    // The words "normal" and "forced" stand for texts holding the package path, which is known
    // only once this run's world exists. Other rows are passed on as they are.
    library->checkText = text == "normal"   ? w.checkText("1.0.0.6", false)
                         : text == "forced" ? w.checkText("1.0.0.6", true)
                                            : text;
    library->beginResult = beginResult;
    // Runs inside begin(), so the package appears only if the thread really asks for a download.
    if (writesPackage) library->onBegin = [&w] { w.writePackage(w.script); };
    UpdateRecheckThread thread(library);
    QSignalSpy finished(&thread, &AppUpdateThread2::myfinished);
    QSignalSpy forced(&thread, &AppUpdateThread2::myforce);
    thread.start();
    // The spies record directly on the emitting thread, so no event loop is needed, but the counts
    // are final only once the thread has ended.
    QVERIFY(thread.wait(10000));
    QCOMPARE(finished.size(), signal == "finished" ? 1 : 0);
    QCOMPARE(forced.size(), signal == "force" ? 1 : 0);
    // With no signal expected this refers to the empty finished spy, so the check below must come
    // before fired[0] is read.
    QSignalSpy& fired = signal == "force" ? forced : finished;
    if (!signal.isEmpty()) {
      QCOMPARE(fired[0], (QVariantList{"1.0.0.6", w.packagePath()}));
    }
    // count() reads the field under the fake's mutex, the same one begin() holds while adding to
    // it.
    QCOMPARE(library->count(&library->begins), begins);
  }
};

UPDATE_TEST_MAIN(UpdatePackageTest)
#include "update_package_qtest.moc"

#include <qrencode.h>

#include <QtTest>

#include "desktop/foundation/qr_code_thread.h"

namespace {

// Runs one thread to its end; returns the record it delivered (null when it delivered none).
QRcode* encode(const QString& text, int* errors) {
  auto* thread = new MakeQRcodeThread(text);
  QSignalSpy done(thread, &MakeQRcodeThread::myfinished);
  QSignalSpy failed(thread, &MakeQRcodeThread::myerror);
  QSignalSpy ended(thread, &QThread::finished);
  thread->start();
  // The thread may end before a wait would start.
  if (!QTest::qWaitFor([&] { return ended.count() > 0; }, 10000)) qFatal("QR thread did not end");
  delete thread;
  *errors = failed.count();
  return done.isEmpty() ? nullptr : static_cast<QRcode*>(done.first().first().value<void*>());
}

}  // namespace

class QrCodeThreadTest : public QObject {
  Q_OBJECT

 private slots:
  void sizes_data() {
    QTest::addColumn<int>("letters");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("width");
    QTest::newRow("17 fit version 1") << 17 << 1 << 21;
    QTest::newRow("18 need version 2") << 18 << 2 << 25;
  }

  void sizes() {
    QFETCH(int, letters);
    QFETCH(int, version);
    QFETCH(int, width);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("qrcode->width:%1").arg(width)));
    int errors = 0;
    QRcode* code = encode(QString(letters, QChar('q')), &errors);
    QVERIFY(code != nullptr);
    QCOMPARE(errors, 0);
    QCOMPARE(code->version, version);
    QCOMPARE(code->width, width);
    QRcode_free(code);
  }

  // Lower-case letters stay 8-bit (case-sensitive): a version-40 symbol at level L holds 2953.
  void tooLongGivesOnlyTheError() {
    int errors = 0;
    QRcode* code = encode(QString(2954, QChar('q')), &errors);
    QVERIFY(code == nullptr);
    QCOMPARE(errors, 1);
  }

  // Two threads at once each deliver their own record; both are freed (the sanitizer checks).
  void twoThreadsTwoRecords() {
    QList<QRcode*> received;
    QList<MakeQRcodeThread*> threads{new MakeQRcodeThread("https://example.invalid/a"),
                                     new MakeQRcodeThread("HTTPS://EXAMPLE.INVALID/B")};
    QSignalSpy firstEnded(threads[0], &QThread::finished);
    QSignalSpy secondEnded(threads[1], &QThread::finished);
    for (auto* thread : threads) {
      connect(thread, &MakeQRcodeThread::myfinished, this,
              [&](void* code) { received << static_cast<QRcode*>(code); });
      thread->start();
    }
    QTRY_VERIFY_WITH_TIMEOUT(firstEnded.count() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(secondEnded.count() > 0, 10000);
    QTRY_COMPARE(received.size(), 2);  // the queued results arrive after finished()
    QVERIFY(received[0] != received[1]);
    qDeleteAll(threads);
    for (QRcode* code : received) QRcode_free(code);
  }
};

QTEST_GUILESS_MAIN(QrCodeThreadTest)
#include "qr_code_thread_qtest.moc"

// Server files on the clipboard: the file URLs in order, the record read back with a data
// stream, the drop effect bytes, the file managers' list and the one-file link without token.
#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QMimeData>
#include <QtTest>
#include <memory>

#include "desktop/foundation/records_testing.h"
#include "desktop/shell/chrome/server_clipboard.h"

namespace {

struct ReadBack {
  qint32 count = -1;
  QStringList paths;
  QList<double> sizes, times;
  QList<bool> folders;
};

// Reads the fields in the order they were written. A count of -2 tells the caller that bytes were
// left over, so comparing the count also checks the record's length.
ReadBack readRecord(const QByteArray& bytes) {
  ReadBack out;
  QDataStream in(bytes);
  in >> out.count;
  // The status check ends the loop at a record that is too short, whatever count it claims.
  for (int i = 0; i < out.count && in.status() == QDataStream::Ok; ++i) {
    QByteArray path;
    // These types decide how many bytes are taken; a different one would shift every field after
    // it.
    double size = 0, time = 0;
    bool folder = false;
    in >> path >> size >> time >> folder;
    out.paths << QString::fromUtf8(path);
    out.sizes << size;
    out.times << time;
    out.folders << folder;
  }
  if (!in.atEnd()) out.count = -2;  // trailing bytes
  return out;
}

}  // namespace

class ServerClipboardTest : public QObject {
  Q_OBJECT

 private slots:
  void threeRecordsInOrderWithoutText();
  void oneRecordCutOrCopied_data();
  void oneRecordCutOrCopied();
  void linkEncodesCjkAndReservedBytes();
  void emptyListLeavesTheClipboard();
};

void ServerClipboardTest::threeRecordsInOrderWithoutText() {
  // The values are chosen for their edges: 5e9 does not fit into 32 bits, 1.5 has a fraction, the
  // folder has size 0, and the last name has CJK characters and a space.
  const VarnekPC::FileInfoList files = {fileRecord("/srv/share/a.jpg", 1024, 1700000000, false),
                                        fileRecord("/srv/share/docs", 0, 1700000100, true),
                                        fileRecord("/srv/share/照片 1.png", 5e9, 1.5, false)};
  setClipboardFiles(files, false, "127.0.0.1", "8080");
  const QMimeData* data = QApplication::clipboard()->mimeData();
  QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile("/srv/share/a.jpg"),
                                      QUrl::fromLocalFile("/srv/share/docs"),
                                      QUrl::fromLocalFile("/srv/share/照片 1.png")}));
  const ReadBack back = readRecord(data->data("Corvanth FileInfos"));
  QCOMPARE(back.count, 3);
  QCOMPARE(back.paths,
           (QStringList{"/srv/share/a.jpg", "/srv/share/docs", "/srv/share/照片 1.png"}));
  QCOMPARE(back.sizes, (QList<double>{1024, 0, 5e9}));
  QCOMPARE(back.times, (QList<double>{1700000000, 1700000100, 1.5}));
  QCOMPARE(back.folders, (QList<bool>{false, true, false}));
  QVERIFY(!data->formats().contains("text/plain"));  // hasText() also counts the URLs
  // The two CJK characters become three escaped UTF-8 bytes each and the space becomes %20. No
  // newline follows the last URL.
  QCOMPARE(data->data("x-special/gnome-copied-files"),
           QByteArray("copy\nfile:///srv/share/a.jpg\nfile:///srv/share/docs\n"
                      "file:///srv/share/%E7%85%A7%E7%89%87%201.png"));
}

void ServerClipboardTest::oneRecordCutOrCopied_data() {
  QTest::addColumn<bool>("cut");
  QTest::addColumn<QByteArray>("effect");
  QTest::addColumn<QByteArray>("managerList");
  // The length is given because a literal alone would end at its first zero byte.
  QTest::newRow("cut") << true << QByteArray("\x02\x00\x00\x00", 4)
                       << QByteArray("cut\nfile:///srv/a%20b&c.jpg");
  QTest::newRow("copy") << false << QByteArray("\x01\x00\x00\x00", 4)
                        << QByteArray("copy\nfile:///srv/a%20b&c.jpg");
}

void ServerClipboardTest::oneRecordCutOrCopied() {
  QFETCH(bool, cut);
  QFETCH(QByteArray, effect);
  QFETCH(QByteArray, managerList);
  // The space and the '&' show two encodings: the URL list keeps '&' as it is, while the link
  // escapes it as %26.
  setClipboardFiles({fileRecord("/srv/a b&c.jpg", 7, 8, false)}, cut, "127.0.0.1", "40123");
  const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
  QCOMPARE(data->data("Preferred DropEffect"), effect);
  // One slash separates the port from the path and the second is the path's own first character.
  QCOMPARE(data->text(), QString("http://127.0.0.1:40123//srv/a%20b%26c.jpg"));
  QCOMPARE(data->data("x-special/gnome-copied-files"), managerList);
  QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile("/srv/a b&c.jpg")});
  QCOMPARE(readRecord(data->data("Corvanth FileInfos")).count, 1);
}

void ServerClipboardTest::linkEncodesCjkAndReservedBytes() {
  // Called directly, without the clipboard, so the test owns the result and has to free it.
  std::unique_ptr<QMimeData> data(
      serverFilesMimeData({fileRecord("/srv/共享/50%+x.txt", 1, 1, false)}, false, "h", "1"));
  // A literal '%' must turn into %25 and '+' into %2B, or decoding the link would give another
  // name.
  QCOMPARE(data->text(), QString("http://h:1//srv/%E5%85%B1%E4%BA%AB/50%25%2Bx.txt"));
  QVERIFY(!data->text().contains("token"));
}

void ServerClipboardTest::emptyListLeavesTheClipboard() {
  // Puts known text on the clipboard, so that a call with an empty list would be noticed if it
  // cleared or replaced it.
  QApplication::clipboard()->setText("kept");
  setClipboardFiles({}, true, "127.0.0.1", "80");
  QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
  QVERIFY(serverFilesMimeData({}, false, "h", "1") == nullptr);
}

QTEST_MAIN(ServerClipboardTest)
#include "server_clipboard_qtest.moc"

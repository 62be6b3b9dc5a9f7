// Cache names, the thumbnail maker and the download step of the thumbnail cache.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>

#include "desktop/foundation/http_call_recorder.h"
#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/thumbnails.h"

using VarnekPC::FileInfo;

namespace {

// Checks the thumbnail cache against real files in a temporary cache home, which initTestCase sets
// up before the other slots run. Each test builds a record or a source picture, calls one step of
// the cache, then looks at what lies in the folder, including partial files that should be gone.
// The download rows get their answers from a recorder in place of the network. The slots share one
// folder, so they remove the finished files they make.
FileInfo entry(const QString& path, double size, double showtime) {
  FileInfo info;
  info.path = path;
  info.size = size;
  info.showtime = showtime;
  return info;
}

// A file that cannot be opened reads as empty, so a missing file fails the comparison with its
// expected content.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ThumbnailsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cacheNameIsTheDigestSlice_data();
  void cacheNameIsTheDigestSlice();
  void refusedProductFolderGivesNoPaths();
  void makeThumbnailWritesOnePng();
  void makeThumbnailKeepsAnExistingDestination();
  void makeThumbnailOfUnreadableSourceLeavesNothing();
  void stretchedThumbnailIsMadeAgainOnce();
  void urlEncodesPathAndToken();
  void download_data();
  void download();

 private:
  // Built from m_home and not from productFolder(), so the expected paths do not depend on the
  // code under test.
  QString cache() const { return m_home.filePath("Tessaly"); }
  // Matches the working names of makeThumbnail (".png" last) and downloadThumbnail (".part" last).
  // Finished files have no extension and are not listed.
  QStringList leftovers() const {
    return QDir(cache()).entryList({"*.png", "*.part"}, QDir::Files);
  }

  QTemporaryDir m_home;
  // Source pictures stay out of the cache folder: a "two.png" in there would count as a leftover.
  QTemporaryDir m_work;
};

void ThumbnailsTest::initTestCase() {
  QVERIFY(m_home.isValid());
  qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path()));
  // The tests write into this folder without creating it, so they count on productFolder() for
  // that.
  QCOMPARE(productFolder(), cache());
}

void ThumbnailsTest::cacheNameIsTheDigestSlice_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<double>("size");
  QTest::addColumn<double>("showtime");
  QTest::addColumn<QString>("name");
  // Expected names from Python: md5((path + format(size, '.6g') + format(showtime, '.6g'))
  //   .encode('latin-1', 'replace')).hexdigest()[9:25]
  QTest::newRow("ascii") << "backup/9f2c/a.jpg" << 12345.0 << 1600000000.0 << "54838cde6480913c";
  QTest::newRow("chinese, exponent size")
      << QStringLiteral("/srv/S/相册/b 1.jpg") << 1234567.0 << 1600000000.5 << "6c98439975bcd81d";
  // U+00E9 is below 256 and stays the single byte E9; the numbers add "0" and "0.25".
  QTest::newRow("latin-1 kept") << QStringLiteral("é.png") << 0.0 << 0.25 << "34a1f2f512200fd4";
  // The emoji is two UTF-16 units but one code point, so the hashed text is "x/?.jpg1001", with
  // one question mark.
  QTest::newRow("astral is one ?")
      << QStringLiteral("x/😀.jpg") << 100.0 << 1.0 << "8a78092a80f6580d";
  QTest::newRow("other chinese, same count")
      << QStringLiteral("/srv/S/图片/b 1.jpg") << 1234567.0 << 1600000000.5 << "6c98439975bcd81d";
}

void ThumbnailsTest::cacheNameIsTheDigestSlice() {
  QFETCH(QString, path);
  QFETCH(double, size);
  QFETCH(double, showtime);
  QFETCH(QString, name);
  const FileInfo info = entry(path, size, showtime);
  QCOMPARE(thumbnailCachePath(info), cache() + "/" + name + "v2");
  QCOMPARE(thumbnailTempPath(info), cache() + "/" + name + "temp");
  QVERIFY(!hasThumbnailCache(info));
  QFile temp(thumbnailTempPath(info));
  QVERIFY(temp.open(QIODevice::WriteOnly));
  temp.close();
  QVERIFY(hasThumbnailTemp(info));
  // Only the download exists here: the two checks look at different suffixes of the same name.
  QVERIFY(!hasThumbnailCache(info));
  temp.remove();
}

// No cache paths at all, rather than files in the working folder.
void ThumbnailsTest::refusedProductFolderGivesNoPaths() {
  QTemporaryDir open;
  QVERIFY(QDir(open.path()).mkdir("Tessaly"));
  // Others may read and enter this folder, which is what makes productFolder() refuse it.
  QFile::setPermissions(open.filePath("Tessaly"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadOther | QFileDevice::ExeOther);
  qputenv("XDG_CACHE_HOME", QFile::encodeName(open.path()));
  // The refusal is expected to warn; Qt Test fails the test if no such message arrives.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
  const FileInfo info = entry("a.jpg", 1, 1);
  QVERIFY(thumbnailCachePath(info).isEmpty());
  QVERIFY(thumbnailTempPath(info).isEmpty());
  QVERIFY(!hasThumbnailTemp(info));
  QVERIFY(!wantsThumbnail(info));
  // The tests after this one need paths under m_home again.
  qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path()));
}

void ThumbnailsTest::makeThumbnailWritesOnePng() {
  const QString source = m_work.filePath("one.jpg");
  QVERIFY(cv::imwrite(QFile::encodeName(source).toStdString(),
                      cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3))));
  const QString destination = cache() + "/0123456789abcdef";
  QVERIFY(makeThumbnail(source, destination, 200, 170, false));
  // The destination has no extension, so the signature bytes are what shows that it is a PNG.
  QVERIFY(readAll(destination).startsWith("\x89PNG"));
  QCOMPARE(cv::imread(QFile::encodeName(destination).toStdString(), -1).cols, 200);
  // 0x0077 covers the group and other bits of Qt's permissions; none may be set on a cached file.
  QCOMPARE(QFile::permissions(destination) & 0x0077, QFileDevice::Permissions());
  QCOMPARE(leftovers(), QStringList());
  QFile::remove(destination);
}

void ThumbnailsTest::makeThumbnailKeepsAnExistingDestination() {
  const QString source = m_work.filePath("two.png");
  QVERIFY(cv::imwrite(QFile::encodeName(source).toStdString(),
                      cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3))));
  const QString destination = cache() + "/fedcba9876543210";
  QFile existing(destination);
  QVERIFY(existing.open(QIODevice::WriteOnly));
  existing.write("made by another loader");
  existing.close();
  // The move refuses to replace the file, and makeThumbnail then deletes its intermediate and
  // still returns true. The content and the leftovers therefore tell the outcome, not the result.
  QVERIFY(makeThumbnail(source, destination, 200, 170, false));
  QCOMPARE(readAll(destination), QByteArray("made by another loader"));
  QCOMPARE(leftovers(), QStringList());
  QFile::remove(destination);
}

void ThumbnailsTest::makeThumbnailOfUnreadableSourceLeavesNothing() {
  const QString html = m_work.filePath("page.html");
  QFile page(html);
  QVERIFY(page.open(QIODevice::WriteOnly));
  page.write("<html><body>not a picture</body></html>");
  page.close();
  // Both scaling routes must cope with a file that is no picture and with one that does not exist.
  // Neither may produce an intermediate, so there is nothing to move.
  for (bool gif : {false, true}) {
    const QString destination = cache() + "/aaaaaaaaaaaaaaaa";
    QVERIFY(makeThumbnail(html, destination, 200, 170, gif));
    QVERIFY(makeThumbnail(m_work.filePath("missing"), destination, 200, 170, gif));
    QVERIFY(!QFile::exists(destination));
    QCOMPARE(leftovers(), QStringList());
  }
}

// A thumbnail an earlier version cached under the bare cache name (a 4:3 picture stretched to
// 200 x 127) is not shown: the picture's is made again from the kept download, keeping its shape,
// and the stretched one goes.
void ThumbnailsTest::stretchedThumbnailIsMadeAgainOnce() {
  FileInfo info = entry("backup/u1/图片/wide.jpg", 4000, 1600000000);
  // The cache name does not depend on this field, but wantsThumbnail and the choice of the GIF
  // route do.
  info.name = "wide.jpg";
  const QString stretched = cache() + "/" + thumbnailCacheName(info);
  // imwrite picks the format by extension, so the picture is written with one and then renamed to
  // its bare cache name.
  QVERIFY(cv::imwrite(QFile::encodeName(stretched).toStdString() + ".png",
                      cv::Mat(127, 200, CV_8UC4, cv::Scalar(0, 0, 255, 255))));
  QVERIFY(QFile::rename(stretched + ".png", stretched));
  QVERIFY(cv::imwrite(QFile::encodeName(thumbnailTempPath(info)).toStdString() + ".jpg",
                      cv::Mat(300, 400, CV_8UC3, cv::Scalar(0, 0, 255))));
  QVERIFY(QFile::rename(thumbnailTempPath(info) + ".jpg", thumbnailTempPath(info)));
  // True although the stretched file exists, because only the name ending in "v2" is looked up.
  QVERIFY(wantsThumbnail(info));
  QVERIFY(!hasThumbnailCache(info));

  makeCacheThumbnail(info);
  QVERIFY(!QFile::exists(stretched));
  QVERIFY(!wantsThumbnail(info));
  // Unchanged reading keeps the alpha channel, which the four-channel access below needs.
  const cv::Mat made =
      cv::imread(QFile::encodeName(thumbnailCachePath(info)).toStdString(), cv::IMREAD_UNCHANGED);
  QCOMPARE(made.cols, 200);
  QCOMPARE(made.rows, 170);
  // 400 x 300 fits into 200 x 170 at min(0.5, 0.567) = 0.5, giving 200 x 150. The other 20 of the
  // 170 rows are not opaque, so the alpha values down column 100 give the picture's height.
  int opaqueRows = 0;
  for (int y = 0; y < made.rows; ++y) opaqueRows += made.at<cv::Vec4b>(y, 100)[3] == 255;
  QCOMPARE(opaqueRows, 150);
  QFile::remove(thumbnailCachePath(info));
  QFile::remove(thumbnailTempPath(info));
}

void ThumbnailsTest::urlEncodesPathAndToken() {
  QCOMPARE(thumbnailUrl("127.0.0.1", "8080", "abcXYZ019", QStringLiteral("/s/相册/a b#1?&.jpg")),
           QByteArray("http://127.0.0.1:8080/quorrelapi/v1/file/thumbnail?session=abcXYZ019&path="
                      "%2Fs%2F%E7%9B%B8%E5%86%8C%2Fa%20b%231%3F%26.jpg"));
  // Encoded values contain "%2" and "%3", which look like QString::arg's place markers. They
  // survive because thumbnailUrl fills in all four values in one call; chained calls would replace
  // them.
  QCOMPARE(thumbnailUrl("h", "1", "a+b&c=d", "-._~"),
           QByteArray("http://h:1/quorrelapi/v1/file/thumbnail?session=a%2Bb%26c%3Dd&path=-._~"));
}

void ThumbnailsTest::download_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("curlcode");
  QTest::addColumn<int>("httpcode");
  QTest::addColumn<bool>("kept");
  const QByteArray jpeg = QByteArray::fromHex("ffd8ffe0") + "picture bytes";
  QTest::newRow("200") << jpeg << 0 << 200 << true;
  QTest::newRow("206") << jpeg << 0 << 206 << true;
  QTest::newRow("404 not found") << QByteArray("thumbnail not found") << 0 << 404 << false;
  QTest::newRow("empty 200") << QByteArray() << 0 << 200 << false;
  // 28 is libcurl's time-out code, and -1 is the status downloadThumbnail starts with.
  QTest::newRow("time-out") << QByteArray() << 28 << -1 << false;
  // Status and transfer code are good, so only the body check rejects this. The leading space must
  // be skipped to find the "{".
  QTest::newRow("session error")
      << QByteArray(
             " {\"result\": false, \"error\": {\"code\": -40001, \"msg\": \"Invalid session\"}}")
      << 0 << 200 << false;
  // Kept, since only the JSON error object is recognised; makeThumbnail later makes nothing from
  // such a file.
  QTest::newRow("html page") << QByteArray("<html>oops</html>") << 0 << 200 << true;
  QTest::newRow("json without false result")
      << QByteArray("{\"result\": true}") << 0 << 200 << true;
}

void ThumbnailsTest::download() {
  QFETCH(QByteArray, body);
  QFETCH(int, curlcode);
  QFETCH(int, httpcode);
  QFETCH(bool, kept);
  // The handler answers with the row's values, which are declared before the recorder and so
  // outlive it.
  HttpCallRecorder recorder([&](const HttpCall&, HttpReply* reply) {
    *reply = HttpReply{body, curlcode, httpcode};
    return true;
  });
  const QString temp = cache() + "/0000000000000000temp";
  const QByteArray url = thumbnailUrl("127.0.0.1", "9", "t", "a.jpg");
  QCOMPARE(downloadThumbnail(url, temp), kept);
  QCOMPARE(QFile::exists(temp), kept);
  if (kept) {
    QCOMPARE(readAll(temp), body);
    QCOMPARE(QFile::permissions(temp) & 0x0077, QFileDevice::Permissions());
  }
  // Holds for rejected answers too: the temporary file deletes itself when downloadThumbnail
  // returns early.
  QCOMPARE(leftovers(), QStringList());
  // One request per download, with no second try after a failure.
  QCOMPARE(recorder.calls().size(), 1);
  QCOMPARE(recorder.calls().first().helper, QString("httpGet"));
  QCOMPARE(recorder.calls().first().url, url);
  QCOMPARE(recorder.calls().first().timeout, 30);
  // Rows share this name, so a file kept by "206" would make the "404 not found" row find one.
  QFile::remove(temp);
}

QTEST_GUILESS_MAIN(ThumbnailsTest)
#include "thumbnails_qtest.moc"

// The image helper over pictures that OpenCV (or ffmpeg) writes at test time; thumbnails are
// read back pixel by pixel.
#include <sys/stat.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop/foundation/opencv_tool.h"
#include "desktop/foundation/picture_header.h"
#include "desktop/foundation/process_testing.h"

namespace {

// Exercises OpenCVTool and readPictureHeader through real files: OpenCV, ffmpeg or a Python script
// writes a picture into one temporary folder, the tool loads it or makes a thumbnail of it, and
// the result is compared with known sizes and colours. Qt Test runs a slot once per row of the
// `_data` slot that shares its name. An empty matrix stands for "refused" or "no thumbnail
// written" throughout. The conversion tests between cv::Mat and QImage work in memory only.
const cv::Vec4b kTransparentWhite(255, 255, 255, 0);

// The box that holds every pixel that is not transparent white.
cv::Rect paintedBox(const cv::Mat& canvas) {
  // The mask starts uninitialised; the loop assigns each of its pixels. Alpha takes part in the
  // comparison, so an opaque white picture pixel (255, 255, 255, 255) still counts as painted.
  cv::Mat painted(canvas.size(), CV_8UC1);
  // `at<cv::Vec4b>` does not convert, so the canvas must be 8-bit with four channels;
  // fitsOntoCanvas checks the type before it calls this.
  for (int y = 0; y < canvas.rows; ++y)
    for (int x = 0; x < canvas.cols; ++x)
      painted.at<uchar>(y, x) = canvas.at<cv::Vec4b>(y, x) == kTransparentWhite ? 0 : 255;
  return cv::boundingRect(painted);
}

// Arguments go to the program as a list without a shell, so the brackets and semicolons of an
// ffmpeg filter need no quoting. A program that cannot be started, runs past 60 seconds or exits
// with a non-zero code gives false.
bool runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(60000) && process.exitCode() == 0;
}

}  // namespace

// One object serves the whole run, so files made by one test or row stay in `m_dir` for the next.
// A test that reuses a name must overwrite or remove the old file first.
class OpenCVToolTest : public QObject {
  Q_OBJECT

 private slots:
  void fitsOntoCanvas_data();
  void fitsOntoCanvas();
  void keepsOrDropsAlphaByChannels_data();
  void keepsOrDropsAlphaByChannels();
  void sixteenBitMatchesItsEightBitTwin();
  void matToQImage_data();
  void matToQImage();
  void qImageToMat_data();
  void qImageToMat();
  void loadMatPaths();
  void loadMatReaderErrorIsEmpty();
  void refusesPicturesOverThePixelCap();
  void readsTheHeaderOfEachDecodedFormat_data();
  void readsTheHeaderOfEachDecodedFormat();
  void bombsAreNeverDecoded_data();
  void bombsAreNeverDecoded();
  void plantedFifoIsNoPicture();
  void gifRouteTakesTheFirstFrame();

 private:
  QString path(const QString& name) const { return m_dir.filePath(name); }
  // imwrite picks the format from the extension of `name`. QVERIFY returns from this helper only:
  // a failed write marks the test as failed, but the calling test goes on.
  void write(const QString& name, const cv::Mat& picture) {
    QVERIFY(cv::imwrite(QFile::encodeName(path(name)).toStdString(), picture));
  }
  // The output name is the full source name plus a suffix (g.jpg gives g.jpg.thumb.png), so it
  // never replaces the source, and PNG can hold the alpha channel even for a JPEG source.
  cv::Mat thumbnailOf(const QString& name, bool gif = false) {
    const QString out = path(name + ".thumb.png");
    // Without this, a second call for the same name could read the thumbnail of the first and hide
    // a refusal.
    QFile::remove(out);
    if (gif)
      OpenCVTool::scaleGifFile(path(name), out, 200, 170);
    else
      OpenCVTool::scaleImageFile(path(name), out, 200, 170);
    // A missing file reads as an empty matrix, which the refusal tests rely on. IMREAD_UNCHANGED
    // keeps the fourth channel; the default flags would drop alpha.
    return cv::imread(QFile::encodeName(out).toStdString(), cv::IMREAD_UNCHANGED);
  }

  // Deletes the folder and its contents when the test object goes.
  QTemporaryDir m_dir;
};

// Scaled pictures keep their shape: the largest size of the picture's shape that fits, centred.
void OpenCVToolTest::fitsOntoCanvas_data() {
  QTest::addColumn<QSize>("source");
  QTest::addColumn<QRect>("placed");
  QTest::newRow("small, unscaled") << QSize(100, 80) << QRect(50, 45, 100, 80);
  // Odd margins round down: (200 - 3) / 2 gives 98, and (170 - 2) / 2 gives 84.
  QTest::newRow("tiny") << QSize(3, 2) << QRect(98, 84, 3, 2);
  QTest::newRow("exact canvas") << QSize(200, 170) << QRect(0, 0, 200, 170);
  QTest::newRow("wide 4:3") << QSize(400, 300) << QRect(0, 10, 200, 150);
  // Height decides: 300 * 170 / 400 = 127.5, expected as 128, which leaves (200 - 128) / 2 = 36 on
  // the left.
  QTest::newRow("tall 3:4") << QSize(300, 400) << QRect(36, 0, 128, 170);
  QTest::newRow("phone portrait") << QSize(1080, 1920) << QRect(52, 0, 96, 170);
  QTest::newRow("panorama") << QSize(1000, 100) << QRect(0, 75, 200, 20);
  // Only the height is too large, yet both sides shrink: 190 * 170 / 180 = 179.4, expected as 179.
  QTest::newRow("too high, wider") << QSize(190, 180) << QRect(10, 0, 179, 170);
  QTest::newRow("large square") << QSize(500, 500) << QRect(15, 0, 170, 170);
  // The exact height would be 10 * 200 / 5000 = 0.4; a side must not vanish, so one pixel is
  // expected. The next three rows check the same floor.
  QTest::newRow("extreme wide") << QSize(5000, 10) << QRect(0, 84, 200, 1);
  QTest::newRow("extreme tall") << QSize(10, 5000) << QRect(99, 0, 1, 170);
  QTest::newRow("thin line") << QSize(2000, 1) << QRect(0, 84, 200, 1);
  QTest::newRow("thin column") << QSize(1, 3000) << QRect(99, 0, 1, 170);
}

void OpenCVToolTest::fitsOntoCanvas() {
  QFETCH(QSize, source);
  QFETCH(QRect, placed);
  // A single flat colour stays the same under area scaling, and PNG is lossless, so the pixels can
  // be compared exactly up to the edge of the box.
  const cv::Vec3b colour(10, 120, 230);
  write("src.png", cv::Mat(source.height(), source.width(), CV_8UC3, cv::Scalar(colour)));
  const cv::Mat canvas = thumbnailOf("src.png");
  QCOMPARE(canvas.type(), CV_8UC4);
  QCOMPARE(canvas.cols, 200);
  QCOMPARE(canvas.rows, 170);
  const cv::Rect box = paintedBox(canvas);
  // The drawn shape is the picture's: its shorter side within a pixel of the longer one's share.
  const bool wide = source.width() >= source.height();
  const double longer = wide ? box.width : box.height;
  const double shorter = wide ? box.height : box.width;
  // For 1080 x 1920 the share is 0.5625: 170 * 0.5625 = 95.6 against a drawn 96. The check is
  // worked out from the source alone, so it also catches a wrong `placed` in the table.
  const double share =
      wide ? double(source.height()) / source.width() : double(source.width()) / source.height();
  QVERIFY2(std::abs(shorter - longer * share) <= 1.0,
           qPrintable(QString("drawn %1 x %2").arg(box.width).arg(box.height)));
  QCOMPARE(QRect(box.x, box.y, box.width, box.height), placed);
  // Inside: the picture, opaque; outside: transparent white (checked by the box above).
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x)
      QCOMPARE(canvas.at<cv::Vec4b>(y, x), cv::Vec4b(10, 120, 230, 255));
}

void OpenCVToolTest::keepsOrDropsAlphaByChannels_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("ffmpegFilter");  // empty: OpenCV writes it
  QTest::addColumn<int>("grey");                  // -1: not grey
  QTest::addColumn<int>("alpha");
  QTest::newRow("grey JPEG") << "g.jpg" << QStringList() << 90 << 255;
  QTest::newRow("RGBA PNG") << "rgba.png" << QStringList() << -1 << 100;
  // The filter sets alpha to 0.4, about 102 of 255, but the row expects 255: grey with alpha comes
  // out opaque, unlike the RGBA row above. 0x80 in the ffmpeg colour is the 128 expected here.
  QTest::newRow("grey PNG with alpha")
      << "ga.png" << QStringList{"format=rgba,colorchannelmixer=aa=0.4,format=ya8"} << 128 << 255;
}

void OpenCVToolTest::keepsOrDropsAlphaByChannels() {
  QFETCH(QString, name);
  QFETCH(QStringList, ffmpegFilter);
  QFETCH(int, grey);
  QFETCH(int, alpha);
  // The filter is tested first because the row that has one also has a `grey` value and would
  // otherwise take the next branch.
  if (!ffmpegFilter.isEmpty()) {
    QVERIFY(runTool("ffmpeg",
                    {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=0x808080:s=40x30",
                     "-frames:v", "1", "-vf", ffmpegFilter.first(), path(name)}));
  } else if (grey >= 0) {
    write(name, cv::Mat(30, 40, CV_8UC1, cv::Scalar(grey)));
  } else {
    write(name, cv::Mat(30, 40, CV_8UC4, cv::Scalar(40, 50, 60, alpha)));
  }
  // The 40 x 30 picture lies unscaled at x 80 to 119 and y 70 to 99, so row 85, column 100 is
  // inside it. `at` takes the row first.
  const cv::Vec4b pixel = thumbnailOf(name).at<cv::Vec4b>(85, 100);
  if (grey >= 0) {
    // JPEG is lossy, so one level of difference is allowed; the three colour channels must still
    // be equal to each other.
    QVERIFY(std::abs(pixel[0] - grey) <= 1);
    QCOMPARE(pixel[1], pixel[0]);
    QCOMPARE(pixel[2], pixel[0]);
  } else {
    QCOMPARE(pixel, cv::Vec4b(40, 50, 60, alpha));
  }
  QCOMPARE(int(pixel[3]), alpha);
}

void OpenCVToolTest::sixteenBitMatchesItsEightBitTwin() {
  cv::Mat deep(300, 400, CV_16UC3);
  // The factors keep each channel within 16 bits over the whole picture: 399 * 163 = 65037, 299 *
  // 218 = 65182, and the third falls no lower than 65535 - 39900 = 25635.
  for (int y = 0; y < deep.rows; ++y)
    for (int x = 0; x < deep.cols; ++x)
      deep.at<cv::Vec3w>(y, x) = cv::Vec3w(x * 163, y * 218, 65535 - x * 100);
  cv::Mat twin;
  // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the full 8-bit range. Dividing
  // by 256 would give slightly different levels.
  deep.convertTo(twin, CV_8U, 1.0 / 257.0);
  write("deep.png", deep);
  write("twin.png", twin);
  const cv::Mat fromDeep = thumbnailOf("deep.png");
  const cv::Mat fromTwin = thumbnailOf("twin.png");
  QVERIFY(!fromDeep.empty());
  cv::Mat difference;
  cv::absdiff(fromDeep, fromTwin, difference);
  double largest = 0;
  // minMaxLoc wants a single channel; reshape(1) views the same data as 170 rows of 800 values, so
  // alpha is compared too.
  cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
  QVERIFY2(largest <= 1, qPrintable(QString::number(largest)));
}

void OpenCVToolTest::matToQImage_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("format");  // -1: null image
  QTest::addColumn<uint>("pixel");  // of the first pixel, filled with 1, 2, 3, 4
  QTest::newRow("8UC1 grey table") << CV_8UC1 << int(QImage::Format_Indexed8) << qRgb(1, 1, 1);
  // The Mat's bytes 1, 2, 3 are blue, green, red, so the expected red is 3 and blue is 1.
  QTest::newRow("8UC3 swapped") << CV_8UC3 << int(QImage::Format_RGB888) << qRgb(3, 2, 1);
  QTest::newRow("8UC4 ARGB") << CV_8UC4 << int(QImage::Format_ARGB32) << qRgba(3, 2, 1, 4);
  QTest::newRow("16UC1") << CV_16UC1 << -1 << 0u;
  QTest::newRow("8UC2") << CV_8UC2 << -1 << 0u;
}

void OpenCVToolTest::matToQImage() {
  QFETCH(int, type);
  QFETCH(int, format);
  QFETCH(uint, pixel);
  // An odd width makes row padding matter.
  const cv::Mat mat(5, 7, type, cv::Scalar(1, 2, 3, 4));
  // Must be set before the conversion. Qt Test fails the test if the announced message never
  // comes, so this also checks that the debug line is written.
  if (format < 0) QTest::ignoreMessage(QtDebugMsg, "ERROR: Mat could not be converted to QImage.");
  const QImage image = OpenCVTool::matToQImage(mat);
  if (format < 0) {
    QVERIFY(image.isNull());
    return;
  }
  QCOMPARE(int(image.format()), format);
  QCOMPARE(image.size(), QSize(7, 5));
  // The last pixel shows a wrong row stride best: a 7-pixel 8UC3 row takes 21 bytes but QImage
  // aligns it to 24, so by row 4 the two are 12 bytes apart.
  QCOMPARE(image.pixel(6, 4), QRgb(pixel));
  if (type == CV_8UC1) {
    QCOMPARE(image.colorTable().size(), 256);
    QCOMPARE(image.colorTable().at(200), qRgb(200, 200, 200));
  }
}

void OpenCVToolTest::qImageToMat_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<int>("channels");  // 0: empty
  QTest::newRow("Indexed8") << int(QImage::Format_Indexed8) << 1;
  QTest::newRow("Grayscale8") << int(QImage::Format_Grayscale8) << 1;
  QTest::newRow("RGB32") << int(QImage::Format_RGB32) << 4;
  QTest::newRow("ARGB32") << int(QImage::Format_ARGB32) << 4;
  QTest::newRow("ARGB32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied) << 4;
  QTest::newRow("RGB888") << int(QImage::Format_RGB888) << 3;
  QTest::newRow("Mono") << int(QImage::Format_Mono) << 0;
  QTest::newRow("RGB16") << int(QImage::Format_RGB16) << 0;
}

void OpenCVToolTest::qImageToMat() {
  QFETCH(int, format);
  QFETCH(int, channels);
  QImage image(7, 5, QImage::Format(format));
  if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono)
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  // For the indexed formats `fill` takes a colour table index, here 1, and for the others a pixel
  // value. The table must therefore be set first.
  image.fill(format == QImage::Format_Indexed8 || format == QImage::Format_Mono ? 1u
                                                                                : qRgb(30, 20, 10));
  const cv::Mat mat = OpenCVTool::qImageToMat(image);
  if (channels == 0) {
    QVERIFY(mat.empty());
    return;
  }
  QCOMPARE(mat.channels(), channels);
  QCOMPARE(mat.cols, 7);
  QCOMPARE(mat.rows, 5);
  if (channels == 3) QCOMPARE(mat.at<cv::Vec3b>(4, 6), cv::Vec3b(10, 20, 30));  // BGR order
  // RGB32 and ARGB32 keep a pixel as one 0xAARRGGBB word, whose first byte on a little-endian
  // machine is blue, here 10.
  if (channels == 4) QCOMPARE(mat.at<cv::Vec4b>(4, 6)[0], uchar(10));
  // constBits never detaches the image, so this compares the address of the memory the image
  // really holds.
  if (channels == 4) QCOMPARE(mat.data, image.constBits());  // no copy
}

void OpenCVToolTest::loadMatPaths() {
  QVERIFY(OpenCVTool::LoadMat(path("missing.png")).empty());
  QVERIFY(OpenCVTool::LoadMat(QString()).empty());
  // Non-ASCII letters and blanks check that the name survives the conversion to file-system bytes
  // on the way to the reader.
  const QString name = QStringLiteral("相册 照片 1.png");
  write(name, cv::Mat(3, 4, CV_8UC3, cv::Scalar(1, 2, 3)));
  const cv::Mat read = OpenCVTool::LoadMat(path(name));
  QCOMPARE(read.cols, 4);
  QCOMPARE(read.at<cv::Vec3b>(2, 3), cv::Vec3b(1, 2, 3));
}

// A BMP header wider than OpenCV's width limit makes its reader throw.
void OpenCVToolTest::loadMatReaderErrorIsEmpty() {
  // 2097152 x 1 pixels is far below kMaxPixels and the header is well formed for bmpHeader, so the
  // size check lets it through and the failure comes from imread itself.
  const QString wide = path("wide.bmp");
  QVERIFY(runTool("python3", {"-c", R"(
import struct, sys
dib = struct.pack('<IiiHHIIiiII', 40, 1 << 21, 1, 1, 24, 0, 0, 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(dib), 0, 0, 54) + dib)
)",
                              wide}));
  // The expected message proves that the reader's error path ran, and not an earlier refusal that
  // would also give an empty matrix.
  QTest::ignoreMessage(QtDebugMsg, "OpenCVTool LoadMat imread error");
  QVERIFY(OpenCVTool::LoadMat(wide).empty());
}

void OpenCVToolTest::refusesPicturesOverThePixelCap() {
  // 20000 x 20000 one-bit grey: about 50 KB on disk, 400 MB once decoded to 8 bits.
  const QString huge = path("huge.png");
  // Each row is one filter byte plus 20000 / 8 = 2500 zero bytes, and the chunks carry correct
  // checksums, so the picture is valid and only its 400,000,000 pixels stand against it.
  QVERIFY(runTool("python3", {"-c", R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
n = 20000
z = zlib.compressobj(9)
row = b'\0' + b'\0' * (n // 8)
data = b''.join(z.compress(row) for _ in range(n)) + z.flush()
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 1, 0, 0, 0, 0))
    + chunk(b'IDAT', data) + chunk(b'IEND', b''))
)",
                              huge}));
  QVERIFY(QFileInfo(huge).size() < 102400);
  QVERIFY(OpenCVTool::LoadMat(huge).empty());
  QVERIFY(thumbnailOf("huge.png").empty());
  QVERIFY(thumbnailOf("huge.png", true).empty());
}

void OpenCVToolTest::readsTheHeaderOfEachDecodedFormat_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("quality");  // IMWRITE_WEBP_QUALITY, or 0
  QTest::addColumn<int>("format");
  QTest::newRow("PNG") << "h.png" << 0 << int(PictureHeader::kPng);
  QTest::newRow("JPEG") << "h.jpg" << 0 << int(PictureHeader::kJpeg);
  QTest::newRow("BMP") << "h.bmp" << 0 << int(PictureHeader::kBmp);
  QTest::newRow("TIFF") << "h.tif" << 0 << int(PictureHeader::kTiff);
  QTest::newRow("WebP lossy") << "h.webp" << 80 << int(PictureHeader::kWebp);
  // OpenCV writes lossless WebP for a quality above 100. That gives a VP8L chunk, whose size
  // webpHeader unpacks from bit fields, while the lossy row goes through the "VP8 " branch.
  QTest::newRow("WebP lossless") << "hl.webp" << 101 << int(PictureHeader::kWebp);
}

// Each format handed to OpenCV is sized from its header, and still becomes a thumbnail.
void OpenCVToolTest::readsTheHeaderOfEachDecodedFormat() {
  QFETCH(QString, name);
  QFETCH(int, quality);
  QFETCH(int, format);
  // Unequal sides make a swapped width and height show up.
  const cv::Mat picture(30, 41, CV_8UC3, cv::Scalar(10, 120, 230));
  std::vector<int> options;
  if (quality) options = {cv::IMWRITE_WEBP_QUALITY, quality};
  QVERIFY(cv::imwrite(QFile::encodeName(path(name)).toStdString(), picture, options));
  const PictureHeader header = readPictureHeader(path(name));
  QCOMPARE(int(header.format), format);
  QCOMPARE(header.width, 41);
  QCOMPARE(header.height, 30);
  QVERIFY(!thumbnailOf(name).empty());
}

void OpenCVToolTest::bombsAreNeverDecoded_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("PNG") << "png";
  QTest::newRow("TIFF") << "tiff";
  QTest::newRow("WebP") << "webp";
  // readPictureHeader gives kUnknown here, so the picture must be refused because its size is
  // unknown, not because it is too large.
  QTest::newRow("PAM, a format whose header is not read") << "pam";
}

// A few KB that decode to hundreds of MB: no thumbnail, and the memory stays where it was.
void OpenCVToolTest::bombsAreNeverDecoded() {
  QFETCH(QString, kind);
  const QString bomb = path("bomb." + kind);
  QVERIFY(runTool("python3", {TESSALY_SOURCE_DIR "/tests/desktop/picture_bombs.py", kind, bomb}));
  QVERIFY(QFileInfo(bomb).size() < 102400);
  // VmHWM is the highest resident size since the last reset. Without a reset, a peak left by an
  // earlier test would count against this one, so the test is skipped where that is impossible.
  if (!process_testing::resetPeakMemory())
    QSKIP("this kernel cannot reset the peak memory figure (/proc/self/clear_refs)");
  const qint64 before = process_testing::statusKiB("VmRSS:");
  QVERIFY(OpenCVTool::LoadMat(bomb).empty());
  QVERIFY(thumbnailOf("bomb." + kind).empty());
  QVERIFY(thumbnailOf("bomb." + kind, true).empty());
  // Peak minus starting size also catches a buffer that was allocated and freed again before this
  // line. The limit below is 300 MiB, in KiB.
  const qint64 rise = process_testing::statusKiB("VmHWM:") - before;
  QVERIFY2(rise < 300 * 1024, qPrintable(QString("%1 KiB").arg(rise)));
}

// A FIFO in place of a downloaded picture would block its reader for good.
void OpenCVToolTest::plantedFifoIsNoPicture() {
  const QString fifo = path("fifo.png");
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // rather than fail it. The loader and both thumbnail routes are tried.
  QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
  QVERIFY(OpenCVTool::LoadMat(fifo).empty());
  QVERIFY(thumbnailOf("fifo.png").empty());
  QVERIFY(thumbnailOf("fifo.png", true).empty());
}

void OpenCVToolTest::gifRouteTakesTheFirstFrame() {
  // Two one-second clips are joined, red and then blue, so a reader that took a later frame could
  // return blue.
  QVERIFY(runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "color=red:s=40x30:d=1:r=2[a];color=blue:s=40x30:d=1:r=2[b];"
                             "[a][b]concat=n=2:v=1",
                             path("anim.gif")}));
  const cv::Mat canvas = thumbnailOf("anim.gif", true);
  QVERIFY(!canvas.empty());
  const cv::Rect box = paintedBox(canvas);
  QCOMPARE(QRect(box.x, box.y, box.width, box.height), QRect(80, 70, 40, 30));
  const cv::Vec4b pixel = canvas.at<cv::Vec4b>(85, 100);
  // Channel 2 is red and channel 0 blue. The bounds are loose because colour conversion and the
  // GIF palette can shift pure red a little.
  QVERIFY2(pixel[2] > 200 && pixel[0] < 60, "first frame is red");
  QCOMPARE(pixel[3], uchar(255));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(OpenCVToolTest)
#include "opencv_tool_qtest.moc"

/*
 * Loads pictures, converts them between OpenCV and Qt, and writes them centred on a canvas of a
 * fixed size. Ordinary files go through `LoadMat`, the GIF route through QImageReader and
 * `qImageToMat`; both then meet in `fitToCanvas` and `writeCanvas`. Both routes learn the size
 * before decoding and refuse a picture that is over `kMaxPixels` or of unknown size. Failures are
 * not reported to the caller: a loader or converter returns an empty result, and the scaling
 * methods just return.
 */
#include "desktop/foundation/opencv_tool.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "desktop/foundation/picture_header.h"
#include "desktop/foundation/product_folder.h"

namespace {

std::string fileSystemPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Decoders allocate the whole canvas a header claims, so the header is read first; a picture
// whose size cannot be known is not decoded at all.
bool decodable(const QString& path) {
  // A picture of exactly `kMaxPixels` still passes. A refusal is logged only if the file exists,
  // so a missing path stays quiet.
  const PictureHeader header = readPictureHeader(path);
  if (header.format != PictureHeader::kUnknown && header.pixels <= OpenCVTool::kMaxPixels)
    return true;
  if (QFileInfo(path).exists())
    qDebug().noquote() << "OpenCVTool: picture not decoded, size unknown or over the cap:"
                       << header.width << "x" << header.height;
  return false;
}

// OpenCV widens a grey PNG with alpha to four channels; "as stored" keeps its two.
bool isGreyAlphaPng(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // A PNG starts with 8 signature bytes, then a 4-byte length and the name "IHDR" at offset 12.
  // Width, height and bit depth follow, which puts the colour type at offset 25; type 4 is grey
  // with alpha.
  const QByteArray head = file.read(26);
  return head.size() == 26 && head.startsWith("\x89PNG\r\n\x1a\n") && head.mid(12, 4) == "IHDR" &&
         head.at(25) == 4;
}

cv::Mat greyAndAlpha(const cv::Mat& bgra) {
  cv::Mat pair(bgra.size(), CV_MAKETYPE(bgra.depth(), 2));
  // Pairs of source and target channel: 0 goes to 0 and 3 to 1. The grey value is repeated in the
  // first three channels, so one of them is enough.
  const int fromTo[] = {0, 0, 3, 1};
  cv::mixChannels(&bgra, 1, &pair, 1, fromTo, 2);
  return pair;
}

// 8 bits per channel, the only depth the canvas takes; empty for depths we cannot map.
cv::Mat toEightBit(const cv::Mat& source) {
  if (source.depth() == CV_8U) return source;
  if (source.depth() != CV_16U) return cv::Mat();
  cv::Mat converted;
  // 257 maps the full range exactly: 65535 / 257 = 255. Dividing by 256 would only reach that
  // value through rounding.
  source.convertTo(converted, CV_8U, 1.0 / 257.0);
  return converted;
}

// `imwrite` can fail by returning false or by throwing. Both ways remove the destination, so no
// half-written picture stays behind; a file that was there before is gone as well.
void writeCanvas(const cv::Mat& canvas, const QString& destination) {
  try {
    if (!cv::imwrite(fileSystemPath(destination), canvas)) QFile::remove(destination);
  } catch (const cv::Exception&) {
    QFile::remove(destination);
  }
}

}  // namespace

cv::Mat OpenCVTool::LoadMat(const QString& path, int flags) {
  if (path.isEmpty() || !decodable(path)) return cv::Mat();
  try {
    cv::Mat picture = cv::imread(fileSystemPath(path), flags);
    // Only the "as stored" flag asks for the original channels. The file header is read a second
    // time only when the decoder returned four channels.
    if (flags == cv::IMREAD_UNCHANGED && picture.channels() == 4 && isGreyAlphaPng(path))
      picture = greyAndAlpha(picture);
    return picture;
  } catch (const cv::Exception&) {
    qDebug() << "OpenCVTool LoadMat imread error";
    return cv::Mat();
  }
}

QImage OpenCVTool::matToQImage(const cv::Mat& mat) {
  switch (mat.type()) {
    case CV_8UC1: {
      QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
      QVector<QRgb> table(256);
      for (int i = 0; i < 256; ++i) table[i] = qRgb(i, i, i);
      image.setColorTable(table);
      // Copied row by row because QImage pads its lines to four bytes while the matrix has its own
      // step: a row 5 pixels wide takes 8 bytes in the image.
      for (int row = 0; row < mat.rows; ++row)
        memcpy(image.scanLine(row), mat.ptr(row), size_t(mat.cols));
      return image;
    }
    case CV_8UC3:
      return QImage(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_RGB888)
          .rgbSwapped();
    case CV_8UC4:
      // The QImage constructor only wraps `mat.data`; `copy()` gives the result its own pixels, so
      // it may outlive the matrix.
      return QImage(mat.data, mat.cols, mat.rows, int(mat.step), QImage::Format_ARGB32).copy();
    default:
      qDebug() << "ERROR: Mat could not be converted to QImage.";
      return QImage();
  }
}

// Except for RGB888, the matrix returned borrows the image's pixels. The caller must keep the
// image alive and unchanged while using it, and must not write to the matrix, since the const was
// cast away. Formats not listed give an empty matrix.
cv::Mat OpenCVTool::qImageToMat(const QImage& image) {
  auto* bits = const_cast<uchar*>(image.constBits());
  const size_t step = size_t(image.bytesPerLine());
  switch (image.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
      return cv::Mat(image.height(), image.width(), CV_8UC1, bits, step);
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return cv::Mat(image.height(), image.width(), CV_8UC4, bits, step);
    case QImage::Format_RGB888: {
      cv::Mat bgr;
      cv::cvtColor(cv::Mat(image.height(), image.width(), CV_8UC3, bits, step), bgr,
                   cv::COLOR_RGB2BGR);
      return bgr;
    }
    default:
      return cv::Mat();
  }
}

cv::Mat OpenCVTool::fitToCanvas(const cv::Mat& source, int width, int height) {
  const cv::Mat picture = toEightBit(source);
  if (picture.empty() || picture.channels() > 4 || width <= 0 || height <= 0) return cv::Mat();
  // White with alpha 0, so the margin around the picture is fully transparent.
  cv::Mat canvas(height, width, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  const int columns = picture.cols;
  const int rows = picture.rows;
  // A picture that fits is centred and never enlarged: 100 x 50 on a 200 x 200 canvas goes to (50,
  // 75). `region` shares the canvas's pixels, so pasting into it fills the canvas.
  if (columns <= width && rows <= height) {
    cv::Mat region = canvas(cv::Rect((width - columns) / 2, (height - rows) / 2, columns, rows));
    pasteIntoRegion(region, picture);
    return canvas;
  }
  // One factor for both sides, so the picture keeps its shape; a side that would round to
  // nothing keeps one pixel.
  const double factor = std::min(double(width) / columns, double(height) / rows);
  // For 400 x 100 on 200 x 200 the factor is min(0.5, 2) = 0.5, giving 200 x 50 at (0, 75). For
  // 1000 x 1 on 100 x 100 the height would round from 0.1 to 0, and `cv::resize` needs at least 1.
  const int scaledColumns = std::clamp(int(std::lround(columns * factor)), 1, width);
  const int scaledRows = std::clamp(int(std::lround(rows * factor)), 1, height);
  const cv::Rect target((width - scaledColumns) / 2, (height - scaledRows) / 2, scaledColumns,
                        scaledRows);
  cv::Mat scaled;
  cv::resize(picture, scaled, target.size(), 0, 0, cv::INTER_AREA);
  cv::Mat region = canvas(target);
  pasteIntoRegion(region, scaled);
  return canvas;
}

// Expects a four-channel region and an 8-bit source of the same size; neither is checked here.
// Pictures with fewer than four channels become opaque, while four channels are copied with their
// alpha.
void OpenCVTool::pasteIntoRegion(cv::Mat& region, const cv::Mat& source) {
  const int channels = source.channels();
  for (int row = 0; row < region.rows; ++row) {
    const uchar* in = source.ptr<uchar>(row);
    auto* out = region.ptr<cv::Vec4b>(row);
    for (int column = 0; column < region.cols; ++column, in += channels) {
      switch (channels) {
        case 1:
        case 2:
          out[column] = cv::Vec4b(in[0], in[0], in[0], 255);
          break;
        case 3:
          out[column] = cv::Vec4b(in[0], in[1], in[2], 255);
          break;
        default:
          out[column] = cv::Vec4b(in[0], in[1], in[2], in[3]);
          break;
      }
    }
  }
}

void OpenCVTool::scaleImageFile(const QString& source, const QString& destination, int width,
                                int height) {
  // -1 is `IMREAD_UNCHANGED`: alpha and 16-bit depth survive loading, and `fitToCanvas` reduces
  // the depth later.
  const cv::Mat picture = LoadMat(source, -1);
  if (picture.empty() || picture.total() == 0) return;
  const cv::Mat canvas = fitToCanvas(picture, width, height);
  if (!canvas.empty()) writeCanvas(canvas, destination);
}

void OpenCVTool::scaleGifFile(const QString& source, const QString& destination, int width,
                              int height) {
  QFile file;
  if (!openOwnFile(source, &file)) return;
  QImageReader reader(&file);
  // Asks the format handler for the size before any frame is decoded. The product below is
  // computed in 64 bits because two large sides can overflow an int.
  const QSize size = reader.size();
  // The toolkit's handlers size their own formats; one that cannot is not decoded.
  if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels) {
    qDebug().noquote() << "OpenCVTool: GIF route not decoded, size unknown or over the cap";
    return;
  }
  const QImage image = reader.read();
  if (image.isNull()) return;
  // `picture` may point into `image`, so `image` has to stay in scope until `fitToCanvas` has
  // copied the pixels.
  const cv::Mat picture = qImageToMat(image);
  if (picture.empty()) return;
  const cv::Mat canvas = fitToCanvas(picture, width, height);
  if (!canvas.empty()) writeCanvas(canvas, destination);
}

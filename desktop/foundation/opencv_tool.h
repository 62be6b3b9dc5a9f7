#pragma once

#include <QImage>
#include <QString>
#include <opencv2/core.hpp>

// The desktop program's small image toolbox over OpenCV: reading pictures, converting between
// cv::Mat and QImage, and writing the fixed-size thumbnails of the thumbnail cache.
// Stateless; every operation may run on any thread. Matrices are 8 bits per channel in
// blue, green, red (, alpha) order once they leave `fitToCanvas`.
class OpenCVTool {
 public:
  // Pictures whose header claims more pixels are never decoded (a small file can claim a huge
  // canvas). OpenCV reads OPENCV_IO_MAX_IMAGE_PIXELS only when its library loads, so the
  // header is checked here (picture_header.h), for every format handed to OpenCV.
  static constexpr qint64 kMaxPixels = 50'000'000;

  // Reads `path` (file-system bytes) with the imread `flags`; empty when it cannot be read,
  // is not a regular file, or when its size cannot be read from its header or exceeds
  // kMaxPixels (formats: picture_header.h).
  static cv::Mat LoadMat(const QString& path, int flags = -1);

  // A QImage with its own copy of the pixels: 8UC1 indexed grey, 8UC3 as RGB, 8UC4 as ARGB32.
  // Any other type gives a null image and a debug line.
  static QImage matToQImage(const cv::Mat& mat);

  // A matrix over `image`'s pixel memory, which must outlive it: Indexed8/Grayscale8 1 channel
  // (indices, not colours), RGB32/ARGB32(_Premultiplied) 4 channels. RGB888 gives a 3-channel
  // BGR copy, so the caller's image is never rewritten. Other formats: empty.
  static cv::Mat qImageToMat(const QImage& image);

  // A width x height canvas of transparent white (B, G, R 255, alpha 0) with `source` placed on
  // it, centred: unscaled when it fits, else scaled by area interpolation to the largest size
  // of the same shape that fits (400 x 300 on 200 x 170: 200 x 150). Sources of more
  // than 8 bits per channel are brought to 8 bits first. Empty for an empty or unusable source.
  static cv::Mat fitToCanvas(const cv::Mat& source, int width, int height);

  // Writes `source` (1 to 4 channels, 8 bit, of the region's size) into the 4-channel `region`.
  static void pasteIntoRegion(cv::Mat& region, const cv::Mat& source);

  // Fits the picture at `source` into width x height and writes it to `destination` (format by
  // its extension). Leaves the destination absent when anything fails.
  static void scaleImageFile(const QString& source, const QString& destination, int width,
                             int height);
  // The same through the GUI toolkit's reader, for GIF pictures (first frame); only a picture
  // the toolkit can size, within kMaxPixels, is decoded.
  static void scaleGifFile(const QString& source, const QString& destination, int width,
                           int height);
};

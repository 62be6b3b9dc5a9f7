// What a picture file's header claims, read before any decoder sees the file. Decoders allocate
// the whole canvas a header claims, so a small file can ask for gigabytes; only a picture whose
// size is known and bounded is decoded.
//
// The formats read are those the image helper hands to OpenCV (PNG, JPEG, BMP, classic TIFF,
// WebP), each read as OpenCV's own decoder reads it: by the file's signature, not its name.
// Anything else (the other formats OpenCV reads, BigTIFF, damaged headers) is kUnknown.
#ifndef DESKTOP_FOUNDATION_PICTURE_HEADER_H_
#define DESKTOP_FOUNDATION_PICTURE_HEADER_H_

#include <QString>
#include <QtGlobal>

struct PictureHeader {
  enum Format { kUnknown, kPng, kJpeg, kBmp, kTiff, kWebp };
  Format format = kUnknown;
  qint64 width = 0;
  qint64 height = 0;
  // The largest pixel buffer a decoder makes for it: the canvas, or a TIFF tile when larger.
  qint64 pixels = 0;
};

// Reads the header of `path`. The file is opened without following a symlink and without
// blocking, and only a regular file is read; any failure gives kUnknown.
PictureHeader readPictureHeader(const QString& path);

#endif  // DESKTOP_FOUNDATION_PICTURE_HEADER_H_

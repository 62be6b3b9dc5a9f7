#include "desktop/foundation/picture_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <cstdlib>

#include "desktop/foundation/product_folder.h"

namespace {

// JPEG markers before the frame header (EXIF, ICC profiles) rarely pass 64 KiB each; a frame
// header further in than this is not looked for.
constexpr qint64 kJpegHeadBytes = 1 << 20;
// More directory entries than TIFF has tags is not a picture.
constexpr int kMaxTiffEntries = 4096;

class HeaderFile {
 public:
  explicit HeaderFile(const QString& path) : m_fd(openOwnFile(path)) {
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) m_size = st.st_size;
  }
  ~HeaderFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  HeaderFile(const HeaderFile&) = delete;
  HeaderFile& operator=(const HeaderFile&) = delete;

  bool usable() const { return m_size > 0; }
  // `length` bytes at `offset`; shorter when the file ends first.
  QByteArray read(qint64 offset, qint64 length) const {
    if (offset < 0 || offset >= m_size) return QByteArray();
    QByteArray bytes(int(qMin(length, m_size - offset)), Qt::Uninitialized);
    const ssize_t got = ::pread(m_fd, bytes.data(), size_t(bytes.size()), off_t(offset));
    bytes.resize(got > 0 ? int(got) : 0);
    return bytes;
  }

 private:
  int m_fd = -1;
  qint64 m_size = 0;
};

quint32 be16(const QByteArray& b, int at) { return qFromBigEndian<quint16>(b.constData() + at); }
quint32 be32(const QByteArray& b, int at) { return qFromBigEndian<quint32>(b.constData() + at); }
quint32 le16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint32 le24(const QByteArray& b, int at) { return le32(b, at) & 0xFFFFFF; }

PictureHeader sized(PictureHeader::Format format, qint64 width, qint64 height) {
  PictureHeader header;
  if (width <= 0 || height <= 0) return header;
  header.format = format;
  header.width = width;
  header.height = height;
  header.pixels = width * height;
  return header;
}

// libpng takes the size from IHDR, the first chunk.
PictureHeader pngHeader(const QByteArray& head) {
  if (head.size() < 24 || head.mid(12, 4) != "IHDR") return PictureHeader();
  return sized(PictureHeader::kPng, be32(head, 16), be32(head, 20));
}

// libjpeg takes the first frame header (SOFn) before the first scan; bytes between markers
// are skipped as it skips them.
PictureHeader jpegHeader(const QByteArray& head) {
  int at = 2;
  while (at + 1 < head.size()) {
    if (uchar(head[at]) != 0xFF) {
      ++at;
      continue;
    }
    while (at + 1 < head.size() && uchar(head[at + 1]) == 0xFF) ++at;
    if (at + 1 >= head.size()) break;
    const uchar marker = uchar(head[at + 1]);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || at + 4 > head.size()) break;
    const int length = int(be16(head, at + 2));
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8 || at + 9 > head.size()) break;
      return sized(PictureHeader::kJpeg, be16(head, at + 7), be16(head, at + 5));
    }
    if (length < 2) break;
    at += 2 + length;
  }
  return PictureHeader();
}

// OpenCV's BMP reader: a 12-byte core header with 16-bit sides, else 32-bit sides with a
// negative height for top-down rows.
PictureHeader bmpHeader(const QByteArray& head) {
  if (head.size() < 26) return PictureHeader();
  const quint32 headerSize = le32(head, 14);
  if (headerSize == 12) return sized(PictureHeader::kBmp, le16(head, 18), le16(head, 20));
  if (headerSize < 36) return PictureHeader();
  const qint32 height = qint32(le32(head, 22));
  if (height == INT32_MIN) return PictureHeader();
  return sized(PictureHeader::kBmp, qint32(le32(head, 18)), std::abs(height));
}

// libwebp's features: the VP8X canvas, else the size in the VP8 or VP8L frame header.
PictureHeader webpHeader(const QByteArray& head) {
  if (head.size() < 32) return PictureHeader();
  const QByteArray chunk = head.mid(12, 4);
  if (chunk == "VP8X") return sized(PictureHeader::kWebp, le24(head, 24) + 1, le24(head, 27) + 1);
  if (chunk == "VP8L") {
    if (uchar(head[20]) != 0x2F) return PictureHeader();
    const quint32 bits = le32(head, 21);
    return sized(PictureHeader::kWebp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8 ") {
    if (head.mid(23, 3) != "\x9d\x01\x2a") return PictureHeader();
    return sized(PictureHeader::kWebp, le16(head, 26) & 0x3FFF, le16(head, 28) & 0x3FFF);
  }
  return PictureHeader();
}

// libtiff's first directory: ImageWidth, ImageLength, and the tile sides OpenCV makes a
// buffer of (TileWidth, TileLength).
PictureHeader tiffHeader(const HeaderFile& file, bool little) {
  const auto u16 = [little](const QByteArray& b, int at) {
    return little ? le16(b, at) : be16(b, at);
  };
  const auto u32 = [little](const QByteArray& b, int at) {
    return little ? le32(b, at) : be32(b, at);
  };
  const QByteArray start = file.read(0, 8);
  if (start.size() < 8) return PictureHeader();
  const qint64 directory = u32(start, 4);
  const QByteArray countBytes = file.read(directory, 2);
  if (countBytes.size() < 2) return PictureHeader();
  const int count = int(u16(countBytes, 0));
  if (count == 0 || count > kMaxTiffEntries) return PictureHeader();
  const QByteArray entries = file.read(directory + 2, qint64(count) * 12);
  if (entries.size() < count * 12) return PictureHeader();
  qint64 values[4] = {0, 0, 0, 0};  // width, length, tile width, tile length
  for (int i = 0; i < count; ++i) {
    const int at = i * 12;
    const quint32 tag = u16(entries, at);
    const quint32 type = u16(entries, at + 2);
    int slot = -1;
    if (tag == 256 || tag == 257) slot = int(tag - 256);
    if (tag == 322 || tag == 323) slot = int(tag - 322) + 2;
    if (slot < 0) continue;
    if (type == 3)
      values[slot] = u16(entries, at + 8);
    else if (type == 4)
      values[slot] = u32(entries, at + 8);
    else
      return PictureHeader();
  }
  PictureHeader header = sized(PictureHeader::kTiff, values[0], values[1]);
  if (header.format != PictureHeader::kUnknown)
    header.pixels = qMax(header.pixels, values[2] * values[3]);
  return header;
}

}  // namespace

PictureHeader readPictureHeader(const QString& path) {
  if (path.isEmpty()) return PictureHeader();
  const HeaderFile file(path);
  if (!file.usable()) return PictureHeader();
  const QByteArray head = file.read(0, 64);
  if (head.startsWith("\x89PNG\r\n\x1a\n")) return pngHeader(head);
  if (head.startsWith("\xFF\xD8\xFF")) return jpegHeader(file.read(0, kJpegHeadBytes));
  if (head.startsWith("BM")) return bmpHeader(head);
  if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return webpHeader(head);
  if (head.startsWith(QByteArray("II*\0", 4))) return tiffHeader(file, true);
  if (head.startsWith(QByteArray("MM\0*", 4))) return tiffHeader(file, false);
  return PictureHeader();
}

#include "desktop/foundation/thumbnails.h"

#include <fcntl.h>
#include <stdio.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QUrl>
#include <QVector>
#include <algorithm>
#include <cctype>
#include <cerrno>

#include "desktop/foundation/http_helpers.h"
#include "desktop/foundation/opencv_tool.h"
#include "desktop/foundation/product_folder.h"
#include "desktop/foundation/utilities.h"

namespace {

constexpr int kDownloadTimeout = 30;
// What the thumbnail route sends: a thumbnail the server made, one a client uploaded, or a
// picture of at most 100 KB itself.
constexpr qint64 kThumbnailAnswerLimit = qint64(16) << 20;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// printf's "%.6g": the shortest general notation with 6 significant digits.
QByteArray generalNumber(double value) { return QString::asprintf("%.6g", value).toLatin1(); }

// Latin-1 per code point; everything outside it becomes one "?".
QByteArray latin1WithQuestionMarks(const QString& text) {
  QByteArray bytes;
  for (uint codePoint : text.toUcs4()) bytes.append(codePoint < 256 ? char(codePoint) : '?');
  return bytes;
}

// Never replaces: a thumbnail another loader finished first stays as it is.
bool renameNoReplace(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
      0)
    return true;
  return errno == EINVAL && QFile::rename(from, to);
}

QString randomPart() { return QString::number(QRandomGenerator::global()->generate64(), 36); }

// Finished thumbnails carry the mark of the fitting rule that drew them. The first rule stretched
// pictures out of shape and named its thumbnails by the digest alone: those are never read, and
// each is removed when its picture's thumbnail is made again.
constexpr char kFitMark[] = "v2";

QString cacheFile(const VarnekPC::FileInfo& info, const char* suffix) {
  const QString folder = productFolder();
  if (folder.isEmpty()) return QString();
  return folder + QLatin1Char('/') + thumbnailCacheName(info) + QLatin1String(suffix);
}

}  // namespace

QString thumbnailCacheName(const VarnekPC::FileInfo& info) {
  const QByteArray joined =
      latin1WithQuestionMarks(info.path) + generalNumber(info.size) + generalNumber(info.showtime);
  const QByteArray digest = QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex();
  return QString::fromLatin1(digest.mid(9, 16));
}

QString thumbnailCachePath(const VarnekPC::FileInfo& info) { return cacheFile(info, kFitMark); }

QString thumbnailTempPath(const VarnekPC::FileInfo& info) { return cacheFile(info, "temp"); }

bool hasThumbnailCache(const VarnekPC::FileInfo& info) {
  const QString path = thumbnailCachePath(info);
  return !path.isEmpty() && QFile::exists(path);
}

bool hasThumbnailTemp(const VarnekPC::FileInfo& info) {
  const QString path = thumbnailTempPath(info);
  return !path.isEmpty() && QFile::exists(path);
}

bool makeThumbnail(const QString& source, const QString& destination, int width, int height,
                   bool gif) {
  // PNG stays the last extension: the writer picks its format by it.
  const QString intermediate =
      destination + QLatin1Char('.') + randomPart() + QStringLiteral(".png");
  if (gif)
    OpenCVTool::scaleGifFile(source, intermediate, width, height);
  else
    OpenCVTool::scaleImageFile(source, intermediate, width, height);
  if (!QFile::exists(intermediate)) return true;
  QFile::setPermissions(intermediate, kPrivateFile);
  if (!renameNoReplace(intermediate, destination)) QFile::remove(intermediate);
  return true;
}

QByteArray thumbnailUrl(const QString& host, const QString& port, const QString& session,
                        const QString& serverPath) {
  return QStringLiteral("http://%1:%2/quorrelapi/v1/file/thumbnail?session=%3&path=%4")
      .arg(host, port, QString::fromLatin1(QUrl::toPercentEncoding(session)),
           QString::fromLatin1(QUrl::toPercentEncoding(serverPath)))
      .toUtf8();
}

bool isServerErrorBody(const QByteArray& body) {
  // Pictures never start with "{"; this keeps the JSON parser off large downloads.
  const int first =
      int(std::find_if(body.begin(), body.end(), [](char c) { return !std::isspace(uchar(c)); }) -
          body.begin());
  if (first >= body.size() || body.at(first) != '{') return false;
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return false;
  const QJsonValue result = document.object().value(QStringLiteral("result"));
  return result.isBool() && !result.toBool();
}

bool downloadThumbnail(const QByteArray& url, const QString& tempPath) {
  // A unique partial file: a concurrent loader never scales half a download.
  QTemporaryFile partial(tempPath + QStringLiteral(".XXXXXX.part"));
  if (!partial.open()) return false;
  int curlcode = 0;
  int httpcode = -1;
  const QByteArray body = httpGet(url, curlcode, httpcode, kDownloadTimeout, kThumbnailAnswerLimit);
  const bool ok = !body.isEmpty() && curlcode == 0 && (httpcode == 200 || httpcode == 206) &&
                  !isServerErrorBody(body);
  if (!ok || partial.write(body) != body.size() || !partial.flush()) return false;
  partial.close();
  // Another loader may have finished the same download meanwhile; its file is as good.
  if (!renameNoReplace(partial.fileName(), tempPath)) return QFile::exists(tempPath);
  partial.setAutoRemove(false);
  return true;
}

bool wantsThumbnail(const VarnekPC::FileInfo& info) {
  if (!isPictureFile(info.name) && !isVideoFile(info.name)) return false;
  const QString cache = thumbnailCachePath(info);
  return !cache.isEmpty() && !QFile::exists(cache);
}

bool fetchThumbnail(const VarnekPC::FileInfo& info, const ThumbnailLink& link) {
  const QString temp = thumbnailTempPath(info);
  if (temp.isEmpty()) return false;
  if (QFile::exists(temp)) return true;
  return downloadThumbnail(thumbnailUrl(link.host, link.port, link.session, info.path), temp);
}

void makeCacheThumbnail(const VarnekPC::FileInfo& info) {
  const bool gif = info.name.endsWith(QStringLiteral("gif"), Qt::CaseInsensitive);
  makeThumbnail(thumbnailTempPath(info), thumbnailCachePath(info), 200, 170, gif);
  const QString stretched = cacheFile(info, "");
  if (!stretched.isEmpty()) QFile::remove(stretched);
}

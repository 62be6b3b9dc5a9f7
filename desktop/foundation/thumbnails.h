// Names and maker of the desktop thumbnail cache in the product folder: per picture or video
// the downloaded server thumbnail (`thumbnailTempPath`) and the finished 200 x 170 PNG
// (`thumbnailCachePath`), both without extension. Any thread.
#ifndef DESKTOP_FOUNDATION_THUMBNAILS_H_
#define DESKTOP_FOUNDATION_THUMBNAILS_H_

#include <QByteArray>
#include <QString>

#include "desktop/foundation/records.h"

// Product folder + "/" + the cache name + "v2", the mark of the shape-keeping fit (a thumbnail
// under the bare cache name was stretched by an earlier rule and is made again). Empty when the
// product folder was refused, so callers do no file work.
QString thumbnailCachePath(const VarnekPC::FileInfo& info);
// Product folder + "/" + the cache name + "temp"; empty alike.
QString thumbnailTempPath(const VarnekPC::FileInfo& info);
bool hasThumbnailCache(const VarnekPC::FileInfo& info);
bool hasThumbnailTemp(const VarnekPC::FileInfo& info);

// The cache name of `info` (no folder, no mark): 16 hex digits of the MD5 over path, size and
// showtime.
QString thumbnailCacheName(const VarnekPC::FileInfo& info);

// Fits `source` into width x height and puts it at `destination` as a PNG. Written under a
// unique intermediate name and moved into place without replacing: an existing destination is
// left untouched. Nothing is written when the source cannot be read. Always true.
bool makeThumbnail(const QString& source, const QString& destination, int width, int height,
                   bool gif);

// The thumbnail route's URL for `serverPath`, with path and token percent-encoded (RFC 3986
// unreserved bytes kept).
QByteArray thumbnailUrl(const QString& host, const QString& port, const QString& session,
                        const QString& serverPath);

// True when a thumbnail download answered with the server's JSON error object (a JSON object
// whose "result" is false) instead of a picture.
bool isServerErrorBody(const QByteArray& body);

// The copies of `m_httpConf` a loader downloads with.
struct ThumbnailLink {
  QString host;
  QString port;
  QString session;
};

// A picture or video (by name) whose finished thumbnail is not cached yet.
bool wantsThumbnail(const VarnekPC::FileInfo& info);

// Makes sure the downloaded file of `info` exists: true when it was there already or the
// download succeeded (see downloadThumbnail).
bool fetchThumbnail(const VarnekPC::FileInfo& info, const ThumbnailLink& link);

// makeThumbnail from the downloaded file to the cache, 200 x 170, by the GIF route when the
// name ends with "gif" in any case; removes the stretched thumbnail an earlier rule left.
void makeCacheThumbnail(const VarnekPC::FileInfo& info);

// Downloads the thumbnail of `serverPath` to `tempPath`: a unique 0600 partial file beside it,
// renamed into place only after a non-empty answer with transfer code 0, status 200 or 206,
// that is not the server's JSON error. False (and nothing kept) otherwise.
bool downloadThumbnail(const QByteArray& url, const QString& tempPath);

#endif  // DESKTOP_FOUNDATION_THUMBNAILS_H_

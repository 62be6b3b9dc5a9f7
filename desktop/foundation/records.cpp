/*
 * Compares the shared records and turns loosely typed JSON reply values into numbers and paths.
 * The number readers never fail: what they cannot read becomes 0, so a caller cannot tell a bad
 * value from a real zero. replySize builds on replyNumber, while the two integer readers share
 * toInt32 for JSON numbers.
 */
#include "desktop/foundation/records.h"

#include <cmath>
#include <limits>

namespace VarnekPC {

// Doubles are compared exactly, and the selection mark counts: two records that differ only in
// `selected` are unequal.
bool FileInfo::operator==(const FileInfo& o) const {
  return id == o.id && name == o.name && showpath == o.showpath && path == o.path &&
         type == o.type && showtime == o.showtime && cttime == o.cttime && modtime == o.modtime &&
         sttime == o.sttime && size == o.size && artist == o.artist && album_name == o.album_name &&
         duration == o.duration && uid == o.uid && gid == o.gid && udelete == o.udelete &&
         isdir == o.isdir && selected == o.selected;
}

bool UuidnameInfo::operator==(const UuidnameInfo& o) const {
  return uuid == o.uuid && client == o.client && display_name == o.display_name &&
         selected == o.selected && udelete == o.udelete;
}

namespace {

// A double cut toward zero into 32 bits; NaN and values outside the range give `fallback`
// (a plain cast would be undefined there).
qint32 toInt32(double value, qint32 fallback) {
  if (!std::isfinite(value)) return fallback;
  const double whole = std::trunc(value);
  // The fraction is already gone here, so 2147483647.9 still fits as 2147483647.
  if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max())
    return fallback;
  return static_cast<qint32>(whole);
}

}  // namespace

double replyNumber(const QJsonValue& value) {
  if (value.isDouble()) return value.toDouble();
  if (!value.isString()) return 0;
  bool ok = false;
  const double number = value.toString().trimmed().toDouble(&ok);
  return ok && std::isfinite(number) ? number : 0;
}

double replySize(const QJsonValue& value) {
  const double number = replyNumber(value);
  // Through a 64-bit integer, as stored sizes are; beyond its range the size is meaningless.
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
  return static_cast<double>(static_cast<qint64>(number));
}

qint32 replyIntOrText(const QJsonValue& value) {
  if (value.isDouble()) return toInt32(value.toDouble(), 0);
  if (!value.isString()) return 0;
  bool ok = false;
  // toInt takes whole numbers only: the text "12.5" gives 0, while the JSON number 12.5 gives 12.
  const qint32 number = value.toString().trimmed().toInt(&ok, 10);
  return ok ? number : 0;
}

qint32 replyIntOnly(const QJsonValue& value) {
  return value.isDouble() ? toInt32(value.toDouble(), 0) : 0;
}

QString slashPath(const QString& serverPath) {
  QString path = serverPath;
  return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString folderShowpath(const QString& path, const QString& name, const QString& type,
                       const QString& workPath, bool listedRoot) {
  // "/srv/2019/" is trimmed to "/srv/2019", which yields "2019". A lone "/" is kept and yields an
  // empty base name.
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
  const QString base = listedRoot ? name : (slash < 0 ? QString() : trimmed.mid(slash + 1));
  QString showpath = workPath;
  if (!showpath.endsWith(QLatin1Char('/'))) showpath += QLatin1Char('/');
  showpath += base;
  if (type == QLatin1String("dir") && !showpath.endsWith(QLatin1Char('/')))
    showpath += QLatin1Char('/');
  return showpath;
}

}  // namespace VarnekPC

#include "server/lib/exif/exif.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>

#include "server/lib/logger/logger.h"

namespace exif {

namespace {

constexpr uint16_t kTimeZoneOffsetTag = 0x882a;

std::once_flag init_once;

// Serialises the XMP toolkit's namespace registry, which Exiv2 leaves to its caller.
std::recursive_mutex xmp_mu;

void XmpLock(void* mu, bool lock) {
  auto* m = static_cast<std::recursive_mutex*>(mu);
  if (lock) {
    m->lock();
  } else {
    m->unlock();
  }
}

const Exiv2::Exifdatum* Find(const Exiv2::ExifData& data, const Exiv2::ExifKey& key) {
  auto it = data.findKey(key);
  if (it == data.end() || it->count() == 0) return nullptr;
  return &*it;
}

const Exiv2::Exifdatum* Find(const Exiv2::ExifData& data, const char* key) {
  return Find(data, Exiv2::ExifKey(key));
}

// The photo's own zone in seconds east of UTC, when it states one.
std::optional<int64_t> PhotoZone(const Exiv2::ExifData& data) {
  // Exiv2 names the tag only in IFD0; in the Exif IFD, where most writers put it, it is known by
  // its number alone.
  for (const char* group : {"Image", "Photo"}) {
    if (const auto* d = Find(data, Exiv2::ExifKey(kTimeZoneOffsetTag, group))) {
      const long hours = d->toLong(0);
      if (d->value().ok() && hours >= -24 && hours <= 24) return int64_t{hours} * 3600;
    }
  }
  if (const auto* d = Find(data, "Exif.CanonTi.TimeZone")) {
    const long minutes = d->toLong(0);
    if (d->value().ok()) return int64_t{minutes} * 60;
  }
  return std::nullopt;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Degrees from three rationals (degrees, minutes, seconds) and the reference letter.
double Degrees(const Exiv2::Exifdatum& dms, const Exiv2::Exifdatum* ref, char negative) {
  double out = 0;
  double unit = 1;
  for (long i = 0; i < dms.count() && i < 3; ++i, unit *= 60) {
    const Exiv2::Rational r = dms.toRational(i);
    if (r.second == 0) return 0;
    out += static_cast<double>(r.first) / r.second / unit;
  }
  if (ref && !ref->toString().empty() && ref->toString()[0] == negative) out = -out;
  return out;
}

void ReadPosition(const Exiv2::ExifData& data, PhotoInfo* info) {
  const auto* lat = Find(data, "Exif.GPSInfo.GPSLatitude");
  const auto* lng = Find(data, "Exif.GPSInfo.GPSLongitude");
  if (!lat || !lng || lat->count() < 3 || lng->count() < 3) return;
  info->latitude = Degrees(*lat, Find(data, "Exif.GPSInfo.GPSLatitudeRef"), 'S');
  info->longitude = Degrees(*lng, Find(data, "Exif.GPSInfo.GPSLongitudeRef"), 'W');
}

model::Error ReadTime(const Exiv2::ExifData& data, int64_t* out) {
  const auto* d = Find(data, "Exif.Photo.DateTimeOriginal");
  if (!d) d = Find(data, "Exif.Image.DateTime");
  if (!d) return model::Error::Plain("no date-time entry");
  const auto zone = PhotoZone(data);
  if (!ParseExifTime(d->toString(), !zone, zone.value_or(0), out)) {
    return model::Error::Plain("bad date-time '" + d->toString() + "'");
  }
  return {};
}

}  // namespace

void Init() {
  std::call_once(init_once, [] {
    // Decoder warnings about odd files would flood the log; failures come back as exceptions.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // The XMP toolkit starts at the first photo with an XMP packet unless started here, and two
    // photos decoded at once then start it together and crash.
    Exiv2::XmpParser::initialize(XmpLock, &xmp_mu);
  });
}

bool ParseExifTime(std::string text, bool local, int64_t offset_seconds, int64_t* unix_seconds) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  int y, mo, d, h, mi, s, used = -1;
  if (text.size() != 19 ||
      sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != 19) {
    return false;
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || s > 59) {
    return false;
  }
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  if (local) {
    tm.tm_isdst = -1;
    *unix_seconds = static_cast<int64_t>(mktime(&tm));
  } else {
    *unix_seconds = static_cast<int64_t>(timegm(&tm)) - offset_seconds;
  }
  return true;
}

model::Error PhotoExif(const std::string& path, PhotoInfo* info) {
  Init();
  *info = PhotoInfo{0, -1, -1};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    model::Error err = model::Error::Plain(std::strerror(errno));
    logger::Debug("[Exif]", "Open file error:", err);
    return err;
  }
  ::close(fd);

  Exiv2::ExifData data;
  try {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    data = image->exifData();
  } catch (const std::exception& e) {
    model::Error err = model::Error::Plain(e.what());
    logger::Debug("[Exif]", "Decode exif error:", err);
    return err;
  }
  if (data.empty()) {
    model::Error err = model::Error::Plain("no exif data");
    logger::Debug("[Exif]", "Decode exif error:", err);
    return err;
  }

  *info = PhotoInfo{};
  try {
    if (model::Error err = ReadTime(data, &info->time); !err.ok()) {
      logger::Debug("[Exif]", "Read datetime error:", err);
    }
    ReadPosition(data, info);
  } catch (const std::exception& e) {
    // A malformed entry leaves what was read so far.
    logger::Debug("[Exif]", "Read datetime error:", e.what());
  }
  return {};
}

}  // namespace exif

/*
 * Turns a Range header into byte spans clamped to a body's size, prints a span as a Content-Range
 * value, and converts HTTP dates to and from Unix seconds. ParseRange splits the header at commas
 * and reads its numbers through ParseDigits. ParseHttpDate tries three layouts in turn and hands
 * the fields of the first match to ToUnix. No state is kept between calls.
 */
#include "server/http/range.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/http/detail/strings.h"

namespace http {

namespace {

// Digits only (no sign, no blanks), fitting int64.
bool ParseDigits(std::string_view s, int64_t* v) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // from_chars would accept a leading minus, hence the loop above. Here it reports overflow, so a
  // 20-digit number fails instead of wrapping.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Indexed by tm_wday and tm_mon, which count from Sunday and January as 0. Fixed English names
// keep the output independent of the locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthIndex(const char* m) {
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(m, kMonths[i]) == 0) return i;
  return -1;
}

bool ToUnix(int year, int mon, int day, int h, int mi, int s, int64_t* out) {
  // A month name that MonthIndex did not find arrives as -1 and is refused here. Second 60 passes
  // for leap seconds; timegm carries it into the next minute.
  if (mon < 0 || day < 1 || day > 31 || h > 23 || mi > 59 || s > 60 || year < 1970) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  *out = static_cast<int64_t>(timegm(&tm));
  return true;
}

}  // namespace

const char* RangeErrorText(RangeError e) {
  switch (e) {
    case RangeError::kNone:
      return "";
    case RangeError::kInvalid:
      return "invalid range";
    case RangeError::kNoOverlap:
      return "invalid range: failed to overlap";
  }
  return "";
}

RangeError ParseRange(std::string_view header, int64_t size, std::vector<ByteRange>* ranges) {
  ranges->clear();
  if (header.empty()) return RangeError::kNone;
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeError::kInvalid;
  bool no_overlap = false;
  std::string_view rest = header.substr(kPrefix.size());
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = detail::TrimSpace(rest.substr(0, comma));
    // Must advance before the continues below, or an empty or skipped item would be read forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    size_t dash = item.find('-');
    if (dash == std::string_view::npos) return RangeError::kInvalid;
    std::string_view first = detail::TrimSpace(item.substr(0, dash));
    std::string_view last = detail::TrimSpace(item.substr(dash + 1));
    ByteRange r;
    if (first.empty()) {
      int64_t n;
      if (!ParseDigits(last, &n)) return RangeError::kInvalid;
      // "-5000" of 1000 bytes becomes n = 1000, the whole body. An empty body turns every suffix
      // into n = 0.
      if (n > size) n = size;
      // A suffix of no bytes selects nothing; answering it as a range would promise
      // "bytes size-(size-1)".
      if (n == 0) {
        no_overlap = true;
        continue;
      }
      r = {size - n, n};
    } else {
      int64_t start;
      if (!ParseDigits(first, &start)) return RangeError::kInvalid;
      if (start >= size) {
        no_overlap = true;
        continue;
      }
      if (last.empty()) {
        r = {start, size - start};
      } else {
        int64_t end;
        if (!ParseDigits(last, &end) || end < start) return RangeError::kInvalid;
        // The end is inclusive: "0-5000" of 1000 bytes gives end 999 and length 1000. Clamping
        // first also keeps the + 1 below from overflowing.
        if (end >= size) end = size - 1;
        r = {start, end - start + 1};
      }
    }
    ranges->push_back(r);
  }
  if (ranges->empty() && no_overlap) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

std::string ContentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string FormatHttpDate(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

bool ParseHttpDate(std::string_view text, int64_t* unix_seconds) {
  if (text.size() > 64) return false;
  std::string s(text);
  // Each buffer has one byte more than its widest scan, for the terminating NUL. %n sets used only
  // once the whole layout has matched, so comparing it with the full length rejects trailing text
  // and a missing "GMT", which the count of 7 would not reveal.
  char wday[16], mon[4];
  int day, year, h, mi, sec, used = 0;
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", wday, &day, mon,
                  &year, &h, &mi, &sec, &used) == 7 &&
      used == static_cast<int>(s.size()))
    return ToUnix(year, MonthIndex(mon), day, h, mi, sec, unix_seconds);
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
  used = 0;
  // Two-digit years below 70 belong to the 2000s: 94 is 1994, 69 is 2069.
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", wday, &day, mon,
                  &year, &h, &mi, &sec, &used) == 7 &&
      used == static_cast<int>(s.size()))
    return ToUnix(year + (year < 70 ? 2000 : 1900), MonthIndex(mon), day, h, mi, sec, unix_seconds);
  // asctime: Sun Nov  6 08:49:37 1994
  used = 0;
  // A blank in the format matches any run of blanks, so the padded day in "Nov  6" is read too.
  if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wday, mon, &day, &h,
                  &mi, &sec, &year, &used) == 7 &&
      used == static_cast<int>(s.size()))
    return ToUnix(year, MonthIndex(mon), day, h, mi, sec, unix_seconds);
  return false;
}

}  // namespace http

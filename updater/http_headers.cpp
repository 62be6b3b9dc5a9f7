/*
 * Turns the raw header text of one HTTP answer into typed fields. Parse stores the text and then
 * queries it once per known header through Find or FindAll, which scan the lines from the top each
 * time. Set-Cookie values go on to ParseCookie, a small scanner that moves one position through
 * name, value and attributes. A header that is absent, too long or without a usable number leaves
 * its field unset or at its earlier value, except that Refresh falls back to a delay of 0.
 */
#include "updater/http_headers.h"

#include <cstdlib>

#include "updater/utils.h"

namespace updater {

namespace {

constexpr int kMaxCookiePairs = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A leading decimal number (blanks and a sign allowed), or nullopt when there are no digits.
std::optional<int64_t> LeadingNumber(const std::string& text) {
  // strtoll needs a terminated string, hence the std::string parameter. It stops at the first
  // non-digit, so "10abc" gives 10, and it clamps numbers too large for 64 bits.
  const char* begin = text.c_str();
  char* end = nullptr;
  const long long n = std::strtoll(begin, &end, 10);
  if (end == begin) return std::nullopt;
  return n;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

}  // namespace

HttpCookie ParseCookie(std::string_view text) {
  const size_t line_end = text.find_first_of("\r\n");
  if (line_end != std::string_view::npos) text = text.substr(0, line_end);
  HttpCookie cookie;
  size_t pos = 0;
  // Empty pieces between semicolons count towards the limit as well.
  for (int pair = 0; pair < kMaxCookiePairs && pos < text.size(); ++pair) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size()) break;
    const size_t name_end = text.find_first_of("=;", pos);
    const size_t stop = name_end == std::string_view::npos ? text.size() : name_end;
    std::string name(TrimTrailingBlanks(text.substr(pos, stop - pos)));
    pos = stop;
    std::string value;
    const bool has_value = pos < text.size() && text[pos] == '=';
    if (has_value) {
      ++pos;
      if (pos < text.size() && text[pos] == '"') {
        // A backslash makes the next character literal, so "x\"y" yields x"y and the inner quote
        // does not end the value. Without a closing quote the value runs to the end of the text.
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
          if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
          value.push_back(text[pos]);
        }
        // Whatever stands between the closing quote and the next semicolon is dropped.
        const size_t semi = text.find(';', pos);
        pos = semi == std::string_view::npos ? text.size() : semi;
      } else {
        const size_t semi = text.find(';', pos);
        const size_t value_end = semi == std::string_view::npos ? text.size() : semi;
        value = std::string(TrimTrailingBlanks(text.substr(pos, value_end - pos)));
        pos = value_end;
      }
    }
    if (pos < text.size() && text[pos] == ';') ++pos;
    if (pair == 0) {
      if (has_value) {
        cookie.name = std::move(name);
        cookie.value = std::move(value);
      } else {
        // A first piece without "=" is a value without a name: "token" gives an empty name and the
        // value "token".
        cookie.value = std::move(name);
      }
      continue;
    }
    // Attributes match in any case, and when one is repeated the last wins.
    name = ToLowerAscii(name);
    if (name == "path") {
      cookie.path = value;
    } else if (name == "domain") {
      cookie.domain = value;
    } else if (name == "expires") {
      cookie.expires = value;
    } else if (name == "max-age") {
      cookie.max_age = value;
    } else if (name == "secure") {
      cookie.secure = value;
    } else if (name == "httponly") {
      cookie.httponly = value;
    }
  }
  return cookie;
}

std::vector<std::optional<std::string>> CHttpResponseHeaders::FindAll(std::string_view raw,
                                                                      std::string_view name) {
  std::vector<std::optional<std::string>> values;
  size_t pos = raw.find('\n');  // the status line carries no header
  while (pos != std::string_view::npos && pos + 1 < raw.size()) {
    const size_t start = pos + 1;
    const size_t end = raw.find('\n', start);
    std::string_view line =
        raw.substr(start, (end == std::string_view::npos ? raw.size() : end) - start);
    // Advanced before the checks below, since each of their continues relies on it to reach the
    // next line.
    pos = end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!EqualsIgnoreCase(TrimTrailingBlanks(line.substr(0, colon)), name)) continue;
    std::string value = TrimBlanks(line.substr(colon + 1));
    // The longest value kept is 16383 bytes; one of exactly kValueBuffer already counts as too
    // long.
    if (value.size() >= kValueBuffer) {
      // The empty slot keeps the order, so Find reports an overlong first value as missing instead
      // of returning a later one.
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(std::move(value));
    }
  }
  return values;
}

std::optional<std::string> CHttpResponseHeaders::Find(std::string_view raw, std::string_view name) {
  auto values = FindAll(raw, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

void CHttpResponseHeaders::Parse(std::string_view text) {
  raw = std::string(text);
  parsed = true;
  // "HTTP/1.1 206 Partial Content"
  const size_t space = raw.find(' ');
  if (space != std::string::npos) {
    // Four characters are enough for the code and the blank after it: "206 " gives 206.
    if (auto code = LeadingNumber(raw.substr(space + 1, 4))) status = static_cast<int>(*code);
  }
  if (auto v = Find(raw, "Content-Length")) {
    if (auto n = LeadingNumber(*v)) content_length = *n;
  }
  if (auto v = Find(raw, "Content-Range")) {
    // "bytes 0-9/1000" gives 1000; an unknown total, written "*", has no digits and leaves the
    // field unset.
    const size_t slash = v->find_last_of('/');
    if (slash != std::string::npos) {
      if (auto n = LeadingNumber(v->substr(slash + 1))) content_range_total = *n;
    }
  }
  // Cookies are appended, so a second Parse on the same object adds to those already there.
  for (const auto& v : FindAll(raw, "Set-Cookie")) {
    if (v) cookies.push_back(ParseCookie(*v));
  }
  if (auto v = Find(raw, "Location")) location = *v;
  if (auto v = Find(raw, "Content-Encoding")) content_encoding = *v;
  if (auto v = Find(raw, "Refresh")) {
    const size_t semi = v->find(';');
    // Without a semicolon, semi is npos and substr takes the whole value.
    if (auto n = LeadingNumber(TrimBlanks(v->substr(0, semi)))) {
      refresh_delay = static_cast<int>(*n);
    } else {
      refresh_delay = 0;
    }
    refresh_url = semi == std::string::npos ? "" : v->substr(semi + 1);
  }
  if (auto v = Find(raw, "Content-Type")) content_type = ToLowerAscii(TrimBlanks(*v));
  if (auto v = Find(raw, "Content-Disposition")) content_disposition = TrimBlanks(*v);
}

}  // namespace updater

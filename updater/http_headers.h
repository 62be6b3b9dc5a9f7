// The parsed head of an HTTP answer: status, lengths, redirect target, content type and
// disposition, refresh and cookies, read from the raw header lines of one answer.
#ifndef UPDATER_HTTP_HEADERS_H_
#define UPDATER_HTTP_HEADERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct HttpCookie {
  std::string name, value, path, domain, expires, max_age, secure, httponly;
};

// One Set-Cookie value: at most 16 ";"-separated pairs are read, the first giving the name and
// value, the later ones (names lower-cased) the known attributes.
HttpCookie ParseCookie(std::string_view text);

class CHttpResponseHeaders {
 public:
  // Values longer than this count as missing, as if they did not fit the reading buffer.
  static constexpr size_t kValueBuffer = 16384;

  // Reads the raw header text of one answer (status line first); headers that are missing or
  // too long leave their fields as they were.
  void Parse(std::string_view raw);

  // The first value of `name` (case-insensitive), trimmed; nullopt when missing or too long.
  static std::optional<std::string> Find(std::string_view raw, std::string_view name);
  // Every value of `name` in order; nullopt for each that is too long.
  static std::vector<std::optional<std::string>> FindAll(std::string_view raw,
                                                         std::string_view name);

  std::string raw;
  bool parsed = false;
  int status = 400;
  std::optional<int64_t> content_length;
  std::optional<int64_t> content_range_total;
  std::string location;
  std::string content_encoding;
  std::string content_type;  // trimmed, lower-case
  std::string content_disposition;
  std::optional<int> refresh_delay;
  std::string refresh_url;
  std::vector<HttpCookie> cookies;
};

}  // namespace updater

#endif  // UPDATER_HTTP_HEADERS_H_

// Small text helpers shared by the HTTP layer.
#ifndef SERVER_HTTP_DETAIL_STRINGS_H_
#define SERVER_HTTP_DETAIL_STRINGS_H_

#include <string>
#include <string_view>

namespace http::detail {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The size check comes first, so b[i] stays in range; bytes outside A-Z must match exactly.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// The result is a view into s, so the text behind s must outlive it; blank or empty input gives an
// empty view.
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// "1.2.3.4:80" -> "1.2.3.4", "[::1]:80" -> "::1".
inline std::string HostOf(std::string_view addr) {
  // For "[::1]:80" the bracket closes at index 4, so substr(1, 3) gives "::1". Without a closing
  // bracket the colon rule below decides.
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close != std::string_view::npos) return std::string(addr.substr(1, close - 1));
  }
  // Only a lone colon marks a port: "::1" has its first colon at 0 and its last at 1, so it is
  // returned whole.
  size_t colon = addr.rfind(':');
  if (colon != std::string_view::npos && addr.find(':') == colon)
    return std::string(addr.substr(0, colon));
  return std::string(addr);
}

std::string HtmlEscape(std::string_view s);
std::string_view StatusText(int status);

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_STRINGS_H_

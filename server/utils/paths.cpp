// Path texts: joining and cleaning, and the one crossing between virtual and disk paths.
#include <vector>

#include "server/utils/utils.h"

namespace utils {

namespace {

// Go's path.Clean: "." and ".." resolved lexically, repeated and trailing "/" dropped.
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The bound includes path.size() so that the text after the last "/" is taken even when empty.
  // The next start is then size() + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes back the last kept name. With none left it is dropped under a root and kept
      // in a relative path: "/../a" gives "/a", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Names that cancel out, as in "a/..", leave "." and not an empty text.
  return out.empty() ? "." : out;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Smallest code point for each sequence length, used as the index. The bytes C0 AF decode to
    // 0x2F, below the 0x80 that two bytes need, so this longer spelling of "/" is refused, as are
    // surrogates.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

namespace {

model::Error CheckText(std::string_view path) {
  for (char c : path) {
    if (IsControl(static_cast<unsigned char>(c))) {
      return model::Error::Plain("Invalid path: control character");
    }
  }
  if (!ValidUtf8(path)) return model::Error::Plain("Invalid path: not UTF-8");
  return {};
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// A leading "/" in b does not restart the path: "a" and "/b" give "a/b". Two empty inputs give "",
// where Clean alone would give ".".
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

// Only separators change here; "." and ".." parts pass through unresolved. On an error *disk_path
// is left untouched.
model::Error to_disk(std::string_view virtual_path, std::string* disk_path) {
  if (model::Error err = CheckText(virtual_path); err) return err;
  if (virtual_path.size() >= 2 && IsAsciiLetter(virtual_path[0]) && virtual_path[1] == ':') {
    return model::Error::Plain("Invalid path: drive form");
  }
  // Either separator counts, so a mixed "\/" start is refused too, while a single leading one
  // passes.
  if (virtual_path.size() >= 2 && IsSeparator(virtual_path[0]) && IsSeparator(virtual_path[1])) {
    return model::Error::Plain("Invalid path: network form");
  }
  std::string out(virtual_path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  *disk_path = std::move(out);
  return {};
}

// Reverses to_disk, with the same text checks; *virtual_path is set only on success.
model::Error to_virtual(std::string_view disk_path, std::string* virtual_path) {
  if (model::Error err = CheckText(disk_path); err) return err;
  // A "\" inside a disk name would read back as a separator.
  if (disk_path.find('\\') != std::string_view::npos) {
    return model::Error::Plain("Invalid path: name holds a backslash");
  }
  std::string out(disk_path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  *virtual_path = std::move(out);
  return {};
}

}  // namespace utils

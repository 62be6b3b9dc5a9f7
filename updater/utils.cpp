/*
 * Backs the updater with path, text, digest and registry helpers that report failure as false, an
 * empty text or 0. List and version parsing both cut their input with SplitText; IsInList then
 * hands each piece to MatchElement. The UTF conversions pass through single code points, decoded
 * by NextCodePoint and encoded by AppendUtf8. GetFileMd5 streams a file through a CAutoBuffer and
 * prints the digest with BytesToHex. GetTempDir creates its folder through MakeDirs and then
 * judges the result with IsPrivateDir. No state is kept between calls, so results depend on the
 * arguments, the environment and the file system.
 */
#include "updater/utils.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "common/files/files.h"

namespace updater {

namespace {

// Bounds the pieces SplitText can build from one text. The separator it appends itself counts too,
// so a text may hold up to 499999 of its own and still give true.
constexpr size_t kMaxSeparators = 500000;
constexpr size_t kMd5ReadSize = 262144;

// A folder we may keep private files in: a real folder of ours that nobody else can write.
bool IsPrivateDir(const std::string& path) {
  struct stat st;
  // lstat looks at the last path component itself, so a symlink fails S_ISDIR even when it points
  // to a private folder.
  if (lstat(path.c_str(), &st) != 0) return false;
  // The mask 022 covers the write bits of group and others: 0755 passes, 0770 does not. Read
  // access for others is accepted.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// Needs a non-empty element, since front() and back() are undefined on an empty view; SplitText
// drops empty pieces, which keeps this true for IsInList.
bool MatchElement(std::string_view element, std::string_view value) {
  const bool star_front = element.front() == '*';
  const bool star_back = element.back() == '*';
  if (star_front && star_back) {
    // A lone "*" is both first and last character, so the size check avoids a substr length of 1 -
    // 2. Its inner text is empty, which find locates in any value.
    std::string_view inner = element.size() >= 2 ? element.substr(1, element.size() - 2) : "";
    return value.find(inner) != std::string_view::npos;
  }
  if (star_front) return value.ends_with(element.substr(1));
  if (star_back) return value.starts_with(element.substr(0, element.size() - 1));
  return element == value;
}

// Picks the shortest form that holds the code point, six bits per trailing byte: 0xE9 becomes C3
// A9. It does not check for surrogates, so callers replace them first.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One code point from `text` at `*i`; U+FFFD for a malformed sequence (one byte consumed).
char32_t NextCodePoint(std::string_view text, size_t* i) {
  const auto b0 = static_cast<unsigned char>(text[*i]);
  int extra = 0;
  char32_t c = 0;
  // The smallest value that needs this sequence length. It catches overlong forms: C0 80 decodes
  // to 0, below 0x80, and is refused.
  char32_t min = 0;
  if (b0 < 0x80) {
    ++*i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++*i;
    return 0xFFFD;
  }
  // The last trailing byte sits at *i + extra and must lie inside the text, so this test has to
  // come before the loop reads ahead. A cut-off sequence advances by one byte, and its remaining
  // bytes are then decoded on their own.
  if (*i + extra >= text.size()) {
    ++*i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[*i + k]);
    if ((b & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    // Each trailing byte adds six low bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    c = (c << 6) | (b & 0x3F);
  }
  // Well-formed bits can still be no valid character: overlong, above U+10FFFF, or a surrogate,
  // which UTF-8 may not carry.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return 0xFFFD;
  }
  *i += extra + 1;
  return c;
}

}  // namespace

std::string GetTempDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CACHE_HOME is invalid by its own rules and is ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return "";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, which matters because lstat on "link/" would follow the link
  // and hide it from IsPrivateDir.
  struct stat st;
  if (lstat(base.c_str(), &st) != 0 && errno == ENOENT) MakeDirs(base);
  // Checked after creation as well as for an existing folder, so a failed MakeDirs also ends in
  // "".
  if (!IsPrivateDir(base)) return "";
  return base + "/";
}

bool SplitVersion(std::string_view text, int v[4]) {
  if (text.empty()) return false;
  for (int i = 0; i < 4; ++i) v[i] = -1;
  std::vector<std::string> fragments;
  SplitText(text, ".", &fragments);
  if (fragments.empty() || fragments.size() > 4) return false;
  // Results are collected here and copied to `v` at the end, so a negative number in a later part
  // still leaves `v` all -1.
  int numbers[4] = {-1, -1, -1, -1};
  for (size_t i = 0; i < fragments.size(); ++i) {
    // A decimal prefix, as atoi reads it; out-of-range values are held at the int limits.
    long n = std::strtol(fragments[i].c_str(), nullptr, 10);
    if (n < 0) return false;
    // strtol stops at the limits of long, and this narrows further: "99999999999" gives
    // 2147483647.
    numbers[i] = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  }
  for (int i = 0; i < 4; ++i) v[i] = numbers[i];
  return true;
}

bool SplitText(std::string_view text, std::string_view separator, std::vector<std::string>* out) {
  out->clear();
  if (separator.empty()) return false;
  std::string copy(text);
  // A closing separator lets the loop treat the last piece like the others: "a;b" is scanned as
  // "a;b;".
  copy.append(separator);
  size_t start = 0;
  size_t passed = 0;
  while (true) {
    const size_t pos = copy.find(separator, start);
    if (pos == std::string::npos) return true;
    if (++passed > kMaxSeparators) return false;
    // Equal positions mean two separators in a row or one at the start; such empty pieces are
    // dropped, so later pieces move up.
    if (pos > start) out->emplace_back(copy, start, pos - start);
    start = pos + separator.size();
  }
}

bool IsInList(std::string_view separator, bool ignore_case, std::string_view list,
              std::string_view value) {
  std::string list_text(list);
  std::string value_text(value);
  // Both sides are folded, because MatchElement compares bytes exactly.
  if (ignore_case) {
    list_text = ToUpperAscii(list_text);
    value_text = ToUpperAscii(value_text);
  }
  std::vector<std::string> elements;
  SplitText(list_text, separator, &elements);
  for (const std::string& element : elements) {
    if (MatchElement(element, value_text)) return true;
  }
  return false;
}

std::string GetFileMd5(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string result;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  CAutoBuffer buffer;
  // The && chain stops at the first failure, so a null context never reaches OpenSSL, and the loop
  // below is skipped.
  bool ok = ctx != nullptr && buffer.Allocate(kMd5ReadSize) &&
            EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  while (ok) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and leaves `ok` true; a negative count is a read error, as for a
    // folder, which opens but cannot be read.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (ok && EVP_DigestFinal_ex(ctx, digest, &digest_size) == 1) {
    result = BytesToHex(digest, digest_size);
  }
  // Reached on success and failure alike; EVP_MD_CTX_free accepts null.
  EVP_MD_CTX_free(ctx);
  close(fd);
  return result;
}

std::string BytesToHex(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

bool IsAdmin() { return geteuid() == 0; }

bool RegReadString(platform::registry::Hive hive, const std::string& key, const std::string& name,
                   bool /*wow64*/, std::string* text) {
  platform::registry::Registry registry("");
  if (!platform::registry::Registry::Open(&registry).ok()) return false;
  // Read into a local first, so `*text` keeps its old value when the read fails.
  std::string value;
  if (!registry.Read(hive, key, name, &value).ok()) return false;
  *text = value;
  return true;
}

bool RegWriteString(platform::registry::Hive hive, const std::string& key, const std::string& name,
                    const std::string& text, bool /*wow64*/) {
  platform::registry::Registry registry("");
  if (!platform::registry::Registry::Open(&registry).ok()) return false;
  return registry.Write(hive, key, {{name, text}}).ok();
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // An upper bound: no byte yields more than one UTF-16 unit, and a four-byte sequence yields two.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t c = NextCodePoint(text, &i);
    if (c >= 0x10000) {
      // The 20 bits above 0x10000 are split in halves: U+1F600 leaves 0xF600, giving 0xD83D and
      // 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Reverses the split: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of `i` skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(c, &out);
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside a-z stay as they are, so multi-byte UTF-8 survives and the locale plays no
    // part.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat makes a dangling symlink count as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool ForceDeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int64_t GetFileSize64(const std::string& path) {
  struct stat st;
  // Follows symlinks, unlike FileExists. A folder also gives 0, so 0 does not tell an empty file
  // from a failure.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

std::string ReadFileBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An error midway discards what was read, so callers never get a truncated file as if it
      // were whole.
      out.clear();
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

bool MakeDirs(const std::string& path) {
  // Mode 0700 is what lets a folder made here pass IsPrivateDir in GetTempDir.
  return common::files::MakeDirs(path, {.mode = 0700, .parent_mode = 0700}) == 0;
}

std::string_view BaseName(std::string_view path) {
  // Accepts both slash kinds; a path ending in one gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool CAutoBuffer::Allocate(uint32_t size) {
  if (size == 0) {
    data_.reset();
    size_ = 0;
    return false;
  }
  if (size == size_ && data_) {
    // A block of the same size is reused, so it must be cleared by hand; a new one is zeroed by
    // the trailing () below.
    std::fill(data_.get(), data_.get() + size_, 0);
    return true;
  }
  data_.reset(new (std::nothrow) unsigned char[size]());
  // After a failed allocation the old block is gone too, and size 0 keeps size() in step with the
  // null data().
  size_ = data_ ? size : 0;
  return data_ != nullptr;
}

}  // namespace updater

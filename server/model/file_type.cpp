#include "server/model/file_type.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace model {

namespace {

const std::unordered_map<std::string, std::string>& ExtensionTable() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    const std::pair<const char*, std::vector<const char*>> groups[] = {
        {kTypePic, {".jpg", ".gif", ".png", ".jpeg", ".bmp", ".tiff", ".tif", ".heic"}},
        {kTypeAudio,
         {".mp3", ".flac", ".wma", ".ape", ".fla", ".flc", ".m4a", ".aac", ".wav", ".ogg", ".pcm"}},
        {kTypeVideo, {".mpg", ".mpeg", ".avi",  ".divx", ".asf", ".wmv", ".mp4", ".m4v",
                      ".mts", ".m2ts", ".m2t",  ".mkv",  ".vob", ".ts",  ".flv", ".xvid",
                      ".rm",  ".rmvb", ".tivo", ".f4v",  ".mov", ".3gp", ".hevc"}},
        {kTypeDoc, {".doc", ".docx", ".wps"}},
        {kTypeXls, {".xls", ".xlsx", ".et", ".ett", ".xlt"}},
        {kTypePpt, {".ppt", ".pptx", ".wpt", ".dps", ".dpt", ".pps", ".pot"}},
        {kTypePdf, {".pdf"}},
        {kTypeTxt, {".txt"}},
        {kTypeZip, {".zip", ".7z", ".rar", ".tar", ".gz", ".tgz", ".bz2"}},
        {kTypeBt, {".torrent"}},
        {kTypeEnc, {".tea"}},
    };
    for (const auto& [type, exts] : groups) {
      for (const char* ext : exts) t.emplace(ext, type);
    }
    return t;
  }();
  return table;
}

// The C.UTF-8 character classes, for a case mapping that does not depend on the process locale.
class Utf8Locale {
 public:
  Utf8Locale() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
  ~Utf8Locale() {
    if (loc_ != static_cast<locale_t>(0)) freelocale(loc_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  uint32_t Lower(uint32_t cp) const {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (loc_ == static_cast<locale_t>(0)) return cp;
    return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc_));
  }

 private:
  locale_t loc_;
};

const Utf8Locale& Locale() {
  static const Utf8Locale loc;
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; 0 when the bytes there are not one.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xe0) == 0xc0) {
    len = 2;
    *cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    *cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4;
    *cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    *cp = (*cp << 6) | (cc & 0x3f);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*cp < kMin[len] || *cp > 0x10ffff || (*cp >= 0xd800 && *cp <= 0xdfff)) return 0;
  return len;
}

void EncodeUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// One converter per thread: a conversion descriptor keeps state and must not be shared, and
// opening one per name would dominate the sort of a large folder.
class Gb18030Converter {
 public:
  Gb18030Converter() : cd_(iconv_open("GB18030", "UTF-8")) {}
  ~Gb18030Converter() {
    if (cd_ != kInvalid) iconv_close(cd_);
  }
  Gb18030Converter(const Gb18030Converter&) = delete;
  Gb18030Converter& operator=(const Gb18030Converter&) = delete;

  Error Convert(std::string_view text, std::string* out) {
    out->clear();
    if (cd_ == kInvalid) return Error::Plain(std::string("iconv_open: ") + std::strerror(errno));
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // GB18030 needs at most 4 bytes for a code point that UTF-8 writes in at least 1.
    out->resize(text.size() * 4 + 4);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* dst = out->data();
    size_t out_left = out->size();
    Error err;
    if (iconv(cd_, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) {
      err = Error::Plain(std::string("iconv: ") + std::strerror(errno));
    }
    out->resize(out->size() - out_left);
    return err;
  }

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

}  // namespace

ExtType GetFileType(std::string_view name) {
  const size_t sep = name.find_last_of("\\/");
  const std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  const size_t dot = last.rfind('.');
  ExtType out;
  if (dot != std::string_view::npos) out.ext = LowerText(last.substr(dot));
  const auto& table = ExtensionTable();
  const auto it = out.ext.empty() ? table.end() : table.find(out.ext);
  out.type = FileType(it == table.end() ? kTypeFile : it->second);
  return out;
}

namespace {

// The text with each code point mapped by `map` (bytes that are not UTF-8 kept as they are).
template <typename Map>
std::string MapText(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    const size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) {
      out += text[i++];
      continue;
    }
    if (len == 1) {
      out += static_cast<char>(map(cp));
    } else {
      EncodeUtf8(map(cp), &out);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string LowerText(std::string_view text) {
  const Utf8Locale& loc = Locale();
  return MapText(text, [&loc](uint32_t cp) { return loc.Lower(cp); });
}

Error UTF82GBK(std::string_view text, std::string* out) {
  thread_local Gb18030Converter converter;
  return converter.Convert(text, out);
}

std::string NameKey(std::string_view name) {
  std::string key;
  (void)UTF82GBK(LowerText(name), &key);  // a failed conversion keeps what it converted
  return key;
}

namespace {

// GB18030 is stateless, so a text converts character by character. The codes of the Basic
// Multilingual Plane are kept once converted: bit 63 set, bit 62 for a character the converter
// refuses, bits 32-34 the length and the low 32 bits the bytes. Threads that race fill the same
// value.
class BmpCodes {
 public:
  // False when the character cannot be converted (the conversion stops there).
  bool Append(uint32_t cp, std::string* out) {
    if (cp >= kSize) return Convert(cp, out);
    uint64_t v = codes_[cp].load(std::memory_order_relaxed);
    if ((v & kFilled) == 0) {
      std::string bytes;
      const bool ok = Convert(cp, &bytes);
      v = kFilled;
      if (!ok || bytes.size() > 4) {
        v |= kRefused;
      } else {
        v |= static_cast<uint64_t>(bytes.size()) << 32;
        for (size_t i = 0; i < bytes.size(); ++i) {
          v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        }
      }
      codes_[cp].store(v, std::memory_order_relaxed);
    }
    if (v & kRefused) return false;
    const size_t len = (v >> 32) & 7;
    for (size_t i = 0; i < len; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return true;
  }

 private:
  static constexpr uint32_t kSize = 0x10000;
  static constexpr uint64_t kFilled = uint64_t{1} << 63;
  static constexpr uint64_t kRefused = uint64_t{1} << 62;

  static bool Convert(uint32_t cp, std::string* out) {
    std::string utf8;
    EncodeUtf8(cp, &utf8);
    std::string bytes;
    const bool ok = !UTF82GBK(utf8, &bytes);
    if (ok) out->append(bytes);
    return ok;
  }

  std::atomic<uint64_t> codes_[kSize] = {};
};

BmpCodes& Codes() {
  static BmpCodes* codes = new BmpCodes;  // never destroyed: threads may key names at exit
  return *codes;
}

}  // namespace

void AppendNameKey(std::string_view name, std::string* out) {
  const size_t base = out->size();
  size_t i = 0;
  while (i < name.size() && static_cast<unsigned char>(name[i]) < 0x80) ++i;
  // Lower-cased ASCII is its own GB18030 code.
  out->resize(base + i);
  char* dst = out->data() + base;
  for (size_t k = 0; k < i; ++k) {
    const char c = name[k];
    dst[k] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (i == name.size()) return;
  const Utf8Locale& loc = Locale();
  BmpCodes& codes = Codes();
  while (i < name.size()) {
    uint32_t cp;
    const size_t len = DecodeUtf8(name, i, &cp);
    if (len == 0) {
      // Bytes that are not UTF-8: what the converter makes of the whole name.
      out->resize(base);
      out->append(NameKey(name));
      return;
    }
    if (!codes.Append(loc.Lower(cp), out)) return;
    i += len;
  }
}

bool CompareGBK(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
  return a.size() < b.size();
}

nlohmann::ordered_json Album::ToJSON() const {
  return {{"album_name", AlbumName}, {"artist", Artist}, {"count", Count}};
}

bool SortByName::operator()(const Album* a, const Album* b) const {
  auto unknown = [](const Album* x) { return x->GBKName.empty() || x->GBKName == "#"; };
  if (unknown(a)) return false;
  if (unknown(b)) return true;
  return CompareGBK(a->GBKName, b->GBKName);
}

void SortAlbums(AlbumList& list, std::string_view group) {
  for (Album* a : list) {
    if (group == "artist") {
      a->GBKName = NameKey(a->Artist);
    } else if (group == "album_name") {
      a->GBKName = NameKey(a->AlbumName);
    }
  }
  std::stable_sort(list.begin(), list.end(), SortByName());
}

}  // namespace model

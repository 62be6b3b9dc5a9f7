#include "helpers/smbios/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "helpers/aes/utf16.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace helpers::smbios {

namespace {

constexpr int kDurationUnits = 128;  // UTF-16 units a duration text may take, zero included
constexpr size_t kDurationBytes = 260;

// libavformat's own warnings would land on the host's stderr for every odd file.
void QuietLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Decodes one UTF-8 sequence at s[*i]; -1 when it is not valid (overlong, surrogate, cut short).
long NextCodePoint(std::string_view s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || s.size() - *i <= static_cast<size_t>(extra)) return -1;
  long c = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto n = static_cast<unsigned char>(s[*i + k]);
    if ((n & 0xC0) != 0x80) return -1;
    c = (c << 6) | (n & 0x3F);
  }
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  *i += extra + 1;
  return c;
}

void AppendUtf16(long c, std::u16string* out) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c));
  }
}

// Tags should be UTF-8; a byte that is not becomes U+FFFD, as a conversion would make it.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    long c = NextCodePoint(s, &i);
    if (c < 0) {
      c = 0xFFFD;
      ++i;
    }
    AppendUtf16(c, &out);
  }
  return out;
}

// Cuts to at most `units` UTF-16 units without splitting a surrogate pair.
void CutUnits(std::u16string* s, size_t units) {
  if (s->size() <= units) return;
  if (units > 0 && (*s)[units - 1] >= 0xD800 && (*s)[units - 1] <= 0xDBFF) --units;
  s->resize(units);
}

const AVStream* FirstStream(const AVFormatContext* fmt, AVMediaType type) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (fmt->streams[i]->codecpar->codec_type == type) return fmt->streams[i];
  }
  return nullptr;
}

// A tag of the container, else of the first audio stream (where Ogg and others keep theirs).
std::string Tag(const AVFormatContext* fmt, const char* name) {
  const AVDictionaryEntry* e = av_dict_get(fmt->metadata, name, nullptr, 0);
  if (e == nullptr) {
    if (const AVStream* audio = FirstStream(fmt, AVMEDIA_TYPE_AUDIO)) {
      e = av_dict_get(audio->metadata, name, nullptr, 0);
    }
  }
  return e ? e->value : "";
}

// Degrees as ffprobe prints the display matrix, brought into 0..359.
int64_t Rotation(const AVFormatContext* fmt) {
  const AVStream* video = FirstStream(fmt, AVMEDIA_TYPE_VIDEO);
  if (video == nullptr) return 0;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
  const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(degrees)) return 0;
  const int64_t d = static_cast<int64_t>(degrees) % 360;
  return d < 0 ? d + 360 : d;
}

// The leading decimal number of a text (after an optional sign), saturating; 0 without digits.
int64_t LeadingNumber(std::string_view s) {
  size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    if (v > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    v = v * 10 + digit;
  }
  return negative ? -v : v;
}

// Whole seconds as the exports report them; false when they do not fit, which a header that lies
// about its length can claim.
bool FitSeconds(int64_t seconds, int32_t* out) {
  if (seconds > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(seconds);
  return true;
}

// The duration text as music_info and video_info read it.
bool DurationText(const PropertyStore& store, std::string* out) {
  std::u16string value;
  if (!store.Value(kDuration, &value)) {
    Print("GetValue Fail\n");
    return false;
  }
  CutUnits(&value, kDurationUnits - 1);
  *out = aes::Utf16ToUtf8(value);
  if (out->size() > kDurationBytes) {
    Print("Content > 128Byte\n");
    return false;
  }
  return true;
}

bool PathFits(const char* path) {
  if (path == nullptr) return false;
  const long units = Utf16Length(path);
  return units >= 0 && units + 1 <= kMaxPath;
}

}  // namespace

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

long Utf16Length(const std::string& utf8) {
  long units = 0;
  for (size_t i = 0; i < utf8.size();) {
    const long c = NextCodePoint(utf8, &i);
    if (c < 0) return -1;
    units += c >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::unique_ptr<PropertyStore> PropertyStore::Open(const std::string& path) {
  // Only a regular file has properties; a FIFO or device would block or never end.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  QuietLibav();
  // "file:" and the whitelist keep a path like "http://..." from reaching anything but a local
  // file.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVIOContext* pb = nullptr;
  int rc = avio_open2(&pb, ("file:" + path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return nullptr;
  AVFormatContext* fmt = avformat_alloc_context();
  if (fmt == nullptr) {
    avio_closep(&pb);
    return nullptr;
  }
  fmt->pb = pb;
  // Playlist demuxers (HLS, concat, ...) open the files a file names, and a named FIFO would
  // block the reader for good. The properties are the file's own: with the file opened above,
  // no protocol is left for any other open, nested demuxers included (they copy the list).
  fmt->protocol_whitelist = av_strdup("");
  if (fmt->protocol_whitelist == nullptr) {
    avformat_free_context(fmt);
    avio_closep(&pb);
    return nullptr;
  }
  // A failed open frees the context but leaves the caller's pb.
  rc = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    avio_closep(&pb);
    return nullptr;
  }
  // Fills in what the header leaves out (duration of headerless streams); a failure here still
  // leaves the header's facts.
  avformat_find_stream_info(fmt, nullptr);
  return std::unique_ptr<PropertyStore>(new PropertyStore(fmt, pb));
}

PropertyStore::~PropertyStore() {
  avformat_close_input(&fmt_);
  avio_closep(&pb_);
}

bool PropertyStore::Value(int kind, std::u16string* out) const {
  static constexpr const char* kTags[] = {"album_artist", "album", "genre", "artist"};
  switch (kind) {
    case kAlbumArtist:
    case kAlbumTitle:
    case kGenre:
    case kArtist:
      *out = ToUtf16(Tag(fmt_, kTags[kind]));
      return true;
    case kDuration: {
      // A header may claim any length; one whose count of 100 ns overflows is unknown.
      int64_t units = 0;
      const bool known = fmt_->duration != AV_NOPTS_VALUE && fmt_->duration >= 0 &&
                         !__builtin_mul_overflow(fmt_->duration, int64_t{10}, &units);
      *out = ToUtf16(known ? std::to_string(units) : "");
      return true;
    }
    case kSampleRate: {
      const AVStream* audio = FirstStream(fmt_, AVMEDIA_TYPE_AUDIO);
      const int rate = audio ? audio->codecpar->sample_rate : 0;
      *out = ToUtf16(rate > 0 ? std::to_string(rate) : "");
      return true;
    }
    case kOrientation:
      *out = ToUtf16(std::to_string(Rotation(fmt_)));
      return true;
    default:
      return false;
  }
}

bool PropertyText(const PropertyStore& store, int kind, char* buf, int32_t capacity) {
  const int32_t limit = std::min(capacity, kMaxPath);
  if (kind < kAlbumArtist || kind > kOrientation) {
    Print("Type Error\n");
    return false;
  }
  std::u16string value;
  if (!store.Value(kind, &value)) {
    Print("GetValue Fail\n");
    return false;
  }
  if (limit <= 0 || buf == nullptr) {
    Print("PropVariantToString Fail\n");
    return false;
  }
  CutUnits(&value, static_cast<size_t>(limit - 1));
  const std::string text = aes::Utf16ToUtf8(value);
  if (text.size() + 1 > static_cast<size_t>(limit)) {
    Print("Content > 128Byte\n");
    return false;
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

int32_t MusicInfo(const char* path, char* artist, int32_t artist_cap, char* album,
                  int32_t album_cap, int32_t* seconds) {
  if (!PathFits(path) || seconds == nullptr) return 0;
  const std::unique_ptr<PropertyStore> store = PropertyStore::Open(path);
  if (!store) return 0;
  if (!PropertyText(*store, kArtist, artist, artist_cap)) return 0;
  if (!PropertyText(*store, kAlbumTitle, album, album_cap)) return 0;
  std::string duration;
  if (!DurationText(*store, &duration)) return 0;
  // A length beyond 32 bits of seconds is a lie, reported like an unknown one.
  if (!FitSeconds(LeadingNumber(duration) / 10000000, seconds)) *seconds = 0;
  return 1;
}

int32_t VideoInfo(const char* path, int32_t* seconds, char* orientation, int32_t orientation_cap) {
  if (!PathFits(path) || seconds == nullptr) return 0;
  const std::unique_ptr<PropertyStore> store = PropertyStore::Open(path);
  if (!store) return 0;
  std::string duration;
  if (!DurationText(*store, &duration)) return 0;
  if (duration.size() <= 4) return 0;
  // Without its last four digits the count is in milliseconds.
  int64_t whole = LeadingNumber(std::string_view(duration).substr(0, duration.size() - 4)) / 1000;
  if (!FitSeconds(whole == 0 ? 1 : whole, seconds)) return 0;
  return PropertyText(*store, kOrientation, orientation, orientation_cap) ? 1 : 0;
}

}  // namespace helpers::smbios

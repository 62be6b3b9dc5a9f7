// Tags, duration and rotation of media files through libavformat, shaped like a property store:
// a file either has one (libavformat can open it) or not, and each property is read as text.
#ifndef HELPERS_SMBIOS_MEDIA_H_
#define HELPERS_SMBIOS_MEDIA_H_

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace helpers::smbios {

// Property kinds, by the numbers the library has always used.
enum Kind {
  kAlbumArtist = 0,
  kAlbumTitle = 1,
  kGenre = 2,
  kArtist = 3,
  kDuration = 4,  // 100-nanosecond units as decimal text, empty when unknown
  kSampleRate = 5,
  kOrientation = 6,  // degrees, 0 to 359
};

// Longest path in UTF-16 units with its zero, and the widest text a property turns into.
inline constexpr int kMaxPath = 260;

class PropertyStore {
 public:
  // Opens the file read-only, as a local file only, and no file it names (a playlist's
  // entries); null when libavformat cannot open it.
  static std::unique_ptr<PropertyStore> Open(const std::string& path);
  ~PropertyStore();

  // The property as UTF-16 text; false for a kind outside 0 to 6.
  bool Value(int kind, std::u16string* out) const;

 private:
  PropertyStore(AVFormatContext* fmt, AVIOContext* pb) : fmt_(fmt), pb_(pb) {}
  AVFormatContext* fmt_;
  AVIOContext* pb_;  // the file, opened by Open: the demuxer may open nothing itself
};

// Number of UTF-16 units of a UTF-8 text, or -1 when it is not valid UTF-8.
long Utf16Length(const std::string& utf8);

// Reads one property into `buf` as UTF-8 with its zero, within min(capacity, 260) units and
// bytes; prints the failure's message and returns false.
bool PropertyText(const PropertyStore& store, int kind, char* buf, int32_t capacity);

// music_info and video_info, without the exception barrier.
int32_t MusicInfo(const char* path, char* artist, int32_t artist_cap, char* album,
                  int32_t album_cap, int32_t* seconds);
int32_t VideoInfo(const char* path, int32_t* seconds, char* orientation, int32_t orientation_cap);

// A diagnostic line on standard output.
void Print(const char* text);

}  // namespace helpers::smbios

#endif  // HELPERS_SMBIOS_MEDIA_H_

// File type words from a name's extension, the GB18030 sort key of names, and the sort orders of
// file lists and of album groups.
//
// Sort keys: the name lower-cased code point by code point (simple mapping, no special casing),
// then converted to GB18030, so that Chinese names sort by their character-set codes and Latin
// names by letter whatever their case. Keys compare as unsigned bytes.
//
// The extension table is built on first use and only read afterwards; the sorts work on lists
// that belong to the caller. Safe from any thread.
#ifndef SERVER_MODEL_FILE_TYPE_H_
#define SERVER_MODEL_FILE_TYPE_H_

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/error.h"
#include "server/model/records.h"

namespace model {

inline constexpr char kTypePic[] = "pic";
inline constexpr char kTypeAudio[] = "audio";
inline constexpr char kTypeVideo[] = "video";
inline constexpr char kTypeDoc[] = "doc";
inline constexpr char kTypeXls[] = "xls";
inline constexpr char kTypePpt[] = "ppt";
inline constexpr char kTypePdf[] = "pdf";
inline constexpr char kTypeTxt[] = "txt";
inline constexpr char kTypeZip[] = "zip";
inline constexpr char kTypeBt[] = "bt";
inline constexpr char kTypeEnc[] = "enc";
inline constexpr char kTypeFile[] = "file";  // any other file
inline constexpr char kTypeDir[] = "dir";    // a folder; never from the extension table

class FileType {
 public:
  FileType() = default;
  explicit FileType(std::string word) : word_(std::move(word)) {}

  const std::string& String() const { return word_; }
  bool IsImage() const { return word_ == kTypePic; }
  bool IsVideo() const { return word_ == kTypeVideo; }
  bool IsAudio() const { return word_ == kTypeAudio; }
  friend bool operator==(const FileType& a, const FileType& b) = default;

 private:
  std::string word_;
};

struct ExtType {
  std::string ext;  // from the last "." of the name's last element, lower-cased; "" without one
  FileType type;    // "file" when the table does not know the extension
};

ExtType GetFileType(std::string_view name);

// The text lower-cased code point by code point (bytes that are not UTF-8 kept as they are).
std::string LowerText(std::string_view text);

// The text converted from UTF-8 to GB18030. On a conversion error *out holds the bytes converted
// so far and the error is returned.
Error UTF82GBK(std::string_view text, std::string* out);

// The sort key of a name; a conversion error leaves the bytes converted so far.
std::string NameKey(std::string_view name);
// The same key appended to *out, for keying many names without a conversion call per name:
// ASCII bytes map by themselves and other characters through a table filled on first use.
void AppendNameKey(std::string_view name, std::string* out);

// True when a sorts before b: unsigned bytes, a prefix before the longer text.
bool CompareGBK(std::string_view a, std::string_view b);

using FileList = std::vector<File*>;

// Less-than orderings over list entries: folders ("dir") before anything else, then the key.
// They take any entry type with the File fields Name, Type, Size, ModTime and GBKName; the name
// orders read GBKName, which SortEntries fills first.
namespace detail {
template <class T, class Less>
bool DirsFirst(const T* a, const T* b, Less less) {
  const bool ad = a->Type == kTypeDir;
  const bool bd = b->Type == kTypeDir;
  if (ad != bd) return ad;
  return less(*a, *b);
}
}  // namespace detail

struct SortByNameAsc {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return detail::DirsFirst(
        a, b, [](const T& x, const T& y) { return CompareGBK(x.GBKName, y.GBKName); });
  }
};
struct SortByNameDesc {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return detail::DirsFirst(
        a, b, [](const T& x, const T& y) { return CompareGBK(y.GBKName, x.GBKName); });
  }
};
struct SortBySizeAsc {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return detail::DirsFirst(a, b, [](const T& x, const T& y) { return x.Size < y.Size; });
  }
};
struct SortBySizeDesc {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return detail::DirsFirst(a, b, [](const T& x, const T& y) { return x.Size > y.Size; });
  }
};
struct SortByTimeAsc {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return detail::DirsFirst(a, b, [](const T& x, const T& y) { return x.ModTime < y.ModTime; });
  }
};
struct SortByTimeDesc {
  template <class T>
  bool operator()(const T* a, const T* b) const {
    return detail::DirsFirst(a, b, [](const T& x, const T& y) { return x.ModTime > y.ModTime; });
  }
};

// True for the order words that read sizes or times.
inline bool OrderNeedsStat(std::string_view order) {
  return order == "size_asc" || order == "size_desc" || order == "time_asc" || order == "time_desc";
}

// Sorts by "name_asc", "name_desc", "size_asc", "size_desc", "time_asc" or "time_desc" (modtime);
// any other word leaves the list as it is. The name orders set every entry's GBKName first, once
// per entry. Entries with equal keys keep their order.
template <class T>
void SortEntries(std::vector<T*>& list, std::string_view order) {
  if (order == "name_asc" || order == "name_desc") {
    for (T* e : list) e->GBKName = NameKey(e->Name);
  }
  if (order == "name_asc") {
    std::stable_sort(list.begin(), list.end(), SortByNameAsc());
  } else if (order == "name_desc") {
    std::stable_sort(list.begin(), list.end(), SortByNameDesc());
  } else if (order == "size_asc") {
    std::stable_sort(list.begin(), list.end(), SortBySizeAsc());
  } else if (order == "size_desc") {
    std::stable_sort(list.begin(), list.end(), SortBySizeDesc());
  } else if (order == "time_asc") {
    std::stable_sort(list.begin(), list.end(), SortByTimeAsc());
  } else if (order == "time_desc") {
    std::stable_sort(list.begin(), list.end(), SortByTimeDesc());
  }
}

inline void SortFiles(FileList& list, std::string_view order) { SortEntries(list, order); }

// One group of audio files (the query result of the album and artist views).
struct Album {
  std::string AudioName;  // not sent
  std::string AlbumName;  // "album_name"
  std::string Artist;     // "artist"
  int64_t Count = 0;      // "count"; 64-bit, so that a group above 32767 files is still answered
  std::string GBKName;    // the sort key SortAlbums fills; not sent, not stored

  static constexpr char kTableName[] = "tb_audio_album";
  nlohmann::ordered_json ToJSON() const;
};

using AlbumList = std::vector<Album*>;

struct SortByName {
  bool operator()(const Album* a, const Album* b) const;
};

// "artist" keys the groups by artist, "album_name" by album name (any other word leaves the keys
// empty); named groups come first in key order, then those whose key is empty or "#" (unknown).
void SortAlbums(AlbumList& list, std::string_view group);

}  // namespace model

#endif  // SERVER_MODEL_FILE_TYPE_H_

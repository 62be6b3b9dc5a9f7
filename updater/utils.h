// Small helpers of the update library: the private temporary folder, version texts, ";"-lists,
// file digests, text conversions, file helpers and registry text values. Text is UTF-8 inside;
// UTF-16 (char16_t) appears only where a caller needs it (the BSTR of the check export).
#ifndef UPDATER_UTILS_H_
#define UPDATER_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace updater {

// The per-user private folder ($XDG_CACHE_HOME, else $HOME/.cache) ending with "/", made 0700
// when missing. "" when it is a symlink, not a folder, not the effective user's, or writable by
// group or others: callers then write nothing there.
std::string GetTempDir();

// Four version numbers from "a.b.c.d"; -1 marks a missing or invalid part. An empty text returns
// false and leaves `v` untouched; more than four fragments or a negative number give false, all -1.
bool SplitVersion(std::string_view text, int v[4]);

// The non-empty fragments of `text` between separators. False for an empty separator (no fragments)
// and when more than 500000 separators were passed (the fragments found so far are kept).
bool SplitText(std::string_view text, std::string_view separator, std::vector<std::string>* out);

// True when an element of the `separator`-list matches `value`; "*x*", "*x" and "x*" are
// contains, ends-with and begins-with; `ignore_case` folds ASCII letters.
bool IsInList(std::string_view separator, bool ignore_case, std::string_view list,
              std::string_view value);

// 32 upper-case hex digits of the file's MD5, "" when it cannot be read.
std::string GetFileMd5(const std::string& path);
std::string BytesToHex(const unsigned char* bytes, size_t size);

// Whether the process runs with administrator rights (effective uid 0).
bool IsAdmin();

// Text values in the registry stand-in. The 64-bit-view flag is kept for the callers; the
// stand-in has one view.
bool RegReadString(platform::registry::Hive hive, const std::string& key, const std::string& name,
                   bool wow64, std::string* text);
bool RegWriteString(platform::registry::Hive hive, const std::string& key, const std::string& name,
                    const std::string& text, bool wow64);

// Text conversions; invalid input becomes U+FFFD. The log files are UTF-8, so the "ANSI" form
// is UTF-8 as well.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::string Utf16ToAnsi(std::u16string_view text);

std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);
std::string TrimBlanks(std::string_view text);  // blanks, tabs, CR and LF at both ends

bool FileExists(const std::string& path);
bool ForceDeleteFile(const std::string& path);
int64_t GetFileSize64(const std::string& path);      // 0 when the file cannot be read
std::string ReadFileBytes(const std::string& path);  // "" when missing or unreadable
// Creates the folder and its missing parents (0700 each); true when it exists as a folder.
bool MakeDirs(const std::string& path);

// The file name part of a path ("a/b/c.cpp" gives "c.cpp").
std::string_view BaseName(std::string_view path);

// A zero-filled byte block of a given size.
class CAutoBuffer {
 public:
  CAutoBuffer() = default;
  CAutoBuffer(const CAutoBuffer&) = delete;
  CAutoBuffer& operator=(const CAutoBuffer&) = delete;

  // Size 0 frees the block and returns false; otherwise true with a zero-filled block of `size`.
  bool Allocate(uint32_t size);
  uint32_t size() const { return size_; }
  unsigned char* data() { return data_.get(); }

 private:
  uint32_t size_ = 0;
  std::unique_ptr<unsigned char[]> data_;
};

}  // namespace updater

#endif  // UPDATER_UTILS_H_

/*
 * Finds the content type for a file name by its extension. The table is filled on the first
 * lookup, from the system's list and then a built-in one, and is not changed afterwards, so
 * threads can share it without a lock.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "server/http/detail/strings.h"
#include "server/http/range.h"

namespace http {

namespace {

constexpr const char* kMimeTypesFile = "/etc/mime.types";

// Used only when the system table lacks them (or is missing).
constexpr std::pair<const char*, const char*> kFallback[] = {
    {"css", "text/css"},       {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},     {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"js", "text/javascript"}, {"json", "application/json"}, {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},      {"pdf", "application/pdf"},   {"png", "image/png"},
    {"svg", "image/svg+xml"},  {"txt", "text/plain"},        {"wasm", "application/wasm"},
    {"webp", "image/webp"},    {"xml", "text/xml"},
};

// "text/html" becomes "text/html; charset=utf-8"; a type that already has a parameter, or is not
// text, stays as it is.
std::string WithCharset(const std::string& type) {
  if (type.rfind("text/", 0) == 0 && type.find(';') == std::string::npos)
    return type + "; charset=utf-8";
  return type;
}

class MimeTable {
 public:
  MimeTable() {
    // If the file cannot be opened, the loop ends at once and the fallback list alone fills the
    // table.
    std::ifstream in(kMimeTypesFile);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type, ext;
      if (!(fields >> type) || type[0] == '#') continue;
      while (fields >> ext) {
        if (ext[0] == '#') break;
        by_ext_.emplace(ext, WithCharset(type));  // the first listing of an extension wins
      }
    }
    // Has to follow the file: emplace leaves an existing entry alone.
    for (const auto& [ext, type] : kFallback) by_ext_.emplace(ext, WithCharset(type));
  }

  std::string Find(const std::string& ext) const {
    auto it = by_ext_.find(ext);
    // The exact spelling goes first, then lower case, so "JPG" finds "jpg".
    if (it == by_ext_.end()) it = by_ext_.find(detail::ToLower(ext));
    return it == by_ext_.end() ? std::string() : it->second;
  }

 private:
  std::unordered_map<std::string, std::string> by_ext_;
};

}  // namespace

std::string TypeByExtension(std::string_view name_or_ext) {
  static const MimeTable table;
  size_t slash = name_or_ext.find_last_of("/\\");
  if (slash != std::string_view::npos) name_or_ext.remove_prefix(slash + 1);
  size_t dot = name_or_ext.rfind('.');
  // "a.tar.gz" gives "gz"; "name." and a bare "png" give an empty result, so an extension needs
  // its dot.
  if (dot == std::string_view::npos || dot + 1 == name_or_ext.size()) return {};
  return table.Find(std::string(name_or_ext.substr(dot + 1)));
}

}  // namespace http

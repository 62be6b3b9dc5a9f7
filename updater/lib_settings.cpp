/*
 * Loads the updater's part of the platform settings once and looks up keys in INI files.
 * ReadDebugConfig joins the two: the path comes from LibSettings and the lookup from ReadIniValue,
 * which reads the file anew on each call, so edits to it show up while a changed path does not.
 */
#include "updater/lib_settings.h"

#include <sstream>

#include "updater/log.h"
#include "updater/utils.h"

namespace updater {

namespace {

// The debug configuration is a small hand-written file; more than this is not one.
constexpr int64_t kMaxIniSize = 1 << 20;
// Counted in UTF-16 code units, so a character outside the basic plane counts as two.
constexpr size_t kMaxValueChars = 511;

}  // namespace

const platform::settings::Updater& LibSettings() {
  // The initializer runs once even with concurrent first callers, and the heap copy is never
  // freed, so the reference outlives static destructors.
  static const platform::settings::Updater* settings = [] {
    platform::settings::Settings all;
    std::string error;
    if (!platform::settings::Load("", &all, &error)) {
      SKELDER_LOG(kLogError, "settings: %s", error.c_str());
      all = platform::settings::Settings();
    }
    return new platform::settings::Updater(all.updater);
  }();
  return *settings;
}

std::string ReadIniValue(const std::string& path, const std::string& section,
                         const std::string& key, const std::string& fallback) {
  if (path.empty() || GetFileSize64(path) > kMaxIniSize) return fallback;
  std::istringstream in(ReadFileBytes(path));
  const std::string wanted_section = ToLowerAscii(section);
  const std::string wanted_key = ToLowerAscii(key);
  bool in_section = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = TrimBlanks(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[') {
      const size_t close = text.find(']');
      // For "[config]", `close` is 7 and substr(1, 6) gives "config"; a header without "]" ends
      // the current section.
      in_section = close != std::string::npos &&
                   ToLowerAscii(TrimBlanks(text.substr(1, close - 1))) == wanted_section;
      continue;
    }
    const size_t eq = text.find('=');
    if (!in_section || eq == std::string::npos) continue;
    if (ToLowerAscii(TrimBlanks(text.substr(0, eq))) != wanted_key) continue;
    std::string value = TrimBlanks(text.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first match decides: an empty or overlong value gives the fallback even if a later line
    // repeats the key.
    if (value.empty() || Utf8ToUtf16(value).size() > kMaxValueChars) return fallback;
    return value;
  }
  return fallback;
}

std::string ReadDebugConfig(const std::string& key, const std::string& fallback) {
  return ReadIniValue(LibSettings().debug_config, "config", key, fallback);
}

}  // namespace updater

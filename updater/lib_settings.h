// The update library's settings ("updater" in the system's settings file), read once per
// process, and the debug configuration file that one of them names.
#ifndef UPDATER_LIB_SETTINGS_H_
#define UPDATER_LIB_SETTINGS_H_

#include <string>

#include "platform/settings/settings.h"

namespace updater {

// The settings of the first call, kept for the process. A settings file that fails to load
// gives the defaults (no host, no override, no debug configuration, no extra CA).
const platform::settings::Updater& LibSettings();

// `key` of section `section` in an INI file; `fallback` when the file, the section or the key is
// missing, the value is empty, or it is longer than 511 characters.
std::string ReadIniValue(const std::string& path, const std::string& section,
                         const std::string& key, const std::string& fallback);

// `key` of the section "config" of the debug configuration; `fallback` without one.
std::string ReadDebugConfig(const std::string& key, const std::string& fallback);

}  // namespace updater

#endif  // UPDATER_LIB_SETTINGS_H_

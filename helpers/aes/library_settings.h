// What the helper libraries share with the server: the product's registry key and the way a
// library finds the system's settings file without being told.
#ifndef HELPERS_AES_LIBRARY_SETTINGS_H_
#define HELPERS_AES_LIBRARY_SETTINGS_H_

#include "platform/settings/settings.h"

namespace helpers::aes {

// HKLM key holding the shared values, in the 32-bit view the libraries were built for and as
// the server names it; the registry stand-in treats both as one key.
inline constexpr char kProductKeyWow[] =
    "SOFTWARE\\WOW6432Node\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\"
    "command";
inline constexpr char kProductKey[] =
    "SOFTWARE\\Classes\\CLSID\\{7C3B9E14-0A6D-4F28-93B5-E1D46A8C2F07}\\shell\\open\\command";
inline constexpr char kWorkdirValue[] = "BrevaneWorkdir";

// The process's settings as the server finds them: the file named by BREVANE_SETTINGS, else
// "brevane-settings.json" in the folder that BrevaneWorkdir names (defaults when that is
// missing). The first call's answer is kept for the life of the library. Thread-safe.
bool LoadLibrarySettings(platform::settings::Settings* out);

}  // namespace helpers::aes

#endif  // HELPERS_AES_LIBRARY_SETTINGS_H_

#include "helpers/aes/library_settings.h"

#include <string>

#include "platform/registry/registry.h"

namespace helpers::aes {

namespace {

std::string DefaultSettingsPath() {
  if (!platform::settings::EnvPath().empty()) return "";
  platform::registry::Registry registry;
  if (!platform::registry::Registry::Open(&registry).ok()) return "";
  std::string dir;
  if (!registry.Read(platform::registry::Hive::kLocalMachine, kProductKey, kWorkdirValue, &dir)
           .ok() ||
      dir.empty()) {
    return "";
  }
  return dir + "/brevane-settings.json";
}

}  // namespace

bool LoadLibrarySettings(platform::settings::Settings* out) {
  std::string error;  // names a file or key only; the libraries have nowhere to report it
  return platform::settings::Load(DefaultSettingsPath(), out, &error);
}

}  // namespace helpers::aes

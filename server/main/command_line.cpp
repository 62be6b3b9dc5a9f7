#include "server/main/command_line.h"

#include <signal.h>

#include <cstdio>

#include "platform/settings/settings.h"
#include "server/main/program.h"
#include "server/main/version.h"
#include "server/utils/utils.h"

namespace brevane {
namespace {

constexpr char kSettingsFileName[] = "brevane-settings.json";

int SettingsFailed(const std::string& error) {
  // The text names the file and the key, never a value.
  std::fprintf(stderr, "Load settings error: %s\n", error.c_str());
  return 1;
}

// The folder holding the work folder.
std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

// Runs the server from a console until SIGINT or SIGTERM.
int RunServer() {
  // Blocked before any thread starts, so that every thread inherits the mask and sigwait below
  // is the only taker.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  platform::settings::Settings settings;
  std::string error;
  // A file named by BREVANE_SETTINGS also says where the registry is, so it must be sound
  // before the work folder is looked up there.
  if (!platform::settings::EnvPath().empty() && !platform::settings::Load("", &settings, &error)) {
    return SettingsFailed(error);
  }
  const std::string workdir = utils::Workdir();
  if (!platform::settings::Load(utils::JoinPath(Parent(workdir), kSettingsFileName), &settings,
                                &error)) {
    return SettingsFailed(error);
  }

  Program program(workdir);
  if (model::Error err = program.Start(); err) return 1;
  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  return program.Stop() ? 1 : 0;
}

}  // namespace

void Usage() {
  std::printf("%s v%s\n", kProgramWord, kVersion);
  std::printf("\n");
  std::printf("Usage:\n");
  std::printf("\t%s [options]\n", kProgramWord);
  std::printf("Options: \n");
  std::printf("\t<status>             %s Service Status\n", kServiceName);
  std::printf("\t<install>            Install %s Service\n", kServiceName);
  std::printf("\t<uninstall|remove>   Uninstall %s Service\n", kServiceName);
  std::printf("\t<start|run>          Start %s Service\n", kServiceName);
  std::printf("\t<stop>               Stop %s Service\n", kServiceName);
  std::fflush(stdout);
}

int WinService(const std::vector<std::string>& args) {
  const std::string command = args.size() > 1 ? args[1] : "";
  if (command == "-h" || command == "--help") {
    Usage();
    return 0;
  }
  return RunServer();
}

}  // namespace brevane

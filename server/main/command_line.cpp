#include "server/main/command_line.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/settings/settings.h"
#include "server/conf/server.h"
#include "server/lib/bios/bios.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/main/program.h"
#include "server/main/version.h"
#include "server/servicehost/servicehost.h"
#include "server/utils/utils.h"

namespace brevane {
namespace {

constexpr char kSettingsFileName[] = "brevane-settings.json";
constexpr auto kUninstallPause = std::chrono::milliseconds(100);

// The work folder, looked up once: the lookup prints where it came from.
const std::string& ProcessWorkdir() {
  static const std::string workdir = utils::Workdir();
  return workdir;
}

// The folder holding the work folder.
std::string Parent(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

// The process's settings, and what the records take from them. The HTTP client reads them on
// its first request, so they are loaded before anything else runs. Errors name the file and the
// key, never a value.
bool LoadSettings(platform::settings::Settings* settings) {
  std::string error;
  bool ok;
  if (!platform::settings::EnvPath().empty()) {
    ok = platform::settings::Load("", settings, &error);
  } else {
    // Without a named file the registry says where the work folder, and so the file, lies.
    ok = platform::settings::Load(utils::JoinPath(Parent(ProcessWorkdir()), kSettingsFileName),
                                  settings, &error);
  }
  if (ok) {
    sessions::SetTokenPrefix(settings->token_prefix);
    if (model::Error err = conf::SetCloudSettings(settings->cloud); err) {
      ok = false;
      error = err.ToString();
    }
  }
  if (!ok) std::fprintf(stderr, "Load settings error: %s\n", error.c_str());
  return ok;
}

void Say(const char* format, const std::string& error = "") {
  std::printf(format, kProgramWord, error.c_str());
  std::fflush(stdout);
}

model::Error NewService(servicehost::Interface* program,
                        const platform::settings::Settings& settings,
                        std::unique_ptr<servicehost::Service>* out) {
  servicehost::Config config;
  config.Name = kServiceName;
  config.DisplayName = kServiceDisplayName;
  config.Description = kServiceDescription;
  config.Arguments = {kServiceArgument};
  servicehost::HostOptions options;
  options.service_root = settings.service_root;
  options.registry_root = settings.registry_root;
  if (!settings.file.empty()) {
    std::error_code ec;
    options.settings_path = std::filesystem::absolute(settings.file, ec).string();
  }
  return servicehost::New(program, config, out, options);
}

// Status as the commands need it; prints the query error.
bool QueryStatus(servicehost::Service& service, servicehost::Status* status) {
  if (model::Error err = service.Status(status); err) {
    Say("Get %s service status error: %s \n", err.ToString());
    return false;
  }
  return true;
}

int StatusCommand(servicehost::Service& service) {
  servicehost::Status status;
  if (!QueryStatus(service, &status)) return 1;
  if (status == servicehost::Status::kRunning) {
    Say("Service %s running \n");
    return 0;
  }
  Say("Service %s not running \n");
  return 1;
}

int StartCommand(servicehost::Service& service) {
  servicehost::Status status;
  if (!QueryStatus(service, &status)) return 1;
  if (status != servicehost::Status::kRunning) {
    if (model::Error err = service.Start(); err) {
      Say("Start %s service error: %s \n", err.ToString());
      return 1;
    }
  }
  Say("Start %s service success ! \n");
  return 0;
}

// Stops a running service and waits; false (with the line printed) on an error.
bool StopIfRunning(servicehost::Service& service, servicehost::Status status) {
  if (status != servicehost::Status::kRunning) return true;
  if (model::Error err = service.Stop(); err) {
    Say("Stop %s service error: %s \n", err.ToString());
    return false;
  }
  return true;
}

int StopCommand(servicehost::Service& service) {
  servicehost::Status status;
  if (!QueryStatus(service, &status)) return 1;
  if (!StopIfRunning(service, status)) return 1;
  Say("Stop %s service success ! \n");
  return 0;
}

// Writes the wake-up values and the device serial for readers outside the server, before it
// first runs. Failures are only logged: the install itself succeeded.
bool Preload(const platform::settings::Settings& settings) {
  bios::Options options;
  options.smb_product_prefixes = settings.smb_product_prefixes;
  bios::Setup(std::move(options));
  bios::BIOSInfo info;
  if (model::Error err = bios::ReadBIOS(&info); err) {
    logger::Error("Init bios error: ", err);
    return false;
  }
  const conf::WakeupServer wakeup = conf::GetServer().WakeupSrv;
  model::Error err =
      utils::WriteRegistry(utils::kProductKey, {{utils::kWakeServerHostName, wakeup.Host},
                                                {utils::kWakeServerPort, wakeup.Port},
                                                {utils::kBiosSn, info.SN}});
  if (err) {
    logger::Warn("Write registry error:", err);
    return false;
  }
  logger::Info("Write registry success, sn: %s, host: %s, port: %s", info.SN, wakeup.Host,
               wakeup.Port);
  return true;
}

int InstallCommand(servicehost::Service& service, const std::vector<std::string>& args,
                   const platform::settings::Settings& settings) {
  if (model::Error err = service.Install(); err) {
    Say("Install %s service error: %s \n", err.ToString());
    return 1;
  }
  if (args.size() > 2 && args[2] == "preload" && !Preload(settings)) return 0;
  Say("Install %s service success ! \n");
  return 0;
}

// Removes the work folder with everything in it; symlinks inside are removed, never followed.
model::Error RemoveWorkdir() {
  std::error_code ec;
  std::filesystem::remove_all(ProcessWorkdir(), ec);
  if (ec) return model::Error::Plain(ec.message());
  return {};
}

int UninstallCommand(servicehost::Service& service, const std::vector<std::string>& args) {
  servicehost::Status status;
  if (!QueryStatus(service, &status)) return 1;
  if (!StopIfRunning(service, status)) return 1;
  if (model::Error err = service.Uninstall(); err) {
    Say("Uninstall %s service error: %s \n", err.ToString());
    return 1;
  }
  std::this_thread::sleep_for(kUninstallPause);
  if (args.size() > 2 && args[2] == "clean") {
    if (model::Error err = RemoveWorkdir(); err) {
      Say("Uninstall %s cache files error: %s \n", err.ToString());
      return 1;
    }
  }
  std::this_thread::sleep_for(kUninstallPause);
  Say("Uninstall %s service success ! \n");
  return 0;
}

// Runs the server under the service manager or from a console. The process ends right after:
// the server's threads are not shut down in order, so nothing may be torn down under them.
[[noreturn]] void RunServer(servicehost::Service& service) {
  const int code = service.Run() ? 1 : 0;
  std::fflush(stdout);
  logger::Flush();
  _exit(code);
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

  platform::settings::Settings settings;
  if (!LoadSettings(&settings)) return 1;
  // The server's task lives as long as the process, and with it the program it reads.
  static std::optional<Program> program;
  const bool runs_server = command != "status" && command != "start" && command != "run" &&
                           command != "stop" && command != "install" && command != "uninstall" &&
                           command != "remove";
  program.emplace(runs_server ? ProcessWorkdir() : std::string(), settings);

  std::unique_ptr<servicehost::Service> service;
  if (model::Error err = NewService(&*program, settings, &service); err) {
    Say("New %s service error: %s \n", err.ToString());
    return 1;
  }
  if (command == "status") return StatusCommand(*service);
  if (command == "start" || command == "run") return StartCommand(*service);
  if (command == "stop") return StopCommand(*service);
  if (command == "install") return InstallCommand(*service, args, settings);
  if (command == "uninstall" || command == "remove") return UninstallCommand(*service, args);
  RunServer(*service);
}

}  // namespace brevane

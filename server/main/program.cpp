#include "server/main/program.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "server/lib/logger/logger.h"
#include "server/main/version.h"
#include "server/utils/utils.h"

namespace brevane {
namespace {

constexpr int64_t kLogMaxSize = 10485760;
constexpr int32_t kLogMaxDays = 7;

// Creates the folder and its missing parents as 0750, whatever the umask; failures are left to
// the log, which loses its lines when it cannot open its file.
void MakeFolders(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0750) == 0) chmod(part.c_str(), 0750);
  }
}

void LogPanic(const std::string& what) {
  logger::Error("################## PANIC ####################");
  logger::Error("Brevane service panic:", what);
  logger::Error("################## EXIT  ####################");
}

}  // namespace

std::string VersionBanner(const std::string& name) {
  std::string text;
  text += std::string(18, '+') + " " + name + " " + std::string(17, '+') + "\n";
  text += std::string("++ Brand:    ") + kBrand + "\n";
  text += std::string("++ Version:  v") + kVersion + "\n";
  text += std::string("++ BuildAt:  ") + kBuildDate + "\n";
  text += std::string(44, '+') + "\n";
  return text;
}

void LogVersion(const std::string& name, bool console) {
  const std::string banner = VersionBanner(name);
  if (console) {
    std::fputs(banner.c_str(), stdout);
    std::fflush(stdout);
  } else {
    logger::Info("\n" + banner);
  }
}

model::Error InitProgram(const std::string& workdir) {
  const std::string log_dir = utils::JoinPath(workdir, "log");
  MakeFolders(log_dir);

  logger::LoggerConf conf;
  conf.Filename = utils::JoinPath(log_dir, kLogFileName);
  conf.MaxSize = kLogMaxSize;
  conf.MaxDays = kLogMaxDays;
  conf.Color = false;
  conf.Perm = "0640";  // not world-writable: the log shows what clients do
  logger::Init(false, kLogTag, "d", conf);

  LogVersion(kProgramWord, false);
  logger::Info("Brevane workdir:", workdir);
  return {};
}

model::Error Program::Start() {
  std::thread([workdir = workdir_] {
    try {
      if (model::Error err = InitProgram(workdir); err) logger::Error("Init program error:", err);
    } catch (const std::exception& e) {
      LogPanic(e.what());
    } catch (...) {
      LogPanic("unknown failure");
    }
    logger::Flush();
  }).detach();
  return {};
}

model::Error Program::Stop() {
  std::printf("### Stop %s service !", kProgramWord);
  std::fflush(stdout);
  logger::Flush();
  return {};
}

}  // namespace brevane

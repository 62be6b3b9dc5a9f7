#include "server/service/m2m/m2m_test_util.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server/lib/logger/logger.h"

namespace service::m2m::testing {

namespace fs = std::filesystem;

// Without BREVANE_BUILD_DIR the result is the relative ./libs/m2m.so, which OpenModule refuses, so
// the variable has to name an absolute folder.
std::string StandInPath() {
  const char* build = std::getenv("BREVANE_BUILD_DIR");
  return std::string(build ? build : ".") + "/libs/m2m.so";
}

StandIn::StandIn(std::vector<std::string> fail)
    : call_log_(dir_.path() + "/calls.jsonl"), socket_(socket_dir_.path() + "/control.sock") {
  const std::string settings = dir_.path() + "/settings.json";
  nlohmann::json doc = {
      {"m2m", {{"call_log", call_log_}, {"control_socket", socket_}, {"fail", fail}}}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the variable points to it.
  std::ofstream(settings) << doc.dump();
  chmod(settings.c_str(), 0600);
  // The old value is copied because setenv may invalidate the pointer. The flag tells an unset
  // variable from an empty one at restore time.
  if (const char* old = std::getenv("BREVANE_SETTINGS")) {
    had_settings_ = true;
    old_settings_ = old;
  }
  setenv("BREVANE_SETTINGS", settings.c_str(), 1);
}

StandIn::~StandIn() {
  if (had_settings_) {
    setenv("BREVANE_SETTINGS", old_settings_.c_str(), 1);
  } else {
    unsetenv("BREVANE_SETTINGS");
  }
}

// If no log file exists the result is empty, just as for a library that was not called.
std::vector<nlohmann::json> StandIn::Calls() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(call_log_);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<std::string> StandIn::Names() const {
  std::vector<std::string> out;
  for (const auto& c : Calls()) out.push_back(c["export"].get<std::string>());
  return out;
}

void StandIn::ClearCalls() const { std::ofstream(call_log_, std::ios::trunc); }

std::string StandIn::Control(const std::string& line) const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  int fd = -1;
  // The library binds its socket when it is loaded; give a fresh load a moment.
  for (int i = 0;; ++i) {
    // 200 pauses of 10 ms give the library about two seconds. A failed connect leaves a socket in
    // an unspecified state, so the next try makes a new one.
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    close(fd);
    if (i == 200) return "no socket";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string out = line + "\n";
  std::string answer;
  if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  }
  close(fd);
  return answer;
}

LogFile::LogFile() {
  logger::LoggerConf conf;
  conf.Filename = dir_.path() + "/brevane.log";
  logger::Init(false, "[brevane]", "d", conf);
}

// The body runs before dir_ is destroyed, so the logger is set up anew while the folder still
// exists.
LogFile::~LogFile() { logger::Init(true, "[brevane]", "e", {}); }

std::string LogFile::Text() const {
  logger::Flush();
  std::ifstream in(dir_.path() + "/brevane.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace service::m2m::testing

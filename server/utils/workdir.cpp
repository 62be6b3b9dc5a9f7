// The work folder and the shared registry key.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/registry/registry.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace utils {

namespace {

using platform::registry::Hive;
using platform::registry::Registry;
using platform::registry::Status;

model::Error ToError(const Status& s) {
  return s.ok() ? model::Error() : model::Error::Plain(s.message);
}

// The log is not open yet when the work folder is looked for, so these lines go to stdout.
void Say(const char* what, const std::string& dir) {
  std::printf("%s %s\n", what, dir.c_str());
  std::fflush(stdout);
}

bool HomeDir(std::string* dir) {
  if (const char* home = std::getenv("HOME"); home && *home) {
    *dir = home;
    return true;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return false;
  }
  *dir = found->pw_dir;
  return true;
}

// The work folder in `dir`, with the links of `dir` resolved as far as it exists: a link above the
// work folder is the owner's choice, and resolved once here it never meets the no-follow opens
// of what lies inside, where a link stays refused.
std::string WorkIn(const std::string& dir) {
  const std::string work = JoinPath(dir, "brevane");
  std::string known = work.substr(0, work.rfind('/'));
  std::string rest;
  while (!known.empty()) {
    if (char* real = ::realpath(known.c_str(), nullptr)) {
      std::string resolved = real;
      std::free(real);
      return JoinPath(JoinPath(resolved, rest), "brevane");
    }
    const size_t slash = known.rfind('/');
    if (slash == std::string::npos) break;
    rest = rest.empty() ? known.substr(slash + 1) : JoinPath(known.substr(slash + 1), rest);
    known.resize(slash);
  }
  return work;
}

}  // namespace

model::Error Pwd(std::string* dir) {
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  if (n < 0)
    return model::Error::Plain(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  if (static_cast<size_t>(n) >= exe.size()) return model::Error::Plain("program path too long");
  exe.resize(static_cast<size_t>(n));
  *dir = exe.substr(0, exe.rfind('/'));
  if (dir->empty()) *dir = "/";
  return {};
}

std::string Workdir() {
  std::string dir;
  if (ReadRegistry(kProductKey, kBrevaneWorkdir, &dir).ok()) {
    Say("### Read registry as brevane workdir:", dir);
    return WorkIn(dir);
  }
  if (HomeDir(&dir)) {
    Say("### Use user home dir as brevane workdir:", dir);
    return WorkIn(dir);
  }
  if (Pwd(&dir).ok()) {
    Say("### Use pwd as brevane workdir:", dir);
    return WorkIn(dir);
  }
  return kFallbackWorkdir;
}

model::Error ReadRegistry(const std::string& key, const std::string& name, std::string* value) {
  Registry reg;
  if (model::Error err = ToError(Registry::Open(&reg)); err) return err;
  return ToError(reg.Read(Hive::kLocalMachine, key, name, value));
}

model::Error ReadRegistrys(const std::string& key, const std::vector<std::string>& names,
                           std::map<std::string, std::string>* values) {
  Registry reg;
  if (model::Error err = ToError(Registry::Open(&reg)); err) return err;
  return ToError(reg.ReadMany(Hive::kLocalMachine, key, names, values));
}

model::Error WriteRegistry(const std::string& key,
                           const std::map<std::string, std::string>& values) {
  if (values.empty()) return {};
  Registry reg;
  if (model::Error err = ToError(Registry::Open(&reg)); err) return err;
  if (!reg.KeyExists(Hive::kLocalMachine, key)) {
    logger::Debug("Registry key not exist, create it !");
  }
  return ToError(reg.Write(Hive::kLocalMachine, key, values));
}

}  // namespace utils

// Starting a downloaded installer package only after checking the very file that runs.
#ifndef PLATFORM_SHELL_VERIFIED_START_H_
#define PLATFORM_SHELL_VERIFIED_START_H_

#include <string>
#include <vector>

namespace platform::shell {

enum class StartResult {
  kStarted,     // the package's exec succeeded in a detached process
  kNotFound,    // no file of that name in the folder
  kExecFailed,  // checked, but the exec failed (not executable, bad interpreter, ...)
  kRefused,     // failed a check: nothing was started, and trying again cannot help
};

struct StartOutcome {
  StartResult result = StartResult::kRefused;
  int error = 0;       // errno of the failed step, 0 when none
  std::string reason;  // what failed, for the log; never the file's content
};

// Starts `path` with `args` (argv[1..]) when all of these hold for one descriptor opened with
// O_NOFOLLOW: its folder is `packageFolder`; it is a regular file owned by this user and not
// group- or other-writable; its name is "<md5>.exe" where <md5> is the MD5 of that descriptor's
// content (any case). The file is made 0700 and the same descriptor is executed with fexecve in
// a double-forked child, so no later swap of the name can change what runs, and no shell parses
// anything. Blocks until the exec succeeded or failed. Any thread.
StartOutcome startVerifiedPackage(const std::string& path, const std::string& packageFolder,
                                  const std::vector<std::string>& args);

// Lower-case hexadecimal MD5 of everything readable from `fd` (read from offset 0); empty when a
// read fails.
std::string md5OfDescriptor(int fd);

}  // namespace platform::shell

#endif  // PLATFORM_SHELL_VERIFIED_START_H_

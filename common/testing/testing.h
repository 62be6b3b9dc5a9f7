// Support for test programs: temporary folders, files, child processes with pipes, free loopback
// ports, the fixture SMBIOS table and a test CA. Failures show as empty results (an empty path,
// port 0, exit code -1), so that any test framework can assert on them.
#ifndef COMMON_TESTING_TESTING_H_
#define COMMON_TESTING_TESTING_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace common::testing {

// A fresh 0700 folder in `parent` (default $TMPDIR, else /tmp), removed with everything in it at
// destruction. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "brevane-test", const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `data` to `path` (created or truncated) with `mode`; false on any failure.
bool WriteFile(const std::string& path, const std::string& data, unsigned mode = 0600);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Reproducible bytes of every value, so that an offset error shows in a comparison.
std::string PatternBytes(size_t size, unsigned seed = 1);

// The process's environment with `changes` applied (a value "" removes the variable).
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& changes);

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a path) with the environment changed by `env` and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {});

// A child process whose stdin and stdout are pipes to this one; stderr is inherited. It is sent
// SIGTERM when this object goes, and when the test process dies.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env = {});
  // One line of the child's stdout without its newline; empty at end of output or time-out.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Closing stdin is how the stand-in servers are told to end.
  void CloseStdin();
  // Closes stdin, sends SIGTERM and reaps the child; returns its exit code as RunProcess does.
  int Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
};

// A loopback port nobody listens on right now (bound once, then released).
int FreePort();

// Makes ca.pem and a server certificate for 127.0.0.1 (server.pem, server.key) in `dir` with the
// openssl command line.
bool MakeTestCa(const std::string& dir);

// Writes the fixture SMBIOS table (table.bin, with its 8-byte header) and its dmidecode dump
// (dump.bin) into `dir`; returns the table's path, or "" on failure.
std::string MakeSmbiosFixture(const std::string& dir);

}  // namespace common::testing

#endif  // COMMON_TESTING_TESTING_H_

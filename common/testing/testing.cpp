/*
 * Builds the scratch material that tests work on: a folder that removes itself, files with an
 * exact mode, repeatable bytes, a loopback port, certificates and an SMBIOS table. The functions
 * share no state, and apart from the folder object they leave what they make for the caller to
 * remove. The two generators at the end run outside programs through RunProcess and judge them by
 * the exit code alone.
 */
#include "common/testing/testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace common::testing {

TempDir::TempDir(const std::string& prefix, const std::string& parent) {
  const char* env = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over in favour of /tmp.
  const std::string base = !parent.empty()                   ? parent
                           : env != nullptr && env[0] == '/' ? env
                                                             : "/tmp";
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mkdtemp makes it 0700
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With an error_code, a file system error is ignored; thrown from a destructor it would end the
  // program.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WriteFile(const std::string& path, const std::string& data, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    // write() may take only part of the data, so each round goes on at `done`. Empty data skips
    // the loop and leaves an empty file.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // An existing file keeps its old mode through O_CREAT.
  const bool ok = done == data.size() && ::fchmod(fd, mode) == 0;
  // close() stands first so that the descriptor is released even when `ok` is already false.
  return ::close(fd) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that did not open yields no characters, so a missing file and an empty one both give
  // "".
  out << in.rdbuf();
  return out.str();
}

std::string PatternBytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 2^32, so a seed gives the same bytes everywhere. The top byte
    // is used because the low bits of such a generator repeat after few steps. With seed 0, x goes
    // from 1 to 1015568748, whose top byte is 60.
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  // The port in `addr` is still 0 here, which lets the kernel choose one; getsockname() then reads
  // the choice back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool MakeTestCa(const std::string& dir) {
  // `set -e` turns the first failing openssl call into the script's exit code. `-nodes` leaves the
  // keys unencrypted, so nothing asks for a passphrase.
  const std::string script =
      "set -e; cd '" + dir +
      "'; exec >/dev/null 2>&1;"
      " openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      "  -keyout ca.key -out ca.pem -days 2 -subj '/CN=Brevane Test CA'"
      "  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign;"
      " openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      "  -keyout server.key -out server.csr -subj '/CN=127.0.0.1';"
      " printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf;"
      " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      "  -out server.pem -days 2 -extfile ext.cnf";
  return RunProcess({"/bin/sh", "-c", script}).exit_code == 0;
}

std::string MakeSmbiosFixture(const std::string& dir) {
  const ProcessResult r = RunProcess({"/usr/bin/python3", SMBIOS_FIXTURE_SCRIPT, dir});
  if (r.exit_code != 0) return "";
  return dir + "/table.bin";
}

}  // namespace common::testing

// Test helpers: a local HTTP(S) echo server in a child process, and a test CA made with the
// openssl command line.
#ifndef SERVER_UTILS_TEST_HTTP_SERVER_H_
#define SERVER_UTILS_TEST_HTTP_SERVER_H_

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace utils::testing {

// The echo server of testdata/http_test_server.py. Ends with this object.
class TestHttpServer {
 public:
  // Plain HTTP, or HTTPS when cert and key are given.
  explicit TestHttpServer(const std::string& cert = "", const std::string& key = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<const char*> argv{PYTHON3, HTTP_TEST_SERVER};
      if (!cert.empty()) argv.insert(argv.end(), {"--tls", cert.c_str(), key.c_str()});
      argv.push_back(nullptr);
      execv(PYTHON3, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~TestHttpServer() {
    if (stdin_ >= 0) close(stdin_);  // the server ends when its stdin closes
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A loopback port that nobody listens on (bound once, then released).
inline int DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Makes ca.pem and a server certificate for 127.0.0.1 (server.pem, server.key) in `dir`.
inline bool MakeTestCa(const std::string& dir) {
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
  return std::system(script.c_str()) == 0;
}

}  // namespace utils::testing

#endif  // SERVER_UTILS_TEST_HTTP_SERVER_H_

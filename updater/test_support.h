// Helpers of the update library's tests: the stand-in update host (testing/cloud/update_host.py)
// run as a subprocess, and its settings; the general ones come from common/testing.
#ifndef UPDATER_TEST_SUPPORT_H_
#define UPDATER_TEST_SUPPORT_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/testing.h"

namespace updater::testing {

using common::testing::PatternBytes;
using common::testing::ProcessResult;
using common::testing::ReadFile;
using common::testing::RunProcess;
using common::testing::TempDir;
using common::testing::WriteFile;

// Writes a settings file (mode 0600) and returns its path.
std::string WriteSettings(const std::string& dir, const std::string& name, const std::string& json);

// The stand-in update host serving `root`, with HTTP, HTTPS (test CA in `tls_dir`) and a dead
// proxy; every request is recorded.
class UpdateHost {
 public:
  UpdateHost(std::string script, std::string root, std::string record, std::string tls_dir);
  ~UpdateHost();
  bool Start();
  void Stop();

  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  int proxy_port() const { return proxy_port_; }
  std::string ca_file() const { return tls_dir_ + "/ca.pem"; }
  std::string Url(const std::string& path_and_query) const;
  std::string SecureUrl(const std::string& path_and_query) const;

  struct Record {
    std::string listener;
    std::string head;
    std::string body;
  };
  std::vector<Record> Records() const;

 private:
  std::string script_, root_, record_, tls_dir_;
  common::testing::ChildProcess process_;
  int http_port_ = 0, https_port_ = 0, proxy_port_ = 0;
};

// Unsets the proxy variables, so that requests to a local host go direct.
void ClearProxyEnvironment();

// The host serving `dir`/root (made when missing), recording to `dir`/record.jsonl, with its test
// CA in `dir`/tls; null when it does not start.
std::unique_ptr<UpdateHost> StartUpdateHost(const std::string& script, const TempDir& dir);

}  // namespace updater::testing

#endif  // UPDATER_TEST_SUPPORT_H_

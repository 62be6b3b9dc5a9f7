#include "updater/test_support.h"

#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace updater::testing {

std::string WriteSettings(const std::string& dir, const std::string& name,
                          const std::string& json) {
  const std::string path = dir + "/" + name;
  WriteFile(path, json, 0600);
  return path;
}

UpdateHost::UpdateHost(std::string script, std::string root, std::string record,
                       std::string tls_dir)
    : script_(std::move(script)),
      root_(std::move(root)),
      record_(std::move(record)),
      tls_dir_(std::move(tls_dir)) {}

UpdateHost::~UpdateHost() { Stop(); }

bool UpdateHost::Start() {
  // The variable keeps Python from leaving bytecode caches beside the script.
  if (!process_.Start({"/usr/bin/python3", script_, "--root", root_, "--record", record_,
                       "--tls-dir", tls_dir_},
                      {{"PYTHONDONTWRITEBYTECODE", "1"}})) {
    return false;
  }
  // The first line names the ports; certificates are made first, so allow a few seconds.
  const std::string line = process_.ReadLine(std::chrono::seconds(30));
  Json::Value ports;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(line);
  // An empty or broken first line ends here as a failed start. The child is not stopped at this
  // point; that is left to Stop or the destructor.
  if (!Json::parseFromStream(builder, in, &ports, &errors) || !ports.isObject()) return false;
  http_port_ = ports["http"].asInt();
  https_port_ = ports["https"].asInt();
  proxy_port_ = ports["proxy"].asInt();
  // A port missing from the line reads as 0, so {"http": 8080} alone counts as a failed start.
  return http_port_ > 0 && https_port_ > 0 && proxy_port_ > 0;
}

void UpdateHost::Stop() { process_.Stop(); }

std::string UpdateHost::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path_and_query;
}

std::string UpdateHost::SecureUrl(const std::string& path_and_query) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path_and_query;
}

// Reads the whole log again on each call, so the result grows as requests arrive. A line that does
// not parse, such as one still being written, is skipped.
std::vector<UpdateHost::Record> UpdateHost::Records() const {
  std::vector<Record> records;
  std::ifstream in(record_);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::istringstream one(line);
    if (!Json::parseFromStream(builder, one, &v, &errors)) continue;
    records.push_back({v["listener"].asString(), v["head"].asString(), v["body"].asString()});
  }
  return records;
}

void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

std::unique_ptr<UpdateHost> StartUpdateHost(const std::string& script, const TempDir& dir) {
  mkdir((dir / "root").c_str(), 0700);
  auto host = std::make_unique<UpdateHost>(script, dir / "root", dir / "record.jsonl", dir / "tls");
  // Returning null destroys the host, which also stops a child that started but gave no usable
  // ports.
  if (!host->Start()) return nullptr;
  return host;
}

}  // namespace updater::testing

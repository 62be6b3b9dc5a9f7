// Test helpers: a private folder with a settings file that drives the stand-in library, the
// stand-in's call log and control socket, and a log file to read back.
#ifndef SERVER_SERVICE_M2M_M2M_TEST_UTIL_H_
#define SERVER_SERVICE_M2M_M2M_TEST_UTIL_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/testing/testing.h"

namespace service::m2m::testing {

// $BREVANE_BUILD_DIR/libs/m2m.so.
std::string StandInPath();

using common::testing::TempDir;

// Points BREVANE_SETTINGS at a settings file naming a call log and a control socket in a
// private folder; restores the variable at destruction.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> fail = {});
  ~StandIn();

  // The call log's lines, in order.
  std::vector<nlohmann::json> Calls() const;
  // Only the export names ("load" and "unload" included).
  std::vector<std::string> Names() const;
  void ClearCalls() const;
  // Sends one control line and returns the answer ("ok", "ignored", "error").
  std::string Control(const std::string& line) const;

  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  // A socket path must fit sun_path (108 bytes), which a long TMPDIR does not leave room for.
  TempDir socket_dir_{"m2m", "/tmp"};
  std::string call_log_;
  std::string socket_;
  std::string old_settings_;
  bool had_settings_ = false;
};

// Sends the log to a file at debug level for the object's life.
class LogFile {
 public:
  LogFile();
  ~LogFile();
  std::string Text() const;

 private:
  TempDir dir_;
};

}  // namespace service::m2m::testing

#endif  // SERVER_SERVICE_M2M_M2M_TEST_UTIL_H_

// Test helpers shared by the data-layer tests: a temporary folder, log capture, and the sqlite3
// shell as an outside witness of what the files hold.
#ifndef SERVER_LIB_DB_DB_TESTING_H_
#define SERVER_LIB_DB_DB_TESTING_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/testing.h"
#include "server/lib/logger/logger.h"

namespace db::testing {

using common::testing::TempDir;

// Collects what the log writes while it goes to the console (before the log is set up).
class LogCapture {
 public:
  LogCapture() { ::testing::internal::CaptureStdout(); }
  ~LogCapture() {
    if (!done_) Text();
  }
  const std::string& Text() {
    if (!done_) {
      logger::Flush();
      std::fflush(stdout);
      text_ = ::testing::internal::GetCapturedStdout();
      done_ = true;
    }
    return text_;
  }

 private:
  bool done_ = false;
  std::string text_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs the sqlite3 shell on a database with a script on its standard input; returns its output
// (standard error included, so that a failing script shows why).
inline std::string Sqlite3(const std::string& db, const std::string& script) {
  std::string script_path = db + ".script";
  WriteFile(script_path, script);
  std::string cmd = "sqlite3 -batch '" + db + "' < '" + script_path + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(script_path);
  return out;
}

}  // namespace db::testing

#endif  // SERVER_LIB_DB_DB_TESTING_H_

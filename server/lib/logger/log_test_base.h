// Test fixture base: a fresh folder under /tmp with the log's path in it, removed afterwards.
#ifndef SERVER_LIB_LOGGER_LOG_TEST_BASE_H_
#define SERVER_LIB_LOGGER_LOG_TEST_BASE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/lib/logger/logger.h"

namespace logger {

class LogTestBase : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/logger_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    conf_.Filename = dir_ + "/log/brevane.log";
    conf_.Perm = "0640";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  LoggerConf conf_;
};

}  // namespace logger

#endif  // SERVER_LIB_LOGGER_LOG_TEST_BASE_H_

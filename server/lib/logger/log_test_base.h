// Test fixture base: a fresh folder under /tmp with the log's path in it, removed afterwards.
#ifndef SERVER_LIB_LOGGER_LOG_TEST_BASE_H_
#define SERVER_LIB_LOGGER_LOG_TEST_BASE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/testing.h"
#include "server/lib/logger/logger.h"

namespace logger {

class LogTestBase : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    conf_.Filename = dir_ + "/log/brevane.log";
    conf_.Perm = "0640";
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  common::testing::TempDir temp_{"logger_test"};
  std::string dir_;
  LoggerConf conf_;
};

}  // namespace logger

#endif  // SERVER_LIB_LOGGER_LOG_TEST_BASE_H_

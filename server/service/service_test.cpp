/*
 * Runs service::Run with small lambdas as services and checks which of them ran, in what order,
 * and which lines reached the log file. Each test fills a Services, lets RunAndReadLog do the run,
 * then compares started_ and the returned text.
 */
#include "server/service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/lib/logger/log_test_base.h"

namespace service {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class ServiceRunTest : public logger::LogTestBase {
 protected:
  std::string RunAndReadLog(const Services& services) {
    // Init comes before Run so that its lines go to conf_.Filename, the file read back below.
    logger::Init(false, "[brevane]", "d", conf_);
    service::Run(services);
    logger::Flush();
    return Read(conf_.Filename);
  }
  std::vector<std::string> started_;
};

TEST_F(ServiceRunTest, StartsEachPresentServiceInOrder) {
  Services s;
  // Assigned first yet expected last, so the order checked comes from Run and not from the
  // assignments.
  s.CleanUploadTmpFiles = [&] { started_.push_back("clean"); };
  s.SystemTaskService = [&] { started_.push_back("system"); };
  s.SyncingService = [&] { started_.push_back("sync"); };
  // EventService and FileService stay empty: skipped, not a failure.
  const std::string log = RunAndReadLog(s);
  EXPECT_THAT(started_, ElementsAre("system", "sync", "clean"));
  const size_t running = log.find("Brevane service running ...");
  const size_t exit = log.find("Brevane service exit !");
  ASSERT_NE(running, std::string::npos);
  ASSERT_NE(exit, std::string::npos);
  EXPECT_LT(running, exit);
}

TEST_F(ServiceRunTest, FailureEndsTheStartWithPanicLine) {
  Services s;
  s.SystemTaskService = [&] { started_.push_back("system"); };
  s.EventService = [] { throw std::runtime_error("hub broke"); };
  s.FileService = [&] { started_.push_back("file"); };
  const std::string log = RunAndReadLog(s);
  // FileService is set but not reached: the throw from EventService, second in order, leaves only
  // "system" recorded.
  EXPECT_THAT(started_, ElementsAre("system"));
  EXPECT_THAT(log, HasSubstr("[E] "));
  EXPECT_THAT(log, HasSubstr("Brevane service panic: hub broke"));
  EXPECT_THAT(log, Not(HasSubstr("Brevane service exit !")));
}

}  // namespace
}  // namespace service

/*
 * Tests how errors are recognised and shown: Is goes by code and cause, while the record carries
 * code and text only.
 */
#include "server/base/error.h"

#include <gtest/gtest.h>

#include "server/base/codes.h"

namespace model {
namespace {

using Cause = Error::Cause;

TEST(ErrorTest, IsComparesCodeAndCauseNeverText) {
  const Error not_found(0, "record not found", Cause::kRecordNotFound);
  struct Case {
    const char* name;
    Error err;
    Error target;
    bool is;
  };
  // The rows change one property at a time against the target. Two unset errors hold equal codes
  // and causes, 0 and kNone, so only the check that both are set makes the last row false.
  const Case cases[] = {
      {"same cause, other text", Error(0, "row gone", Cause::kRecordNotFound), not_found, true},
      {"same text, no cause", Error::Plain("record not found"), not_found, false},
      {"other cause, same code", Error(0, "EOF", Cause::kEndOfFile), not_found, false},
      {"shared code, other text", Error(kCodeFileInUse, "busy"), ErrFileInUse(), true},
      {"shared text, other code", Error(kCodeFailed, kMsgFileInUse), ErrFileInUse(), false},
      {"no error is nothing", Error(), not_found, false},
      {"nothing is no error", not_found, Error(), false},
      {"no error against no error", Error(), Error(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Is(c.target), c.is) << c.name;
}

TEST(ErrorTest, CauseNeverShowsInCodeTextOrRecord) {
  const Error err(0, "record not found", Cause::kRecordNotFound);
  EXPECT_EQ(err.code(), 0);
  EXPECT_EQ(err.msg(), "record not found");
  EXPECT_EQ(err.String(), R"({"code":0,"msg":"record not found"})");
  // Code 0 does not mean success: an error counts as one by being set.
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace model

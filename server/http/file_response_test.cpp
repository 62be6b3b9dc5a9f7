/*
 * Checks what Context::File leaves in a context: status, headers, and either a buffered body or a
 * file slice. The fixture writes a 1000-byte file with a fixed modification time, so expected
 * ranges and dates can be written as constants. Serve builds a request, runs File on it and
 * returns the context for the tests to inspect. The last test goes further, taking the answer out
 * of its context and following the descriptor until it is closed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/testing/testing.h"
#include "server/http/context.h"
#include "server/http/range.h"
#include "server/http/testing.h"

namespace http {
namespace {

using common::testing::TempDir;

// Whole seconds, because HTTP dates carry no fraction and If-Range is compared for equality.
constexpr int64_t kMtime = 1600000000;

class HttpFileResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ + "/movie.mp4";
    // The temporary stream closes at the end of this statement, so the data is written before
    // utimes sets the time; a later write would change it again.
    std::ofstream(file_) << std::string(1000, 'm');
    struct timeval times[2] = {{kMtime, 0}, {kMtime, 0}};
    ASSERT_EQ(::utimes(file_.c_str(), times), 0);
  }

  // File has already run when this returns; the caller must keep the result alive while it reads
  // ctx().
  std::unique_ptr<TestContext> Serve(const std::string& path, HeaderList headers = {},
                                     std::string method = "GET") {
    TestRequest r;
    r.method = std::move(method);
    r.target = "/file/download";
    r.headers = std::move(headers);
    auto t = std::make_unique<TestContext>(r);
    (*t)->File(path);
    return t;
  }

  // Declared before dir_, which is initialized from it.
  TempDir temp_;
  const std::string dir_ = temp_.path();
  std::string file_;
};

TEST_F(HttpFileResponseTest, RangesAndConditions) {
  // Ten seconds either side of kMtime: the file counts as unmodified when its time is at or before
  // the given date, so the later date gives 304 and the earlier one 200.
  const std::string since_later = FormatHttpDate(kMtime + 10);
  const std::string since_earlier = FormatHttpDate(kMtime - 10);
  // Builds "bytes=0-0,1-1," and so on up to "999-999,", trailing comma included.
  std::string thousand = "bytes=";
  for (int i = 0; i < 1000; ++i) thousand += std::to_string(i) + "-" + std::to_string(i) + ",";
  // Offsets follow from the size of 1000: the suffix "-100" starts at 1000 - 100 = 900, and
  // "0-5000" is clipped to 0-999 yet stays a 206. For 304 and 416 the offset and length are not
  // compared.
  struct {
    const char* what;
    HeaderList headers;
    int status;
    int64_t offset, length;  // of the body sent
    std::string content_range;
  } cases[] = {
      {"whole", {}, 200, 0, 1000, ""},
      {"one range", {{"Range", "bytes=0-99"}}, 206, 0, 100, "bytes 0-99/1000"},
      {"suffix", {{"Range", "bytes=-100"}}, 206, 900, 100, "bytes 900-999/1000"},
      {"open end", {{"Range", "bytes=900-"}}, 206, 900, 100, "bytes 900-999/1000"},
      {"clipped", {{"Range", "bytes=0-5000"}}, 206, 0, 1000, "bytes 0-999/1000"},
      {"two ranges: whole file", {{"Range", "bytes=0-1,5-6"}}, 200, 0, 1000, ""},
      {"a thousand ranges: whole file", {{"Range", thousand}}, 200, 0, 1000, ""},
      {"empty set", {{"Range", "bytes="}}, 200, 0, 1000, ""},
      {"other unit ignored", {{"Range", "items=0-1"}}, 200, 0, 1000, ""},
      {"past the end", {{"Range", "bytes=1000-"}}, 416, 0, 0, "bytes */1000"},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416, 0, 0, "bytes */1000"},
      {"backwards", {{"Range", "bytes=5-2"}}, 416, 0, 0, "bytes */1000"},
      {"dash only", {{"Range", "bytes=-"}}, 416, 0, 0, "bytes */1000"},
      {"too big a number", {{"Range", "bytes=99999999999999999999-"}}, 416, 0, 0, "bytes */1000"},
      {"not modified", {{"If-Modified-Since", since_later}}, 304, 0, 0, ""},
      {"modified", {{"If-Modified-Since", since_earlier}}, 200, 0, 1000, ""},
      {"stale If-Range", {{"Range", "bytes=0-9"}, {"If-Range", since_earlier}}, 200, 0, 1000, ""},
      {"current If-Range",
       {{"Range", "bytes=0-9"}, {"If-Range", FormatHttpDate(kMtime)}},
       206,
       0,
       10,
       "bytes 0-9/1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = Serve(file_, c.headers);
    Context& ctx = t->ctx();
    EXPECT_EQ(ctx.ResponseStatus(), c.status);
    EXPECT_EQ(ctx.ResponseHeader("Content-Range"), c.content_range);
    // Holds for the 304 and 416 cases too, since File sets this header before it looks at any
    // condition or range.
    EXPECT_EQ(ctx.ResponseHeader("Last-Modified"), FormatHttpDate(kMtime));
    if (c.status == 200 || c.status == 206) {
      // An ASSERT, as the file fields checked next mean nothing for another body kind.
      ASSERT_EQ(ctx.body_kind(), Context::BodyKind::kFile);
      EXPECT_EQ(ctx.file_answer().offset, c.offset);
      EXPECT_EQ(ctx.file_answer().length, c.length);
      EXPECT_EQ(ctx.ResponseHeader("Accept-Ranges"), "bytes");
      EXPECT_EQ(ctx.ResponseHeader("Content-Type"), "video/mp4");
    } else {
      EXPECT_EQ(ctx.body_kind(), Context::BodyKind::kBuffer);
    }
  }
}

// The link points at a file that would be served under its own name, so its 404 comes from
// refusing links. The FIFO has no writer, so a blocking open would hang the test here.
TEST_F(HttpFileResponseTest, OnlyRegularFilesAreServed) {
  std::filesystem::create_symlink(file_, dir_ + "/link.mp4");
  std::filesystem::create_directory(dir_ + "/folder");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"/link.mp4", "/folder", "/fifo", "/missing"}) {
    auto t = Serve(dir_ + name);
    EXPECT_EQ(t->ctx().ResponseStatus(), 404) << name;
    EXPECT_EQ(t->ctx().ResponseBody(), "404 page not found\n") << name;
    EXPECT_EQ(t->ctx().body_kind(), Context::BodyKind::kBuffer) << name;
  }
}

TEST_F(HttpFileResponseTest, TypeFromCallerExtensionOrContent) {
  // Neither name has an extension, so the type has to come from the content.
  std::ofstream(dir_ + "/notes") << "plain words\n";
  // The length is given because the literal starts with a NUL and would otherwise make an empty
  // string.
  std::ofstream(dir_ + "/blob") << std::string("\x00\x01\x02", 3);
  EXPECT_EQ(Serve(dir_ + "/notes")->ctx().ResponseHeader("Content-Type"),
            "text/plain; charset=utf-8");
  EXPECT_EQ(Serve(dir_ + "/blob")->ctx().ResponseHeader("Content-Type"),
            "application/octet-stream");

  TestRequest r;
  r.method = "GET";
  TestContext t(r);
  // Set before File runs, which picks a type only when none is there yet; ".mp4" would otherwise
  // give video/mp4.
  t->SetHeader("Content-Type", "application/x-custom");
  t->SetHeader("Content-Disposition", "attachment; filename=\"movie.mp4\"");
  t->File(file_);
  EXPECT_EQ(t->ResponseHeader("Content-Type"), "application/x-custom");
  EXPECT_EQ(t->ResponseHeader("Content-Disposition"), "attachment; filename=\"movie.mp4\"");

  // An error answer drops the file's type and disposition.
  TestContext missing(r);
  missing->SetHeader("Content-Type", "video/mp4");
  missing->SetHeader("Content-Disposition", "attachment; filename=\"x\"");
  missing->File(dir_ + "/missing");
  EXPECT_EQ(missing->ResponseHeader("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing->ResponseHeader("Content-Disposition"), "");
}

TEST_F(HttpFileResponseTest, RangeOnlyForGet) {
  auto head = Serve(file_, {{"Range", "bytes=0-9"}}, "HEAD");
  EXPECT_EQ(head->ctx().ResponseStatus(), 200);
  // The full 1000 bytes rather than 10 show that the range was ignored.
  EXPECT_EQ(head->ctx().file_answer().length, 1000);
}

// The connection takes the answer once; the file's descriptor goes with it and closes with it,
// never with the context and never twice.
TEST_F(HttpFileResponseTest, AnswerIsHandedOverOnceWithItsFile) {
  auto t = Serve(file_, {{"Range", "bytes=10-19"}});
  (*t)->CloseConnection();
  // Moves the answer out, and ownership of the open file with it.
  Context::Answer answer = (*t)->TakeAnswer();
  EXPECT_EQ(answer.status, 206);
  ASSERT_EQ(answer.kind, Context::BodyKind::kFile);
  EXPECT_EQ(answer.file.offset, 10);
  EXPECT_EQ(answer.file.length, 10);
  EXPECT_TRUE(answer.close);
  EXPECT_FALSE(answer.headers.empty());
  // The number is kept apart because moving the answer resets its fd to -1, while the checks below
  // still need it.
  const int fd = answer.file.fd;
  ASSERT_GE(fd, 0);

  // After the handover the context looks as if nothing had been answered.
  EXPECT_FALSE((*t)->Written());
  EXPECT_EQ((*t)->body_kind(), Context::BodyKind::kBuffer);
  EXPECT_EQ((*t)->file_answer().fd, -1);
  EXPECT_TRUE((*t)->ResponseHeaders().empty());
  t.reset();
  // F_GETFD fails only on a closed descriptor, so this shows that destroying the context left the
  // file open.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the context closed a file it had handed over";

  Context::Answer moved = std::move(answer);
  // Reads the moved-from answer on purpose: its -1 is what keeps two answers from closing one
  // descriptor.
  EXPECT_EQ(answer.file.fd, -1);
  { Context::Answer last = std::move(moved); }
  // The inner block has destroyed the last owner, and no file was opened since that could have
  // reused the number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the answer's file outlived it";
}

}  // namespace
}  // namespace http

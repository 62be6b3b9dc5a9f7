#include "server/http/detail/field_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http::detail {
namespace {

constexpr const char* kBoundary = "b0undary";

std::string FieldPart(const std::string& name, const std::string& value) {
  return "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

std::string FileHead() {
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n";
}

// The body's length at which the scan first says the fields are in, fed in pieces of `step`
// bytes; std::string::npos when it never does.
size_t DoneAt(const std::string& body, size_t step) {
  FieldScan scan(kBoundary);
  for (size_t off = 0; off < body.size(); off += step) {
    const size_t n = std::min(step, body.size() - off);
    if (scan.Feed(std::string_view(body).substr(off, n))) return off + n;
  }
  return std::string::npos;
}

TEST(FieldScanTest, StopsWhereTheFirstFileBegins) {
  const std::string fields =
      FieldPart("session", "tok") + FieldPart("name", std::string(70000, 'n'));
  const std::string close = "--" + std::string(kBoundary) + "--\r\n";
  struct Case {
    const char* what;
    std::string body;
    size_t done_at;  // for byte-by-byte feeding
  } cases[] = {
      {"fields, then a file", fields + FileHead() + std::string(1000, 'x'),
       fields.size() + FileHead().size()},
      {"a file first", FileHead() + std::string(1000, 'x') + "\r\n" + fields, FileHead().size()},
      {"fields only", fields + close, fields.size() + close.size() - 2},
      {"still in the fields", fields, std::string::npos},
      {"no delimiter yet", std::string(5000, 'p'), std::string::npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoneAt(c.body, 1), c.done_at) << c.what;
    // Larger pieces end in the piece that holds that byte.
    for (size_t step : {7u, 4096u, 1u << 20}) {
      const size_t at = DoneAt(c.body, step);
      if (c.done_at == std::string::npos) {
        EXPECT_EQ(at, std::string::npos) << c.what << " step " << step;
      } else {
        EXPECT_EQ(at, std::min(c.body.size(), (c.done_at + step - 1) / step * step))
            << c.what << " step " << step;
      }
    }
  }
}

TEST(FieldScanTest, GivesUpOnWhatIsNoForm) {
  // The handlers answer a broken form; the scan only must not wait for more of it.
  const std::string broken = "--b0undary\r\nno colon here\r\n\r\n";
  EXPECT_LE(DoneAt(broken + FieldPart("session", "tok"), 1), broken.size());
  EXPECT_LE(DoneAt("--b0undary\r\n" + std::string(9000, 'h'), 1), 12u + 8192u + 1u);
}

TEST(FieldScanTest, StaysDoneOnceDone) {
  FieldScan scan(kBoundary);
  EXPECT_TRUE(scan.Feed(FileHead()));
  EXPECT_TRUE(scan.Feed("more file bytes"));
  EXPECT_TRUE(scan.Feed(""));
}

}  // namespace
}  // namespace http::detail

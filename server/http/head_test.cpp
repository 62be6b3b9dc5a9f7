/*
 * Compares the hand-built response head with the one Beast's serializer gives for the same
 * parameters, then with two heads spelled out as text. BeastHead repeats the rules for dropped
 * names, cleaned values and Date, so a rule changed on one side must change on the other, or a
 * case that uses it fails.
 */
#include "server/http/detail/head.h"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "server/http/detail/strings.h"

namespace http::detail {
namespace {

namespace bhttp = boost::beast::http;

constexpr std::string_view kDate = "Mon, 14 Dec 2026 21:09:43 GMT";

// What Beast's own serializer writes for the same answer: the head must match it byte for byte.
std::string BeastHead(const HeadParams& p) {
  bhttp::response<bhttp::string_body> res;
  res.version(p.version);
  res.result(static_cast<unsigned>(p.status));
  bool has_date = false;
  if (p.headers != nullptr) {
    for (const auto& [name, value] : *p.headers) {
      if (!IsFieldName(name)) continue;
      if (EqualFold(name, "Content-Length") || EqualFold(name, "Connection") ||
          EqualFold(name, "Transfer-Encoding"))
        continue;
      has_date = has_date || EqualFold(name, "Date");
      // insert keeps an earlier field of the same name where set would replace it; both Set-Cookie
      // fields must survive.
      res.insert(name, SafeFieldValue(value));
    }
  }
  if (!has_date) res.set(bhttp::field::date, std::string(p.date));
  // Beast adds Connection when the choice differs from the version's default: "close" for 1.1,
  // "keep-alive" for 1.0. Fields come out in the order they were added, so this call stays between
  // Date and Content-Length.
  res.keep_alive(p.keep_alive);
  if (p.content_length) res.content_length(*p.content_length);
  bhttp::response_serializer<bhttp::string_body> sr(res);
  std::string out;
  // Splitting makes the serializer hand out the head apart from the body, so no body bytes reach
  // out.
  sr.split(true);
  boost::beast::error_code ec;
  while (!sr.is_header_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      out += boost::beast::buffers_to_string(buffers);
      // Without consume, next would offer the same buffers again and the loop would not end.
      sr.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return out;
}

TEST(AnswerHeadTest, SameBytesAsBeastForEveryVersionKeepAliveAndBodyKind) {
  const HeaderList json{{"Content-Type", "application/json; charset=utf-8"}};
  // Four of the seven fields survive: X-Name, with two blanks for its CR and LF, both Set-Cookie
  // fields, and Date, which keeps kDate out.
  const HeaderList mixed{{"X-Name", "a\r\nInjected: 1"},  // a value from outside
                         {"Bad Name", "dropped"},        {"Content-Length", "999"},
                         {"connection", "upgrade"},      {"Set-Cookie", "a=1"},
                         {"Set-Cookie", "b=2"},          {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};
  struct Case {
    const char* name;
    unsigned version;
    int status;
    const HeaderList* headers;
    bool keep_alive;
    std::optional<uint64_t> length;
  };
  const Case cases[] = {
      {"1.1 kept", 11, 200, &json, true, 250},
      {"1.1 closing", 11, 404, &json, false, 0},
      {"1.0 kept", 10, 200, &json, true, 7},
      {"1.0 closing", 10, 500, nullptr, false, 0},
      {"no body", 11, 304, nullptr, true, std::nullopt},
      {"handler fields", 11, 301, &mixed, true, 3},
      {"unknown status", 11, 299, nullptr, true, 1},
  };
  for (const Case& c : cases) {
    HeadParams p{c.version, c.status, c.headers, c.keep_alive, c.length, kDate};
    std::string got;
    AppendHead(p, &got);
    EXPECT_EQ(got, BeastHead(p)) << c.name;
  }
}

TEST(AnswerHeadTest, TheUsualJsonAnswer) {
  const HeaderList json{{"Content-Type", "application/json; charset=utf-8"}};
  std::string got;
  AppendHead({11, 200, &json, true, 250, kDate}, &got);
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Date: Mon, 14 Dec 2026 21:09:43 GMT\r\nContent-Length: 250\r\n\r\n");
  // AppendHead appends, so the first head has to be removed.
  got.clear();
  AppendHead({10, 200, nullptr, true, 0, kDate}, &got);
  EXPECT_EQ(got,
            "HTTP/1.0 200 OK\r\nDate: Mon, 14 Dec 2026 21:09:43 GMT\r\n"
            "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace http::detail

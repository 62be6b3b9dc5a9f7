/*
 * Checks the text handling around HTTP requests and answers: cookies and response headers, URL
 * splitting and encoding, form bodies, and the lookup of INI settings. Most tests feed a literal
 * text and compare the exact result, with the length and count limits tried on both sides. The
 * multipart test also hands its output to Python's email parser, and it and the INI test write
 * real files into a scratch directory.
 */
#include "updater/http_headers.h"

#include <gtest/gtest.h>

#include "updater/http_session.h"
#include "updater/lib_settings.h"
#include "updater/test_support.h"

namespace updater {
namespace {

using testing::TempDir;

TEST(UpdaterParseCookieTest, QuotedValueAndAttributes) {
  // Covers an escaped quote inside a quoted value, attribute names in mixed case, a blank before a
  // semicolon and an attribute without a value.
  const HttpCookie c = ParseCookie(R"(q="x\"y"; Path=/; Max-Age=10; DOMAIN=a.b ; Secure)");
  EXPECT_EQ(c.name, "q");
  EXPECT_EQ(c.value, "x\"y");
  EXPECT_EQ(c.path, "/");
  EXPECT_EQ(c.max_age, "10");
  EXPECT_EQ(c.domain, "a.b");
}

TEST(UpdaterParseCookieTest, FirstPairWithoutValueAndLineBreak) {
  // The line break ends the cookie, so the Path after it must not be read.
  const HttpCookie bare = ParseCookie("token\r\nPath=/x");
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.value, "token");
  EXPECT_EQ(bare.path, "");
}

TEST(UpdaterParseCookieTest, ReadsSixteenPairsAtMost) {
  std::string text = "id=1";
  // With "id=1" this makes 15 pairs, so one more attribute is the sixteenth and is still read,
  // while "x=y" in front pushes the path to seventeenth.
  for (int i = 0; i < 14; ++i) text += "; x" + std::to_string(i) + "=y";
  const std::string sixteen = text + "; path=/sixteenth";
  EXPECT_EQ(ParseCookie(sixteen).path, "/sixteenth");
  const std::string seventeen = text + "; x=y; path=/seventeenth";
  EXPECT_EQ(ParseCookie(seventeen).path, "");

  std::string forty = "id=1";
  for (int i = 0; i < 40; ++i) forty += "; domain=d" + std::to_string(i);
  // The id takes the first of the 16 places, leaving 15 for d0 to d14; the last one read wins.
  EXPECT_EQ(ParseCookie(forty).domain, "d14");
}

TEST(UpdaterResponseHeadersTest, ParsesTheKnownFields) {
  CHttpResponseHeaders h;
  h.Parse(
      "HTTP/1.1 206 Partial Content\r\n"
      "content-length: 10\r\n"
      "Content-Range: bytes 0-9/1000\r\n"
      "Content-Type:  Image/PNG \r\n"
      "Set-Cookie: a=1; Path=/\r\n"
      "Set-Cookie: b=2\r\n"
      "Location: http://h/x\r\n"
      "Refresh: 5; url=http://h/y\r\n"
      "Content-Disposition:  attachment \r\n\r\n");
  EXPECT_EQ(h.status, 206);
  EXPECT_EQ(h.content_length, 10);
  EXPECT_EQ(h.content_range_total, 1000);
  EXPECT_EQ(h.content_type, "image/png");
  ASSERT_EQ(h.cookies.size(), 2u);
  EXPECT_EQ(h.cookies[1].name, "b");
  EXPECT_EQ(h.location, "http://h/x");
  EXPECT_EQ(h.refresh_delay, 5);
  // The blank after the semicolon and the "url=" stay in the field.
  EXPECT_EQ(h.refresh_url, " url=http://h/y");
  EXPECT_EQ(h.content_disposition, "attachment");
}

TEST(UpdaterResponseHeadersTest, OverlongValueIsMissing) {
  CHttpResponseHeaders h;
  // Both the Location and the first cookie exceed the value limit. The second cookie must still be
  // found, so an overlong value may not end the search.
  h.Parse("HTTP/1.1 200 OK\r\nLocation: " + std::string(16385, 'a') +
          "\r\nSet-Cookie: big=" + std::string(20000, 'b') + "\r\nSet-Cookie: small=1\r\n\r\n");
  EXPECT_EQ(h.location, "");
  ASSERT_EQ(h.cookies.size(), 1u);
  EXPECT_EQ(h.cookies[0].name, "small");
  EXPECT_FALSE(h.content_length.has_value());
  // 16383 is the longest value that is still returned; the lower-case "x" also shows that the name
  // matches in any case.
  EXPECT_EQ(
      CHttpResponseHeaders::Find("HTTP/1.1 200 OK\r\nX: " + std::string(16383, 'c'), "x")->size(),
      16383u);
}

TEST(UpdaterSplitUrlTest, SchemeHostPortAndPath) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"127.0.0.1:8080/f?x=1", "http", "127.0.0.1", 8080, "/f?x=1"},
      {"HTTPS://h.example/p", "HTTPS", "h.example", 443, "/p"},
      {"https://h:8443", "https", "h", 8443, ""},
      {"/x", "http", "", 80, "/x"},
      {"", "http", "", 80, ""},
      {"ftp://h/x", "ftp", "h", 80, "/x"},
  };
  // The cases fix the defaults: no scheme means http, the scheme keeps its spelling yet HTTPS
  // still gets port 443, an unknown scheme gets 80, and a text starting with a slash has no host.
  for (const Case& c : cases) {
    const UrlParts p = SplitUrl(c.url);
    EXPECT_EQ(p.scheme, c.scheme) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.path, c.path) << c.url;
  }
}

TEST(UpdaterUrlEncodeTest, KeepsTheUnreservedSetOnly) {
  // The tilde is encoded although !*'() are kept, and a character outside ASCII is encoded byte by
  // byte.
  EXPECT_EQ(UrlEncode("a b!*'()~-._\xE4\xB8\xAD"), "a%20b!*'()%7E-._%E4%B8%AD");
  // A tab comes out as %20, the same as a space.
  EXPECT_EQ(UrlEncode("a\tb&c=d/%"), "a%20b%26c%3Dd%2F%25");
}

TEST(UpdaterFormBodyTest, LogBodyMasksSecrets) {
  CHttpClientSession session;
  session.AddParam("password", "x");
  session.AddNumberParam("n", 1);
  EXPECT_EQ(session.BuildBody(), "password=x&n=1");
  // Only the log form hides the value; the body that BuildBody returns carries it in full.
  EXPECT_EQ(session.BuildLogBody(), "password=******&n=1");

  CHttpClientSession more;
  more.AddParam("newPassword", "a b");
  more.AddParam("loginPWD", "c");
  // Letter case matters for masking: "password" above is hidden, "Password" is not.
  more.AddParam("Password", "kept");
  more.AddRawData("&raw");
  // Raw data is joined with its own "&", so data that starts with one gives two in a row.
  EXPECT_EQ(more.BuildLogBody(), "newPassword=******&loginPWD=******&Password=kept&&raw");
}

TEST(UpdaterFormBodyTest, MultipartBytesAndAStandardParserAgree) {
  CHttpClientSession session;
  session.AddParam("n", "1 2");
  session.AddRawData("ignored in multipart");
  session.AddFile("file", "a.txt", "text/plain", "hello world");
  const std::string b = CHttpClientSession::kBoundary;
  const std::string body = session.BuildMultipartBody(b);
  // The parameter value is percent-encoded, the file content goes in unchanged, and the raw data
  // does not appear.
  EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n1%202\r\n" +
                      "--" + b + "\r\nContent-Disposition: form-data; name=\"file\";" +
                      "filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello world\r\n" +
                      "--" + b + "--\r\n");

  TempDir dir;
  // The parser needs a message header naming the boundary, which the body itself does not carry.
  testing::WriteFile(dir / "message",
                     "Content-Type: multipart/form-data; boundary=\"" + b + "\"\r\n\r\n" + body);
  const char* script =
      "import sys, email.parser\n"
      "msg = email.parser.BytesParser().parse(open(sys.argv[1], 'rb'))\n"
      "for p in msg.get_payload():\n"
      "    name = p.get_param('name', header='content-disposition')\n"
      "    print(name, p.get_filename(), repr(p.get_payload(decode=True)))\n";
  const auto run = testing::RunProcess({"/usr/bin/python3", "-c", script, dir / "message"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "n None b'1%202'\nfile a.txt b'hello world'\n");
}

TEST(UpdaterIniTest, ReadsTheKeyOfItsSection) {
  TempDir dir;
  const std::string ini = dir / "config.ini";
  // The same key in [other] holds 2, so reading 1 proves the section was respected. The blanks
  // around the key and value and the mixed case must not matter, and the two long values lie on
  // either side of the limit: 511 characters are returned, 512 give the default.
  testing::WriteFile(ini, "[other]\nloghttp=2\n[Config]\r\n LogHttp = 1 \r\nlong=" +
                              std::string(512, 'x') + "\nfits=" + std::string(511, 'y') + "\n");
  EXPECT_EQ(ReadIniValue(ini, "config", "loghttp", "d"), "1");
  EXPECT_EQ(ReadIniValue(ini, "config", "long", "d"), "d");
  EXPECT_EQ(ReadIniValue(ini, "config", "fits", "d"), std::string(511, 'y'));
  EXPECT_EQ(ReadIniValue(ini, "config", "missing", "d"), "d");
  EXPECT_EQ(ReadIniValue(dir / "none.ini", "config", "loghttp", "d"), "d");
  // A key that stands before any section header belongs to none and is not found.
  testing::WriteFile(ini, "loghttp=1\n");
  EXPECT_EQ(ReadIniValue(ini, "config", "loghttp", "d"), "d");
}

}  // namespace
}  // namespace updater

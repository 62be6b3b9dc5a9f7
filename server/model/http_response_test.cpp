/*
 * Pins the exact bytes of replies and user records, and which JSON a user record accepts. The
 * writing tests compare whole strings, so key order, escapes and left-out keys all count. The user
 * record's in-place writer is compared with its tree instead, on default and on awkward values.
 * Table cases carry a name or their JSON text, which tells the failing row.
 */
#include "server/model/http_response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "server/base/codes.h"
#include "server/model/user.h"

namespace model {
namespace {

using nlohmann::ordered_json;

TEST(HttpResponseTest, WritesKeysInOrderAndOnlyWhenSet) {
  struct Case {
    const char* name;
    HttpResponse response;
    const char* want;
  };
  HttpResponse with_params = HttpResponse::Ok(ordered_json::object());
  with_params.Params["page"] = 2;
  HttpResponse error_with_data = HttpResponse::Fail(Error(-40000, "Http error: 500"));
  error_with_data.Data = ordered_json{{"server", "release"}};
  HttpResponse null_data;
  null_data.Result = true;
  // Assigning nullptr stores a JSON null in the optional; it does not empty it as std::nullopt
  // would, so the key is written.
  null_data.Data = nullptr;

  const Case cases[] = {
      {"nothing set", HttpResponse{}, R"({"result":false})"},
      {"empty list is written", HttpResponse::Ok(ordered_json::array()),
       R"({"result":true,"data":[]})"},
      {"empty record is written", HttpResponse::Ok(ordered_json::object()),
       R"({"result":true,"data":{}})"},
      {"null record is written", null_data, R"({"result":true,"data":null})"},
      {"params before data", with_params, R"({"result":true,"params":{"page":2},"data":{}})"},
      {"data before error", error_with_data,
       R"({"result":false,"data":{"server":"release"},)"
       R"("error":{"code":-40000,"msg":"Http error: 500"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.response.String(), c.want) << c.name;
  }
}

TEST(HttpResponseTest, EscapesMarkupAndReplacesBadUtf8) {
  // The byte 0xFF cannot occur in UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The end of
  // the expected text is an ordinary literal because a raw one would not turn the escapes into
  // bytes.
  const HttpResponse r = HttpResponse::Fail(Error(kCodeSession, InvalidSessionText("<x>&\xff")));
  EXPECT_EQ(r.String(),
            R"({"result":false,"error":{"code":-40001,"msg":"Invalid session '\u003cx\u003e\u0026)"
            "\xEF\xBF\xBD'\"}}");
}

TEST(HttpResponseTest, ErrorAndUserRecordsAsJson) {
  EXPECT_EQ(Error(-42100, "in use").String(), R"({"code":-42100,"msg":"in use"})");
  User u;
  u.ID = 7;
  u.UserID = "12";
  u.Admin = 1;
  u.LoginClient = "android";
  EXPECT_EQ(u.String(),
            R"({"id":7,"uid":"12","uuid":"","nickname":"","email":"","phone":"","avatar":"",)"
            R"("remark":"","admin":1,"login_client":"android","login_at":0,"create_at":0})");
}

TEST(HttpResponseTest, UserWrittenInPlaceMatchesItsTree) {
  User plain;
  User full;
  full.ID = std::numeric_limits<int64_t>::min();
  full.UserID = "12";
  full.UUID = "a\"b\\c";
  full.Nickname = "名字 <b>&";
  // The length 4 keeps the leading NUL; built from the bare literal, the string would end there
  // and be empty.
  full.Email = std::string("\0\x1f\x7f\n", 4);
  full.Phone = "\xff bad";
  full.Avatar = "/avatar/12_1.png";
  full.Remark = "\xE4\xB8";  // cut short
  full.Admin = -128;
  full.LoginClient = "server";
  full.LoginAt = std::numeric_limits<int64_t>::max();
  full.CreateAt = -1;
  for (const User* u : {&plain, &full}) {
    std::string out = "{";  // appends
    u->AppendJSON(&out);
    EXPECT_EQ(out, "{" + JSONText(u->ToJSON()));
  }
  EXPECT_EQ(OkBody(R"({"a":1})"), HttpResponse::Ok(ordered_json{{"a", 1}}).String());
}

TEST(ReadUserTest, TakesOnlyValuesOfTheRightKind) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Unknown keys such as extra are passed over, but a known key needs its own kind: 1.0 is refused
  // as a float though it is whole, 300 as too large for Admin, and 18446744073709551615 because it
  // is 2^64-1, above the int64 maximum of 2^63-1.
  const Case cases[] = {
      {R"({"id":5,"uid":"12","admin":1,"login_at":1700000000,"extra":[1]})", true},
      {R"({"uid":null})", true},  // null keeps the zero value
      {R"({"admin":"1"})", false},
      {R"({"admin":300})", false},
      {R"({"admin":1.0})", false},
      {R"({"expires":1,"login_at":"7200"})", false},
      {R"({"id":18446744073709551615})", false},
      {R"({"uid":12})", false},
      {R"([])", false},
      {R"("text")", false},
  };
  for (const Case& c : cases) {
    User u;
    const Error e = ReadUser(nlohmann::json::parse(c.json), &u);
    EXPECT_EQ(e.ok(), c.ok) << c.json << " -> " << e.msg();
  }
  User u;
  ASSERT_TRUE(ReadUser(nlohmann::json::parse(R"({"id":5,"uid":"12","admin":-1})"), &u).ok());
  EXPECT_EQ(u.ID, 5);
  EXPECT_EQ(u.UserID, "12");
  EXPECT_EQ(u.Admin, -1);
  // -1 is read as it stands yet does not make an admin, so IsAdmin is more than a test for
  // nonzero.
  EXPECT_FALSE(u.IsAdmin());
}

}  // namespace
}  // namespace model

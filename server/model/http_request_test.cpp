/*
 * Checks the typed parameter accessors, the body parser and the request parser at three levels.
 * Accessor tests put parsed JSON straight into `HttpRequest::Params`, so they depend on no
 * envelope parsing. Body tests call `ParseBody` on text and, for tricky input, compare its result
 * with `FromTree`, a plain reading of the same body through one whole JSON value. Request tests
 * run `ParseRequest` on a test context and look at the session chosen or the answer written. Each
 * case builds its own request or context, so no state passes between them.
 */
#include "server/model/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/http/testing.h"

namespace model {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Skips `ParseBody`, so its limits on depth, size and memory don't apply here. The text must be
// valid JSON, since `json::parse` throws otherwise, and should be an object, because `Find` finds
// nothing in any other kind.
HttpRequest WithParams(const char* params) {
  HttpRequest r;
  r.Method = "m";
  r.Params = json::parse(params);
  return r;
}

TEST(ParamAccessorTest, ScalarsTakeTheirKindOrGiveTheDefault) {
  const HttpRequest r = WithParams(R"({
      "f": 42.9, "neg": -1.5, "t": "17", "plus": "+17", "frac": "17.5", "b": true,
      "big": 2147483648, "big_text": "2147483648", "huge": 1e300, "min": -2147483648,
      "s": "abc", "empty": "", "n": null, "bt": "true", "ft": "2.5e3", "sp": " 1"})");
  struct IntCase {
    const char* name;
    // What the accessor returns: the converted number, or the default 9 passed below when `ok` is
    // false.
    int32_t want;
    bool ok;
  };
  // "f" and "neg" show truncation toward zero: 42.9 gives 42 and -1.5 gives -1, not -2. "big" is
  // 2147483648, one above the largest int32_t, and fails both as a number and as a text. "frac"
  // fails because the integer read stops at the "." and the whole text must be used up; "sp" fails
  // because leading white space is not skipped.
  const IntCase ints[] = {
      {"f", 42, true},          {"neg", -1, true},  {"t", 17, true}, {"plus", 17, true},
      {"min", INT32_MIN, true}, {"frac", 9, false}, {"b", 9, false}, {"big", 9, false},
      {"big_text", 9, false},   {"huge", 9, false}, {"n", 9, false}, {"missing", 9, false},
      {"sp", 9, false},
  };
  for (const IntCase& c : ints) {
    const auto [v, err] = r.ParamInt(c.name, 9);
    EXPECT_EQ(v, c.want) << c.name;
    EXPECT_EQ(err.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(err.msg(), std::string("Invalid param '") + c.name + "'");
    }
  }

  // The values refused above for 32 bits fit in 64, while 1e300 is still past the range and gives
  // the default.
  EXPECT_EQ(r.ParamInt64("big", 0).value, 2147483648);
  EXPECT_EQ(r.ParamInt64("big_text", 0).value, 2147483648);
  EXPECT_EQ(r.ParamInt64("huge", 3).value, 3);

  // A text may hold a fraction or an exponent here, so "17.5" is read although `ParamInt` refuses
  // it. Leading white space still fails, and so does a JSON boolean.
  EXPECT_EQ(r.ParamFloat64("ft", 0).value, 2500);
  EXPECT_EQ(r.ParamFloat64("frac", 0).value, 17.5);
  EXPECT_TRUE(r.ParamFloat64("sp", 1).error);
  EXPECT_TRUE(r.ParamFloat64("b", 1).error);

  EXPECT_TRUE(r.ParamBool("b", false).value);
  // The text "true" is not converted: a boolean parameter has to be a JSON true or false.
  const auto [bt, bt_err] = r.ParamBool("bt", false);
  EXPECT_FALSE(bt);
  EXPECT_EQ(bt_err.msg(), "Invalid param 'bt'");

  EXPECT_EQ(r.ParamString("s", "d").value, "abc");
  // An empty text counts as no value, so the default comes back together with the error. A number
  // is not turned into a text either.
  EXPECT_EQ(r.ParamString("empty", "d").value, "d");
  EXPECT_TRUE(r.ParamString("empty", "d").error);
  EXPECT_TRUE(r.ParamString("f", "d").error);
}

TEST(ParamAccessorTest, ListsSkipOtherKindsAndFailWhenNothingQualifies) {
  const HttpRequest r = WithParams(R"({
      "empty": "", "one": "a", "mixed": ["a", 1, "b"], "numbers": [1, 2],
      "text_and_number": ["1", 2, 3.9, 4294967296], "text3": "3", "n": 5, "none": []})");
  // An empty text is an empty list without an error, whereas the empty array "none" below is an
  // error: in an array at least one element must qualify.
  EXPECT_THAT(r.ParamStrings("empty").value, IsEmpty());
  EXPECT_TRUE(r.ParamStrings("empty").error.ok());
  EXPECT_THAT(r.ParamStrings("one").value, ElementsAre("a"));
  EXPECT_THAT(r.ParamStrings("mixed").value, ElementsAre("a", "b"));
  EXPECT_TRUE(r.ParamStrings("numbers").error);
  EXPECT_TRUE(r.ParamStrings("none").error);
  EXPECT_TRUE(r.ParamStrings("missing").error);
  // An empty name finds nothing here; it stands for the whole parameter object in `ParamStruct`
  // alone.
  EXPECT_TRUE(r.ParamStrings("").error);

  // "1" is skipped because lists don't read texts, and 3.9 becomes 3. 4294967296 is 2^32, so the
  // 32-bit list drops it without an error and the 64-bit list keeps it.
  EXPECT_THAT(r.ParamInts("text_and_number").value, ElementsAre(2, 3));
  EXPECT_THAT(r.ParamInt64s("text_and_number").value, ElementsAre(2, 3, 4294967296));
  EXPECT_THAT(r.ParamInts("n").value, ElementsAre(5));
  // `ParamInt` would read the text "3" as a number; the list accessors don't.
  EXPECT_TRUE(r.ParamInts("text3").error);
  EXPECT_EQ(r.ParamInts("text3").error.msg(), "Invalid param 'text3'");

  const HttpRequest no_params;
  EXPECT_TRUE(no_params.ParamStrings("one").error);
}

// A target for `ParamStruct`. `from_json` doesn't touch `keep`.
struct Filter {
  std::string client_name;
  int64_t size = 0;
  bool keep = true;
};
// The JSON library finds this by argument-dependent lookup, so it must stay in the same namespace
// as `Filter`. Its keys are lower case because `ParamStruct` lower-cases the incoming ones first.
// An absent key leaves its field as it was, and a value of the wrong kind makes `get_to` throw,
// which `ParamStruct` turns into an error.
void from_json(const json& j, Filter& f) {
  if (j.contains("client_name")) j.at("client_name").get_to(f.client_name);
  if (j.contains("size")) j.at("size").get_to(f.size);
}

TEST(ParamAccessorTest, StructKeysMatchWithoutCase) {
  const HttpRequest r = WithParams(R"({"Client_Name": "pc", "SIZE": 7.0, "sub": {"size": "x"}})");
  Filter whole;
  // The empty name decodes the whole parameter object. 7.0 is a JSON float, yet the library
  // converts it to the int64_t field.
  ASSERT_TRUE(r.ParamStruct("", &whole).ok());
  EXPECT_EQ(whole.client_name, "pc");
  EXPECT_EQ(whole.size, 7);

  Filter untouched{"kept", 3};
  EXPECT_TRUE(r.ParamStruct("missing", &untouched).ok());
  EXPECT_EQ(untouched.client_name, "kept");

  // "sub" holds a text where `size` needs a number, so the library's exception must come back as
  // an `Error` and not leave the accessor.
  Filter bad;
  EXPECT_TRUE(r.ParamStruct("sub", &bad));
}

TEST(ParseBodyTest, AcceptsOnlyAWellFormedEnvelope) {
  struct Case {
    const char* name;
    std::string media_type;
    std::string body;
    bool ok;
  };
  // Refused at its 65th bracket by the depth scan, before the recursive-looking nesting reaches
  // the parser.
  const std::string deep = std::string(100000, '[');
  // The envelope and "params" are two levels, so 62 lists make 64, exactly `kMaxJSONDepth`; the
  // next body has 63 and goes one past it.
  const std::string nest64 =
      R"({"method":"m","params":{"a":)" + std::string(62, '[') + std::string(62, ']') + "}}";
  const std::string nest65 =
      R"({"method":"m","params":{"a":)" + std::string(63, '[') + std::string(63, ']') + "}}";
  // 100 brackets and then an escaped quote, all inside one text. The depth scan must neither count
  // the brackets nor take the escaped quote for the end of the text.
  const std::string brackets_in_text =
      R"({"method":"m","params":{"a":")" + std::string(100, '[') + R"(\""}})";
  const Case cases[] = {
      {"minimal", "application/json", R"({"method":"info"})", true},
      {"null params", "application/json", R"({"method":"info","params":null})", true},
      {"null session", "application/json", R"({"method":"info","session":null})", true},
      {"64 levels", "application/json", nest64, true},
      {"brackets inside a text", "application/json", brackets_in_text, true},
      {"not json", "application/json", "x", false},
      {"empty", "application/json", "", false},
      {"no method", "application/json", R"({"session":"x"})", false},
      {"empty method", "application/json", R"({"method":""})", false},
      {"method not a text", "application/json", R"({"method":1})", false},
      {"params array", "application/json", R"({"method":"info","params":[1]})", false},
      {"params text", "application/json", R"({"method":"info","params":"a"})", false},
      {"session number", "application/json", R"({"method":"info","session":5})", false},
      {"array body", "application/json", R"([{"method":"info"}])", false},
      {"invalid utf-8", "application/json", "{\"method\":\"i\xff\"}", false},
      {"65 levels", "application/json", nest65, false},
      {"100000 levels", "application/json", deep, false},
      {"text/plain", "text/plain", R"({"method":"info"})", false},
      {"form", "application/x-www-form-urlencoded", R"({"method":"info"})", false},
      {"no type", "", R"({"method":"info"})", false},
      {"over 8 MiB", "application/json",
       R"({"method":"info","params":{"a":")" + std::string(8 << 20, 'a') + "\"}}", false},
      // Nothing but white space may follow the envelope; the parser alone would stop at a NUL.
      {"white space after", "application/json", "{\"method\":\"info\"} \r\n\t", true},
      {"a word after", "application/json", R"({"method":"info"} x)", false},
      {"NUL after", "application/json", std::string(R"({"method":"info"})") + '\0', false},
      {"NUL and garbage after", "application/json",
       std::string(R"({"method":"info"})") + '\0' + "garbage", false},
      {"NUL and an envelope after", "application/json",
       std::string(R"({"method":"info"})") + '\0' + R"({"method":"sn"})", false},
      {"white space and NUL after", "application/json",
       std::string(R"({"method":"info","params":{"a":[1]}} )") + '\0', false},
      {"NUL inside a text", "application/json",
       std::string(R"({"method":"info","params":{"a":"x)") + '\0' + R"(y"}})", false},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    const Error e = ParseBody(c.media_type, c.body, &req);
    EXPECT_EQ(e.ok(), c.ok) << c.name << ": " << e.msg();
    // `ParseRequest` sends this text to the client as the error message, so a failure must always
    // carry one.
    if (!e.ok()) {
      EXPECT_FALSE(e.msg().empty()) << c.name;
    }
  }
}

// What the envelope means when the body is read as one JSON value first: the reader works from
// the parser's events and must come to the same request and the same error text.
struct Envelope {
  // On failure the other fields keep their defaults, so two failed readings are equal exactly when
  // their texts are.
  std::string error;
  std::string method, session;
  json params;
  std::string kinds;  // each parameter's kind: == takes 1 and 1u for equal
  bool operator==(const Envelope&) const = default;
};

// One digit for each top-level parameter, in the sorted order of the keys. For example f: 1.5, n:
// -2, token: "T" and u: 18446744073709551615 give "7536": float, signed, text, unsigned. Kinds
// deeper in the tree are left to the comparison of `params`.
std::string Kinds(const json& params) {
  std::string out;
  if (params.is_object()) {
    for (const auto& [k, v] : params.items()) out += std::to_string(static_cast<int>(v.type()));
  }
  return out;
}

// The checks run in the order `ParseBody` makes them (syntax, object, method, session, params), so
// a body with several faults gives the same first error on both sides. The limits on depth, size
// and memory are not modelled, so bodies compared here must stay within them.
Envelope FromTree(std::string_view body) {
  // JSON has no raw NUL; the library would end its input at one.
  const json doc = body.find('\0') == std::string_view::npos ? json::parse(body, nullptr, false)
                                                             : json(json::value_t::discarded);
  if (doc.is_discarded()) {
    return {body.empty() ? "Invalid request body: empty"
                         : "Invalid request body: not JSON (or not UTF-8)"};
  }
  if (!doc.is_object()) return {"Invalid request body: not an object"};
  const auto method = doc.find("method");
  if (method == doc.end() || !method->is_string() || method->get<std::string>().empty())
    return {"Invalid request: 'method' is required"};
  Envelope e{"", method->get<std::string>(), "", json::object()};
  if (const auto it = doc.find("session"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return {"Invalid request: 'session' must be a text"};
    e.session = it->get<std::string>();
  }
  if (const auto it = doc.find("params"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return {"Invalid request: 'params' must be an object"};
    e.params = *it;
  }
  e.kinds = Kinds(e.params);
  return e;
}

Envelope FromReader(std::string_view body) {
  HttpRequest req;
  if (const Error err = ParseBody("application/json", body, &req)) return {err.msg()};
  return {"", req.Method, req.Session, req.Params, Kinds(req.Params)};
}

TEST(ParseBodyTest, ReadsWhatTheWholeValueSays) {
  // Repeated keys check that the last one wins in kind as well as value: "params" as an object and
  // then null ends as no parameters, and as an object and then a text ends as an error. Names
  // nested under other keys must not count as the envelope's own. The long numbers sit around the
  // fast reader's limit of 18 digits; 19 digits still fit an unsigned 64-bit integer, 20 become a
  // float.
  const char* bodies[] = {
      R"({"method":"access","params":{"token":"T","n":-2,"u":18446744073709551615,"f":1.5}})",
      R"({"method":"a","method":"b","session":"s1","session":"s2"})",
      R"({"method":"a","params":{"x":1},"params":{"y":[true,null,{"z":"w"}]}})",
      R"({"method":"a","params":{"x":1},"params":null})",
      R"({"method":"a","session":"s","session":null})",
      R"({"method":"a","session":null,"session":"s"})",
      R"({"method":{"method":"inner"}})",
      R"({"x":{"method":"inner","params":{}},"method":"m","y":[{"params":1}]})",
      R"({"method":"m","params":{"a":{"b":{"c":[[],{}]}}},"tail":[1,2,{"k":"v"}]})",
      R"({"method":"m","params":{}} )",
      R"({"method":"m","params":{},})",
      R"({"method":"m"} {"method":"n"})",
      R"({"method":"m","params":[{"a":1}]})",
      R"({"method":"m","params":{"a":1}, "params":"x"})",
      R"({"method":"m","session":["s"]})",
      R"({"method":"m","session":{"s":1}})",
      R"({"method":null})",
      R"({"method":""})",
      R"({"method":"\u00e9\n","params":{"k\"":"\ud83d\ude00"}})",
      R"([{"method":"m"}])",
      R"("method")",
      R"(7)",
      R"({})",
      "",
      " \t\n{\"method\" : \"m\" }\r\n",
      R"({"method":"m","params":{"n":-0,"u":0,"d18":999999999999999999,)"
      R"("d19":9999999999999999999,"d20":99999999999999999999,"m":-999999999999999999,)"
      R"("t":true,"f":false,"z":null,"s":"x y","e":""}})",
      R"({"method":"m","params":{"a":1,"a":2}})",
      R"({"method":"m","params":{"a":01}})",
      R"({"method":"m","params":{"a":1.0,"b":1e2,"c":1E2,"d":-}})",
      R"({"method":"m","params":{"a":truex}})",
      R"({"method":"m","params":{"a":"\u0041","\u0062":1}})",
      R"({"method":"m","params":{"a":"é"}})",
      "{\"method\":\"m\",\"params\":{\"a\":\"tab\there\"}}",
      R"({"method":"m","params":null,"session":"s"})",
      R"({"method":"m","params":{},"method":"n"})",
      R"({"method":"m","session":null})",
      R"({"params":{"a":1},"method":"m"})",
  };
  for (const char* body : bodies) EXPECT_EQ(FromReader(body), FromTree(body)) << body;
}

TEST(ParseBodyTest, CutAndMangledBodiesReadAsTheWholeValueSays) {
  // Every prefix of a full envelope, and each byte in turn replaced by a structural character.
  // The second is the plain shape most clients send.
  for (const std::string full :
       {R"({"session":"S","method":"m","params":{"a":[1,{"b":null}],"c":"d"},"x":{"params":[]}})",
        R"( {"method":"m", "session":"S","params":{"a":-12,"b":true,"c":"d","e":null}} )"}) {
    // Runs from the empty body up to and including the uncut one.
    for (size_t n = 0; n <= full.size(); ++n) {
      const std::string cut = full.substr(0, n);
      ASSERT_EQ(FromReader(cut), FromTree(cut)) << cut;
    }
    for (size_t i = 0; i < full.size(); ++i) {
      // The explicit length keeps the NUL, at which the literal would otherwise end. \x01 is a
      // control character that JSON forbids inside a text, and \x80 alone is invalid UTF-8.
      for (char c : std::string("{}[],:\"0n-. \\\x01\x80\0", 17)) {
        std::string mangled = full;
        mangled[i] = c;
        ASSERT_EQ(FromReader(mangled), FromTree(mangled)) << mangled;
      }
    }
  }
}

// "[[],[],...]" of about `bytes` bytes (items joined by commas).
std::string ListOf(std::string_view item, size_t bytes) {
  // A size above 1 means an item already follows the "[", so a comma goes first. The result may
  // pass `bytes` by about one item.
  std::string out = "[";
  out.reserve(bytes + item.size() + 2);
  while (out.size() < bytes) {
    if (out.size() > 1) out.push_back(',');
    out.append(item);
  }
  return out + "]";
}

TEST(ParseBodyTest, ParametersCostASmallMultipleOfTheBody) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // The doubled backslashes are JSON escapes, so the parsed text has 62 characters. Its cost is 16
  // + 48 + 80 = 144 bytes for 67 bytes of body with the comma, about twice.
  const std::string path = R"("backup\\7d1c58e2-2f4b-4c1e-9a55-0b8e1f7c2d3a\\IMG_20240501_1.jpg")";
  const auto in_params = [](const std::string& list) {
    return R"({"method":"m","params":{"a":)" + list + "}}";
  };
  // These bodies of 512 KiB have a budget of about 2 MiB, four times their size. An empty list
  // costs 48 bytes for the 3 of "[],", an empty object 80 for 3, and a one-letter text 64 for 4,
  // so all of them overrun. A task id of 15 characters needs no heap text and costs 64 for 18, and
  // a four-digit number 16 for 5, both under four. 32 KiB of empty lists come to about 512 KiB,
  // within the 1 MiB floor.
  const Case cases[] = {
      // 16 to 27 times their text once built.
      {"512 KiB of empty lists", in_params(ListOf("[]", 512 << 10)), false},
      {"512 KiB of empty objects", in_params(ListOf("{}", 512 << 10)), false},
      {"512 KiB of one-letter texts", in_params(ListOf(R"("a")", 512 << 10)), false},
      // Within the floor, or what real lists cost.
      {"32 KiB of empty lists", in_params(ListOf("[]", 32 << 10)), true},
      {"512 KiB of paths", in_params(ListOf(path, 512 << 10)), true},
      {"512 KiB of task ids", in_params(ListOf(R"("cp.Ab3dE5gH7jK9")", 512 << 10)), true},
      {"512 KiB of four-digit numbers", in_params(ListOf("1234", 512 << 10)), true},
      {"a 2 MiB text", in_params('"' + std::string(2 << 20, 't') + '"'), true},
      // Outside "params" nothing is built.
      {"512 KiB of empty lists beside", R"({"method":"m","x":)" + ListOf("[]", 512 << 10) + "}",
       true},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    const Error e = ParseBody("application/json", c.body, &req);
    ASSERT_EQ(e.ok(), c.ok) << c.name << ": " << e.msg();
    if (!c.ok) {
      EXPECT_EQ(e.msg(), "Invalid request body: parameters too large") << c.name;
    } else if (const auto a = req.Params.find("a"); a != req.Params.end()) {
      // One comma ahead of "params", one between each two items.
      const size_t commas = std::count(c.body.begin(), c.body.end(), ',');
      // A single text counts as one, matching the one comma ahead of "params". The body with its
      // lists beside "params" has no "a" and is not counted.
      EXPECT_EQ(a->is_array() ? a->size() : 1, commas) << c.name;
    }
  }
}

TEST(ParseBodyTest, KeepsValuesAndLogTextHidesTokenAndSession) {
  HttpRequest req;
  ASSERT_TRUE(ParseBody("application/json",
                        R"({"method":"access","session":"S1","params":{"token":"T1","n":2},"x":1})",
                        &req)
                  .ok());
  EXPECT_EQ(req.Method, "access");
  EXPECT_EQ(req.Session, "S1");
  // The token is left out of the log text alone; handlers still read it as a parameter.
  EXPECT_EQ(req.ParamString("token").value, "T1");
  EXPECT_EQ(req.String(), R"({"method":"access","params":{"n":2}})");
}

TEST(ParseBodyTest, LogTextOfParamsAroundTheToken) {
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {R"({"method":"m"})", R"({"method":"m","params":{}})"},
      {R"({"method":"m","params":{"token":"T"}})", R"({"method":"m","params":{}})"},
      {R"({"method":"m","params":{"a":1,"token":"T"}})", R"({"method":"m","params":{"a":1}})"},
      {R"({"method":"m","params":{"token":"T","z":[1,{"b":null}]}})",
       R"({"method":"m","params":{"z":[1,{"b":null}]}})"},
      {R"({"method":"<m>","params":{"z":"&","a":{"token":"kept inside"},"token":1}})",
       R"({"method":"\u003cm\u003e","params":{"a":{"token":"kept inside"},"z":"\u0026"}})"},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    ASSERT_TRUE(ParseBody("application/json", c.body, &req).ok()) << c.body;
    EXPECT_EQ(req.String(), c.want) << c.body;
  }
}

http::TestRequest JsonPost(std::string body, http::HeaderList extra = {}) {
  http::TestRequest t;
  // The query carries a session of its own, so a test that expects another value, or none, also
  // proves that the query is not used for it.
  t.target = "/quorrelapi/user?session=Q&path=p";
  t.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  for (auto& h : extra) t.headers.push_back(std::move(h));
  t.body = std::move(body);
  return t;
}

TEST(ParseRequestTest, SessionComesFromTheBodyElseTheCookie) {
  struct Case {
    const char* name;
    std::string body;
    http::HeaderList headers;
    const char* want;
  };
  // The last case expects an empty session, not a failure: `ParseRequest` leaves it to the caller
  // to decide whether a session is needed.
  const Case cases[] = {
      {"cookie only", R"({"method":"list"})", {{"Cookie", "a=1; session=C"}}, "C"},
      {"both: body wins", R"({"method":"list","session":"B"})", {{"Cookie", "session=C"}}, "B"},
      {"two cookies: first wins",
       R"({"method":"list"})",
       {{"Cookie", "session=C1; session=C2"}},
       "C1"},
      {"none", R"({"method":"list"})", {}, ""},
  };
  for (const Case& c : cases) {
    http::TestContext t(JsonPost(c.body, c.headers));
    const auto req = ParseRequest(t.ctx());
    ASSERT_TRUE(req.has_value()) << c.name;
    EXPECT_EQ(req->Session, c.want) << c.name;
    EXPECT_EQ(req->Request, &t.ctx());
    // A successful parse must leave the answer unwritten, since the handler still has to reply.
    EXPECT_FALSE(t->Written()) << c.name;
  }
}

TEST(ParseRequestTest, AFailedParseAnswers200WithParamError) {
  const std::string bodies[] = {"x", "", R"({"session":"x"})", R"({"method":""})",
                                R"({"method":"info","params":[1]})"};
  for (const std::string& body : bodies) {
    http::TestContext t(JsonPost(body));
    EXPECT_FALSE(ParseRequest(t.ctx()).has_value()) << body;
    // The failure is told in the reply envelope; the HTTP status stays 200.
    EXPECT_EQ(t->ResponseStatus(), 200);
    EXPECT_EQ(t->ResponseHeader("Content-Type"), "application/json; charset=utf-8");
    const json answer = json::parse(t->ResponseBody());
    EXPECT_EQ(answer["result"], false) << body;
    EXPECT_EQ(answer["error"]["code"], -40002) << body;
  }

  // The body is a valid envelope and the headers are replaced as a whole, so the media type is the
  // one possible cause of the refusal.
  http::TestRequest plain = JsonPost(R"({"method":"info"})");
  plain.headers = {{"Content-Type", "text/plain"}};
  http::TestContext t(plain);
  EXPECT_FALSE(ParseRequest(t.ctx()).has_value());
  EXPECT_EQ(json::parse(t->ResponseBody())["error"]["code"], -40002);
}

}  // namespace
}  // namespace model

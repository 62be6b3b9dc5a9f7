/*
 * Checks which requests the file dispatcher turns away itself and which errors it leaves to the
 * handlers, by posting raw bodies through the FileServer fixture. A second group needs no server:
 * it compares the JSON of the paged lists, and the text built directly for a page, with the
 * generic response.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server/api/file/file.h"
#include "server/api/file/file_testing.h"
#include "server/model/http_response.h"

namespace api::file {
namespace {

using nlohmann::json;

class RouterTest : public testing::FileServer {};

// Compared byte for byte with the answer, so key order and spelling both count.
constexpr char kNotFound[] =
    R"({"result":false,"error":{"code":-40004,"msg":"Reqeust not found"}})";

TEST_F(RouterTest, UnknownMethodsAndCommandsAnswer404) {
  // The cases are a cmd of the wrong kind, none at all, one in the wrong case, an array, a method
  // in the wrong case, and an unknown method without a session, which must not turn into a session
  // error.
  const char* bodies[] = {
      R"({"method":"manage","session":"T-file-F","params":{"cmd":5}})",
      R"({"method":"manage","session":"T-file-F"})",
      R"({"method":"manage","session":"T-file-F","params":{"cmd":"Delete"}})",
      R"({"method":"operation","session":"T-file-F","params":{"cmd":["date"]}})",
      R"({"method":"List","session":"T-file-F"})",
      R"({"method":"nothing"})",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(Post(body), std::make_pair(404, std::string(kNotFound))) << body;
  }
}

TEST_F(RouterTest, EnvelopeAndSessionErrorsComeFromTheHandlers) {
  const auto [status, body] = Post("not json");
  EXPECT_EQ(status, 200);
  const json bad = json::parse(body);
  EXPECT_EQ(bad["result"], false);
  EXPECT_EQ(bad["error"]["code"], -40002);

  EXPECT_EQ(
      Post(R"({"method":"list","params":{"area":0}})"),
      std::make_pair(
          200,
          std::string(R"({"result":false,"error":{"code":-40001,"msg":"Invalid session ''"}})")));
  EXPECT_EQ(json::parse(Post(R"({"method":"list"})", "session=T-file-A").second)["result"], true)
      << "the cookie carries the session";
  // "cmd" means nothing to "list", whatever its kind.
  EXPECT_EQ(
      json::parse(
          Post(R"({"method":"list","session":"T-file-F","params":{"cmd":5}})").second)["result"],
      true);
}

TEST(PagedListTest, SameObjectAsPageFiles) {
  PagedList list;
  list.Total = 2;
  list.Pages = 1;
  list.List = nlohmann::ordered_json::array({1, 2});
  EXPECT_EQ(list.ToJSON().dump(), R"({"total":2,"page":0,"pages":1,"files":[1,2]})");
  EXPECT_EQ(PageFiles().ToJSON().dump(), R"({"total":0,"page":0,"pages":0,"files":[]})");
  EXPECT_EQ(ErrInvalidRange().msg(), "invalid range: failed to overlap");

  PageFiles page;
  page.Total = 9;
  page.Page = 1;
  page.Pages = 5;
  // The first name holds characters an encoder may escape, and the paths hold backslashes, so a
  // difference in escaping between the two texts would show.
  for (const char* name : {"a<b>&.txt", "dir"}) {
    model::File f;
    f.Name = name;
    f.Path = std::string("backup\\u1\\") + name;
    f.Size = 3;
    page.Files.push_back(f);
  }
  // The empty page covers the case of a file list without items.
  for (const PageFiles& p : {page, PageFiles()}) {
    EXPECT_EQ(AnswerText(p), model::HttpResponse::Ok(p.ToJSON()).String());
  }
}

}  // namespace
}  // namespace api::file

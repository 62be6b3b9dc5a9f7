/*
 * Posts the four index views to a test server and checks their two error answers and the grouping
 * of albums. A test first changes the backup index with SQL, or clears the backup root, then sends
 * its requests through Call, which expects status 200 even for a refusal and hands back the parsed
 * envelope.
 */
#include "server/api/file/media_views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server/api/file/file_testing.h"
#include "server/conf/conf.h"

namespace api::file {
namespace {

using testing::kTokenF;

class MediaViews : public testing::FileServer {
 protected:
  static nlohmann::json Call(const std::string& method, const nlohmann::json& params = {}) {
    const auto [status, body] =
        Post(nlohmann::json{{"method", method}, {"session", kTokenF}, {"params", params}}.dump());
    EXPECT_EQ(status, 200) << body;
    return nlohmann::json::parse(body);
  }

  // The texts go into the SQL as they are, so neither may hold a single quote.
  void AddTrack(const std::string& name, const std::string& album) {
    Shell(BackupDB(),
          "INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, type, album_name, "
          "gbk_album, artist, gbk_artist) VALUES ('F', 'u1', 'android', 'backup\\u1\\" +
              name + "', 'backup\\u1\\', '" + name + "', 'audio', '" + album + "', '" + album +
              "', 'x', 'x');");
  }
};

// A root forgotten since (unbind clean-up) keeps the database folder's name: the views must not
// read the old index through it.
TEST_F(MediaViews, NoBackupRootAnswersOpenErrorWithoutOpening) {
  AddTrack("a.mp3", "al");
  conf::SetBackupRoot("");
  // The database still has a path here, so the error can only come from the missing root.
  ASSERT_FALSE(conf::DBPath(conf::kBackupDB).empty());
  for (const char* method : {"searchdb", "listdb", "timeline", "albums"}) {
    const nlohmann::json answer = Call(method);
    EXPECT_EQ(answer["error"]["code"], -40013) << method;
    EXPECT_EQ(answer["error"]["msg"], "Open database error") << method;
  }
}

TEST_F(MediaViews, QueryFailureAnswersQueryError) {
  // The database itself stays, so opening it works and the query is what fails.
  Shell(BackupDB(), "DROP TABLE tb_backup_files;");
  for (const char* method : {"searchdb", "listdb", "timeline", "albums"}) {
    const nlohmann::json answer = Call(method);
    EXPECT_EQ(answer["error"]["code"], -40014) << method;
    EXPECT_EQ(answer["error"]["msg"], "Query database error") << method;
  }
}

TEST_F(MediaViews, AlbumGroupsSortedWithUnknownLast) {
  AddTrack("1.mp3", "b");
  AddTrack("2.mp3", "#");
  AddTrack("3.mp3", "a");
  AddTrack("4.mp3", "a");
  // Tracks 3 and 4 share album "a", hence count 2. Plain byte order would put "#" (0x23) before
  // "a" (0x61); the view must put it last.
  const nlohmann::json answer = Call("albums", {{"stype", "album_name"}});
  ASSERT_EQ(answer["result"], true) << answer;
  EXPECT_EQ(answer["data"], nlohmann::json::parse(R"([
      {"album_name":"a","artist":"x","count":2},
      {"album_name":"b","artist":"x","count":1},
      {"album_name":"#","artist":"x","count":1}])"));
}

}  // namespace
}  // namespace api::file

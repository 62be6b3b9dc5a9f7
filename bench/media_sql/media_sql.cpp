// Prints the statements one media-view request runs ("listdb", "searchdb", "timeline",
// "albums"), with their values written in by SQLite itself, as a JSON array of texts, so that
// the sqlite3 shell can time the very same SQL on the same file (bench/figures/media.py).
//
//   bench_media_sql DB METHOD PARAMS_JSON [LOGIN_CLIENT]
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/api/file/media_query.h"
#include "server/base/codes.h"
#include "server/lib/db/mapper.h"

namespace media = api::file::media;

namespace {

std::vector<media::Statement> Build(const std::string& method, const model::HttpRequest& req,
                                    const model::User& user) {
  if (method == "listdb" || method == "searchdb") {
    const media::PageQuery q =
        method == "listdb" ? media::BuildList(req, user) : media::BuildSearch(req, user);
    return {q.Count(), q.Select()};
  }
  media::Statement s;
  std::string stype;
  const model::Error err = method == "timeline" ? media::BuildTimeline(req, user, &s)
                           : method == "albums" ? media::BuildAlbums(req, user, &s, &stype)
                                                : model::Error(model::kCodeFailed, "no such view");
  if (err) throw std::runtime_error(method + ": " + err.msg());
  return {s};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_media_sql DB METHOD PARAMS_JSON [LOGIN_CLIENT]\n");
    return 1;
  }
  try {
    model::HttpRequest req;
    req.Method = argv[2];
    req.Params = nlohmann::json::parse(argv[3]);
    model::User user;
    user.UserID = "bench";
    user.LoginClient = argc > 4 ? argv[4] : "android";
    SQLite::Database db(argv[1], SQLite::OPEN_READONLY);
    nlohmann::json out = nlohmann::json::array();
    for (const media::Statement& s : Build(req.Method, req, user)) {
      SQLite::Statement stmt(db, s.sql);
      db::detail::Bind(stmt, s.args);
      out.push_back(stmt.getExpandedSQL());
    }
    std::printf("%s\n", out.dump().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_media_sql: %s\n", e.what());
    return 1;
  }
  return 0;
}

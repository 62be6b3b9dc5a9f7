// The indexed media views over a backup index of 100,000 rows made by a recursive CTE in the
// sqlite3 shell (mixed types, 20 client devices, shooting times over 10 years, 500 albums):
// p50 and p95 of answered requests (envelope parsed, statements run, JSON written) for listdb
// (pictures, newest first, pages 0 and 900 of 50), searchdb (a two-word pattern), timeline
// (month) and albums. Reference in the same run: the same statements, values written in, in the
// sqlite3 shell with `.timer on` on the same file. Goal: each p50 within 1.5x the shell's time
// plus 10 ms.
//
//   bench_media_views [rows] [requests]    (from a build without sanitizers)
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "server/api/file/file.h"
#include "server/api/file/media_query.h"
#include "server/conf/conf.h"
#include "server/http/testing.h"
#include "server/lib/logger/logger.h"
#include "server/lib/sessions/sessions.h"
#include "server/model/tables.h"
#include "server/service/system/system.h"
#include "server/utils/utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using api::file::media::Statement;

// The key main saves the bench user's session under. Request sends the same text as "session", so
// both must use this constant.
constexpr char kToken[] = "bench-token";

// params is JSON text used in two ways: Statements parses it to build the SQL for the shell, and
// Request pastes it unchanged into the request body. Both sides therefore measure the same query.
struct Case {
  const char* name;
  const char* method;
  const char* params;
};

// Page 900 of 50 has 45,000 pictures before it. Fill makes 12 rows of every 20 a picture, so
// 100,000 rows give 60,000 and the page is full; with 75,000 rows or fewer there would be nothing
// left for it.
const Case kCases[] = {
    {"listdb pic time_desc p0", "listdb",
     R"({"ftype":"pic","order":"time_desc","page":0,"num":50})"},
    {"listdb pic time_desc p900", "listdb",
     R"({"ftype":"pic","order":"time_desc","page":900,"num":50})"},
    {"searchdb 'beach 2019'", "searchdb", R"({"pattern":"beach 2019","num":100})"},
    {"timeline month", "timeline", R"({"step":"month"})"},
    {"albums album_name", "albums", R"({"stype":"album_name"})"},
};

// Every value is computed from the row number i, so the same row count gives the same table. Row
// 40 has i % 20 = 0: client dev0, android, a picture, path backup\dev0\DCIM\IMG_40.jpg. Row 32019
// divides by 13 and becomes "beach 32019.doc", a name holding both words of the search case. The
// uid must equal the UserID main gives its user. The multipliers 7919 and 104729 scatter the
// times, so that row order is not time order.
std::string Fill(int rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + R"()
INSERT INTO tb_backup_files (uid, uuid, client, path, dir, name, gbk_name, type, size, duration,
  cttime, modtime, uptime, sttime, album_name, gbk_album, artist, gbk_artist, area)
SELECT '1002', 'dev' || (i % 20), CASE WHEN i % 20 < 15 THEN 'android' ELSE 'ios' END,
  'backup\dev' || (i % 20) || '\DCIM\' || name, 'backup\dev' || (i % 20) || '\DCIM\', name,
  lower(name), type, i % 5000000, CASE WHEN type IN ('audio', 'video') THEN i % 600 ELSE 0 END,
  1420070400 + (i * 7919) % 315360000, 1420070400 + (i * 7919) % 315360000, 1735689600,
  1420070400 + (i * 104729) % 315360000,
  CASE WHEN type = 'audio' THEN 'Album ' || (i % 500) ELSE '' END,
  CASE WHEN type = 'audio' THEN 'album ' || (i % 500) ELSE '' END,
  CASE WHEN type = 'audio' THEN 'Artist ' || (i % 97) ELSE '' END,
  CASE WHEN type = 'audio' THEN 'artist ' || (i % 97) ELSE '' END, 0
FROM (SELECT i,
  CASE WHEN i % 20 < 12 THEN 'pic' WHEN i % 20 < 15 THEN 'video' WHEN i % 20 < 18 THEN 'audio'
       ELSE 'doc' END AS type,
  CASE WHEN i % 13 = 0 THEN 'beach ' WHEN i % 17 = 0 THEN 'x2019_' ELSE 'IMG_' END || i ||
  CASE WHEN i % 20 < 12 THEN '.jpg' WHEN i % 20 < 15 THEN '.mp4' WHEN i % 20 < 18 THEN '.mp3'
       ELSE '.doc' END AS name
  FROM n);
)";
}

std::string Shell(const std::string& db, const std::string& script) {
  // The script goes through a file beside the database, fed to the shell's standard input. Both
  // paths stand in single quotes in the command, so db must not contain one.
  const std::string script_path = db + ".sql";
  std::ofstream(script_path) << script;
  // Error text is merged into the returned output, since the exit status is not looked at: main
  // takes any output of the fill as a failure, and ShellTime notices lines that are missing.
  const std::string cmd = "sqlite3 -batch '" + db + "' < '" + script_path + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The statement with its values written in, for the shell.
std::string Literal(const Statement& s) {
  std::string out;
  size_t arg = 0;
  // Each ? takes the next argument in order, so the SQL must have no ? inside a quoted text. Too
  // few arguments make at() throw.
  for (char ch : s.sql) {
    if (ch != '?') {
      out += ch;
      continue;
    }
    const auto& v = s.args.at(arg++).get();
    if (const auto* i = std::get_if<int64_t>(&v)) {
      out += std::to_string(*i);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      out += '\'';
      // A quote inside a text is doubled, as SQL wants: it's becomes 'it''s'.
      for (char c : *t) out += c == '\'' ? std::string("''") : std::string(1, c);
      out += '\'';
    } else {
      out += "NULL";
    }
  }
  return out + ";\n";
}

std::vector<Statement> Statements(const Case& c, const model::User& user) {
  model::HttpRequest req;
  req.Method = c.method;
  req.Params = nlohmann::json::parse(c.params);
  const std::string method = c.method;
  if (method == "listdb" || method == "searchdb") {
    const auto q = method == "listdb" ? api::file::media::BuildList(req, user)
                                      : api::file::media::BuildSearch(req, user);
    // The order matters: MakePageFiles takes the last statement as the one that selects the page's
    // rows.
    return {q.Count(), q.Select()};
  }
  Statement s;
  std::string stype;
  model::Error err = method == "timeline" ? api::file::media::BuildTimeline(req, user, &s)
                                          : api::file::media::BuildAlbums(req, user, &s, &stype);
  if (err) std::exit(1);
  return {s};
}

// Sorts its own copy, so the caller's order stays. For 200 values and p = 0.95 the index is 190,
// the 191st smallest; min keeps p = 1 inside the vector. v must not be empty.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// The shell's median over `runs` repetitions of the case's statements (their times summed).
double ShellTime(const std::string& db, const std::vector<Statement>& stmts, int runs) {
  // The rows are thrown away while the timer lines still arrive in the output read below.
  std::string script = ".timer on\n.output /dev/null\n";
  for (int i = 0; i < runs; ++i) {
    for (const Statement& s : stmts) script += Literal(s);
  }
  std::istringstream out(Shell(db, script));
  std::vector<double> each;
  std::string line;
  while (std::getline(out, line)) {
    double real = 0;
    // The shell reports seconds: "real 0.012" becomes 12 ms.
    if (std::sscanf(line.c_str(), "Run Time: real %lf", &real) == 1) each.push_back(real * 1000);
  }
  // One time per statement and run is expected, 40 for two statements over 20 runs. Any other
  // count means a statement failed or the output has another form, and the sums below would mix up
  // runs.
  if (each.size() != stmts.size() * runs) {
    std::fprintf(stderr, "shell output unexpected:\n%s\n", out.str().c_str());
    std::exit(1);
  }
  std::vector<double> sums;
  // Times come in script order, so each group of stmts.size() neighbours is one run: with two
  // statements, each[0] + each[1] is the first sum.
  for (size_t i = 0; i < each.size(); i += stmts.size()) {
    double sum = 0;
    for (size_t j = 0; j < stmts.size(); ++j) sum += each[i + j];
    sums.push_back(sum);
  }
  return Percentile(sums, 0.5);
}

// The file routes on an empty task list of their own, made once.
const http::HandlerFunc& FileRoutes() {
  // The router is given the address of tasks, so tasks must outlive it; being static and built
  // first, it is also destroyed last.
  static service::system::SystemTasks tasks;
  static const http::HandlerFunc router = api::file::FileRouter(&tasks);
  return router;
}

void Request(const Case& c) {
  http::TestRequest r;
  r.target = "/quorrelapi/v1/file";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::string(R"({"method":")") + c.method + R"(","session":")" + kToken +
           R"(","params":)" + c.params + "}";
  http::TestContext t(r);
  FileRoutes()(t.ctx());
  // A refused request could be answered quickly and would flatter the figures, so a bad answer
  // ends the program.
  if (t->ResponseStatus() != 200 ||
      t->ResponseBody().find("\"result\":true") == std::string::npos) {
    std::fprintf(stderr, "bad answer: %.200s\n", t->ResponseBody().c_str());
    std::exit(1);
  }
}

// listdb drops rows whose files are gone: the files of the pages asked for are made first.
void MakePageFiles(const std::string& db_path, const fs::path& root,
                   const std::vector<Statement>& stmts) {
  SQLite::Database db(db_path);
  SQLite::Statement select(db, stmts.back().sql);
  api::file::media::Statement s = stmts.back();
  for (size_t i = 0; i < s.args.size(); ++i) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // SQLite counts parameters from 1. A value of another type stays unbound, which SQLite
          // reads as NULL, the same as Literal writes.
          if constexpr (std::is_same_v<T, int64_t>) select.bind(int(i + 1), v);
          if constexpr (std::is_same_v<T, std::string>) select.bind(int(i + 1), v);
        },
        s.args[i].get());
  }
  const int path_col = select.getColumnIndex("path");
  while (select.executeStep()) {
    std::string rel = select.getColumn(path_col).getString();
    // Stored paths use backslashes and are relative to the backup root:
    // backup\dev0\DCIM\IMG_40.jpg becomes backup/dev0/DCIM/IMG_40.jpg under root.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const fs::path file = root / rel;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 200;
  char tmpl[] = "/tmp/bench-media-views-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path base = tmpl;
  const fs::path root = base / "root";
  fs::create_directories(root);

  logger::Init(true, "[brevane]", "error", {});
  conf::SetCacheConf(conf::MakeCacheConf(base / "work"));
  std::string root_wire;
  if (utils::to_virtual(root.string(), &root_wire)) return 1;
  conf::SetBackupRoot(root_wire + "\\");
  // The tables must exist before Fill inserts into them; || stops at the first error.
  if (conf::initBackupDBDir() || model::InitBackupTables(conf::DBPath(conf::kBackupDB))) return 1;
  const std::string db_path = conf::DBPath(conf::kBackupDB);
  std::printf("filling %d rows into %s ...\n", rows, db_path.c_str());
  const std::string filled = Shell(db_path, Fill(rows));
  if (!filled.empty()) {
    std::fprintf(stderr, "%s\n", filled.c_str());
    return 1;
  }

  model::User user;
  user.UserID = "1002";
  user.LoginClient = "android";
  sessions::Save(kToken, user, 0);

  std::printf("%-28s %9s %9s %9s %9s %s\n", "case", "p50 ms", "p95 ms", "shell ms", "goal ms",
              "met");
  bool all_met = true;
  for (const Case& c : kCases) {
    const std::vector<Statement> stmts = Statements(c, user);
    // Done before any timing, so that creating files is not counted and the first request already
    // finds them.
    if (std::string(c.method) == "listdb") MakePageFiles(db_path, root, stmts);
    const double shell = ShellTime(db_path, stmts, 20);
    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
      const auto start = Clock::now();
      Request(c);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double p50 = Percentile(times, 0.5);
    // A shell time of 20 ms allows a p50 of 40 ms; the fixed 10 ms keeps very short statements
    // from being judged on the ratio alone.
    const double goal = shell * 1.5 + 10;
    all_met = all_met && p50 <= goal;
    std::printf("%-28s %9.2f %9.2f %9.2f %9.2f %s\n", c.name, p50, Percentile(times, 0.95), shell,
                goal, p50 <= goal ? "yes" : "NO");
  }
  fs::remove_all(base);
  // Exit code 2 means the figures were taken but a goal was missed; failures on the way end with
  // 1.
  return all_met ? 0 : 2;
}

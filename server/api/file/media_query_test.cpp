/*
 * Checks the statement builders by comparing their text fragments and argument lists; no database
 * is opened and no statement is run. Requests are made from JSON literals and passed to the
 * builders with a made-up user, and the results are searched for expected pieces rather than
 * compared whole in most cases. The order, paging and pattern helpers are tested directly with
 * tables of cases. A recurring check is that placeholders and arguments agree in number and that
 * client text stays out of the SQL.
 */
#include "server/api/file/media_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace api::file::media {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Joined into a quoted literal, this would close it and add a condition that is true for every
// row. The tests look for its "OR 1=1" part in the statement text.
constexpr char kInjection[] = "x' OR 1=1 --";

// The method name stays the same for all views, since the builders take their input from the
// parameters alone.
model::HttpRequest Request(nlohmann::json params) {
  model::HttpRequest req;
  req.Method = "searchdb";
  req.Params = std::move(params);
  return req;
}

// Passing "server" as the login client gives the user that AddScope exempts from the safebox
// restriction.
model::User Member(const char* login_client = "android") {
  model::User u;
  u.UserID = "1002";
  u.LoginClient = login_client;
  return u;
}

// Keeps the order of the text arguments but drops the numbers, so an index in the result is not a
// placeholder position.
std::vector<std::string> Texts(const std::vector<db::Value>& args) {
  std::vector<std::string> out;
  for (const db::Value& v : args) {
    if (const auto* s = std::get_if<std::string>(&v.get())) out.push_back(*s);
  }
  return out;
}

// Every placeholder has its value and no value sent by the client became statement text.
void ExpectBound(const Statement& s, const std::string& client_text) {
  // Counting "?" works because no fixed fragment contains a literal question mark. An argument
  // missing or left over shows up as a difference.
  EXPECT_EQ(static_cast<size_t>(std::count(s.sql.begin(), s.sql.end(), '?')), s.args.size())
      << s.sql;
  EXPECT_EQ(s.sql.find(client_text), std::string::npos) << s.sql;
}

// Each word goes through both views. The album, artist and duration words exist only for the list,
// so the search answers "" for them. Expected texts repeat the trailing spaces of the tables,
// because the comparison is exact.
TEST(MediaOrder, WordsMapToFixedFragments) {
  struct Case {
    const char* word;
    const char* search;
    const char* list;
  };
  const Case cases[] = {
      {"name_asc", "name ASC", "gbk_name ASC"},
      {"name_desc", "name DESC", "gbk_name DESC"},
      {"size_desc", "size DESC", "size DESC"},
      {"time_asc", "cttime ASC", "cttime ASC"},
      {"cttime_desc", "cttime DESC", "cttime DESC"},
      {"sttime_asc", "sttime ASC", "sttime ASC"},
      {"album_asc", "", "gbk_album = '#', gbk_album = '', gbk_album ASC "},
      {"artist_desc", "", "gbk_artist ='#', gbk_artist ='', gbk_artist DESC "},
      {"duration_asc", "", "duration = -1, duration ASC"},
      {"", "", "id asc"},
      {"NAME_ASC", "", "id asc"},
      {"x; DROP TABLE tb_backup_files", "", "id asc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchOrder(c.word), c.search) << c.word;
    EXPECT_EQ(ListOrder(c.word), c.list) << c.word;
  }
}

TEST(MediaPaging, OffsetSaturatesAndNeverGoesNegative) {
  struct Case {
    int64_t page, num, offset;
  };
  // kMax / 2 + 1 is 2^62, so doubling it gives 2^63, the smallest product that no longer fits. The
  // row with num -5 calls PageOffset without the normalising that AddPaging does.
  const Case cases[] = {
      {0, 10, 0},      {1, 2, 2},       {-1, 100, 0},
      {kMin, 100, 0},  {kMax, 2, kMax}, {kMax / 2 + 1, 2, kMax},
      {3, kMax, kMax}, {2, -5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageOffset(c.page, c.num), c.offset) << c.page << " x " << c.num;
  }
  EXPECT_EQ(PageNum(0), 100);
  EXPECT_EQ(PageNum(-7), 100);
  EXPECT_EQ(PageNum(kMax), kMax);
  EXPECT_EQ(PageCount(0, 2), 0);
  EXPECT_EQ(PageCount(5, 2), 3);
  EXPECT_EQ(PageCount(5, 0), 1);  // num 0 counts as 100
  // Both operands become the same double, so the quotient is exactly 1 despite the rounding.
  EXPECT_EQ(PageCount(kMax, kMax), 1);
}

TEST(MediaPattern, WholePatternThenItsWords) {
  struct Case {
    std::string pattern;
    std::vector<std::string> terms;
  };
  // Two spaces in a row produce an empty word, which is dropped, yet the whole pattern keeps both.
  // A tab does not split words: "a\tb" stays one term, since only the space character separates.
  const Case cases[] = {
      {"beach 2019", {"%beach 2019%", "%beach%", "%2019%"}},
      {"  beach  ", {"%beach%"}},
      {"   ", {"%%"}},
      {"a  b", {"%a  b%", "%a%", "%b%"}},
      {"a\tb c", {"%a\tb c%", "%a\tb%", "%c%"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PatternTerms(c.pattern), c.terms) << c.pattern;
}

TEST(MediaPattern, CutTo255BytesBeforeTrimming) {
  // 254 spaces then a word: the cut keeps one letter of it.
  EXPECT_EQ(PatternTerms(std::string(254, ' ') + "word"), std::vector<std::string>{"%w%"});
  const std::string long_pattern(1000, 'z');
  // Only the first term is looked at; a pattern without spaces is its own single word and gets no
  // second one.
  EXPECT_EQ(PatternTerms(long_pattern)[0], "%" + std::string(255, 'z') + "%");
  // A cut inside a two-byte character keeps its first byte; the rest still works.
  std::string accented(254, 'e');
  accented += "\xc3\xa9";
  // 254 letters and a two-byte character make 256 bytes; the cut leaves 255, and the two percent
  // signs bring the term to 257.
  EXPECT_EQ(PatternTerms(accented)[0].size(), 257u);
}

TEST(MediaScope, ClientsAreOnePlaceholderEachAndEmptyMatchesNothing) {
  const model::User f = Member();
  Where w;
  AddScope(Request({{"client", ""}}), f, &w);
  // The parentheses must be there even without values, or the IN would be a syntax error.
  EXPECT_NE(w.Clause().find("tb_backup_files.client IN ()"), std::string::npos) << w.Clause();

  Where d;
  AddScope(Request(nlohmann::json::object()), f, &d);
  EXPECT_NE(d.Clause().find("tb_backup_files.client IN (?,?)"), std::string::npos);
  EXPECT_EQ(Texts(d.args()), (std::vector<std::string>{"android", "ios"}));

  Where l;
  // The middle element carries the hostile text, and the list still adds just one placeholder per
  // element.
  AddScope(Request({{"client", {"a", kInjection, "c"}}}), f, &l);
  EXPECT_NE(l.Clause().find("IN (?,?,?)"), std::string::npos);
}

TEST(MediaScope, SafeboxAreaLimitedToOwnBoxesExceptForTheServerLogin) {
  const std::string own = "IN (SELECT uuid FROM tb_safebox_clients WHERE uid = ?)";
  Where member, server, backup;
  // This request also names a uuid, which shows that choosing a box does not switch off the
  // ownership condition.
  AddScope(Request({{"area", 2}, {"uuid", "u2"}}), Member(), &member);
  AddScope(Request({{"area", 2}}), Member("server"), &server);
  AddScope(Request({{"area", 0}}), Member(), &backup);
  EXPECT_NE(member.Clause().find(own), std::string::npos);
  EXPECT_EQ(server.Clause().find(own), std::string::npos);
  EXPECT_EQ(backup.Clause().find(own), std::string::npos);
  // The ownership condition is added last by AddScope, so the user id is the last text argument.
  EXPECT_EQ(Texts(member.args()).back(), "1002");
}

TEST(MediaStatements, ClientTextsAreBoundEverywhere) {
  const model::User f = Member();
  const nlohmann::json texts = {{"pattern", kInjection},
                                {"ftype", kInjection},
                                {"client", kInjection},
                                {"uuid", kInjection},
                                {"dir", kInjection},
                                {"path", kInjection},
                                {"album_name", kInjection},
                                {"artist", kInjection},
                                {"order", kInjection},
                                {"step", kInjection},
                                {"page", 3},
                                {"num", 7}};
  // The hostile "order" is harmless to these two builders' success: an unknown word falls back to
  // the default sort instead of failing.
  const PageQuery search = BuildSearch(Request(texts), f);
  const PageQuery list = BuildList(Request(texts), f);
  for (const Statement& s : {search.Count(), search.Select(), list.Count(), list.Select()}) {
    ExpectBound(s, "OR 1=1");
  }
  Statement timeline;
  nlohmann::json tl = texts;
  // BuildTimeline rejects an unknown order, which would end the test before its statement could be
  // examined. The hostile "step" stays in and selects the day format.
  tl.erase("order");
  ASSERT_TRUE(BuildTimeline(Request(tl), f, &timeline).ok());
  ExpectBound(timeline, "OR 1=1");
  Statement albums;
  std::string stype;
  // No "stype" is sent, so the default grouping by artist is used.
  ASSERT_TRUE(BuildAlbums(Request(tl), f, &albums, &stype).ok());
  ExpectBound(albums, "OR 1=1");
  // The page's rows: LIMIT num OFFSET page x num, bound too.
  const Statement select = list.Select();
  ASSERT_GE(select.args.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(select.args[select.args.size() - 2].get()), 7);
  // Page 3 with 7 rows each starts at row 21.
  EXPECT_EQ(std::get<int64_t>(select.args.back().get()), 21);
}

TEST(MediaStatements, SearchBoundsCountOnlyAsNumbers) {
  const PageQuery numbers = BuildSearch(
      Request({{"pdate1", 1000.9}, {"pdate2", 2000}, {"psize1", 1e300}, {"psize2", -1e300}}),
      Member());
  // Clause returns a temporary, and binding it to a const reference keeps it alive to the end of
  // the test.
  const std::string& sql = numbers.where.Clause();
  for (const char* frag : {"cttime > ?", "cttime < ?", "size > ?", "size < ?"}) {
    EXPECT_NE(sql.find(frag), std::string::npos) << frag;
  }
  std::vector<int64_t> ints;
  for (const db::Value& v : numbers.where.args()) {
    if (const auto* i = std::get_if<int64_t>(&v.get())) ints.push_back(*i);
  }
  // area, hidden, then the four bounds.
  EXPECT_EQ(ints, (std::vector<int64_t>{0, 0, 1000, 2000, kMax, kMin}));

  const PageQuery texts =
      BuildSearch(Request({{"pdate1", "1000"}, {"pdate2", "2000"}, {"psize1", true}}), Member());
  // A number written as text and a boolean are both ignored, so neither column may appear in the
  // clause at all.
  EXPECT_EQ(texts.where.Clause().find("cttime"), std::string::npos);
  EXPECT_EQ(texts.where.Clause().find("size"), std::string::npos);
}

TEST(MediaStatements, TypeFilters) {
  struct Case {
    nlohmann::json ftype;
    const char* search;  // fragment expected, "" for none
    const char* list;
  };
  // The two views differ on purpose in these rows: "file" excludes folders in the search but is an
  // ordinary type in the list, and "all" beside another type lifts only the list's filter. The
  // number 5 is no usable type and filters neither.
  const Case cases[] = {
      {"file", "tb_backup_files.type != ?", "tb_backup_files.type in (?)"},
      {"all", "", ""},
      {"pic", "tb_backup_files.type = ?", "tb_backup_files.type in (?)"},
      {{"pic", "video"}, "tb_backup_files.type in (?,?)", "tb_backup_files.type in (?,?)"},
      {{"pic", "all"}, "tb_backup_files.type in (?,?)", ""},
      {5, "", ""},
  };
  for (const Case& c : cases) {
    const auto req = Request({{"ftype", c.ftype}});
    const std::string search = BuildSearch(req, Member()).where.Clause();
    const std::string list = BuildList(req, Member()).where.Clause();
    if (*c.search) {
      EXPECT_NE(search.find(c.search), std::string::npos) << c.ftype << search;
    } else {
      // Searching for the bare word is enough, as the scope conditions do not contain "type".
      EXPECT_EQ(search.find("type"), std::string::npos) << c.ftype << search;
    }
    if (*c.list) {
      EXPECT_NE(list.find(c.list), std::string::npos) << c.ftype << list;
    } else {
      EXPECT_EQ(list.find("type"), std::string::npos) << c.ftype << list;
    }
  }
}

TEST(MediaStatements, TimelinePeriodsAndColumns) {
  struct Case {
    const char* step;
    const char* format;
  };
  // "week" is not a known step and gets the same format as "day".
  const Case cases[] = {
      {"year", "'%Y'"}, {"month", "'%Y-%m'"}, {"week", "'%Y-%m-%d'"}, {"day", "'%Y-%m-%d'"}};
  for (const Case& c : cases) {
    Statement s;
    // No order is sent, so the expected period is built on the default column, sttime.
    ASSERT_TRUE(BuildTimeline(Request({{"step", c.step}}), Member(), &s).ok());
    const std::string period =
        std::string("strftime(") + c.format + ", sttime, 'unixepoch', 'localtime')";
    EXPECT_NE(s.sql.find("SELECT " + period + " as time, path, count(*) as count"),
              std::string::npos)
        << s.sql;
    EXPECT_NE(s.sql.find("GROUP BY " + period + " ORDER BY sttime DESC"), std::string::npos);
  }
  Statement s;
  ASSERT_TRUE(BuildTimeline(Request({{"order", "cttime"}}), Member(), &s).ok());
  EXPECT_NE(s.sql.find("ORDER BY cttime DESC"), std::string::npos);
  // The statement from the previous call is reused, as only the returned error matters here.
  const model::Error bad = BuildTimeline(Request({{"order", "uptime"}}), Member(), &s);
  EXPECT_EQ(bad.code(), -40002);
  EXPECT_EQ(bad.msg(), "Invalid param 'order'");
}

TEST(MediaStatements, AlbumGroupWords) {
  Statement s;
  std::string stype;
  ASSERT_TRUE(BuildAlbums(Request(nlohmann::json::object()), Member(), &s, &stype).ok());
  EXPECT_EQ(stype, "artist");
  // The match runs straight into GROUP BY, so it also fixes the not-empty condition as the last
  // one.
  EXPECT_NE(s.sql.find("tb_backup_files.artist <>'' GROUP BY artist"), std::string::npos);
  ASSERT_TRUE(BuildAlbums(Request({{"stype", "album_name"}}), Member(), &s, &stype).ok());
  EXPECT_NE(s.sql.find("tb_backup_files.album_name <>'' GROUP BY album_name"), std::string::npos);
  const model::Error bad = BuildAlbums(Request({{"stype", "x"}}), Member(), &s, &stype);
  EXPECT_EQ(bad.code(), -40002);
  EXPECT_EQ(bad.msg(), "Invalid param 'stype'");
}

TEST(MediaStatements, ListTagsUnknownStandsForHash) {
  const PageQuery q =
      BuildList(Request({{"album_name", "unknown"}, {"artist", "unknown"}}), Member());
  const std::vector<std::string> texts = Texts(q.where.args());
  // One "#" comes from the album and one from the artist; the other texts are the default clients.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "#"), 2);
}

// Both conditions must be in the text: with the id alone, a row whose file has been moved would be
// deleted too.
TEST(MediaStatements, DeleteNamesTheRowAndThePathItWasReadWith) {
  const Statement s = DeleteRowAsRead(4, "backup\\u1\\a.jpg");
  EXPECT_EQ(s.sql, "DELETE FROM tb_backup_files WHERE id = ? AND path = ?");
  EXPECT_EQ(s.args.size(), 2u);
}

}  // namespace
}  // namespace api::file::media

// Statement building of the indexed media views.
#include "server/api/file/media_query.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "server/base/codes.h"
#include "server/lib/logger/logger.h"
#include "server/model/file_area.h"

namespace api::file::media {

namespace {

// Compiled-in text, so it can be joined into statement text. The condition fragments below spell
// the table name out again, so a rename has to touch them as well.
constexpr char kTable[] = "tb_backup_files";
// Counted in bytes, not characters, so the cut can fall inside a multi-byte character.
constexpr size_t kPatternBytes = 255;
constexpr int64_t kDefaultNum = 100;

// Both members point at literals. `word` is compared with what the client sent, and `sql` goes
// into ORDER BY as it stands, so a table row must never be built from request text.
struct OrderWord {
  std::string_view word;
  const char* sql;
};

// The sorts both views share; listdb sorts names by their key instead of the stored name.
constexpr OrderWord kCommonOrders[] = {
    {"size_asc", "size ASC"},     {"size_desc", "size DESC"},     {"time_asc", "cttime ASC"},
    {"time_desc", "cttime DESC"}, {"cttime_asc", "cttime ASC"},   {"cttime_desc", "cttime DESC"},
    {"sttime_asc", "sttime ASC"}, {"sttime_desc", "sttime DESC"},
};

constexpr OrderWord kSearchOrders[] = {
    {"name_asc", "name ASC"},
    {"name_desc", "name DESC"},
};

// Named albums and artists first by key, then the empty ones, then "#" (unknown); unknown
// durations (-1) last.
constexpr OrderWord kListOrders[] = {
    {"name_asc", "gbk_name ASC"},
    {"name_desc", "gbk_name DESC"},
    {"album_asc", "gbk_album = '#', gbk_album = '', gbk_album ASC "},
    {"album_desc", "gbk_album = '#', gbk_album = '', gbk_album DESC"},
    {"artist_asc", "gbk_artist ='#', gbk_artist ='', gbk_artist ASC"},
    {"artist_desc", "gbk_artist ='#', gbk_artist ='', gbk_artist DESC "},
    {"duration_asc", "duration = -1, duration ASC"},
    {"duration_desc", "duration = -1, duration DESC"},
};

// Compares whole words, case included, so "NAME_ASC" finds nothing. A null result lets the caller
// try its next table before falling back to its own default.
template <size_t N>
const char* FindOrder(const OrderWord (&table)[N], std::string_view word) {
  for (const OrderWord& o : table) {
    if (o.word == word) return o.sql;
  }
  return nullptr;
}

// Unlike std::isspace this does not depend on the locale and accepts negative char values, which
// the bytes of UTF-8 text are where char is signed.
bool IsSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The result points into the caller's buffer and must not outlive it. A text of nothing but spaces
// comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A JSON number as a 64-bit integer, fraction dropped and saturated; nothing for any other kind
// (a number written as a text does not count).
std::optional<int64_t> JSONNumber(const nlohmann::json& params, const char* name) {
  const auto it = params.find(name);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  // Tested before is_number_integer, which is true for unsigned values too; reading a value above
  // 2^63 - 1 as int64_t there would turn it negative.
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // Drops the fraction toward zero: 1000.9 becomes 1000 and -1.5 becomes -1. The range checks have
  // to come before the cast, because converting an out-of-range double to an integer is undefined.
  const double d = std::trunc(it->get<double>());
  // 2^63 is exact as a double; anything at or past it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// "dir" and "path": the folder and everything below it. LIKE keeps its wildcards and ASCII case
// folding here, as clients know it.
void AddFolder(const std::string& folder, Where* where) {
  where->And("tb_backup_files.dir LIKE ?", {model::FormatDirPath(folder) + "%"});
}

// The page is stored as sent, even when negative, because the answer echoes it and PageOffset
// clamps it later. The row count is normalised at once: SQLite reads a negative LIMIT as no limit.
void AddPaging(const model::HttpRequest& req, PageQuery* q) {
  q->page = req.ParamInt64("page", 0).value;
  q->num = PageNum(req.ParamInt64("num", kDefaultNum).value);
}

// "unknown" names the "#" group that indexing gives media without the tag.
std::string TagValue(std::string value) { return value == "unknown" ? "#" : value; }

}  // namespace

// Values are appended in the order of their fragments, which keeps the n-th "?" matched to the
// n-th argument. A fragment holding an OR must bring its own parentheses, since AND binds tighter.
void Where::And(std::string_view fragment, std::vector<db::Value> values) {
  if (!sql_.empty()) sql_ += " AND ";
  sql_ += fragment;
  for (db::Value& v : values) args_.push_back(std::move(v));
}

// The fragment is added without values and the arguments follow directly; nothing comes between,
// so the positions still agree. SQLite accepts the "IN ()" that an empty list gives.
void Where::AndIn(std::string_view column_in, const std::vector<std::string>& values) {
  std::string fragment(column_in);
  fragment += " " + Placeholders(values.size());
  And(fragment);
  for (const std::string& v : values) args_.emplace_back(v);
}

// The leading space lets the callers append the clause straight after the table name.
std::string Where::Clause() const { return sql_.empty() ? std::string() : " WHERE " + sql_; }

std::string Placeholders(size_t n) {
  std::string out = "(";
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out + ")";
}

// Appends to whatever the caller has already put in `where`; BuildTimeline and BuildAlbums add
// their type condition first.
void AddScope(const model::HttpRequest& req, const model::User& user, Where* where) {
  const int32_t area = req.ParamInt("area", 0).value;
  where->And("tb_backup_files.area = ?", {area});
  where->And("hidden = ?", {0});
  if (const auto uuid = req.ParamString("uuid"); !uuid.error) {
    where->And("tb_backup_files.uuid = ?", {uuid.value});
  }
  auto clients = req.ParamStrings("client");
  // The default applies only when reading the parameter fails. An empty text is no failure: its
  // list stays empty and reaches AndIn as such.
  if (clients.error) clients.value = {"android", "ios"};
  where->AndIn("tb_backup_files.client IN", clients.value);
  // Comes on top of the "uuid" condition rather than replacing it, so naming another user's
  // safebox in area 2 yields no rows.
  if (area == 2 && !user.IsPCServer()) {
    where->And("tb_backup_files.uuid IN (SELECT uuid FROM tb_safebox_clients WHERE uid = ?)",
               {user.UserID});
  }
}

// An empty result makes PageQuery::Select leave out ORDER BY altogether.
std::string SearchOrder(std::string_view word) {
  const char* sql = FindOrder(kSearchOrders, word);
  if (sql == nullptr) sql = FindOrder(kCommonOrders, word);
  return sql ? sql : "";
}

// The fallback sorts by id, so consecutive pages of an unsorted request follow one order.
std::string ListOrder(std::string_view word) {
  const char* sql = FindOrder(kListOrders, word);
  if (sql == nullptr) sql = FindOrder(kCommonOrders, word);
  return sql ? sql : "id asc";
}

int64_t PageNum(int64_t num) { return num <= 0 ? kDefaultNum : num; }

// Pages count from 0: page 1 with 2 rows each skips 2 rows.
int64_t PageOffset(int64_t page, int64_t num) {
  if (page <= 0 || num <= 0) return 0;
  int64_t offset = 0;
  // The builtin returns true when the product does not fit. Page 2^62 with num 2 would give 2^63,
  // one past the maximum; the saturated offset lies beyond the rows, so the page is simply empty.
  if (__builtin_mul_overflow(page, num, &offset)) return std::numeric_limits<int64_t>::max();
  return offset;
}

// Divides as doubles so that the fraction survives for ceil: 5 rows at 2 each give 2.5, hence 3
// pages. PageNum keeps the divisor above zero.
int64_t PageCount(int64_t total, int64_t num) {
  return static_cast<int64_t>(
      std::ceil(static_cast<double>(total) / static_cast<double>(PageNum(num))));
}

std::vector<std::string> PatternTerms(std::string_view pattern) {
  // The cut comes before the trim, so leading spaces use up part of the 255 bytes.
  const std::string_view whole = Trim(pattern.substr(0, kPatternBytes));
  std::vector<std::string> terms{"%" + std::string(whole) + "%"};
  size_t start = 0;
  // "a  b" is read from positions 0, 2 and 3, giving "a", an empty word that is skipped, and "b";
  // the last word sets start past the end and stops the loop. An empty pattern makes one pass and
  // adds nothing.
  while (start <= whole.size()) {
    size_t end = whole.find(' ', start);
    if (end == std::string_view::npos) end = whole.size();
    const std::string_view word = Trim(whole.substr(start, end - start));
    if (!word.empty() && word != whole) terms.push_back("%" + std::string(word) + "%");
    start = end + 1;
  }
  return terms;
}

// Shares its conditions with Select but has no LIMIT, so the total covers the whole result and not
// one page.
Statement PageQuery::Count() const {
  return {std::string("SELECT count(*) FROM ") + kTable + where.Clause(), where.args()};
}

Statement PageQuery::Select() const {
  Statement s{std::string("SELECT tb_backup_files.* FROM ") + kTable + where.Clause(),
              where.args()};
  if (!order.empty()) s.sql += " ORDER BY " + order;
  // These two placeholders stand last in the text, so their values must be appended after those of
  // the conditions.
  s.sql += " LIMIT ? OFFSET ?";
  s.args.emplace_back(num);
  s.args.emplace_back(PageOffset(page, num));
  return s;
}

PageQuery BuildSearch(const model::HttpRequest& req, const model::User& user) {
  PageQuery q;
  AddScope(req, user, &q.where);
  // An empty path or a single character such as "/" adds no folder condition.
  if (const auto path = req.ParamString("path"); !path.error && path.value.size() > 1) {
    AddFolder(path.value, &q.where);
  }
  if (const auto ftype = req.ParamStrings("ftype"); !ftype.error) {
    const std::vector<std::string>& types = ftype.value;
    // "file" and "all" have their special meaning only when sent alone. In a longer list they are
    // bound like ordinary types, so "pic" with "all" still filters.
    if (types.size() > 1) {
      q.where.AndIn("tb_backup_files.type in", types);
    } else if (types.size() == 1 && types[0] == "file") {
      q.where.And("tb_backup_files.type != ?", {"dir"});
    } else if (types.size() == 1 && types[0] != "all") {
      q.where.And("tb_backup_files.type = ?", {types[0]});
    }
  }
  // The terms are alternatives, so a name matching one of them is enough. The parentheses keep the
  // ORs from escaping the other conditions. PatternTerms returns at least one term, so the opening
  // one is always written.
  if (const auto pattern = req.ParamString("pattern"); !pattern.error) {
    std::string group;
    std::vector<db::Value> args;
    for (std::string& term : PatternTerms(pattern.value)) {
      group += group.empty() ? "(" : " OR ";
      group += "tb_backup_files.name LIKE ?";
      args.emplace_back(std::move(term));
    }
    q.where.And(group + ")", std::move(args));
  }
  struct Bound {
    const char* param;
    const char* fragment;
  };
  // Both ends are exclusive here, whereas the ranges of BuildList include theirs.
  static constexpr Bound kBounds[] = {
      {"pdate1", "tb_backup_files.cttime > ?"},
      {"pdate2", "tb_backup_files.cttime < ?"},
      {"psize1", "tb_backup_files.size > ?"},
      {"psize2", "tb_backup_files.size < ?"},
  };
  for (const Bound& b : kBounds) {
    if (const auto v = JSONNumber(req.Params, b.param)) q.where.And(b.fragment, {*v});
  }
  q.order = SearchOrder(req.ParamString("order").value);
  AddPaging(req, &q);
  return q;
}

PageQuery BuildList(const model::HttpRequest& req, const model::User& user) {
  PageQuery q;
  AddScope(req, user, &q.where);
  const auto ftype = req.ParamStrings("ftype");
  bool all = ftype.error || ftype.value.empty();
  // One "all" anywhere in the list lifts the type filter, unlike in BuildSearch; "file" has no
  // special meaning here and is bound as a type.
  for (const std::string& t : ftype.value) all = all || t == "all";
  if (!all) q.where.AndIn("tb_backup_files.type in", ftype.value);
  AddPaging(req, &q);
  q.order = ListOrder(req.ParamString("order").value);
  struct Range {
    const char* param;
    const char* fragment;
  };
  static constexpr Range kRanges[] = {
      {"sttime_start", "tb_backup_files.sttime >= ?"},
      {"sttime_end", "tb_backup_files.sttime <= ?"},
      {"cttime_start", "tb_backup_files.cttime >= ?"},
      {"cttime_end", "tb_backup_files.cttime <= ?"},
      {"duration_start", "tb_backup_files.duration >= ?"},
      {"duration_end", "tb_backup_files.duration <= ?"},
  };
  for (const Range& r : kRanges) {
    if (const auto v = req.ParamInt64(r.param); !v.error) q.where.And(r.fragment, {v.value});
  }
  if (const auto dir = req.ParamString("dir"); !dir.error) AddFolder(dir.value, &q.where);
  if (const auto album = req.ParamString("album_name"); !album.error) {
    q.where.And("tb_backup_files.album_name = ?", {TagValue(album.value)});
  }
  if (const auto artist = req.ParamString("artist"); !artist.error) {
    logger::Debug("artist is : ", artist.value);
    q.where.And("tb_backup_files.artist = ?", {TagValue(artist.value)});
  }
  return q;
}

model::Error BuildTimeline(const model::HttpRequest& req, const model::User& user, Statement* out) {
  const std::string ftype = req.ParamString("ftype", "pic").value;
  const std::string step = req.ParamString("step", "year").value;
  const std::string order = req.ParamString("order", "sttime").value;
  // This column name is joined into the statement as text, so it has to be checked against the two
  // allowed words before its first use below. On an error *out is left untouched.
  if (order != "sttime" && order != "cttime") {
    return model::Error(model::kCodeParam, model::InvalidParamText("order"));
  }
  // A step other than "year" or "month" groups by day, "week" included. The step only selects a
  // literal and never enters the text itself.
  const char* format = step == "year" ? "%Y" : step == "month" ? "%Y-%m" : "%Y-%m-%d";
  // The server's local time decides the periods.
  const std::string period =
      std::string("strftime('") + format + "', " + order + ", 'unixepoch', 'localtime')";
  Where where;
  where.And("tb_backup_files.type = ?", {ftype});
  AddScope(req, user, &where);
  // `path` is neither grouped nor aggregated, so SQLite takes it from one row of the period: it is
  // a sample, not a list.
  out->sql = "SELECT " + period + " as time, path, count(*) as count FROM " + kTable +
             where.Clause() + " GROUP BY " + period + " ORDER BY " + order + " DESC";
  out->args = where.args();
  return {};
}

model::Error BuildAlbums(const model::HttpRequest& req, const model::User& user, Statement* out,
                         std::string* stype) {
  *stype = req.ParamString("stype", "artist").value;
  // The branches also serve as the check that lets *stype be appended to GROUP BY as text: past
  // them it is one of two column names.
  const char* named = nullptr;
  if (*stype == "artist") {
    named = "tb_backup_files.artist <>''";
  } else if (*stype == "album_name") {
    named = "tb_backup_files.album_name <>''";
  } else {
    return model::Error(model::kCodeParam, model::InvalidParamText("stype"));
  }
  Where where;
  where.And("tb_backup_files.type = ?", {"audio"});
  AddScope(req, user, &where);
  where.And(named);
  // Only one of the two name columns is grouped; the other comes from some row of the group.
  out->sql = std::string("SELECT artist, album_name, count(*) as count FROM ") + kTable +
             where.Clause() + " GROUP BY " + *stype;
  out->args = where.args();
  return {};
}

// When the path no longer agrees, the statement matches no row and still succeeds, so the lack of
// an error does not prove that a row was removed.
Statement DeleteRowAsRead(int64_t id, const std::string& path) {
  return Statement{std::string("DELETE FROM ") + kTable + " WHERE id = ? AND path = ?", {id, path}};
}

}  // namespace api::file::media

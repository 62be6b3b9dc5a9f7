// The statements of the indexed media views ("searchdb", "listdb", "timeline", "albums") over
// tb_backup_files, built from a request's parameters.
//
// Only fixed fragments and the column names of the order tables become statement text; every
// value a client sends is a bound argument, and an IN list has one "?" per element. Pure
// functions: nothing here opens a database.
#ifndef SERVER_API_FILE_MEDIA_QUERY_H_
#define SERVER_API_FILE_MEDIA_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/error.h"
#include "server/lib/db/mapper.h"
#include "server/model/http_request.h"
#include "server/model/user.h"

namespace api::file::media {

struct Statement {
  std::string sql;
  std::vector<db::Value> args;
};

// Conditions joined with " AND ".
class Where {
 public:
  void And(std::string_view fragment, std::vector<db::Value> values = {});
  // "<column> IN (?,...)" (or "in", as the caller writes it) with one placeholder per value; no
  // value gives an empty list, which matches no row.
  void AndIn(std::string_view column_in, const std::vector<std::string>& values);
  // " WHERE ..." or "".
  std::string Clause() const;
  const std::vector<db::Value>& args() const { return args_; }

 private:
  std::string sql_;
  std::vector<db::Value> args_;
};

// "(?,?,?)" for n = 3; "()" for 0.
std::string Placeholders(size_t n);

// The conditions every view applies: "area" (default 0), no hidden rows, "uuid" when given,
// "client" (default android and ios; an empty text matches nothing), and for area 2 outside
// the "server" login only the user's own safeboxes.
void AddScope(const model::HttpRequest& req, const model::User& user, Where* where);

// Sort fragments of the order words; searchdb's unknown words give "" (the database's order),
// listdb's "id asc".
std::string SearchOrder(std::string_view word);
std::string ListOrder(std::string_view word);

// Paging: num 0 or less is 100; the first row is page x num, saturated, and 0 when negative;
// pages is total / num rounded up.
int64_t PageNum(int64_t num);
int64_t PageOffset(int64_t page, int64_t num);
int64_t PageCount(int64_t total, int64_t num);

// The LIKE arguments of a name pattern: cut to 255 bytes and trimmed, "%pattern%", then
// "%word%" for each word split at single spaces that is, trimmed, neither empty nor the
// pattern itself.
std::vector<std::string> PatternTerms(std::string_view pattern);

// A counted, paged selection of whole rows.
struct PageQuery {
  Where where;
  std::string order;  // "" keeps the database's order
  int64_t page = 0;   // as asked, echoed in the answer
  int64_t num = 100;  // rows per page, never 0 or less

  Statement Count() const;
  Statement Select() const;
};

PageQuery BuildSearch(const model::HttpRequest& req, const model::User& user);
PageQuery BuildList(const model::HttpRequest& req, const model::User& user);

// The timeline's grouping; -40002 "Invalid param 'order'" for a column other than sttime or
// cttime.
model::Error BuildTimeline(const model::HttpRequest& req, const model::User& user, Statement* out);

// The album or artist groups; -40002 "Invalid param 'stype'" for a word other than "artist" or
// "album_name". *stype receives the word the groups are sorted by.
model::Error BuildAlbums(const model::HttpRequest& req, const model::User& user, Statement* out,
                         std::string* stype);

// Deletes the row of `id` while it still names `path`, the place it was read with: a move or a
// rename since has given it the file's new place.
Statement DeleteRowAsRead(int64_t id, const std::string& path);

}  // namespace api::file::media

#endif  // SERVER_API_FILE_MEDIA_QUERY_H_

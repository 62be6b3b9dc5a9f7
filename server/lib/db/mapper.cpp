/*
 * Builds and runs the SQL behind the record templates, which supply table declarations, queries
 * and bound values. Table and index statements are put together from a TableDef with quoted names
 * and go through Exec, while lookups prepare their own statements. Driver exceptions are caught in
 * these functions and come back as errors, except in detail::Bind, whose callers catch them.
 * Transaction remembers its handle only while there is something to commit or roll back.
 */
#include "server/lib/db/mapper.h"

#include <SQLiteCpp/Exception.h>

namespace db {
namespace {

constexpr char kNotFound[] = "record not found";

// SQLite refuses UNIQUE and PRIMARY KEY in ADD COLUMN; everything else of the declaration goes.
std::string AddColumnDeclaration(const ColumnDef& c) {
  std::string out = c.type;
  if (c.flags & kNotNull) out += " NOT NULL";
  // SQLite refuses to add a NOT NULL column without a default to a table that has rows, so such a
  // column needs def set.
  if (c.def) out += " DEFAULT " + *c.def;
  return out;
}

std::string IndexSQL(const std::string& table, const IndexDef& index) {
  std::string cols;
  // Columns a and b become `a`,`b`, in the declared order, which is also the key order of the
  // index.
  for (const std::string& c : index.columns) cols += (cols.empty() ? "" : ",") + Quote(c);
  return std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + Quote(index.name) +
         " ON " + Quote(table) + "(" + cols + ")";
}

model::Error IndexNames(SQLite::Database& db, const std::string& table,
                        std::vector<std::string>* names) {
  try {
    SQLite::Statement stmt(db, "SELECT name FROM pragma_index_list(?)");
    stmt.bind(1, table);
    while (stmt.executeStep()) names->push_back(stmt.getColumn(0).getString());
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

std::string ColumnDef::Declaration() const {
  // The key ignores its other flags and its default. SQLite accepts autoincrement only on a column
  // of type integer.
  if (flags & kAutoKey) return type + " primary key autoincrement";
  std::string out = type;
  if (flags & kNotNull) out += " NOT NULL";
  if (flags & kUnique) out += " UNIQUE";
  if (def) out += " DEFAULT " + *def;
  return out;
}

// Compares names exactly, case included. Update refuses a column on -1, and RowLayout skips it.
int TableDef::Find(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return static_cast<int>(i);
  }
  return -1;
}

const model::Error& RecordNotFound() {
  static const model::Error kErr(0, kNotFound, model::Error::Cause::kRecordNotFound);
  return kErr;
}

std::string Quote(std::string_view ident) {
  std::string out = "`";
  for (char c : ident) {
    // A name a`b comes out as `a``b`, so a backquote cannot end the identifier early.
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

model::Error TableExists(SQLite::Database& db, std::string_view table, bool* exists) {
  try {
    // count(*) yields one row even without a match, so a missing table gives false and not an
    // error. On an error *exists is left as it was.
    SQLite::Statement stmt(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    stmt.bind(1, std::string(table));
    *exists = stmt.executeStep() && stmt.getColumn(0).getInt64() > 0;
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

model::Error TableColumns(SQLite::Database& db, std::string_view table,
                          std::vector<std::string>* columns) {
  columns->clear();
  try {
    SQLite::Statement stmt(db, "SELECT name FROM pragma_table_info(?)");
    stmt.bind(1, std::string(table));
    while (stmt.executeStep()) columns->push_back(stmt.getColumn(0).getString());
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

model::Error CreateTable(SQLite::Database& db, const TableDef& def) {
  std::string cols;
  for (const ColumnDef& c : def.columns) {
    cols += (cols.empty() ? "" : ",") + Quote(c.name) + " " + c.Declaration();
  }
  // The table must exist before its indexes. If an index fails, the table stays unless the caller
  // has a Transaction around the call.
  if (auto err = Exec(db, "CREATE TABLE " + Quote(def.name) + " (" + cols + ")")) return err;
  for (const IndexDef& index : def.indexes) {
    if (auto err = Exec(db, IndexSQL(def.name, index))) return err;
  }
  return {};
}

// The table must already exist, as adding a column to a missing one fails. Only names are
// compared, so a column whose type or default differs from the declaration is left alone, and a
// second run adds nothing.
model::Error MigrateTable(SQLite::Database& db, const TableDef& def) {
  std::vector<std::string> have;
  if (auto err = TableColumns(db, def.name, &have)) return err;
  for (const ColumnDef& c : def.columns) {
    if (Contains(have, c.name)) continue;
    std::string sql = "ALTER TABLE " + Quote(def.name) + " ADD COLUMN " + Quote(c.name) + " " +
                      AddColumnDeclaration(c);
    if (auto err = Exec(db, sql)) return err;
  }
  // Indexes come after the columns because a new index may cover a column added just above.
  std::vector<std::string> indexes;
  if (auto err = IndexNames(db, def.name, &indexes)) return err;
  for (const IndexDef& index : def.indexes) {
    if (Contains(indexes, index.name)) continue;
    if (auto err = Exec(db, IndexSQL(def.name, index))) return err;
  }
  return {};
}

model::Error DropTable(SQLite::Database& db, std::string_view table) {
  return Exec(db, "DROP TABLE " + Quote(table));
}

model::Error Exec(SQLite::Database& db, const std::string& sql, const std::vector<Value>& args,
                  int64_t* changes) {
  try {
    SQLite::Statement stmt(db, sql);
    detail::Bind(stmt, args);
    // exec is for statements without result rows: SQLiteCpp throws if one comes back. The number
    // is meaningful after INSERT, UPDATE or DELETE only, and Save relies on it to see that no row
    // matched.
    int n = stmt.exec();
    if (changes) *changes = n;
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

model::Error Transaction::Begin(SQLite::Database& db) {
  if (auto err = Exec(db, "BEGIN")) return err;
  // Set only after BEGIN succeeded, so a failed Begin leaves the destructor nothing to undo. The
  // handle must outlive this object.
  db_ = &db;
  return {};
}

model::Error Transaction::Commit() {
  if (!db_) return model::Error::Plain("no transaction");
  model::Error err = Exec(*db_, "COMMIT");
  if (err) {
    // A COMMIT that fails, for example because the database is busy, can leave the transaction
    // open on the handle.
    Rollback();
    return err;
  }
  db_ = nullptr;
  return {};
}

void Transaction::Rollback() {
  if (!db_) return;
  // A failed statement may already have ended the transaction; nothing is left to undo then.
  db_->tryExec("ROLLBACK");
  db_ = nullptr;
}

std::string Dump(const nlohmann::ordered_json& j) {
  try {
    // -1 writes everything on one line, and false keeps non-ASCII characters as UTF-8 instead of
    // escaping them.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

namespace detail {

void Bind(SQLite::Statement& stmt, const std::vector<Value>& args, int first) {
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers placeholders from 1, so with first = 1 three values go to 1, 2 and 3.
    int at = first + static_cast<int>(i);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The lambda is compiled for each type the variant holds, so the choice is made at
          // compile time. NULL uses the overload that takes only a position.
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            stmt.bind(at);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            stmt.bind(at, static_cast<int64_t>(v));
          } else {
            stmt.bind(at, v);
          }
        },
        args[i].get());
  }
}

std::string ConditionSQL(const Query& q) {
  // An empty where gives no clause at all, so Update and Delete then act on the whole table.
  return q.where.empty() ? std::string() : " WHERE " + q.where;
}

std::string SelectSQL(const std::string& table, const Query& q) {
  std::string sql = "SELECT * FROM " + Quote(table) + ConditionSQL(q);
  if (!q.group.empty()) sql += " GROUP BY " + q.group;
  if (!q.order.empty()) sql += " ORDER BY " + q.order;
  // SQLite has no OFFSET without LIMIT, and a negative limit means no bound. Offset 20 alone gives
  // LIMIT -1 OFFSET 20, while a limit of 0 returns no rows.
  if (q.limit >= 0 || q.offset > 0) {
    sql += " LIMIT " + std::to_string(q.limit) + " OFFSET " + std::to_string(q.offset);
  }
  return sql;
}

model::Error FromException(const std::exception& e) { return model::Error::Plain(e.what()); }

}  // namespace detail
}  // namespace db

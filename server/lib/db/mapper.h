// The record mapper: each stored record declares once its table (columns with their declared
// SQL text, NOT NULL, UNIQUE, DEFAULT, named indexes), its JSON keys in table order and which
// fields are stored; CREATE, INSERT, UPDATE, row reading, migration and JSON derive from that.
//
// Rules the stored files rely on:
// - Create leaves out every field that is empty (0, "") and has a column default, so the
//   default applies; an empty auto-increment key is left out too. Both are then read back.
// - Save writes every stored column of the row with the record's id, and creates the row when
//   the id is 0 or matches no row.
// - Hooks stamp times: save and create hooks run before Create; save and update hooks before
//   Save. Update() names its columns and writes those only, without hooks.
// - First reports a missing row as RecordNotFound(), distinct from every SQL error.
// - MigrateTable adds missing columns and indexes of an existing table, nothing else.
//
// Every operation catches the driver's exceptions and returns them as a model::Error. Statement
// fragments (where, group, order) are fixed texts of the caller; values go in as bound args.
#ifndef SERVER_LIB_DB_MAPPER_H_
#define SERVER_LIB_DB_MAPPER_H_

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/base/error.h"

namespace db {

// Column flags.
enum : uint8_t { kNotNull = 1, kUnique = 2, kAutoKey = 4 };

struct ColumnDef {
  ColumnDef(std::string name, std::string type, uint8_t flags = 0,
            std::optional<std::string> def = std::nullopt, std::string index = {})
      : name(std::move(name)),
        type(std::move(type)),
        flags(flags),
        def(std::move(def)),
        index(std::move(index)) {}

  std::string name;
  std::string type;  // declared type as written: "varchar(64)", "bigint", ...
  uint8_t flags = 0;
  std::optional<std::string> def;  // DEFAULT as an SQL literal: "''", "0", "'file'"
  std::string index;               // name of a plain index on this column; "" for none

  // "varchar(64) NOT NULL UNIQUE DEFAULT ''", or the key's "integer primary key autoincrement".
  std::string Declaration() const;
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;  // every named index, the single-column ones included

  // Position of a column, or -1.
  int Find(std::string_view column) const;
};

// A bound statement value.
class Value {
 public:
  using Variant = std::variant<std::nullptr_t, int64_t, double, std::string>;
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  template <std::integral T>
  Value(T v) : v_(static_cast<int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  const Variant& get() const { return v_; }

 private:
  Variant v_;
};

// A selection: fixed SQL fragments with "?" placeholders, and the values bound to them:
//   db::Query("`uid` = ?", {uid}).Order("`id` desc").Limit(10)
struct Query {
  Query() = default;
  explicit Query(std::string where, std::vector<Value> args = {})
      : where(std::move(where)), args(std::move(args)) {}
  Query& Group(std::string g) {
    group = std::move(g);
    return *this;
  }
  Query& Order(std::string o) {
    order = std::move(o);
    return *this;
  }
  Query& Limit(int64_t n) {
    limit = n;
    return *this;
  }
  Query& Offset(int64_t n) {
    offset = n;
    return *this;
  }

  std::string where;
  std::vector<Value> args;
  std::string group;
  std::string order;
  int64_t limit = -1;
  int64_t offset = 0;
};

// The "record not found" result of First (code 0); recognised by err.Is(RecordNotFound()), never
// by its text.
const model::Error& RecordNotFound();

// A backquoted identifier, with backquotes inside doubled.
std::string Quote(std::string_view ident);

model::Error TableExists(SQLite::Database& db, std::string_view table, bool* exists);
// Column names of a table in table order (PRAGMA table_info); empty when it does not exist.
model::Error TableColumns(SQLite::Database& db, std::string_view table,
                          std::vector<std::string>* columns);
// CREATE TABLE with the table's named indexes.
model::Error CreateTable(SQLite::Database& db, const TableDef& def);
// ALTER TABLE ADD COLUMN for each missing column, CREATE INDEX for each missing index.
model::Error MigrateTable(SQLite::Database& db, const TableDef& def);
model::Error DropTable(SQLite::Database& db, std::string_view table);
// Runs one statement with bound values; *changes (optional) receives the rows it changed.
model::Error Exec(SQLite::Database& db, const std::string& sql, const std::vector<Value>& args = {},
                  int64_t* changes = nullptr);

// One transaction on one handle; rolled back by the destructor unless committed.
class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { Rollback(); }

  model::Error Begin(SQLite::Database& db);
  // On failure the transaction is rolled back.
  model::Error Commit();
  void Rollback();

 private:
  SQLite::Database* db_ = nullptr;
};

namespace detail {

void Bind(SQLite::Statement& stmt, const std::vector<Value>& args, int first = 1);
std::string SelectSQL(const std::string& table, const Query& q);
std::string ConditionSQL(const Query& q);
model::Error FromException(const std::exception& e);

}  // namespace detail

template <class R>
using Member =
    std::variant<int64_t R::*, uint64_t R::*, int32_t R::*, int8_t R::*, std::string R::*>;

// The declaration of record R's table, built once per record type:
//   static const db::Table<Config> t = db::Table<Config>("tb_confs")
//       .Column(&Config::ID, {"id", "integer", db::kAutoKey}, "id")
//       .Column(&Config::Key, {"key", "varchar(64)", db::kNotNull | db::kUnique}, "key") ...;
// Fields appear in JSON in the order they are declared; an empty JSON key is never written.
template <class R>
class Table {
 public:
  using Hook = void (*)(R&);
  using JsonFn = nlohmann::ordered_json (*)(const R&);

  struct Field {
    std::string json;  // "" when never written to JSON
    int column = -1;   // position in def().columns; -1 when not stored
    std::optional<Member<R>> member;
    JsonFn to_json = nullptr;  // for fields without a plain member
  };

  explicit Table(std::string name) { def_.name = std::move(name); }

  // A stored field.
  Table& Column(Member<R> member, ColumnDef column, std::string json = {}) {
    if (column.flags & kAutoKey) key_ = static_cast<int>(def_.columns.size());
    if (!column.index.empty()) def_.indexes.push_back({column.index, {column.name}, false});
    fields_.push_back({std::move(json), static_cast<int>(def_.columns.size()), member, nullptr});
    def_.columns.push_back(std::move(column));
    return *this;
  }
  // A field without a column that JSON still carries.
  Table& Json(std::string key, Member<R> member) {
    fields_.push_back({std::move(key), -1, member, nullptr});
    return *this;
  }
  Table& Json(std::string key, JsonFn fn) {
    fields_.push_back({std::move(key), -1, std::nullopt, fn});
    return *this;
  }
  Table& Index(std::string name, std::vector<std::string> columns, bool unique) {
    def_.indexes.push_back({std::move(name), std::move(columns), unique});
    return *this;
  }
  Table& OnCreate(Hook h) {
    on_create_ = h;
    return *this;
  }
  Table& OnUpdate(Hook h) {
    on_update_ = h;
    return *this;
  }
  Table& OnSave(Hook h) {
    on_save_ = h;
    return *this;
  }

  const TableDef& def() const { return def_; }
  const std::string& name() const { return def_.name; }
  const std::vector<Field>& fields() const { return fields_; }
  int key() const { return key_; }
  Hook on_create() const { return on_create_; }
  Hook on_update() const { return on_update_; }
  Hook on_save() const { return on_save_; }

  // The field stored in a column, or nullptr.
  const Field* FieldOf(int column) const {
    for (const Field& f : fields_) {
      if (f.column == column) return &f;
    }
    return nullptr;
  }

 private:
  TableDef def_;
  std::vector<Field> fields_;
  int key_ = -1;
  Hook on_create_ = nullptr;
  Hook on_update_ = nullptr;
  Hook on_save_ = nullptr;
};

// A record type with its declaration: `static const db::Table<R>& Schema();`.
template <class R>
concept Record = requires {
  { R::Schema() } -> std::same_as<const Table<R>&>;
};

namespace detail {

template <class R>
Value Get(const R& r, const Member<R>& m) {
  return std::visit([&](auto p) { return Value(r.*p); }, m);
}

template <class R>
bool IsEmpty(const R& r, const Member<R>& m) {
  return std::visit(
      [&](auto p) {
        using T = std::remove_cvref_t<decltype(r.*p)>;
        if constexpr (std::same_as<T, std::string>) {
          return (r.*p).empty();
        } else {
          return r.*p == 0;
        }
      },
      m);
}

template <class R>
void Set(R& r, const Member<R>& m, const SQLite::Column& col) {
  std::visit(
      [&](auto p) {
        using T = std::remove_cvref_t<decltype(r.*p)>;
        if constexpr (std::same_as<T, std::string>) {
          r.*p = col.isNull() ? std::string() : col.getString();
        } else {
          r.*p = static_cast<T>(col.getInt64());
        }
      },
      m);
}

template <class R>
nlohmann::ordered_json JsonOf(const R& r, const Member<R>& m) {
  return std::visit([&](auto p) { return nlohmann::ordered_json(r.*p); }, m);
}

// Which field each result column fills, found once per statement by column name; a column the
// record does not know is skipped.
template <class R>
std::vector<const typename Table<R>::Field*> RowLayout(const Table<R>& t, SQLite::Statement& s) {
  std::vector<const typename Table<R>::Field*> layout(s.getColumnCount(), nullptr);
  for (int i = 0; i < s.getColumnCount(); ++i) {
    int col = t.def().Find(s.getColumnName(i));
    if (col >= 0) layout[i] = t.FieldOf(col);
  }
  return layout;
}

template <class R>
void ReadRow(SQLite::Statement& s, const std::vector<const typename Table<R>::Field*>& layout,
             R* out) {
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] && layout[i]->member) Set(*out, *layout[i]->member, s.getColumn(int(i)));
  }
}

}  // namespace detail

// Steps through the rows of a join of A's table with B's, each read into a Row that derives from
// both: the result columns before `split` fill the A part by name, the rest the B part (the two
// tables share column names such as "id").
template <class Row, Record A, Record B>
void ReadJoined(SQLite::Statement& s, int split, std::vector<Row>* out) {
  auto a = detail::RowLayout(A::Schema(), s);
  auto b = detail::RowLayout(B::Schema(), s);
  split = std::clamp(split, 0, static_cast<int>(a.size()));
  std::fill(a.begin() + split, a.end(), nullptr);
  std::fill(b.begin(), b.begin() + split, nullptr);
  while (s.executeStep()) {
    Row row;
    detail::ReadRow(s, a, static_cast<A*>(&row));
    detail::ReadRow(s, b, static_cast<B*>(&row));
    out->push_back(std::move(row));
  }
}

// Runs `sql` with `args` bound and reads the joined rows as ReadJoined does; on failure `out` is
// left empty.
template <class Row, Record A, Record B>
model::Error QueryJoined(SQLite::Database& db, const std::string& sql,
                         const std::vector<Value>& args, int split, std::vector<Row>* out) {
  out->clear();
  try {
    SQLite::Statement stmt(db, sql);
    detail::Bind(stmt, args);
    ReadJoined<Row, A, B>(stmt, split, out);
  } catch (const std::exception& e) {
    out->clear();
    return detail::FromException(e);
  }
  return {};
}

// Inserts the record. The record then holds what the row holds: an empty auto-increment key
// gets the new id, and fields left to their column default get the default.
template <Record R>
model::Error Create(SQLite::Database& db, R& r) {
  const Table<R>& t = R::Schema();
  if (t.on_save()) t.on_save()(r);
  if (t.on_create()) t.on_create()(r);
  std::string cols, marks, defaulted;
  std::vector<Value> args;
  for (const auto& f : t.fields()) {
    if (f.column < 0) continue;
    const ColumnDef& c = t.def().columns[f.column];
    if (detail::IsEmpty(r, *f.member) && (f.column == t.key() || c.def)) {
      defaulted += (defaulted.empty() ? "" : ",") + Quote(c.name);
      continue;
    }
    cols += (cols.empty() ? "" : ",") + Quote(c.name);
    marks += marks.empty() ? "?" : ",?";
    args.push_back(detail::Get(r, *f.member));
  }
  std::string sql = "INSERT INTO " + Quote(t.name());
  sql += cols.empty() ? " DEFAULT VALUES" : " (" + cols + ") VALUES (" + marks + ")";
  try {
    SQLite::Statement insert(db, sql);
    detail::Bind(insert, args);
    insert.exec();
    if (defaulted.empty()) return {};
    SQLite::Statement back(db,
                           "SELECT " + defaulted + " FROM " + Quote(t.name()) + " WHERE rowid = ?");
    back.bind(1, static_cast<int64_t>(db.getLastInsertRowid()));
    if (back.executeStep()) detail::ReadRow(back, detail::RowLayout(t, back), &r);
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

// Writes every stored column of the row with the record's id; creates the row when there is
// no such row.
template <Record R>
model::Error Save(SQLite::Database& db, R& r) {
  const Table<R>& t = R::Schema();
  const auto* key = t.key() >= 0 ? t.FieldOf(t.key()) : nullptr;
  if (!key || detail::IsEmpty(r, *key->member)) return Create(db, r);
  if (t.on_save()) t.on_save()(r);
  if (t.on_update()) t.on_update()(r);
  std::string sets;
  std::vector<Value> args;
  for (const auto& f : t.fields()) {
    if (f.column < 0 || f.column == t.key()) continue;
    if (!sets.empty()) sets += ",";
    sets += Quote(t.def().columns[f.column].name) + "=?";
    args.push_back(detail::Get(r, *f.member));
  }
  args.push_back(detail::Get(r, *key->member));
  int64_t changes = 0;
  model::Error err = Exec(db,
                          "UPDATE " + Quote(t.name()) + " SET " + sets + " WHERE " +
                              Quote(t.def().columns[t.key()].name) + "=?",
                          args, &changes);
  if (err) return err;
  if (changes == 0) return Create(db, r);
  return {};
}

// Rows matching the query, in the query's order.
template <Record R>
model::Error Find(SQLite::Database& db, const Query& q, std::vector<R>* out) {
  const Table<R>& t = R::Schema();
  out->clear();
  try {
    SQLite::Statement stmt(db, detail::SelectSQL(t.name(), q));
    detail::Bind(stmt, q.args);
    auto layout = detail::RowLayout(t, stmt);
    while (stmt.executeStep()) {
      R r{};
      detail::ReadRow(stmt, layout, &r);
      out->push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    out->clear();
    return detail::FromException(e);
  }
  return {};
}

// The first matching row (by the query's order, else by key); RecordNotFound() when none.
template <Record R>
model::Error First(SQLite::Database& db, Query q, R* out) {
  const Table<R>& t = R::Schema();
  if (q.order.empty() && t.key() >= 0) q.order = Quote(t.def().columns[t.key()].name);
  q.limit = 1;
  try {
    SQLite::Statement stmt(db, detail::SelectSQL(t.name(), q));
    detail::Bind(stmt, q.args);
    if (!stmt.executeStep()) return RecordNotFound();
    R r{};
    detail::ReadRow(stmt, detail::RowLayout(t, stmt), &r);
    *out = std::move(r);
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

// Sets the named columns of the matching rows; a name the table does not declare is refused.
template <Record R>
model::Error Update(SQLite::Database& db, const Query& where,
                    const std::vector<std::pair<std::string, Value>>& sets,
                    int64_t* changes = nullptr) {
  const Table<R>& t = R::Schema();
  if (sets.empty()) return model::Error::Plain("no column to update");
  std::string sql = "UPDATE " + Quote(t.name()) + " SET ";
  std::vector<Value> args;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (t.def().Find(sets[i].first) < 0) {
      return model::Error::Plain("no such column: " + sets[i].first);
    }
    sql += (i ? "," : "") + Quote(sets[i].first) + "=?";
    args.push_back(sets[i].second);
  }
  sql += detail::ConditionSQL(where);
  args.insert(args.end(), where.args.begin(), where.args.end());
  return Exec(db, sql, args, changes);
}

template <Record R>
model::Error Delete(SQLite::Database& db, const Query& where, int64_t* changes = nullptr) {
  return Exec(db, "DELETE FROM " + Quote(R::Schema().name()) + detail::ConditionSQL(where),
              where.args, changes);
}

template <Record R>
model::Error Count(SQLite::Database& db, const Query& where, int64_t* count) {
  try {
    SQLite::Statement stmt(
        db, "SELECT count(*) FROM " + Quote(R::Schema().name()) + detail::ConditionSQL(where));
    detail::Bind(stmt, where.args);
    *count = stmt.executeStep() ? stmt.getColumn(0).getInt64() : 0;
  } catch (const std::exception& e) {
    return detail::FromException(e);
  }
  return {};
}

// The record as JSON: declared keys in declaration order, stored or not; "never" fields absent.
template <Record R>
nlohmann::ordered_json ToJSON(const R& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& f : R::Schema().fields()) {
    if (f.json.empty()) continue;
    j[f.json] = f.to_json ? f.to_json(r) : detail::JsonOf(r, *f.member);
  }
  return j;
}

// JSON text with invalid UTF-8 replaced; "{}" when it cannot be written. Never throws.
std::string Dump(const nlohmann::ordered_json& j);

template <Record R>
std::string String(const R& r) {
  return Dump(ToJSON(r));
}

}  // namespace db

#endif  // SERVER_LIB_DB_MAPPER_H_

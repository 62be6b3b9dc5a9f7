/*
 * Exercises the record mapper end to end: a record type declares its table once in a Schema, and
 * the calls under test build rows, JSON and migrations from that declaration. Fixture tests start
 * from a newly created tb_notes, write through the mapper and mostly check the stored row with
 * plain SQL, so a mapper fault cannot hide itself. The migration and transaction tests open their
 * own database because they need a different starting state. Hooks stamp the fixed times 1000 and
 * 2000, which lets whole rows be compared as text.
 */
#include "server/lib/db/mapper.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/lib/db/db.h"
#include "server/lib/db/db_testing.h"

namespace db {
namespace {

struct Note {
  int64_t ID = 0;
  std::string Owner;
  std::string Kind;
  std::string Text;
  int32_t Stars = 0;
  int8_t Flag = 0;
  // SQLite integers are signed 64-bit, so values above 9223372036854775807 do not fit as they are;
  // the create test checks that the largest one survives the round trip.
  uint64_t Big = 0;
  int64_t CreateAt = 0;
  int64_t UpdateAt = 0;
  int8_t Seen = 0;  // not stored

  static Note Of(std::string owner, std::string kind = "", std::string text = "") {
    Note n;
    n.Owner = std::move(owner);
    n.Kind = std::move(kind);
    n.Text = std::move(text);
    return n;
  }

  // Built once, on the first call, and shared by reference for the rest of the process. The last
  // argument of Column is the JSON key: "text" passes an empty one and so stays out of the JSON,
  // while "seen" has a JSON key but no column.
  static const Table<Note>& Schema() {
    static const Table<Note> t =
        Table<Note>("tb_notes")
            .Column(&Note::ID, {"id", "integer", kAutoKey}, "id")
            .Column(&Note::Owner, {"uid", "varchar(64)", kNotNull, std::nullopt, "idx_note_uid"},
                    "uid")
            .Column(&Note::Kind, {"kind", "varchar(16)", kNotNull, "'memo'"}, "kind")
            .Column(&Note::Text, {"text", "text"}, "")
            .Column(&Note::Stars, {"stars", "integer", 0, "5"}, "stars")
            .Column(&Note::Flag, {"flag", "integer"}, "flag")
            .Column(&Note::Big, {"big", "bigint"}, "big")
            .Json("seen", &Note::Seen)
            .Column(&Note::CreateAt, {"create_at", "bigint", 0, "0"}, "create_at")
            .Column(&Note::UpdateAt, {"update_at", "bigint", 0, "0"}, "update_at")
            .Index("unique_note_uid_kind", {"uid", "kind"}, true)
            .OnCreate([](Note& n) { n.CreateAt = 1000; })
            .OnUpdate([](Note& n) { n.UpdateAt = 2000; });
    return t;
  }
};

class MapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenSQLite("", &db_).ok());
    ASSERT_TRUE(CreateTable(db_.DB(), Note::Schema().def()).ok());
  }
  // Reads the row without the mapper. quote() keeps an empty string ('') apart from NULL, while a
  // NULL in an unquoted column would turn the whole concatenation into NULL.
  std::string Row(int64_t id) {
    SQLite::Statement s(db_.DB(),
                        "SELECT quote(uid)||'|'||quote(kind)||'|'||quote(text)||'|'||stars||'|'||"
                        "flag||'|'||big||'|'||create_at||'|'||update_at FROM tb_notes WHERE id=?");
    s.bind(1, id);
    return s.executeStep() ? s.getColumn(0).getString() : "<none>";
  }
  Database db_;
};

TEST_F(MapperTest, CreateLetsDefaultsFillEmptyFieldsAndSetsTheKey) {
  Note a = Note::Of("u1");
  ASSERT_TRUE(Create(db_.DB(), a).ok());
  EXPECT_EQ(a.ID, 1);
  // Empty kind and zero stars give way to their defaults, 'memo' and 5. Only the create hook has
  // run, so create_at is 1000 and update_at stays 0.
  EXPECT_EQ(Row(1), "'u1'|'memo'|''|5|0|0|1000|0");  // text has no default: written as ''

  Note b = Note::Of("u1", "todo", "x");
  // A nonzero value keeps the default of 5 from being applied.
  b.Stars = 1;
  b.Flag = -1;
  b.Big = 18446744073709551615ull;
  ASSERT_TRUE(Create(db_.DB(), b).ok());
  EXPECT_EQ(b.ID, 2);
  Note back;
  ASSERT_TRUE(First(db_.DB(), Query("id=?", {b.ID}), &back).ok());
  EXPECT_EQ(back.Big, 18446744073709551615ull);
  EXPECT_EQ(back.Flag, -1);
  EXPECT_EQ(back.Kind, "todo");
}

TEST_F(MapperTest, CreateRefusedByConstraintReturnsTheDriverError) {
  Note a = Note::Of("u1");
  ASSERT_TRUE(Create(db_.DB(), a).ok());
  // Both notes leave kind empty, so both become ('u1', 'memo') and collide on the unique index;
  // the ids play no part.
  Note dup = Note::Of("u1");
  model::Error err = Create(db_.DB(), dup);
  ASSERT_TRUE(err);
  EXPECT_NE(err.msg().find("UNIQUE constraint failed"), std::string::npos) << err.msg();
}

TEST_F(MapperTest, SaveWritesEveryColumnOrCreatesWhenNoRowMatches) {
  Note a = Note::Of("u1", "", "old");
  ASSERT_TRUE(Create(db_.DB(), a).ok());
  a.Text = "new";
  a.Stars = 0;  // saved as is: defaults only apply on create
  ASSERT_TRUE(Save(db_.DB(), a).ok());
  // The note was made with an empty kind, yet 'memo' and the create time 1000 survive a save of
  // every column. The update hook adds 2000.
  EXPECT_EQ(Row(a.ID), "'u1'|'memo'|'new'|0|0|0|1000|2000");

  // An id that matches no row makes Save insert under that same id, with defaults filled in and
  // both time stamps set.
  Note ghost = Note::Of("u2");
  ghost.ID = 42;
  ASSERT_TRUE(Save(db_.DB(), ghost).ok());
  EXPECT_EQ(ghost.ID, 42);
  EXPECT_EQ(Row(42), "'u2'|'memo'|''|5|0|0|1000|2000");

  Note fresh = Note::Of("u3");
  ASSERT_TRUE(Save(db_.DB(), fresh).ok());
  // With ID 0 the key is assigned by the database: one past the largest so far, 42 + 1.
  EXPECT_EQ(fresh.ID, 43);
}

TEST_F(MapperTest, UpdateWritesOnlyNamedColumnsAndRefusesUnknownNames) {
  Note a = Note::Of("u1", "", "t");
  ASSERT_TRUE(Create(db_.DB(), a).ok());
  int64_t changes = 0;
  ASSERT_TRUE(Update<Note>(db_.DB(), Query("uid=?", {"u1"}), {{"text", "v"}}, &changes).ok());
  EXPECT_EQ(changes, 1);
  // update_at is still 0: unlike Save, Update does not run the update hook.
  EXPECT_EQ(Row(a.ID), "'u1'|'memo'|'v'|5|0|0|1000|0");
  // An Error is true when it holds a failure, so this expects a refusal. The empty query would
  // match every row, hence the check that the row is unchanged.
  EXPECT_TRUE(Update<Note>(db_.DB(), Query(), {{"text=1;--", "x"}}));
  EXPECT_EQ(Row(a.ID), "'u1'|'memo'|'v'|5|0|0|1000|0");
}

TEST_F(MapperTest, FirstTellsNotFoundFromOtherErrors) {
  Note n;
  model::Error err = First(db_.DB(), Query("uid=?", {"nobody"}), &n);
  EXPECT_TRUE(err.Is(RecordNotFound()));

  ASSERT_TRUE(DropTable(db_.DB(), "tb_notes").ok());
  err = First(db_.DB(), Query(), &n);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.Is(RecordNotFound()));
  EXPECT_NE(err.msg().find("no such table"), std::string::npos);
}

TEST_F(MapperTest, FindAndCountFollowTheQuery) {
  // Kinds must differ, since uid and kind together are unique.
  for (const char* kind : {"a", "b", "c", "d"}) {
    Note n = Note::Of("u1", kind);
    ASSERT_TRUE(Create(db_.DB(), n).ok());
  }
  Note other = Note::Of("u2");
  ASSERT_TRUE(Create(db_.DB(), other).ok());
  std::vector<Note> got;
  // Descending order gives d, c, b, a; the offset skips d and the limit keeps c and b.
  ASSERT_TRUE(
      Find(db_.DB(), Query("uid=?", {"u1"}).Order("kind desc").Limit(2).Offset(1), &got).ok());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Kind, "c");
  EXPECT_EQ(got[1].Kind, "b");
  int64_t n = 0;
  ASSERT_TRUE(Count<Note>(db_.DB(), Query("uid=?", {"u1"}), &n).ok());
  EXPECT_EQ(n, 4);
  ASSERT_TRUE(Delete<Note>(db_.DB(), Query("kind=?", {"a"})).ok());
  ASSERT_TRUE(Count<Note>(db_.DB(), Query(), &n).ok());
  // Four again, but of all owners: five rows less the deleted "a".
  EXPECT_EQ(n, 4);
}

TEST(MapperMigrateTest, AddsMissingColumnsAndIndexesKeepingRowsAndForeignColumns) {
  Database db;
  ASSERT_TRUE(OpenSQLite("", &db).ok());
  // An older table: it lacks most columns and both indexes, and has one column the schema does not
  // know.
  ASSERT_TRUE(Exec(db.DB(),
                   "CREATE TABLE tb_notes (id integer primary key autoincrement, "
                   "uid varchar(64) NOT NULL, legacy text)")
                  .ok());
  ASSERT_TRUE(Exec(db.DB(), "INSERT INTO tb_notes (uid, legacy) VALUES ('u1', 'keep')").ok());
  ASSERT_TRUE(MigrateTable(db.DB(), Note::Schema().def()).ok());
  ASSERT_TRUE(MigrateTable(db.DB(), Note::Schema().def()).ok());  // a second run is a no-op

  std::vector<std::string> cols;
  ASSERT_TRUE(TableColumns(db.DB(), "tb_notes", &cols).ok());
  // Added columns go after the existing ones, in schema order, so legacy stays third.
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "uid", "legacy", "kind", "text", "stars", "flag",
                                            "big", "create_at", "update_at"}));
  SQLite::Statement s(db.DB(), "SELECT uid, legacy, kind, stars FROM tb_notes");
  ASSERT_TRUE(s.executeStep());
  EXPECT_EQ(s.getColumn(1).getString(), "keep");
  // The old row receives the column defaults, which also lets the NOT NULL kind be added to a
  // table that already has rows.
  EXPECT_EQ(s.getColumn(2).getString(), "memo");
  EXPECT_EQ(s.getColumn(3).getInt(), 5);
  // The inner ORDER BY fixes the order in which the names are joined.
  SQLite::Statement idx(db.DB(),
                        "SELECT group_concat(name) FROM "
                        "(SELECT name FROM pragma_index_list('tb_notes') ORDER BY name)");
  ASSERT_TRUE(idx.executeStep());
  EXPECT_EQ(idx.getColumn(0).getString(), "idx_note_uid,unique_note_uid_kind");
}

TEST(MapperJsonTest, KeysInDeclarationOrderNeverKeysAbsentInvalidUtf8Replaced) {
  // The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  Note n = Note::Of("a\xff", "k", "secret");
  n.ID = 7;
  n.Seen = 1;
  EXPECT_EQ(String(n),
            "{\"id\":7,\"uid\":\"a\xEF\xBF\xBD\",\"kind\":\"k\",\"stars\":0,\"flag\":0,\"big\":0,"
            "\"seen\":1,\"create_at\":0,\"update_at\":0}");
}

TEST(TransactionTest, UncommittedWorkIsRolledBack) {
  Database db;
  ASSERT_TRUE(OpenSQLite("", &db).ok());
  ASSERT_TRUE(CreateTable(db.DB(), Note::Schema().def()).ok());
  {
    // Leaving this block without Commit destroys tx, which undoes the insert before the count
    // below.
    Transaction tx;
    ASSERT_TRUE(tx.Begin(db.DB()).ok());
    Note n = Note::Of("u1");
    ASSERT_TRUE(Create(db.DB(), n).ok());
  }
  // Starts at -1 so that a 0 can only come from Count.
  int64_t count = -1;
  ASSERT_TRUE(Count<Note>(db.DB(), Query(), &count).ok());
  EXPECT_EQ(count, 0);
  Transaction tx;
  ASSERT_TRUE(tx.Begin(db.DB()).ok());
  Note n = Note::Of("u1");
  ASSERT_TRUE(Create(db.DB(), n).ok());
  ASSERT_TRUE(tx.Commit().ok());
  ASSERT_TRUE(Count<Note>(db.DB(), Query(), &count).ok());
  EXPECT_EQ(count, 1);
}

// A record whose table shares the column names "id" and "uid" with tb_notes.
struct Tag {
  int64_t ID = 0;
  std::string Owner;
  std::string Label;

  static const Table<Tag>& Schema() {
    static const Table<Tag> t = Table<Tag>("tb_tags")
                                    .Column(&Tag::ID, {"id", "integer", kAutoKey})
                                    .Column(&Tag::Owner, {"uid", "varchar(64)", kNotNull})
                                    .Column(&Tag::Label, {"label", "varchar(64)", kNotNull});
    return t;
  }
};

// Both bases have ID and Owner, so these need a qualifier, as in row.Note::ID.
struct TaggedNote : Note, Tag {};

TEST_F(MapperTest, ReadJoinedFillsEachPartFromItsOwnColumns) {
  ASSERT_TRUE(CreateTable(db_.DB(), Tag::Schema().def()).ok());
  for (const char* owner : {"u1", "u2"}) {
    Note n = Note::Of(owner, owner, "t");
    ASSERT_TRUE(Create(db_.DB(), n).ok());
  }
  Tag tag;
  tag.Owner = "u2";
  tag.Label = "red";
  ASSERT_TRUE(Create(db_.DB(), tag).ok());  // id 1, beside note 2

  SQLite::Statement s(db_.DB(),
                      "SELECT tb_notes.id, tb_notes.uid, tb_notes.stars, tb_tags.id, tb_tags.uid, "
                      "tb_tags.label FROM tb_notes INNER JOIN tb_tags ON tb_notes.uid = "
                      "tb_tags.uid");
  std::vector<TaggedNote> rows;
  // The 3 matches the tb_notes columns that lead the SELECT. Column names cannot separate the
  // parts, as id and uid occur in both, so keep the number and the select list in step.
  ReadJoined<TaggedNote, Note, Tag>(s, 3, &rows);
  ASSERT_EQ(rows.size(), 1u);
  // The ids differ, 2 for the note and 1 for the tag, so a mix-up between the two parts would
  // show.
  EXPECT_EQ(rows[0].Note::ID, 2);
  EXPECT_EQ(rows[0].Note::Owner, "u2");
  EXPECT_EQ(rows[0].Stars, 5);
  EXPECT_EQ(rows[0].Tag::ID, 1);
  EXPECT_EQ(rows[0].Tag::Owner, "u2");
  EXPECT_EQ(rows[0].Label, "red");
}

}  // namespace
}  // namespace db

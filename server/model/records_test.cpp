/*
 * Checks the stored records through their table schemas and their JSON forms. The database tests
 * use TableFixture, which creates the table of one record type from its Schema, then write with
 * db::Create or db::Save and read the row back, either raw through SQL or through db::First. The
 * JSON tests compare whole key lists, so a moved, added or lost key fails them, and they look for
 * secrets in the text. The last test covers the joining of virtual paths.
 */
#include "server/model/records.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"

namespace model {
namespace {

using nlohmann::ordered_json;

// ordered_json keeps insertion order, so comparing this list also checks the order of the keys,
// not just their presence.
std::vector<std::string> Keys(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// A private temporary database holding one record's table.
template <class R>
class TableFixture {
 public:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow; after a failure here the test still runs on.
  TableFixture() {
    EXPECT_TRUE(db::OpenSQLite("", &handle_).ok());
    EXPECT_TRUE(db::CreateTable(db(), R::Schema().def()).ok());
  }
  SQLite::Database& db() { return handle_.DB(); }
  // SQLite's quote() gives the value as an SQL literal: text comes back as 'file' in quotes, a
  // number as bare 3. This tells an empty string ('') from NULL, and "<no row>" cannot be mistaken
  // for stored text, which would carry quotes.
  std::string Column(const std::string& column, int64_t id) {
    SQLite::Statement s(db(), "SELECT quote(" + db::Quote(column) + ") FROM " +
                                  db::Quote(R::TableName()) + " WHERE id = ?");
    s.bind(1, id);
    return s.executeStep() ? s.getColumn(0).getString() : "<no row>";
  }

 private:
  db::Database handle_;
};

TEST(RecordsTest, CreateLeavesEmptyDefaultedColumnsToTheirDefaults) {
  TableFixture<FileUpload> uploads;
  FileUpload u;
  u.PID = "p1";
  ASSERT_TRUE(db::Create(uploads.db(), u).ok());
  EXPECT_EQ(uploads.Column("compress", u.ID), "'file'");
  EXPECT_EQ(uploads.Column("action", u.ID), "'upload'");
  EXPECT_EQ(uploads.Column("overwrite", u.ID), "'0'");
  EXPECT_EQ(u.Compress, "file");                 // the record holds what the row holds
  // Contrast with compress above: both fields were empty, but only columns with a declared default
  // are replaced.
  EXPECT_EQ(uploads.Column("dir", u.ID), "''");  // no default: written as it is
}

TEST(RecordsTest, SavingASystemTaskWithAnUnknownIdCreatesIt) {
  TableFixture<SystemTask> tasks;
  SystemTask t;
  t.ID = 9;
  t.TID = "sys.abc";
  t.Type = "sys_unbind";
  t.Status = 1;
  // No row has id 9 yet, so this Save must insert one and keep the given id instead of numbering
  // it afresh.
  ASSERT_TRUE(db::Save(tasks.db(), t).ok());
  EXPECT_EQ(tasks.Column("tid", 9), "'sys.abc'");
  t.Status = 3;
  ASSERT_TRUE(db::Save(tasks.db(), t).ok());
  EXPECT_EQ(tasks.Column("status", 9), "3");
  int64_t n = 0;
  // The second Save must have changed row 9 in place; a count of 2 would mean that it inserted
  // again.
  ASSERT_TRUE(db::Count<SystemTask>(tasks.db(), db::Query(), &n).ok());
  EXPECT_EQ(n, 1);
}

// What the hooks of R stamped: create_at after Create, update_at after Create, update_at after
// Save; 0 where nothing was stamped, 1 where it holds a current time.
template <class R>
std::vector<int> Stamps() {
  TableFixture<R> t;
  int64_t start = std::time(nullptr);
  // A value that is neither 0 nor between the start and now gives -1, so a wrong stamp cannot pass
  // as a missing one.
  auto now = [&](int64_t v) {
    return v >= start && v <= std::time(nullptr) ? 1 : (v == 0 ? 0 : -1);
  };
  R r;
  EXPECT_TRUE(db::Create(t.db(), r).ok());
  std::vector<int> got = {now(r.CreateAt), now(r.UpdateAt)};
  // Cleared so that a current time found below can only come from Save, even for records whose
  // Create already stamped it.
  r.UpdateAt = 0;
  EXPECT_TRUE(db::Save(t.db(), r).ok());
  R back;
  // Read from the table rather than from r, which proves that the stamp reached the row.
  EXPECT_TRUE(db::First(t.db(), db::Query("id = ?", {r.ID}), &back).ok());
  got.push_back(now(back.UpdateAt));
  return got;
}

TEST(RecordsTest, HooksStampTheTimesTheirRecordsName) {
  EXPECT_EQ(Stamps<ShareDir>(), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(Stamps<DBConfig>(), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(Stamps<BackupClient>(), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(Stamps<SafeboxClient>(), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(Stamps<FileUpload>(), (std::vector<int>{1, 0, 1}));
  // The exception: its Create stamps update_at together with create_at, hence 1 in the middle
  // where the others have 0.
  EXPECT_EQ(Stamps<FileOperation>(), (std::vector<int>{1, 1, 1}));
}

TEST(RecordsJsonTest, SystemTaskKeysInTableOrderWithNullContentAndError) {
  SystemTask t;
  t.TID = "sys.x";
  EXPECT_EQ(Keys(t.ToJSON()),
            (std::vector<std::string>{"id", "tid", "name", "type", "uid", "times", "status",
                                      "progress", "content", "error", "start_at", "end_at"}));
  EXPECT_NE(t.String().find("\"content\":null,\"error\":null"), std::string::npos) << t.String();

  t.Content = std::make_shared<ModifyBackupDirInfo>();
  t.Content->SrcPath = "\\a\\";
  t.Error = model::Error(-40000, "boom");
  ordered_json j = t.ToJSON();
  EXPECT_EQ(j["content"]["src_path"], "\\a\\");
  // opt_path is not a stored column, yet it has to appear in the JSON.
  EXPECT_EQ(j["content"].contains("opt_path"), true);
  EXPECT_EQ(j["error"].dump(), "{\"code\":-40000,\"msg\":\"boom\"}");
}

TEST(RecordsJsonTest, RecordsShowWhatTheirTablesAllowAndNoSecrets) {
  File f;
  ordered_json fj = f.ToJSON();
  EXPECT_TRUE(fj.contains("udelete") && fj.contains("fdelete"));
  // GBKName, GBKAlbum and GBKArtist are fields of File but stay out of its JSON.
  for (const auto& k : Keys(fj)) EXPECT_FALSE(k.starts_with("gbk_")) << k;

  SafeboxClient s;
  s.Meyue = "wrapped-key-text";
  EXPECT_EQ(Keys(s.ToJSON()),
            (std::vector<std::string>{"uid", "uuid", "name", "udelete", "create_at", "update_at"}));
  EXPECT_EQ(s.String().find("wrapped-key-text"), std::string::npos);

  SrvClientSafebox cloud = SrvClientSafebox::FromJSON(nlohmann::json::parse(
      R"({"uuid":"d1","sn":"s","uid":"u1","salt":"SALT","psd":"PSD","create_at":5,"update_at":6})"));
  // Set by hand, since the JSON above carries no key; the exact comparison below then shows that
  // salt, psd and key are all left out.
  cloud.Key = "KEY";
  EXPECT_EQ(cloud.Psd, "PSD");
  EXPECT_EQ(cloud.String(), R"({"uuid":"d1","sn":"s","uid":"u1","create_at":5,"update_at":6})");

  BackupClientInfo info;
  EXPECT_EQ(Keys(info.ToJSON()),
            (std::vector<std::string>{"uid", "uuid", "name", "udelete", "create_at", "update_at",
                                      "client", "client_name", "display_name"}));
  SafeboxClientInfo safebox_info;
  EXPECT_EQ(Keys(safebox_info.ToJSON()), Keys(info.ToJSON()));
  // size, files and dirs are left out although ShareDir has such fields, while the unstored
  // fdelete is shown.
  EXPECT_EQ(Keys(ShareDir().ToJSON()),
            (std::vector<std::string>{"id", "uid", "path", "name", "type", "create_at", "update_at",
                                      "fdelete"}));
}

TEST(RecordsPathTest, ClientFoldersJoinTheVirtualRoot) {
  const std::string root = "\\srv\\store\\";
  BackupClient b;
  b.Name = "ab12";
  SafeboxClient s;
  s.Name = "cd34";
  EXPECT_EQ(b.AbsPath(root), "\\srv\\store\\backup\\ab12");
  EXPECT_EQ(b.RelPath(), "backup\\ab12");
  EXPECT_EQ(s.AbsPath(root), "\\srv\\store\\safebox\\cd34");
  EXPECT_EQ(s.RelPath(), "safebox\\cd34");
  // A root without its trailing backslash joins the same way.
  EXPECT_EQ(b.AbsPath("\\srv\\store"), "\\srv\\store\\backup\\ab12");
}

}  // namespace
}  // namespace model

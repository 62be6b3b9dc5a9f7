// The key table filled from the stored safebox records at start-up.
#include "server/model/safebox_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "server/lib/crypto/crypto.h"
#include "server/lib/db/db.h"
#include "server/lib/db/mapper.h"
#include "server/model/model_testing.h"
#include "server/model/records.h"
#include "server/model/tables.h"

namespace model {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A view without a copy, so the string must outlive its use. A temporary, as in Span("hello"),
// lives until the end of the full expression, which covers the call it is passed to.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The library's settings point at temporary roots before it first loads.
class KeysEnvironment : public ::testing::Environment {
 public:
  // The order matters: the settings file is written and the variable set before the first crypto
  // call. The unnamed ofstream closes at the end of its statement, so the file is complete by
  // then.
  void SetUp() override {
    const std::string settings = dir_ / "settings.json";
    std::ofstream(settings) << R"({"registry_root": ")" << dir_.path() << R"(/registry", )"
                            << R"("dataprotect_root": ")" << dir_.path() << R"(/dataprotect"})";
    chmod(settings.c_str(), 0600);
    setenv("BREVANE_SETTINGS", settings.c_str(), 1);
    std::unique_ptr<crypto::AESCrypto> aes;
    ASSERT_TRUE(crypto::NewAESCrypto(std::getenv("BREVANE_BUILD_DIR"), &aes).ok());
    // Hands over ownership of the object; the tests reach it later through crypto::Crypto().
    crypto::SetCrypto(std::move(aes));
  }

 private:
  // Lives as long as the environment, so the roots named in the settings stay in place while the
  // tests run.
  db::testing::TempDir dir_;
};

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeysEnvironment);

class InitSafeboxClientsTest : public testing::ServerFolders {
 protected:
  // Uses a handle of its own and closes it, because InitSafeboxClients opens the same file itself.
  // The table must exist already, so InitBackupTables has to run first.
  void AddRecord(const std::string& uuid, const std::string& meyue) {
    db::Database handle;
    ASSERT_TRUE(db::OpenSQLite(BackupDB(), &handle).ok());
    SafeboxClient record;
    record.UserID = "owner";
    record.UUID = uuid;
    record.Meyue = meyue;
    record.Name = uuid;
    ASSERT_TRUE(db::Create(handle.DB(), record).ok());
    handle.Close();
  }
};

// UseBackupRoot is not called here, so BackupDB() gives an empty path and the early return is
// taken, which counts as success.
TEST_F(InitSafeboxClientsTest, WithoutABackupRootNothingIsRead) {
  db::testing::LogCapture log;
  EXPECT_TRUE(InitSafeboxClients(BackupDB()).ok());
  EXPECT_THAT(log.Text(), HasSubstr("Init safebox client from db failed: backup db path nil"));
}

TEST_F(InitSafeboxClientsTest, AGarbageKeyTextIsLoggedAndSkipped) {
  UseBackupRoot();
  ASSERT_TRUE(InitBackupTables(BackupDB()).ok());
  const std::string password = "Pa55word-for-the-good-client";
  std::string good;
  ASSERT_TRUE(crypto::Crypto()->GenKeyWithPsd(password, &good).ok());
  AddRecord("good-uuid", good);
  AddRecord("bad-uuid", "garbage-meyue");

  db::testing::LogCapture log;
  ASSERT_TRUE(InitSafeboxClients(BackupDB()).ok());
  crypto::Bytes out;
  EXPECT_TRUE(crypto::Encrypt("good-uuid", Span("hello"), true, &out).ok());
  // The 5 bytes of "hello" come out as 16, one full AES block.
  EXPECT_EQ(out.size, 16u);
  // The load succeeded as a whole, yet this client has no usable key: the failure shows only when
  // its safebox is used.
  EXPECT_EQ(crypto::Encrypt("bad-uuid", Span("hello"), true, &out).msg(), "UUID safebox not ready");
  const std::string text = log.Text();
  EXPECT_THAT(text,
              HasSubstr("Add client error of init key pointer: AESCrypto init key ptr error: "));
  // The log may tell that a key failed, but neither key text nor the password may appear in it.
  EXPECT_THAT(text, Not(HasSubstr(good)));
  EXPECT_THAT(text, Not(HasSubstr("garbage-meyue")));
  EXPECT_THAT(text, Not(HasSubstr(password)));
}

TEST_F(InitSafeboxClientsTest, AnUnreadableDatabaseFails) {
  UseBackupRoot();
  // 4096 bytes of 'x' lack the SQLite file header. SQLite may notice this only at the first read,
  // not on opening; InitSafeboxClients returns the error in either case.
  std::ofstream(BackupDB(), std::ios::trunc) << std::string(4096, 'x');
  EXPECT_FALSE(InitSafeboxClients(BackupDB()).ok());
}

}  // namespace
}  // namespace model

/*
 * Tests wrapping and unwrapping against real folders, key files and file modes. The fixture gives
 * each test a temporary base folder and names a root below it without creating it, so the first
 * Wrap there has to make the key. Wrap expects success and returns the blob; Unwrap works on the
 * fixture's root and returns the error code for the test to judge. Between the two, tests alter
 * the blob, the key file or its folder, or switch to another user in a child process.
 */
#include "platform/dataprotect/dataprotect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"

namespace platform::dataprotect {
namespace {

namespace fs = std::filesystem;

const std::u16string kDescription = u"Brevane safebox key wrapped for one user account.";

class DataProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty base, root_ would become "/root", a real folder outside the test.
    ASSERT_FALSE(temp_.path().empty());
    base_ = temp_.path();
    root_ = base_ + "/root";
  }

  std::vector<uint8_t> Wrap(const std::string& secret, const std::string& root) {
    std::vector<uint8_t> blob;
    EXPECT_EQ(Protect(root, reinterpret_cast<const uint8_t*>(secret.data()), secret.size(),
                      kDescription, &blob),
              0);
    return blob;
  }

  int Unwrap(const std::vector<uint8_t>& blob, std::string* secret = nullptr,
             std::u16string* desc = nullptr) {
    std::vector<uint8_t> data;
    std::u16string d;
    int err = Unprotect(root_, blob.data(), blob.size(), &data, &d);
    if (secret) secret->assign(data.begin(), data.end());
    if (desc) *desc = d;
    return err;
  }

  std::string UserDir() const { return root_ + "/" + std::to_string(geteuid()); }
  std::string KeyPath() const { return UserDir() + "/master.key"; }

  common::testing::TempDir temp_{"dataprotect_test"};
  std::string base_;
  std::string root_;
};

TEST_F(DataProtectTest, RoundTripKeepsSecretAndDescription) {
  std::string secret(32, '\0');
  // The values run past 255 and wrap: i = 8 gives 56 + 200 = 256, a zero byte inside the secret.
  // With the zero appended below, a secret handled as a C string would come back short.
  for (int i = 0; i < 32; ++i) secret[i] = static_cast<char>(i * 7 + 200);
  secret.push_back('\0');
  // The blob takes 23 bytes of header, 98 of description, 33 of secret and 16 of tag, 170 in all.
  // The limit below comes from Base64: 381 bytes give 508 characters, 382 would give 512.
  std::vector<uint8_t> blob = Wrap(secret, root_);
  // The wrapped safebox key must stay short enough for its Base64 text to fit 511 characters.
  EXPECT_LE(blob.size(), 381u);

  std::string back;
  std::u16string desc;
  ASSERT_EQ(Unwrap(blob, &back, &desc), 0);
  EXPECT_EQ(back, secret);
  EXPECT_EQ(desc, kDescription);
  // A second wrap of the same secret differs (fresh nonce) and still unwraps.
  std::vector<uint8_t> again = Wrap(secret, root_);
  EXPECT_NE(again, blob);
  EXPECT_EQ(Unwrap(again), 0);
}

TEST_F(DataProtectTest, FirstProtectMakesPrivateKeyFile) {
  Wrap("x", root_);
  struct stat st;
  ASSERT_EQ(lstat(UserDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat(KeyPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 32);
  // Nothing but the key is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(UserDir()), fs::directory_iterator()), 1);
}

TEST_F(DataProtectTest, UnprotectNeverCreatesAKey) {
  std::vector<uint8_t> blob = Wrap("secret", base_ + "/other");
  EXPECT_EQ(Unwrap(blob), ENOENT);
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(DataProtectTest, AnotherRootCannotUnwrap) {
  Wrap("mine", root_);  // this root has a key of its own
  std::vector<uint8_t> blob = Wrap("theirs", base_ + "/other");
  // Without a key of its own this root would give ENOENT; with one, the wrong key is tried and
  // authentication fails.
  EXPECT_EQ(Unwrap(blob), EBADMSG);
}

TEST_F(DataProtectTest, EveryChangedByteFails) {
  std::vector<uint8_t> blob = Wrap("0123456789ABCDEFGHIJKLMNOPQRSTUV", root_);
  // The error depends on the field that was hit, for instance EPERM for the user id, so only
  // success is ruled out.
  for (size_t i = 0; i < blob.size(); ++i) {
    std::vector<uint8_t> bad = blob;
    bad[i] ^= 0x01;
    EXPECT_NE(Unwrap(bad), 0) << "byte " << i;
  }
  for (size_t n = 0; n < blob.size(); ++n) {
    std::vector<uint8_t> cut(blob.begin(), blob.begin() + n);
    EXPECT_NE(Unwrap(cut), 0) << "length " << n;
  }
  std::vector<uint8_t> longer = blob;
  longer.push_back(0);
  EXPECT_NE(Unwrap(longer), 0);
}

TEST_F(DataProtectTest, BlobOfAnotherUserIsRefused) {
  std::vector<uint8_t> blob = Wrap("secret", root_);
  uint32_t other = geteuid() + 1;
  // The user id follows the 4-byte magic and the version byte, at offsets 5 to 8. Expecting EPERM
  // and not EBADMSG requires the id to be compared before the tag is judged.
  for (int i = 0; i < 4; ++i) blob[5 + i] = static_cast<uint8_t>(other >> (8 * i));
  EXPECT_EQ(Unwrap(blob), EPERM);
}

TEST_F(DataProtectTest, AnotherUserCannotUseMyBlob) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  std::vector<uint8_t> blob = Wrap("secret", root_);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. _exit skips
    // the destructors and test reporting that belong to the parent; 2 means the switch failed, 1 a
    // wrong result.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::vector<uint8_t> data;
    std::u16string desc;
    _exit(Unprotect(root_, blob.data(), blob.size(), &data, &desc) == EPERM ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DataProtectTest, KeyOpenToOthersOrSwappedIsRefused) {
  std::vector<uint8_t> blob = Wrap("secret", root_);
  ASSERT_EQ(chmod(KeyPath().c_str(), 0640), 0);
  EXPECT_EQ(Unwrap(blob), EACCES);
  ASSERT_EQ(chmod(KeyPath().c_str(), 0600), 0);
  ASSERT_EQ(Unwrap(blob), 0);

  ASSERT_EQ(chmod(UserDir().c_str(), 0750), 0);
  EXPECT_EQ(Unwrap(blob), EACCES);
  ASSERT_EQ(chmod(UserDir().c_str(), 0700), 0);

  // A symlink in place of the key or its folder is never followed.
  fs::rename(KeyPath(), base_ + "/stolen.key");
  fs::create_symlink(base_ + "/stolen.key", KeyPath());
  EXPECT_EQ(Unwrap(blob), ELOOP);
  fs::remove(KeyPath());
  // The key goes back first, so that the moved folder is complete and the link alone can cause the
  // refusal.
  fs::rename(base_ + "/stolen.key", KeyPath());
  fs::rename(UserDir(), base_ + "/moved");
  fs::create_directory_symlink(base_ + "/moved", UserDir());
  EXPECT_NE(Unwrap(blob), 0);
  std::vector<uint8_t> out;
  EXPECT_NE(Protect(root_, blob.data(), 1, kDescription, &out), 0);
}

TEST_F(DataProtectTest, ConcurrentFirstUseAgreesOnOneKey) {
  // Sized in advance, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<std::vector<uint8_t>> blobs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] {
      const uint8_t b = static_cast<uint8_t>(i);
      EXPECT_EQ(Protect(root_, &b, 1, kDescription, &blobs[i]), 0);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < blobs.size(); ++i) {
    std::string back;
    // Had two threads kept different keys, the blobs made under the lost one would fail here.
    ASSERT_EQ(Unwrap(blobs[i], &back), 0) << i;
    EXPECT_EQ(back, std::string(1, static_cast<char>(i)));
  }
}

}  // namespace
}  // namespace platform::dataprotect

/*
 * Runs the wrapper and the key table against the real library from the build folder, and checks
 * the results against fixed ciphertexts and the openssl command. A global environment prepares a
 * temporary folder before the first test, and the tests read the log written there. The fixture
 * gives each test its own library object and table, so those tests leave the process-wide state
 * alone. The last test is the one that sets that state, which cannot be undone within the process.
 */
#include "server/lib/crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/testing.h"
#include "server/lib/crypto/crypto_testing.h"
#include "server/lib/logger/logger.h"

namespace crypto {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two lowercase digits per byte, high half first: 0x95 becomes "95".
std::string Hex(std::span<const uint8_t> bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A view, not a copy. In a call such as Encrypt("u", Span("hello"), ...) the temporary string
// lives until the full expression ends, which covers the call; keeping the span longer would leave
// it dangling.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Repeatable test data: the same length and seed give the same bytes in every run, through
// unsigned arithmetic that wraps at 32 bits. Bits 16 to 23 are used because the low bits of such a
// generator repeat quickly. Seed 1 becomes 1103527590, whose first byte is 198.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

using testing::DerivedKeyHex;

// The process's settings and log for the library: temporary roots, set before it first loads.
class CryptoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = testing::SetUpCryptoSettings("/tmp/crypto_test.XXXXXX");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string dir;
};

std::string CryptoEnvironment::dir;
// Registered while statics are initialized, thus before the tests start; the variable exists only
// to make the call happen. GoogleTest takes ownership of the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CryptoEnvironment);

class CryptoTest : public ::testing::Test {
 protected:
  // A missing variable or library fails the test instead of skipping it.
  void SetUp() override {
    const char* build = std::getenv("BREVANE_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    model::Error err = NewAESCrypto(build, &aes_);
    ASSERT_TRUE(err.ok()) << err.msg();
    // The table ends with each test, long before the process, so it has to release its contexts
    // itself.
    table_ = std::make_unique<KeyTable>(aes_.get(), true);
  }

  // EXPECT is used because ASSERT needs a function returning void; after a failure the text is
  // empty, which AddClient would accept without adding an entry.
  std::string KeyText(const std::string& password) {
    std::string text;
    model::Error err = aes_->GenKeyWithPsd(password, &text);
    EXPECT_TRUE(err.ok()) << err.msg();
    return text;
  }

  // Flushed first so that lines just logged are in the file. The tests share one log, so it may
  // also hold lines of earlier tests.
  std::string Log() {
    logger::Flush();
    return ReadFile(CryptoEnvironment::dir + "/brevane.log");
  }

  // The block through `openssl enc` with the key derived from the password.
  std::string OpenSSLEncrypt(const std::string& password, const std::vector<uint8_t>& plain) {
    const std::string in = CryptoEnvironment::dir + "/plain.bin";
    const std::string out = CryptoEnvironment::dir + "/cipher.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()),
               static_cast<std::streamsize>(plain.size()));
    // In ECB mode each 16-byte block is encrypted on its own, so a stream encrypted in pieces can
    // equal this single run. The command pads by default, which matches a stream whose final piece
    // has `last` set.
    const std::string cmd =
        "openssl enc -aes-256-ecb -K " + DerivedKeyHex(password) + " -in " + in + " -out " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadFile(out);
  }

  // Declared before the table and therefore destroyed after it: the table's destructor still calls
  // Release on this object.
  std::unique_ptr<AESCrypto> aes_;
  std::unique_ptr<KeyTable> table_;
};

TEST_F(CryptoTest, PasswordsMakeKnownKeys) {
  struct Case {
    std::string password;
    const char* hello_hex;
  };
  // With 40 characters this is 8 longer than the secret, so it must give the same bytes as its
  // first 32 characters alone.
  const std::string forty = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
  for (const Case& c : {Case{"abcdefghij", "9521366cce5223931d5a308f330a764a"},
                        Case{forty, "72d27c1883540b7f9a373a06627626d7"},
                        // Only the first 32 characters count.
                        Case{forty.substr(0, 32), "72d27c1883540b7f9a373a06627626d7"}}) {
    // Adding "u" again replaces its entry, so each round encrypts with the key of its own
    // password.
    ASSERT_TRUE(table_->AddClient("u", KeyText(c.password)).ok());
    Bytes out;
    ASSERT_TRUE(table_->Encrypt("u", Span("hello"), true, &out).ok());
    // The 5 bytes of "hello" are padded to one 16-byte block, hence 32 hex digits.
    EXPECT_EQ(Hex(out.view()), c.hello_hex) << c.password;
  }
  std::string text;
  EXPECT_FALSE(aes_->GenKeyWithPsd("", &text).ok());
}

TEST_F(CryptoTest, GenKeyDrawsAPasswordAndAUsableKeyText) {
  std::string password, text, password2, text2;
  ASSERT_TRUE(aes_->GenKey(&password, &text).ok());
  ASSERT_TRUE(aes_->GenKey(&password2, &text2).ok());
  EXPECT_THAT(password, MatchesRegex("[0-9A-Za-z]{32}"));
  EXPECT_NE(password, password2);
  KeyContext ctx = nullptr;
  ASSERT_TRUE(aes_->KeyPointer(text, &ctx).ok());
  EXPECT_NE(ctx, nullptr);
  // This context was made directly and is unknown to the table, so the test has to release it.
  aes_->Release(ctx);

  // The key text is the password's: the same password wraps to a text of the same key.
  ASSERT_TRUE(table_->AddClient("a", text).ok());
  ASSERT_TRUE(table_->AddClient("b", KeyText(password)).ok());
  Bytes a, b;
  ASSERT_TRUE(table_->Encrypt("a", Span("same"), true, &a).ok());
  ASSERT_TRUE(table_->Encrypt("b", Span("same"), true, &b).ok());
  // Compares ciphertexts and not the two key texts, as the claim is only that both unwrap to the
  // same key.
  EXPECT_EQ(Hex(a.view()), Hex(b.view()));
  const std::string log = Log();
  EXPECT_THAT(log, Not(HasSubstr(password)));
  EXPECT_THAT(log, Not(HasSubstr(text)));
}

TEST_F(CryptoTest, KeyPointerRefusesBadKeyTexts) {
  KeyContext ctx = nullptr;
  EXPECT_FALSE(aes_->KeyPointer("", &ctx).ok());
  // The bytes may include zeros; the text is built from iterators, so its length stays 600
  // whatever they are.
  const std::vector<uint8_t> garbage = Pattern(600, 7);
  const std::string text(garbage.begin(), garbage.end());
  model::Error err = aes_->KeyPointer(text, &ctx);
  EXPECT_THAT(err.msg(), HasSubstr("AESCrypto init key ptr error: "));
  // Still null, because KeyPointer writes the context only when it succeeds.
  EXPECT_EQ(ctx, nullptr);
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("[AESCrypto] Crypt init error: "));
  EXPECT_THAT(log, HasSubstr("[AESCrypto] Syscall return: -1"));
}

TEST_F(CryptoTest, BlockSizesAtTheLimits) {
  const std::string password = "abcdefghij";
  Bytes out;
  // The UUID has no entry yet, so the table refuses before the library or the data's length
  // matters.
  EXPECT_EQ(table_->Encrypt("u", Span("x"), true, &out).msg(), "UUID safebox not ready");
  EXPECT_EQ(table_->Decrypt("u", Span("x"), true, &out).msg(), "UUID safebox not ready");
  ASSERT_TRUE(table_->AddClient("u", KeyText(password)).ok());

  // Empty data succeeds with an empty result.
  ASSERT_TRUE(table_->Encrypt("u", {}, true, &out).ok());
  EXPECT_TRUE(out.empty());

  // One byte over the limit, 1048577, is refused before the library is called.
  const std::vector<uint8_t> too_long = Pattern(kMaxPlainBlock + 1, 1);
  EXPECT_EQ(table_->Encrypt("u", too_long, true, &out).msg(), "Invalid crypto data length");

  const std::vector<uint8_t> plain = Pattern(kMaxPlainBlock, 2);
  ASSERT_TRUE(table_->Encrypt("u", plain, true, &out).ok());
  // The length is already a multiple of 16, so the padding takes a whole extra block.
  ASSERT_EQ(out.size, kMaxPlainBlock + 16);
  const std::string cipher(reinterpret_cast<const char*>(out.data.get()), out.size);
  EXPECT_TRUE(cipher == OpenSSLEncrypt(password, plain)) << "differs from openssl enc";

  Bytes back;
  ASSERT_TRUE(table_->Decrypt("u", out.view(), true, &back).ok());
  // The input of 1048592 bytes loses its 16 bytes of padding, and the result exactly fills the
  // room of a Bytes block.
  ASSERT_EQ(back.size, kMaxPlainBlock);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.data.get()));

  const std::vector<uint8_t> too_long_cipher = Pattern(kMaxCipherBlock + 1, 3);
  EXPECT_EQ(table_->Decrypt("u", too_long_cipher, true, &back).msg(), "Invalid crypto data length");
  // A damaged end fails in the library.
  std::vector<uint8_t> damaged(out.data.get(), out.data.get() + out.size);
  // The last 16 bytes hold nothing but padding, and changing one cipher byte scrambles the whole
  // block it is in, so the padding no longer checks out.
  damaged.back() ^= 0xFF;
  EXPECT_EQ(table_->Decrypt("u", damaged, true, &back).msg(),
            std::string("AESCrypto Decrypt error: ") + std::strerror(EBADMSG));
  EXPECT_THAT(Log(), HasSubstr("[AESCrypto] Decrypt error: "));
}

// The caller-buffer forms: one buffer reused across a stream of blocks gives the stream's bytes,
// a final block of 1 MiB + 16 decrypts in one call, and a buffer too small is refused.
TEST_F(CryptoTest, BlocksIntoACallerBufferMakeTheStreamsBytes) {
  const std::string password = "stream password";
  ASSERT_TRUE(table_->AddClient("u", KeyText(password)).ok());
  // Two whole blocks and a short end: 1 MiB + 1 MiB + 5.
  const std::vector<uint8_t> plain = Pattern(2 * kMaxPlainBlock + 5, 4);
  std::vector<uint8_t> room(EncryptedRoom(kMaxCipherBlock));
  std::string stored;
  // The offsets are 0, 1048576 and 2097152, with pieces of 1048576, 1048576 and 5 bytes. Only the
  // third is marked as last, so the outputs are 1048576, 1048576 and 16 bytes, 2097168 in all.
  for (size_t at = 0; at < plain.size(); at += kMaxPlainBlock) {
    const size_t n = std::min(kMaxPlainBlock, plain.size() - at);
    size_t written = 0;
    ASSERT_TRUE(
        table_->EncryptTo("u", {plain.data() + at, n}, at + n == plain.size(), room, &written)
            .ok());
    stored.append(reinterpret_cast<const char*>(room.data()), written);
  }
  EXPECT_TRUE(stored == OpenSSLEncrypt(password, plain)) << "differs from openssl enc";

  // The last 1 MiB + 16 stored bytes hold 1 MiB + 5 plain ones: more than a Bytes block takes.
  const std::span<const uint8_t> all = Span(stored);
  // Starts at 2097168 - 1048592 = 1048576, a piece boundary, and spans the second and third
  // pieces. Removing 11 bytes of padding leaves 1048581.
  const std::span<const uint8_t> tail = all.subspan(all.size() - kMaxCipherBlock);
  size_t written = 0;
  ASSERT_TRUE(table_->DecryptTo("u", tail, true, room, &written).ok());
  ASSERT_EQ(written, kMaxPlainBlock + 5);
  EXPECT_TRUE(std::equal(room.begin(), room.begin() + static_cast<long>(written),
                         plain.begin() + kMaxPlainBlock));

  // Room for the block but not its padding block: refused, nothing written past the room.
  std::vector<uint8_t> tight(4096 + 64, 0xAB);
  // The span hides the 64 bytes behind it, which keep the value 0xAB unless something writes past
  // the room.
  const std::span<uint8_t> room_4096(tight.data(), 4096);
  // A final block of 4096 bytes needs 4112, 16 more than there is.
  EXPECT_THAT(table_->EncryptTo("u", {plain.data(), 4096}, true, room_4096, &written).msg(),
              HasSubstr("AESCrypto Encrypt error: "));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(std::all_of(tight.begin() + 4096, tight.end(), [](uint8_t b) { return b == 0xAB; }));
  // The same block without `last` gets no padding and fits exactly.
  ASSERT_TRUE(table_->EncryptTo("u", {plain.data(), 4096}, false, room_4096, &written).ok());
  EXPECT_EQ(written, 4096u);

  EXPECT_EQ(table_->EncryptTo("v", Span("x"), true, room, &written).msg(), kSafeboxNotReady);
  // With 16 bytes over the limit the length is still a multiple of 16, so only its size can be the
  // reason for the refusal.
  EXPECT_EQ(table_->DecryptTo("u", Pattern(kMaxCipherBlock + 16, 5), true, room, &written).msg(),
            kInvalidAESCryptoLen);
}

// Buffers go back to a pool and come out again, so a request does not fault in fresh pages.
TEST(BlockBuffersTest, AreReusedAndHoldTheirRoom) {
  // Kept for comparing addresses only; the buffer goes back to the pool when the inner scope ends.
  uint8_t* first = nullptr;
  {
    BlockBuffers b;
    first = b.plain();
    EXPECT_EQ(b.stored(), b.plain() + BlockBuffers::kRoom);
    // Both halves are written to their last byte, 2097216 bytes together, so a mapping that is too
    // short would crash here.
    std::memset(b.plain(), 1, BlockBuffers::kRoom);
    std::memset(b.stored(), 2, BlockBuffers::kRoom);
  }
  BlockBuffers again;
  // Holds because the pool hands out the buffer returned last and no other thread uses the pool
  // meanwhile.
  EXPECT_EQ(again.plain(), first);
  // Two at once are two different buffers.
  BlockBuffers other;
  // The first buffer is still held by `again`, so it is not in the pool to be handed out.
  EXPECT_NE(other.plain(), again.plain());
}

TEST_F(CryptoTest, AddClientKeepsAnEntryWhenTheNewTextIsBad) {
  // An empty key text or UUID is reported as success but makes no entry, so only Has shows the
  // difference.
  ASSERT_TRUE(table_->AddClient("u", "").ok());
  EXPECT_FALSE(table_->Has("u"));
  ASSERT_TRUE(table_->AddClient("", KeyText("abcdefghij")).ok());
  EXPECT_FALSE(table_->Has(""));

  ASSERT_TRUE(table_->AddClient("u", KeyText("abcdefghij")).ok());
  model::Error err = table_->AddClient("u", "bm90IGEga2V5");
  EXPECT_THAT(err.msg(), HasSubstr("AESCrypto init key ptr error: "));
  EXPECT_THAT(Log(),
              HasSubstr("Add client error of init key pointer: AESCrypto init key ptr error: "));
  Bytes out;
  ASSERT_TRUE(table_->Encrypt("u", Span("hello"), true, &out).ok());
  // The bytes of the first password's key: the failed call returned before it touched the map.
  EXPECT_EQ(Hex(out.view()), "9521366cce5223931d5a308f330a764a");

  // A good text replaces the entry.
  ASSERT_TRUE(table_->AddClient("u", KeyText("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd")).ok());
  ASSERT_TRUE(table_->Encrypt("u", Span("hello"), true, &out).ok());
  EXPECT_EQ(Hex(out.view()), "72d27c1883540b7f9a373a06627626d7");
}

// Blocks of one client go on while another client's entry is replaced again and again.
TEST_F(CryptoTest, ConcurrentBlocksGiveTheSequentialBytes) {
  ASSERT_TRUE(table_->AddClient("steady", KeyText("abcdefghij")).ok());
  // Both texts are made beforehand, so the replacing thread spends its time in AddClient alone.
  const std::string other_a = KeyText("first other"), other_b = KeyText("second other");
  ASSERT_TRUE(table_->AddClient("other", other_a).ok());

  std::vector<std::vector<uint8_t>> plains;
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < 8; ++i) {
    // Lengths run from 4096 to 32775 bytes and leave remainders of 0 to 7 modulo 16, so both whole
    // and partial final blocks occur.
    plains.push_back(Pattern(4096 * (i + 1) + i, i));
    Bytes out;
    ASSERT_TRUE(table_->Encrypt("steady", plains[i], true, &out).ok());
    expected.push_back(Hex(out.view()));
  }
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    // Every round makes a new context, and the replaced ones pile up in the table until the test
    // ends.
    for (int i = 0; !done; ++i) (void)table_->AddClient("other", i % 2 ? other_a : other_b);
  });
  std::vector<std::thread> workers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while the threads run; the shared vectors are only
    // read by them.
    workers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        Bytes out, back;
        if (!table_->Encrypt("steady", plains[t], true, &out).ok() ||
            Hex(out.view()) != expected[t] ||
            !table_->Decrypt("steady", out.view(), true, &back).ok() ||
            back.size != plains[t].size()) {
          // Counted in an atomic and checked once after the joins, which covers all 160 round
          // trips.
          ++mismatches;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  // Set only after the workers have ended, so replacements go on for as long as blocks are being
  // processed.
  done = true;
  replacer.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(NewAESCryptoTest, AMissingLibraryIsLoggedAndReturned) {
  const common::testing::TempDir empty("crypto_nolib");
  ASSERT_FALSE(empty.path().empty());
  std::unique_ptr<AESCrypto> aes;
  model::Error err = NewAESCrypto(empty.path(), &aes);
  // The message comes from the dynamic loader and names the file it could not open.
  EXPECT_THAT(err.msg(), HasSubstr("aes.so"));
  EXPECT_EQ(aes, nullptr);
  logger::Flush();
  EXPECT_THAT(ReadFile(CryptoEnvironment::dir + "/brevane.log"),
              HasSubstr("[AESCrypto] Load lib aes error: "));
}

// The process's table: blocks are refused until the library is set and the client added.
TEST(ProcessKeysTest, BlocksNeedTheLibraryAndTheClient) {
  Bytes out;
  EXPECT_EQ(Encrypt("u", Span("hello"), true, &out).msg(), "UUID safebox not ready");
  // Works only while nothing else in this program has called SetCrypto, as the process keeps its
  // first library for good.
  EXPECT_EQ(Crypto(), nullptr);
  std::unique_ptr<AESCrypto> aes;
  ASSERT_TRUE(NewAESCrypto(std::getenv("BREVANE_BUILD_DIR"), &aes).ok());
  SetCrypto(std::move(aes));
  ASSERT_NE(Crypto(), nullptr);
  // The same message for another reason: the table now exists but has no entry for "u".
  EXPECT_EQ(Encrypt("u", Span("hello"), true, &out).msg(), "UUID safebox not ready");
  std::string text;
  ASSERT_TRUE(Crypto()->GenKeyWithPsd("abcdefghij", &text).ok());
  ASSERT_TRUE(AddClient("u", text).ok());
  ASSERT_TRUE(Encrypt("u", Span("hello"), true, &out).ok());
  // The same bytes as through a separate table in the fixture's tests, so the process-wide path
  // uses the same key.
  EXPECT_EQ(Hex(out.view()), "9521366cce5223931d5a308f330a764a");
  Bytes back;
  ASSERT_TRUE(Decrypt("u", out.view(), true, &back).ok());
  // The 16 stored bytes lose 11 of padding and leave the 5 of the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data.get()), back.size), "hello");
}

}  // namespace
}  // namespace crypto

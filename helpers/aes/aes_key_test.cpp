// Key texts: wrapping, unwrapping, and every way a text can be refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <regex>
#include <string>

#include "helpers/aes/aes.h"
#include "helpers/aes/aes_test_util.h"

namespace helpers::aes::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Wraps secrets into key texts, unwraps them and identifies the resulting key by encrypting
// "hello", since a context does not show its key. Refusals are judged by the return code, by
// outputs that must stay untouched and by the text added to Crypt.log. Damaged or foreign texts
// come from editing a good one, or from WrappedText, which wraps the same secret under a chosen
// root and description. Contexts made here are released by the test that made them. The last test
// checks the library's exported names.
std::string GenKeyText(const std::string& secret) {
  char text[512] = {};
  int32_t n = aes_crypto_genkey(reinterpret_cast<const unsigned char*>(secret.data()),
                                static_cast<int32_t>(secret.size()), text, sizeof text);
  EXPECT_GT(n, 0);
  return std::string(text, n > 0 ? n : 0);
}

// Expects a well-formed text of at least two characters on one line, as genkey writes it.
Bytes Unbase64(const std::string& text) {
  Bytes out(text.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GT(n, 0);
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are taken off by hand:
  // "QQ==" gives 3, less two signs, which leaves 1.
  out.resize(n - std::count(text.end() - 2, text.end(), '='));
  return out;
}

// Five bytes with final set give one 16-byte block, so equal results mean equal keys for the
// tests' purposes.
Bytes EncryptHello(CryptKeyIv* ctx) {
  unsigned char out[32] = {};
  uint32_t len = sizeof out;
  EXPECT_EQ(
      aes_crypto_encrypt(ctx, out, &len, reinterpret_cast<const unsigned char*>("hello"), 5, 1), 0);
  return Bytes(out, out + len);
}

TEST(AesKeyTest, KnownAnswer) {
  char out[600];
  // Filled with a non-zero byte so that the later loop can prove the call cleared the whole
  // capacity and not just the byte after the text.
  std::memset(out, 0xAA, sizeof out);
  int32_t n =
      aes_crypto_genkey(reinterpret_cast<const unsigned char*>(kSecret), 32, out, sizeof out);
  ASSERT_GT(n, 0);
  const std::string text(out, n);
  EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9+/]+={0,2}"))) << text;
  // Leaves room for the zero in the smallest capacity genkey accepts, 512.
  EXPECT_LE(n, 511);
  for (size_t i = n; i < sizeof out; ++i) ASSERT_EQ(out[i], 0) << "byte " << i;

  for (int32_t len : {n, 0}) {  // 0: the text runs to its zero
    CryptKeyIv* ctx = nullptr;
    ASSERT_EQ(aes_crypto_init(out, len, &ctx), 0);
    // The fixed bytes pin the key derived from the secret; the openssl comparison below checks the
    // same block by another route.
    EXPECT_EQ(Hex(EncryptHello(ctx)), "72d27c1883540b7f9a373a06627626d7");
    EXPECT_EQ(EncryptHello(ctx), OpensslEncrypt(Bytes{'h', 'e', 'l', 'l', 'o'}));
    aes_crypto_uninit(ctx);
  }

  // Only the first 32 bytes of a longer secret count.
  CryptKeyIv* longer = MakeContext(std::string(kSecret) + "WXYZabcd");
  EXPECT_EQ(Hex(EncryptHello(longer)), "72d27c1883540b7f9a373a06627626d7");
  aes_crypto_uninit(longer);
}

TEST(AesKeyTest, GenKeyRefusesShortSecretOrBuffer) {
  const unsigned char* secret = reinterpret_cast<const unsigned char*>(kSecret);
  char out[600];
  struct Case {
    const char* what;
    const unsigned char* secret;
    int32_t secret_len;
    char* out;
    int32_t cap;
  };
  // Each row breaks one condition; 31 and 511 are one below the smallest accepted values. All
  // share one log line.
  const Case cases[] = {{"31 bytes", secret, 31, out, 600},
                        {"capacity 511", secret, 32, out, 511},
                        {"no secret", nullptr, 32, out, 600},
                        {"no out", secret, 32, nullptr, 600},
                        {"negative length", secret, -1, out, 600}};
  for (const Case& c : cases) {
    std::memset(out, 0xAA, sizeof out);
    std::string log = LogDuring(
        [&] { EXPECT_EQ(aes_crypto_genkey(c.secret, c.secret_len, c.out, c.cap), -1) << c.what; });
    EXPECT_THAT(log, HasSubstr("]error:password=null,passwdSize < 512\n")) << c.what;
    // The refusal comes before the buffer is cleared. The cast matters where char is signed: 0xAA
    // is stored as -86 and would not equal 170.
    EXPECT_EQ(out[0], static_cast<char>(0xAA)) << c.what;
  }
}

TEST(AesKeyTest, InitRefusesForeignOrDamagedTexts) {
  const std::string good = GenKeyText(kSecret);
  const Roots other = Roots::Make(false);

  Bytes blob = Unbase64(good);
  const uint32_t euid = geteuid() + 1;
  // Puts another user id into bytes 5 to 8 of the decoded text, lowest byte first: 1001 is 0x3E9
  // and is written as E9 03 00 00.
  for (int i = 0; i < 4; ++i) blob[5 + i] = static_cast<uint8_t>(euid >> (8 * i));
  const std::string other_user = Base64(blob);

  struct Case {
    const char* what;
    std::string text;
    const char* log;
  };
  // The expected line tells which stage refuses. 4000 times 'A' is valid Base64 for 3000 zero
  // bytes, so it gets as far as unwrapping. The empty text is passed with length 0, which means up
  // to its zero, and that comes at once.
  std::vector<Case> cases = {
      {"another dataprotect root", WrappedText(other.dataprotect, kDescription),
       "Decryption error!\n"},
      {"another euid", other_user, "Decryption error!\n"},
      {"garbage", "not base64 at all!", "Base64DecodeA Fail\n"},
      {"empty", "", "Base64DecodeA Fail\n"},
      {"4000 characters", std::string(4000, 'A'), "Decryption error!\n"},
      {"line break", good.substr(0, 8) + "\n" + good.substr(8), "Base64DecodeA Fail\n"},
  };
  // One changed character anywhere but the last group (whose low bits may be padding).
  for (size_t i = 0; i + 4 < good.size(); i += 7) {
    std::string bad = good;
    // The replacement is also a Base64 character, so the text still decodes and the damage has to
    // be caught by unwrapping. Steps of 7 reach all four positions within a Base64 group.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    cases.push_back({"changed character", bad, "Decryption error!\n"});
  }
  // Only compared, never followed. Being non-null, it also shows a failed init that sets the
  // pointer to null.
  CryptKeyIv* const sentinel = reinterpret_cast<CryptKeyIv*>(0x1234);
  for (const Case& c : cases) {
    CryptKeyIv* ctx = sentinel;
    std::string log = LogDuring([&] {
      EXPECT_EQ(aes_crypto_init(c.text.data(), static_cast<int32_t>(c.text.size()), &ctx), -1)
          << c.what;
    });
    EXPECT_EQ(ctx, sentinel) << c.what;
    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
  }
  std::string log = LogDuring([&] {
    CryptKeyIv* ctx = sentinel;
    EXPECT_EQ(aes_crypto_init(good.data(), -1, &ctx), -1);
    EXPECT_EQ(ctx, sentinel);
  });
  EXPECT_THAT(log, HasSubstr("]aes_crypto_init password=null,passwdLen <0\n"));
}

TEST(AesKeyTest, UnwrapFailureLogsItsFourLines) {
  const std::string text = WrappedText(Roots::Make(false).dataprotect, kDescription);
  CryptKeyIv* ctx = nullptr;
  std::string log = LogDuring([&] { EXPECT_EQ(aes_crypto_init(text.c_str(), 0, &ctx), -1); });
  // Nothing but a bracketed prefix may stand between the four lines, so their order and adjacency
  // are checked too.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\\]An error occurred in running the program. \n\\[[^\\]]+\\]Decryption "
                      "error!\n\\[[^\\]]+\\]Error number [0-9a-f]+\\.\n\\[[^\\]]+\\]Program "
                      "terminating. \n")))
      << log;
}

TEST(AesKeyTest, AnotherDescriptionIsRefusedAndNamed) {
  // The root is the right one, so unwrapping succeeds and only the description can cause the
  // refusal. The percent sign would come out garbled if the description were used as a format
  // string.
  const std::string text = WrappedText(ProcessRoots().dataprotect, u"Somebody else's key, 100%.");
  CryptKeyIv* ctx = nullptr;
  std::string log = LogDuring([&] { EXPECT_EQ(aes_crypto_init(text.c_str(), 0, &ctx), -1); });
  EXPECT_EQ(ctx, nullptr);
  EXPECT_THAT(log, HasSubstr("]CryptUnprotectData Ok\n"));
  EXPECT_THAT(log,
              HasSubstr("]The description of the data was Error: Somebody else's key, 100%.\n"));
  // The same text with the right description works.
  const std::string right = WrappedText(ProcessRoots().dataprotect, kDescription);
  ASSERT_EQ(aes_crypto_init(right.c_str(), 0, &ctx), 0);
  EXPECT_EQ(Hex(EncryptHello(ctx)), "72d27c1883540b7f9a373a06627626d7");
  aes_crypto_uninit(ctx);
}

TEST(AesKeyTest, LogNamesHandlesButNeverKeyMaterial) {
  std::string text;
  CryptKeyIv* ctx = nullptr;
  std::string log = LogDuring([&] {
    text = GenKeyText(kSecret);
    ASSERT_EQ(aes_crypto_init(text.c_str(), 0, &ctx), 0);
    aes_crypto_uninit(ctx);
    aes_crypto_uninit(nullptr);
  });
  EXPECT_THAT(log, HasSubstr("]The encryption phase worked. \n"));
  EXPECT_THAT(log,
              HasSubstr("]CryptProtectData Ok,return len=" + std::to_string(text.size()) + "\n"));
  char addr[32];
  // Built the way the log writes it, lower-case hex after 0x, so that the init and uninit lines
  // can be tied to this context.
  std::snprintf(addr, sizeof addr, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(ctx));
  EXPECT_TRUE(std::regex_search(log, std::regex(std::string("\\]aes_crypto_init:pCryptKeyIv =") +
                                                addr + ",pCryptKeyIv.key=0x[0-9a-f]+\n")))
      << log;
  EXPECT_THAT(log, HasSubstr(std::string("]aes_crypto_uninit:pCryptKeyIv =") + addr));
  EXPECT_THAT(log, HasSubstr("]Err:NULL == pKey(aes_crypto_uninit)"));
  EXPECT_THAT(log, Not(HasSubstr(kSecret)));
  // The first 16 characters are enough to reveal a logged key text, even one cut short.
  EXPECT_THAT(log, Not(HasSubstr(text.substr(0, 16))));
  EXPECT_THAT(log, Not(HasSubstr(kKeyHex)));
}

TEST(AesLibraryTest, OnlyTheExportsAreVisible) {
  const std::string lib = LibraryOf(reinterpret_cast<const void*>(&aes_crypto_genkey));
  EXPECT_THAT(lib, ::testing::EndsWith("/libs/aes.so"));
  // Compares the exact set, so a newly visible symbol fails the test just as a missing export
  // does.
  EXPECT_EQ(ExportedNames(lib),
            (std::set<std::string>{"aes_crypto_decrypt", "aes_crypto_encrypt", "aes_crypto_genkey",
                                   "aes_crypto_init", "aes_crypto_uninit", "aes_set_debug"}));
}

}  // namespace
}  // namespace helpers::aes::testing

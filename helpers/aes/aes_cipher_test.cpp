// Chunked encryption and decryption: sizes, capacities, streams and threads, against openssl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/aes/aes.h"
#include "helpers/aes/aes_test_util.h"

namespace helpers::aes::testing {
namespace {

using ::testing::HasSubstr;

// Runs the chunked encrypt and decrypt calls on one key context shared by the suite and compares
// the bytes with the openssl command line. Where a test needs only the outcome it goes through
// Encrypt or Decrypt into Call, which owns the output buffer and returns the code, the out length
// and the bytes. Tests about an exact buffer end, errno or a null context call the library
// directly. Log checks look only at what was appended to Crypt.log during the call.
constexpr uint32_t kMiB = 1 << 20;
constexpr uint32_t kMaxPlain = 4194304;
// One 16-byte block more than kMaxPlain: a final call on a full-size plain text adds a whole block
// of padding.
constexpr uint32_t kMaxCipher = 4194320;
// Starts at the bracket that closes the log line's prefix, so the match does not depend on what
// the prefix holds.
constexpr char kSizeLine[] =
    "]Err:cipher Buffer size Must <= 4194320,plain Buffer size Must <= 4194304\n";

// The same size and seed give the same bytes on every run, so a failure can be repeated; a shorter
// pattern is the start of a longer one with that seed.
Bytes Pattern(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

class AesCipherTest : public ::testing::Test {
 protected:
  // One context is enough because the cipher calls only read it. The global test environment has
  // set BREVANE_SETTINGS before this runs, which the key wrapping in MakeContext relies on.
  static void SetUpTestSuite() { ctx_ = MakeContext(); }
  static void TearDownTestSuite() { aes_crypto_uninit(ctx_); }

  struct Result {
    int32_t rc;
    uint32_t len;  // the out length after the call
    Bytes out;     // the bytes written, when rc is 0
  };

  static Result Encrypt(const Bytes& in, bool final, uint32_t capacity = kMaxCipher) {
    return Call(aes_crypto_encrypt, in, final, capacity);
  }
  static Result Decrypt(const Bytes& in, bool final, uint32_t capacity = kMaxPlain) {
    return Call(aes_crypto_decrypt, in, final, capacity);
  }

  // Encrypt and decrypt have the same signature, so one pointer type carries either. On failure
  // `len` still comes back, which lets a test check that the out length did not change.
  static Result Call(decltype(&aes_crypto_encrypt) fn, const Bytes& in, bool final,
                     uint32_t capacity) {
    // A capacity of 0 still gets a one-byte buffer: an empty vector may hand out a null pointer,
    // and the call would then be refused for that and not for its capacity.
    Bytes out(capacity ? capacity : 1);
    uint32_t len = capacity;
    int32_t rc =
        fn(ctx_, out.data(), &len, in.data(), static_cast<uint32_t>(in.size()), final ? 1 : 0);
    if (rc == 0) out.resize(len);
    return {rc, len, rc == 0 ? out : Bytes{}};
  }

  static CryptKeyIv* ctx_;
};

CryptKeyIv* AesCipherTest::ctx_ = nullptr;

TEST_F(AesCipherTest, EncryptSizesMatchOpenssl) {
  struct Case {
    uint32_t in;
    bool final;
    uint32_t out;
  };
  // A final input gains 1 to 16 bytes: 16 becomes (16 / 16 + 1) * 16 = 32. Without final, 4096
  // stays 4096, while 4100 is one plain chunk plus a 4-byte tail padded to 16, so 4112.
  const Case cases[] = {{1, true, 16},       {16, true, 32},
                        {4096, true, 4112},  {kMaxPlain, true, kMaxCipher},
                        {4096, false, 4096}, {4100, false, 4112}};
  for (const Case& c : cases) {
    const Bytes plain = Pattern(c.in, c.in);
    Result r = Encrypt(plain, c.final);
    ASSERT_EQ(r.rc, 0) << c.in;
    EXPECT_EQ(r.len, c.out) << c.in;
    // Openssl pads by default, so its result for the non-final 4096 bytes would be one block
    // longer.
    if (c.final) {
      EXPECT_EQ(r.out, OpensslEncrypt(plain)) << c.in;
    }
  }
  // A non-final whole chunk is unpadded; a non-final short tail is padded like a final one.
  const Bytes plain = Pattern(4100);
  // The two openssl results can simply be joined because ECB carries nothing from one block to the
  // next.
  Bytes want = OpensslEncrypt(Bytes(plain.begin(), plain.begin() + 4096), false);
  Bytes tail = OpensslEncrypt(Bytes(plain.begin() + 4096, plain.end()));
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(Encrypt(plain, false).out, want);
}

TEST_F(AesCipherTest, RefusedSizesLogTheSizeLine) {
  struct Case {
    const char* what;
    decltype(&aes_crypto_encrypt) fn;
    uint32_t in;
    uint32_t capacity;
  };
  // Each row breaks one limit and keeps the other size in range. The limits swap with direction:
  // encryption reads at most 4,194,304 and writes at most 4,194,320, decryption the reverse.
  const Case cases[] = {
      {"encrypt 0 bytes", aes_crypto_encrypt, 0, kMaxCipher},
      {"encrypt into 0", aes_crypto_encrypt, 16, 0},
      {"encrypt into 4,194,321", aes_crypto_encrypt, 16, kMaxCipher + 1},
      {"encrypt 4,194,305 bytes", aes_crypto_encrypt, kMaxPlain + 1, kMaxCipher},
      {"decrypt 4,194,321 bytes", aes_crypto_decrypt, kMaxCipher + 1, kMaxPlain},
      {"decrypt into 4,194,305", aes_crypto_decrypt, 4112, kMaxPlain + 1},
      {"decrypt 0 bytes", aes_crypto_decrypt, 0, kMaxPlain},
  };
  for (const Case& c : cases) {
    Result r;
    std::string log = LogDuring([&] { r = Call(c.fn, Bytes(c.in), true, c.capacity); });
    EXPECT_EQ(r.rc, 1) << c.what;
    EXPECT_EQ(r.len, c.capacity) << c.what;
    EXPECT_THAT(log, HasSubstr(kSizeLine)) << c.what;
  }
}

// A buffer whose capacity ends right at an inaccessible page: a write past it faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Pages for the capacity, rounded up, plus one guard page. With 4096-byte pages, 4111 needs 2
    // + 1 pages; data_ then starts at 12288 - 4096 - 4111 = 4081 and ends at 8192, where the guard
    // begins.
    const size_t pages = (capacity + page - 1) / page + 1;
    size_ = pages * page;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + size_ - page, page, PROT_NONE);
    // The buffer is pushed against its end, so the start is often unaligned and only writes past
    // the capacity are sure to fault.
    data_ = base_ + size_ - page - capacity;
  }
  ~GuardedBuffer() { munmap(base_, size_); }
  uint8_t* data() { return data_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  size_t size_;
};

TEST_F(AesCipherTest, ResultThatDoesNotFitIsRefusedWithoutOverrun) {
  struct Case {
    const char* what;
    decltype(&aes_crypto_encrypt) fn;
    Bytes in;
    bool final;
    uint32_t capacity;
    const char* log;
  };
  const Bytes cipher_8192 = Encrypt(Pattern(8192), false).out;
  const Bytes cipher_4112 = Encrypt(Pattern(4096), true).out;
  // The logged sizes name the piece that failed. For 4100 into 4100 the first chunk is written and
  // leaves 4 bytes, too few for the padded 16; the line says Final although the flag is off, since
  // a short tail takes the padded path.
  const Case cases[] = {
      {"encrypt 4096 final into 4111", aes_crypto_encrypt, Pattern(4096), true, 4111,
       "]aes_crypto_encrypt:Final,once plain Size(4096), total plain Size(4096)\n"},
      {"encrypt 8192 into 4096", aes_crypto_encrypt, Pattern(8192), false, 4096,
       "]aes_crypto_encrypt:Not Final,plainSize(4096) total plain Size(8192)\n"},
      {"encrypt 4100 into 4100", aes_crypto_encrypt, Pattern(4100), false, 4100,
       "]aes_crypto_encrypt:Final,once plain Size(4), total plain Size(4100)\n"},
      {"decrypt 8192 into 4096", aes_crypto_decrypt, cipher_8192, false, 4096,
       "]aes_crypto_decrypt:  Not Final,once cipher Size(4096),total cipher Size(8192)\n"},
      {"decrypt 4112 into 4095", aes_crypto_decrypt, cipher_4112, true, 4095,
       "]aes_crypto_decrypt: Final,once cipher Size(4112),total cipher Size(4112)\n"},
  };
  for (const Case& c : cases) {
    GuardedBuffer out(c.capacity);
    uint32_t len = c.capacity;
    std::string log = LogDuring([&] {
      EXPECT_EQ(c.fn(ctx_, out.data(), &len, c.in.data(), static_cast<uint32_t>(c.in.size()),
                     c.final ? 1 : 0),
                1)
          << c.what;
    });
    // Holds even where a first chunk was already written, as in 8192 into 4096: the length is set
    // only on success.
    EXPECT_EQ(len, c.capacity) << c.what;
    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
  }
}

// The server reports a failed call with errno's text: the log lines written on the way out must
// not leave their own errno (an existing Crypt.log gave "File exists" for a damaged file).
TEST_F(AesCipherTest, FailuresLeaveTheirCodeInErrno) {
  struct Case {
    const char* what;
    decltype(&aes_crypto_encrypt) fn;
    Bytes in;
    uint32_t capacity;
    int code;
  };
  Bytes bad_end = Encrypt(Pattern(4096), false).out;
  // The total of 4112 bytes is taken by a final decryption as one padded end. The added zero block
  // did not come from encryption and does not decrypt to valid padding.
  bad_end.insert(bad_end.end(), 16, 0);
  // The second row encrypts to 8208 bytes: one whole chunk fills the 4096-byte buffer, and the
  // last 4112 bytes then decrypt correctly but find no room, hence ENOBUFS and not EBADMSG.
  const Case cases[] = {
      {"padded end not valid", aes_crypto_decrypt, bad_end, kMaxPlain, EBADMSG},
      {"decrypt into too little", aes_crypto_decrypt, Encrypt(Pattern(8192), true).out, 4096,
       ENOBUFS},
      {"encrypt into too little", aes_crypto_encrypt, Pattern(4096), 4111, ENOBUFS},
  };
  for (const Case& c : cases) {
    // Twice: the first line may create Crypt.log, every later one finds it.
    for (int round = 0; round < 2; ++round) {
      Bytes out(c.capacity);
      uint32_t len = c.capacity;
      int32_t rc = 0;
      int code = 0;
      StdoutDuring([&] {  // a final decryption prints its rest size
        errno = 0;
        rc = c.fn(ctx_, out.data(), &len, c.in.data(), static_cast<uint32_t>(c.in.size()), 1);
        // Saved at once, because restoring standard output or a gtest check could change errno
        // before it is compared.
        code = errno;
      });
      EXPECT_EQ(rc, 1) << c.what;
      EXPECT_EQ(code, c.code) << c.what << ": " << std::strerror(code);
    }
  }
}

TEST_F(AesCipherTest, DecryptFinalPieces) {
  const Bytes plain = Pattern(4096);
  std::string out = StdoutDuring([&] {
    Result r = Decrypt(Encrypt(plain, true).out, true);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, plain);
  });
  EXPECT_EQ(out, "lessSize:4112\n");

  // Each of these is a single 16-byte block, so only the padding tells how many bytes to return.
  for (uint32_t n = 1; n <= 15; ++n) {
    const Bytes short_plain = Pattern(n, n);
    Result r = Decrypt(OpensslEncrypt(short_plain), true);
    ASSERT_EQ(r.rc, 0) << n;
    EXPECT_EQ(r.out, short_plain) << n;
  }

  // The last block of a whole chunk encrypted unpadded is not valid padding.
  Bytes unpadded = Encrypt(Pattern(4096), false).out;
  unpadded.insert(unpadded.end(), 16, 0);
  std::string log = LogDuring([&] { EXPECT_EQ(Decrypt(unpadded, true).rc, 1); });
  EXPECT_THAT(log, HasSubstr("]CryptDecrypt: Error: "));
  EXPECT_THAT(log, HasSubstr("]aes_crypto_decrypt: Final,once cipher Size(4112),total cipher "
                             "Size(4112)\n"));
  // Without final, a rest that is not whole blocks is still decrypted as the padded end.
  EXPECT_EQ(Decrypt(Bytes(4096 + 5), false).rc, 1);
}

TEST_F(AesCipherTest, StreamsMatchOpensslOnTheWhole) {
  const Bytes plain = Pattern(3 * kMiB + 5, 7);
  Bytes cipher;
  for (uint32_t off = 0; off < plain.size(); off += kMiB) {
    const uint32_t n = std::min<uint32_t>(kMiB, static_cast<uint32_t>(plain.size()) - off);
    // The extra 5 bytes make the last piece shorter than 1 MiB, so it alone is final: three
    // unpadded pieces, then one 16-byte block.
    Result r = Encrypt(Bytes(plain.begin() + off, plain.begin() + off + n), n < kMiB);
    ASSERT_EQ(r.rc, 0);
    cipher.insert(cipher.end(), r.out.begin(), r.out.end());
  }
  ASSERT_EQ(cipher, OpensslEncrypt(plain));

  const Bytes twelve = Pattern(12 * 1024, 8);
  EXPECT_EQ(Encrypt(twelve, false).out, OpensslEncrypt(twelve, false));

  // Any cut into 4096-multiples decrypts, as long as the last piece is final.
  std::mt19937 rng(42);
  for (int round = 0; round < 5; ++round) {
    Bytes back;
    size_t off = 0;
    while (off < cipher.size()) {
      // From 1 to 300 chunks, at most 1,228,800 bytes, so each piece stays under the size limit.
      size_t n = 4096 * (1 + rng() % 300);
      const bool last = off + n >= cipher.size();
      // What is left is a multiple of 4096 plus 16, possibly just the 16-byte padding block, and
      // the final flag has to handle both.
      if (last) n = cipher.size() - off;
      StdoutDuring([&] {
        Result r = Decrypt(Bytes(cipher.begin() + off, cipher.begin() + off + n), last);
        ASSERT_EQ(r.rc, 0) << "round " << round << " at " << off;
        back.insert(back.end(), r.out.begin(), r.out.end());
      });
      off += n;
    }
    ASSERT_EQ(back, plain) << "round " << round;
  }
}

TEST_F(AesCipherTest, NullContextKeepsTheLineOpen) {
  unsigned char out[32];
  // The sizes must be valid, because they are checked before the context and would be refused
  // first.
  uint32_t len = sizeof out;
  const unsigned char in[5] = {1, 2, 3, 4, 5};
  std::string log = LogDuring([&] {
    EXPECT_EQ(aes_crypto_encrypt(nullptr, out, &len, in, 5, 1), 1);
    EXPECT_EQ(aes_crypto_decrypt(nullptr, out, &len, in, 5, 1), 1);
  });
  EXPECT_EQ(len, sizeof out);
  // The null-context message has no newline, so the prefix of the next message follows on the same
  // line; the closing bracket in the search text is that prefix's start.
  EXPECT_TRUE(log.find("]Err:NULL == pKey[") != std::string::npos) << log;
}

TEST_F(AesCipherTest, EightThreadsOnOneContextGiveSequentialBytes) {
  constexpr int kThreads = 8;
  std::vector<Bytes> plain(kThreads);
  std::vector<Bytes> want(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // Sizes differ by a chunk and a byte per thread: thread 0 ends on a whole chunk, thread 7 has
    // a 7-byte tail. Different seeds make bytes mixed up between threads show as a mismatch.
    plain[t] = Pattern(kMiB + 4096 * t + t, 100 + t);
    want[t] = Encrypt(plain[t], true).out;
  }
  // Each thread writes only its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> mismatches(kThreads, 0);
  StdoutDuring([&] {  // each final decryption prints its rest size
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2; ++i) {
          Result e = Encrypt(plain[t], true);
          Result d = Decrypt(e.out, true);
          if (e.out != want[t] || d.out != plain[t]) ++mismatches[t];
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace helpers::aes::testing

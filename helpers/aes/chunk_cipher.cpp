#include "helpers/aes/chunk_cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "helpers/aes/crypt_log.h"

namespace helpers::aes {

namespace {

constexpr uint32_t kBlockSize = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Capacities and lengths outside the limits, or missing buffers, are one refusal.
bool SizesRefused(const unsigned char* out, const uint32_t* out_len, const unsigned char* in,
                  uint32_t in_len, uint32_t max_in, uint32_t max_out) {
  if (out != nullptr && out_len != nullptr && in != nullptr && *out_len > 0 &&
      *out_len <= max_out && in_len > 0 && in_len <= max_in) {
    return false;
  }
  CryptLog("Err:cipher Buffer size Must <= %d,plain Buffer size Must <= %d\n",
           static_cast<int>(kMaxCipher), static_cast<int>(kMaxPlain));
  return true;
}

bool ContextRefused(const CryptKeyIv* ctx) {
  if (ctx == nullptr) {
    CryptLog("Err:NULL == pKey");
    return true;
  }
  if (ctx->key == nullptr) {
    CryptLog("Err:Not aes_crypto_init\n");
    return true;
  }
  return false;
}

// Chunks go through unpadded; the padded end switches padding on (ECB keeps no state between
// blocks, so one context serves both).
CipherCtx NewCipher(const CryptKeyIv& key, bool encrypt) {
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c || EVP_CipherInit_ex2(c.get(), key.provider, key.key->bytes, nullptr, encrypt ? 1 : 0,
                               nullptr) != 1) {
    return nullptr;
  }
  EVP_CIPHER_CTX_set_padding(c.get(), 0);
  return c;
}

// The code logged for a failed step: no room, or a refusal by the cipher.
unsigned Failed(int err) {
  ERR_clear_error();
  errno = err;
  return static_cast<unsigned>(err);
}

// Runs `count` whole chunks through the cipher unpadded, appending to out. ECB keeps no state
// between blocks, so the chunks that fit go in one update, which gives the bytes chunk by chunk
// calls would; the caller's buffer ends at its capacity, so the first chunk that does not fit
// stops the run. Returns 0 or the code to log.
int WholeChunks(EVP_CIPHER_CTX* cipher, unsigned char* out, uint32_t capacity,
                const unsigned char* in, uint32_t count, uint32_t* written) {
  const uint32_t fit = std::min(count, (capacity - *written) / kChunkSize);
  if (fit > 0) {
    int n = 0;
    if (cipher == nullptr ||
        EVP_CipherUpdate(cipher, out + *written, &n, in, static_cast<int>(fit * kChunkSize)) != 1) {
      return EIO;
    }
    *written += fit * kChunkSize;
  }
  return fit < count ? ENOBUFS : 0;
}

}  // namespace

int32_t EncryptChunks(const CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                      const unsigned char* in, uint32_t in_len, bool final) {
  if (SizesRefused(out, out_len, in, in_len, kMaxPlain, kMaxCipher) || ContextRefused(ctx)) {
    return 1;
  }
  const uint32_t capacity = *out_len;
  uint32_t count = in_len / kChunkSize;
  uint32_t tail = in_len % kChunkSize;
  if (final && tail == 0 && count >= 1) {
    --count;
    tail = kChunkSize;
  }
  CipherCtx cipher = NewCipher(*ctx, true);
  uint32_t written = 0;
  if (int err = WholeChunks(cipher.get(), out, capacity, in, count, &written)) {
    CryptLog("CryptEncrypt 2: Error: %u\n", Failed(err));
    CryptLog("aes_crypto_encrypt:Not Final,plainSize(%d) total plain Size(%d)\n",
             static_cast<int>(kChunkSize), static_cast<int>(in_len));
    return 1;
  }
  if (tail > 0) {
    const uint32_t padded = (tail / kBlockSize + 1) * kBlockSize;
    const bool room = capacity - written >= padded;
    int n = 0;
    int last = 0;
    if (!room || !cipher || EVP_CIPHER_CTX_set_padding(cipher.get(), 1) != 1 ||
        EVP_EncryptUpdate(cipher.get(), out + written, &n, in + count * kChunkSize,
                          static_cast<int>(tail)) != 1 ||
        EVP_EncryptFinal_ex(cipher.get(), out + written + n, &last) != 1) {
      CryptLog("CryptEncrypt 2: Error: %u\n", Failed(room ? EIO : ENOBUFS));
      CryptLog("aes_crypto_encrypt:Final,once plain Size(%d), total plain Size(%d)\n",
               static_cast<int>(tail), static_cast<int>(in_len));
      return 1;
    }
    written += padded;
  }
  *out_len = written;
  return 0;
}

int32_t DecryptChunks(const CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                      const unsigned char* in, uint32_t in_len, bool final) {
  if (SizesRefused(out, out_len, in, in_len, kMaxCipher, kMaxPlain) || ContextRefused(ctx)) {
    return 1;
  }
  const uint32_t capacity = *out_len;
  uint32_t count = in_len / kChunkSize;
  const uint32_t rest_of_chunk = in_len % kChunkSize;
  if (final && (rest_of_chunk == 0 || rest_of_chunk == kBlockSize) && count >= 1) --count;
  CipherCtx cipher = NewCipher(*ctx, false);
  uint32_t written = 0;
  if (int err = WholeChunks(cipher.get(), out, capacity, in, count, &written)) {
    CryptLog("CryptDecrypt: Error: %u\n", Failed(err));
    CryptLog("aes_crypto_decrypt:  Not Final,once cipher Size(%d),total cipher Size(%d)\n",
             static_cast<int>(kChunkSize), static_cast<int>(in_len));
    return 1;
  }
  const uint32_t rest = in_len - count * kChunkSize;
  if (rest > 0) {
    PrintOut("lessSize:" + std::to_string(rest) + "\n");
    // The padded end is at most 4112 bytes; the cipher may hold one more block while it works.
    unsigned char scratch[kChunkSize + 2 * kBlockSize];
    int n = 0;
    int last = 0;
    int err = EBADMSG;
    bool ok = cipher && EVP_CIPHER_CTX_set_padding(cipher.get(), 1) == 1 &&
              EVP_DecryptUpdate(cipher.get(), scratch, &n, in + count * kChunkSize,
                                static_cast<int>(rest)) == 1 &&
              EVP_DecryptFinal_ex(cipher.get(), scratch + n, &last) == 1;
    const uint32_t plain = ok ? static_cast<uint32_t>(n + last) : 0;
    if (ok && plain > capacity - written) {
      ok = false;
      err = ENOBUFS;
    }
    if (ok) std::memcpy(out + written, scratch, plain);
    OPENSSL_cleanse(scratch, sizeof scratch);
    if (!ok) {
      CryptLog("CryptDecrypt: Error: %u\n", Failed(err));
      CryptLog("aes_crypto_decrypt: Final,once cipher Size(%d),total cipher Size(%d)\n",
               static_cast<int>(rest), static_cast<int>(in_len));
      return 1;
    }
    written += plain;
  }
  *out_len = written;
  return 0;
}

}  // namespace helpers::aes

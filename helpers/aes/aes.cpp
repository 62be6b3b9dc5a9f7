// The exports of aes.so. Each one catches everything: no exception may cross into a C caller.
#include "helpers/aes/aes.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "helpers/aes/chunk_cipher.h"
#include "helpers/aes/crypt_log.h"
#include "helpers/aes/key_context.h"
#include "helpers/aes/key_text.h"
#include "helpers/aes/library_settings.h"
#include "helpers/aes/utf16.h"
#include "platform/dataprotect/dataprotect.h"

namespace helpers::aes {

namespace {

// Stored in every blob and required back on unwrap (49 characters).
constexpr char16_t kDescription[] = u"Brevane safebox key wrapped for one user account.";
constexpr int32_t kMinSecret = 32;
constexpr int32_t kMinTextCapacity = 512;
constexpr size_t kWrappedSize = kKeySize + 1;  // the secret and one zero byte

// Reads the settings afresh on each call. GenKey and Init both go through here, so wrapping and
// unwrapping name the same root as long as the settings stay the same; if they cannot be loaded,
// the root is an empty string.
std::string DataProtectRoot() {
  platform::settings::Settings settings;
  return LoadLibrarySettings(&settings) ? settings.dataprotect_root : "";
}

// The number is printed in hexadecimal, so an `err` of 110 appears as 6e; MakeContext logs its own
// errors in decimal.
void LogFailure(const char* what, int err) {
  CryptLog("An error occurred in running the program. \n");
  CryptLog("%s\n", what);
  CryptLog("Error number %x.\n", static_cast<unsigned>(err));
  CryptLog("Program terminating. \n");
}

// Also takes a half-built context from MakeContext: deleting null and EVP_CIPHER_free on null do
// nothing, so only the key needs a test. The key is wiped before its memory goes back to the heap.
void FreeContext(CryptKeyIv* ctx) {
  if (ctx->key != nullptr) OPENSSL_cleanse(ctx->key->bytes, kKeySize);
  delete ctx->key;
  delete[] ctx->iv;
  EVP_CIPHER_free(ctx->provider);
  delete ctx;
}

// Key set-up: the cipher, the key derived from all unwrapped bytes, and a random IV that ECB
// never reads but the context has always carried.
CryptKeyIv* MakeContext(const std::vector<uint8_t>& unwrapped) {
  // The braces null the pointers, which lets FreeContext run after a failure at any later step.
  auto* ctx = new CryptKeyIv{};
  ctx->provider = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  if (ctx->provider == nullptr) {
    CryptLog("Error: %d\n", EIO);
    FreeContext(ctx);
    return nullptr;
  }
  ctx->key = new AesKey;
  // The length counts the zero byte GenKey appends, so changing kWrappedSize would make the same
  // secret reach the derivation as different input.
  DeriveKey(unwrapped.data(), unwrapped.size(), ctx->key->bytes);
  ctx->iv = new unsigned char[kIvSize]();
  if (RAND_bytes(ctx->iv, kIvSize) != 1) {
    CryptLog("Error: %d\n", EIO);
    FreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

// Wraps the first kKeySize bytes of `secret` and writes the blob as Base64 text that Init can read
// back; further bytes are ignored. Returns the text length without its terminator, or -1, in which
// case `out` is untouched.
int32_t GenKey(const unsigned char* secret, int32_t secret_len, char* out, int32_t out_cap) {
  if (secret == nullptr || secret_len < kMinSecret || out == nullptr ||
      out_cap < kMinTextCapacity) {
    CryptLog("error:password=null,passwdSize < 512\n");
    return -1;
  }
  std::array<uint8_t, kWrappedSize> wrapped{};
  std::memcpy(wrapped.data(), secret, kKeySize);
  std::vector<uint8_t> blob;
  int err = platform::dataprotect::Protect(DataProtectRoot(), wrapped.data(), wrapped.size(),
                                           kDescription, &blob);
  // Wiped before `err` is looked at, so the copy of the secret is gone whether or not the wrap
  // worked.
  OPENSSL_cleanse(wrapped.data(), wrapped.size());
  if (err != 0) {
    LogFailure("Encryption error!", err);
    return -1;
  }
  CryptLog("The encryption phase worked. \n");
  const std::string text = Base64Encode(blob.data(), blob.size());
  // The minimum capacity checked on entry does not promise a fit: a text of 600 characters needs
  // 601 bytes with its terminator.
  if (text.size() + 1 > static_cast<size_t>(out_cap)) return -1;
  // Clears the whole buffer, which also supplies the terminator, so `out_cap` must not exceed the
  // real size of `out`.
  std::memset(out, 0, static_cast<size_t>(out_cap));
  std::memcpy(out, text.data(), text.size());
  CryptLog("CryptProtectData Ok,return len=%d\n", static_cast<int>(text.size()));
  return static_cast<int32_t>(text.size());
}

// Reverses GenKey: decodes the text, unwraps the blob, checks its description and builds the
// context. On success the caller owns `*out` and gives it back through aes_crypto_uninit; on
// failure `*out` keeps its old value.
int32_t Init(const char* key_text, int32_t len, CryptKeyIv** out) {
  if (key_text == nullptr || len < 0 || out == nullptr) {
    CryptLog("aes_crypto_init password=null,passwdLen <0\n");
    return -1;
  }
  // A length of 0 means the text ends at its NUL; with a positive length no terminator is needed.
  const size_t size = len == 0 ? std::strlen(key_text) : static_cast<size_t>(len);
  std::vector<uint8_t> blob;
  if (!Base64Decode(std::string_view(key_text, size), &blob)) {
    CryptLog("Base64DecodeA Fail\n");
    return -1;
  }
  std::vector<uint8_t> unwrapped;
  std::u16string description;
  int err = platform::dataprotect::Unprotect(DataProtectRoot(), blob.data(), blob.size(),
                                             &unwrapped, &description);
  if (err != 0) {
    LogFailure("Decryption error!", err);
    return -1;
  }
  CryptLog("CryptUnprotectData Ok\n");
  CryptKeyIv* ctx = nullptr;
  if (description != kDescription) {
    CryptLog("The description of the data was Error: %s\n", Utf16ToUtf8(description).c_str());
  } else if ((ctx = MakeContext(unwrapped)) == nullptr) {
    CryptLog("Crypto initializing failed\n");
  }
  // Both failures above fall through with ctx null instead of returning, so this one wipe covers
  // them as well as success.
  OPENSSL_cleanse(unwrapped.data(), unwrapped.size());
  if (ctx == nullptr) return -1;
  *out = ctx;
  CryptLog("aes_crypto_init:pCryptKeyIv =0x%" PRIxPTR ",pCryptKeyIv.key=0x%" PRIxPTR "\n",
           reinterpret_cast<uintptr_t>(ctx), reinterpret_cast<uintptr_t>(ctx->key));
  return 0;
}

void Uninit(CryptKeyIv* ctx) {
  if (ctx == nullptr) {
    CryptLog("Err:NULL == pKey(aes_crypto_uninit)");
    return;
  }
  CryptLog("aes_crypto_uninit:pCryptKeyIv =0x%" PRIxPTR ",pCryptKeyIv.key=0x%" PRIxPTR "\n",
           reinterpret_cast<uintptr_t>(ctx), reinterpret_cast<uintptr_t>(ctx->key));
  FreeContext(ctx);
}

}  // namespace

}  // namespace helpers::aes

extern "C" {

int32_t aes_crypto_genkey(const unsigned char* secret, int32_t secret_len, char* out,
                          int32_t out_cap) {
  try {
    return helpers::aes::GenKey(secret, secret_len, out, out_cap);
  } catch (...) {
    return -1;
  }
}

int32_t aes_crypto_init(const char* key_text, int32_t len, CryptKeyIv** ctx) {
  try {
    return helpers::aes::Init(key_text, len, ctx);
  } catch (...) {
    return -1;
  }
}

int32_t aes_crypto_encrypt(CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                           const unsigned char* in, uint32_t in_len, unsigned char final) {
  try {
    return helpers::aes::EncryptChunks(ctx, out, out_len, in, in_len, final != 0);
  } catch (...) {
    // An exception comes back as 1 from encrypt and decrypt, but as -1 from genkey and init.
    return 1;
  }
}

int32_t aes_crypto_decrypt(CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                           const unsigned char* in, uint32_t in_len, unsigned char final) {
  try {
    return helpers::aes::DecryptChunks(ctx, out, out_len, in, in_len, final != 0);
  } catch (...) {
    return 1;
  }
}

void aes_crypto_uninit(CryptKeyIv* ctx) {
  try {
    helpers::aes::Uninit(ctx);
  } catch (...) {
  }
}

// Only the low byte of `flag` counts: 256 is passed on as 0, and -1 as 255.
unsigned char aes_set_debug(int32_t flag) {
  return helpers::aes::SetDebug(static_cast<unsigned char>(flag & 0xFF));
}

}  // extern "C"

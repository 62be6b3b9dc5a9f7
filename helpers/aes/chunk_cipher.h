// AES-256-ECB over one caller buffer in 4096-byte chunks, as aes_crypto_encrypt and
// aes_crypto_decrypt promise (see aes.h). Each call makes its own cipher context, so calls on
// one key may run at once.
#ifndef HELPERS_AES_CHUNK_CIPHER_H_
#define HELPERS_AES_CHUNK_CIPHER_H_

#include <cstdint>

#include "helpers/aes/key_context.h"

namespace helpers::aes {

inline constexpr uint32_t kChunkSize = 4096;
inline constexpr uint32_t kMaxPlain = 0x400000;   // 4,194,304
inline constexpr uint32_t kMaxCipher = 0x400010;  // 4,194,320

// 0 and *out_len set to the bytes written, or 1 with *out_len untouched. Never writes past the
// capacity *out_len gives.
int32_t EncryptChunks(const CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                      const unsigned char* in, uint32_t in_len, bool final);
int32_t DecryptChunks(const CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                      const unsigned char* in, uint32_t in_len, bool final);

}  // namespace helpers::aes

#endif  // HELPERS_AES_CHUNK_CIPHER_H_

// The key context behind the opaque CryptKeyIv of aes.h.
#ifndef HELPERS_AES_KEY_CONTEXT_H_
#define HELPERS_AES_KEY_CONTEXT_H_

#include <openssl/evp.h>

#include "helpers/aes/aes.h"
#include "helpers/aes/key_text.h"

namespace helpers::aes {

struct AesKey {
  unsigned char bytes[kKeySize];
};

inline constexpr int kIvSize = 16;

}  // namespace helpers::aes

// Nothing here changes after aes_crypto_init, so any number of threads may read it at once.
struct CryptKeyIv {
  EVP_CIPHER* provider;       // AES-256-ECB, fetched once
  helpers::aes::AesKey* key;  // null: never set up, refused by encrypt and decrypt
  unsigned char* iv;          // kIvSize random bytes; ECB never uses them
};

#endif  // HELPERS_AES_KEY_CONTEXT_H_

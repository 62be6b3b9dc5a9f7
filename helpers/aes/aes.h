/* aes.so: a 32-byte secret wrapped into a key text that only the same user can unwrap, and
 * AES-256-ECB over caller buffers in 4096-byte chunks under the key derived from it.
 *
 * Error convention: nothing is thrown or aborted across these calls; every failure is a result
 * (-1 from genkey and init, 1 from encrypt and decrypt) and a line in the debug log. After a
 * failure neither the context pointer nor the out length changes; out bytes may. A failed
 * encrypt or decrypt leaves its reason in errno: ENOBUFS when the result does not fit, EBADMSG
 * when a padded end is not valid.
 * Every buffer belongs to the caller; no call writes past the capacity it is given.
 * Threads: encrypt and decrypt only read the context and may run at once on one context. */
#ifndef HELPERS_AES_AES_H_
#define HELPERS_AES_AES_H_

#include <stdint.h>

#if defined(__GNUC__)
#define AES_API __attribute__((visibility("default")))
#else
#define AES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The key context made by aes_crypto_init; callers hold only its address. */
typedef struct CryptKeyIv CryptKeyIv;

/* Wraps the first 32 bytes of `secret` (length at least 32) and writes the key text, Base64 on
 * one line, into `out` (capacity at least 512; cleared first, zero-terminated).
 * Returns the text's length without the zero, or -1. */
AES_API int32_t aes_crypto_genkey(const unsigned char* secret, int32_t secret_len, char* out,
                                  int32_t out_cap);

/* Unwraps a key text (`len` bytes, or up to its zero when 0) and sets *ctx to a new context.
 * Returns 0, or -1 with *ctx untouched. */
AES_API int32_t aes_crypto_init(const char* key_text, int32_t len, CryptKeyIv** ctx);

/* Encrypts `in_len` bytes (1 to 4,194,304) into `out`; *out_len is the capacity on entry (1 to
 * 4,194,320) and the bytes written on success. Whole 4096-byte chunks are encrypted unpadded;
 * a shorter tail, or with `final` set the last chunk, is padded (PKCS #7). Returns 0 or 1. */
AES_API int32_t aes_crypto_encrypt(CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                                   const unsigned char* in, uint32_t in_len, unsigned char final);

/* The reverse: `in_len` 1 to 4,194,320, capacity 1 to 4,194,304. With `final` set the last 4096
 * or 4112 bytes form the padded end; a shorter rest is always treated as the padded end.
 * Returns 0 or 1. */
AES_API int32_t aes_crypto_decrypt(CryptKeyIv* ctx, unsigned char* out, uint32_t* out_len,
                                   const unsigned char* in, uint32_t in_len, unsigned char final);

/* Releases a context (null is logged and ignored); its key bytes are wiped. */
AES_API void aes_crypto_uninit(CryptKeyIv* ctx);

/* Sets the debug flag to the low byte of `flag` and returns that byte. On (the default), messages
 * go to Crypt.log in the server's log folder; off, to standard output. */
AES_API unsigned char aes_set_debug(int32_t flag);

#ifdef __cplusplus
}
#endif

#endif /* HELPERS_AES_AES_H_ */

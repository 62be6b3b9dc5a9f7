#include "desktop/foundation/pin_key.h"

#include <openssl/evp.h>

#include <memory>

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// `hex` gets the lower-case hex of SHA-256(head + salt); false when OpenSSL fails.
bool hashRound(EVP_MD_CTX* ctx, const QByteArray& head, const QByteArray& salt, char* hex) {
  static const char kDigits[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, head.constData(), head.size()) != 1 ||
      EVP_DigestUpdate(ctx, salt.constData(), salt.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, digest, &length) != 1 || length != 32)
    return false;
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return true;
}

}  // namespace

QString derivePinKey(const QString& password, const QString& salt, int rounds) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || rounds < 1) return {};
  const QByteArray saltBytes = salt.toUtf8();
  QByteArray hex(64, '\0');
  if (!hashRound(ctx.get(), password.toUtf8(), saltBytes, hex.data())) return {};
  for (int round = 1; round < rounds; ++round) {
    // The digest is written over the text it was computed from only after the update has read it.
    if (!hashRound(ctx.get(), hex, saltBytes, hex.data())) return {};
  }
  return QString::fromLatin1(hex);
}

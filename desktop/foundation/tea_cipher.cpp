/*
 * Turns a token's bytes into Base64 text and back under a key of four 32-bit words. Encryption
 * pads with zeros to whole 8-byte blocks and enciphers each in place; decryption decodes, fills up
 * to whole blocks and runs the same rounds backwards. No length is kept, so the first zero byte
 * ends the text, and a token that contains one reads back cut short there.
 */
#include "desktop/foundation/tea_cipher.h"

#include <QtEndian>

namespace {

constexpr quint32 kDelta = 0x9E3779B9u;
constexpr quint32 kDecryptSum = 0xC6EF3720u;  // 32 * kDelta modulo 2^32

void encryptBlock(uchar* block, const TeaKey& k) {
  quint32 v0 = qFromLittleEndian<quint32>(block);
  quint32 v1 = qFromLittleEndian<quint32>(block + 4);
  quint32 sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += kDelta;
    v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
    v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
  }
  qToLittleEndian(v0, block);
  qToLittleEndian(v1, block + 4);
}

// Undoes encryptBlock in reverse: v1 changed last there, using the new v0, so it is restored first
// here while sum counts down to 0.
void decryptBlock(uchar* block, const TeaKey& k) {
  quint32 v0 = qFromLittleEndian<quint32>(block);
  quint32 v1 = qFromLittleEndian<quint32>(block + 4);
  quint32 sum = kDecryptSum;
  for (int i = 0; i < 32; ++i) {
    v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
    sum -= kDelta;
  }
  qToLittleEndian(v0, block);
  qToLittleEndian(v1, block + 4);
}

}  // namespace

QString encryptStoredToken(const QByteArray& text, const TeaKey& key) {
  const int n = text.size();
  // Room for the text, its terminating zero and one to eight further zero bytes.
  QByteArray buffer(((n + 9) / 8) * 8, '\0');
  std::copy(text.cbegin(), text.cend(), buffer.begin());
  uchar* data = reinterpret_cast<uchar*>(buffer.data());
  for (int at = 0; at < buffer.size(); at += 8) encryptBlock(data + at, key);
  return QString::fromLatin1(buffer.toBase64());
}

QByteArray decryptStoredToken(const QString& base64, const TeaKey& key) {
  const QByteArray decoded = QByteArray::fromBase64(base64.toUtf8());
  const int m = decoded.size();
  // Input of whole blocks still gains one more: 8 bytes give 16, while 5 give 8. What the added
  // zeros decipher to is no part of the text.
  QByteArray buffer(((m + 8) / 8) * 8, '\0');
  std::copy(decoded.cbegin(), decoded.cend(), buffer.begin());
  uchar* data = reinterpret_cast<uchar*>(buffer.data());
  for (int at = 0; at < buffer.size(); at += 8) decryptBlock(data + at, key);
  return buffer;
}

QString decryptStoredTokenText(const QString& base64, const TeaKey& key) {
  const QByteArray plain = decryptStoredToken(base64, key);
  return QString::fromUtf8(plain.constData(), qstrnlen(plain.constData(), plain.size()));
}

bool teaKeyFromBytes(const QByteArray& bytes, TeaKey* key) {
  if (bytes.size() != 16) return false;
  const uchar* data = reinterpret_cast<const uchar*>(bytes.constData());
  for (int i = 0; i < 4; ++i) (*key)[i] = qFromLittleEndian<quint32>(data + 4 * i);
  return true;
}

// The stored-token cipher: TEA (32 cycles) over 8-byte blocks of two little-endian words,
// block by block, then Base64 with padding.
#ifndef DESKTOP_FOUNDATION_TEA_CIPHER_H_
#define DESKTOP_FOUNDATION_TEA_CIPHER_H_

#include <QByteArray>
#include <QString>
#include <array>

using TeaKey = std::array<quint32, 4>;

// The text, a zero byte and zero padding to ((n + 9) div 8) * 8 bytes, enciphered, in Base64.
QString encryptStoredToken(const QByteArray& text, const TeaKey& key);

// The deciphered buffer; the caller takes the bytes before the first zero byte. Text that is
// not Base64 decodes to whatever QByteArray::fromBase64 gives, never a crash.
QByteArray decryptStoredToken(const QString& base64, const TeaKey& key);

// decryptStoredToken up to its first zero byte, read as UTF-8.
QString decryptStoredTokenText(const QString& base64, const TeaKey& key);

// Four little-endian words from 16 bytes (false when `bytes` is not 16 long).
bool teaKeyFromBytes(const QByteArray& bytes, TeaKey* key);

#endif  // DESKTOP_FOUNDATION_TEA_CIPHER_H_

/*
 * Converts between bytes and single-line Base64, and turns unwrapped key bytes into a 32-byte AES
 * key. Encoding and decoding share one alphabet, written once as a table and once as ranges in
 * Sextet, so the two must agree. The functions keep no state between calls, and key derivation
 * wipes its intermediate digests before it returns.
 */
#include "helpers/aes/key_text.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace helpers::aes {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, '=' included, which is how misplaced padding gets
// rejected.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Missing bytes count as zero and their output places become '='. The single byte 0x4D gives n
    // = 0x4D0000, sextets 19 and 16, hence "TQ==".
    const uint32_t n =
        (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // Filled locally so that *out is untouched when a later group fails.
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Only the counted padding places of the last group skip the alphabet check, so "A===" fails
      // at its second character.
      int v = (last && j >= 4 - pad) ? 0 : Sextet(text[i + j]);
      if (v < 0) return false;
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    bytes.push_back(static_cast<uint8_t>(n >> 16));
    if (!last || pad < 2) bytes.push_back(static_cast<uint8_t>(n >> 8));
    if (!last || pad < 1) bytes.push_back(static_cast<uint8_t>(n));
  }
  *out = std::move(bytes);
  return true;
}

void DeriveKey(const uint8_t* data, size_t size, uint8_t key[kKeySize]) {
  std::array<uint8_t, SHA_DIGEST_LENGTH> hash{};
  SHA1(data, size, hash.data());
  std::array<uint8_t, 2 * SHA_DIGEST_LENGTH> expanded{};
  const uint8_t pads[2] = {0x36, 0x5C};
  for (int half = 0; half < 2; ++half) {
    // The 20 hash bytes change only the start of the block; the other 44 stay plain pad bytes.
    std::array<uint8_t, 64> block{};
    block.fill(pads[half]);
    for (size_t i = 0; i < hash.size(); ++i) block[i] ^= hash[i];
    SHA1(block.data(), block.size(), expanded.data() + half * SHA_DIGEST_LENGTH);
    OPENSSL_cleanse(block.data(), block.size());
  }
  // Of the 40 expanded bytes, the key takes the whole first digest and 12 bytes of the second.
  std::copy_n(expanded.begin(), kKeySize, key);
  OPENSSL_cleanse(hash.data(), hash.size());
  OPENSSL_cleanse(expanded.data(), expanded.size());
}

}  // namespace helpers::aes

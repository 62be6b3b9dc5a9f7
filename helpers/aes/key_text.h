// The pieces of a key text: Base64 on one line and the key derived from the unwrapped bytes.
#ifndef HELPERS_AES_KEY_TEXT_H_
#define HELPERS_AES_KEY_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace helpers::aes {

inline constexpr size_t kKeySize = 32;

// RFC 4648 Base64 with "=" padding, no line breaks.
std::string Base64Encode(const uint8_t* data, size_t size);

// The reverse, strictly: only whole groups of the alphabet, padding only at the end. Empty or
// any other character fails.
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

// The AES-256 key of the unwrapped bytes: SHA-1 over all of them, expanded as the platform's
// key derivation from a hash does, SHA-1(64 x 0x36 ^ hash) || SHA-1(64 x 0x5C ^ hash), first 32.
void DeriveKey(const uint8_t* data, size_t size, uint8_t key[kKeySize]);

}  // namespace helpers::aes

#endif  // HELPERS_AES_KEY_TEXT_H_

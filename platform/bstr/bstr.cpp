/*
 * Allocates, measures and frees UTF-16 strings whose byte count sits just before the first
 * character. Callers hold a pointer into the middle of the malloc block, so Block must step back
 * to its start both to read the count and to free it.
 */
#include "platform/bstr/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

unsigned char* Block(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefix; }

}  // namespace

extern "C" BSTR SysAllocStringLen(const char16_t* text, unsigned int length) {
  const uint64_t bytes = static_cast<uint64_t>(length) * sizeof(char16_t);
  if (bytes > UINT32_MAX) return nullptr;
  // The last 2 bytes hold the terminator, which the prefix leaves out: three characters take 4 + 6
  // + 2 = 12 bytes.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + static_cast<size_t>(bytes) + 2));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* chars = reinterpret_cast<char16_t*>(block + kPrefix);
  if (text != nullptr) {
    std::memcpy(chars, text, static_cast<size_t>(bytes));
  } else {
    std::memset(chars, 0, static_cast<size_t>(bytes));
  }
  chars[length] = 0;
  return chars;
}

extern "C" unsigned int SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, Block(text), kPrefix);
  return bytes / sizeof(char16_t);
}

extern "C" void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Block(text));
}

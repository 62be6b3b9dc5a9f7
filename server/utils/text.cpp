// Version numbers, random texts and digests.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "server/utils/utils.h"

namespace utils {

namespace {

// Lookup table for RandomString, indexed by a random byte modulo 62.
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// sizeof counts the terminating NUL, so one is taken off, leaving 62.
constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;

// A decimal integer with an optional sign that fits `bits` bits, as Go's strconv reads one.
bool ParseDecimal(std::string_view s, int bits, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // The negative range reaches one further: for 32 bits 2147483647 with no minus sign, 2147483648
  // with one.
  const uint64_t limit = (uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never passes limit. At limit 2147483647 and value
    // 214748364, digit 7 still fits, while 8 is refused because (limit - 8) / 10 is 214748363.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::string Digest(const EVP_MD* md, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The returned string has no room for an error, so a failed digest ends the process.
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) std::abort();
  return Hex(out, len);
}

}  // namespace

int32_t ParseVersion(const std::string& version) {
  if (version.empty()) return 0;
  std::string digits = "0";
  size_t start = 0;
  // "<=" gives an empty last part its turn: "1." becomes "0" + "01" + "00", so 100.
  while (start <= version.size()) {
    size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    int64_t part;
    if (ParseDecimal(std::string_view(version).substr(start, end - start), 64, &part)) {
      char buf[32];
      // Two digits is a minimum: 100 stays "100", and -2 prints as "-2", whose sign inside the
      // digits makes the final read fail and the result 0.
      std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(part));
      digits += buf;
    } else {
      digits += "00";
    }
    start = end + 1;
  }
  int64_t result;
  return ParseDecimal(digits, 32, &result) ? static_cast<int32_t>(result) : 0;
}

namespace {
constexpr std::string_view kPartPrefix = ".brevane-";
constexpr std::string_view kPartSuffix = ".part";
}  // namespace

std::string PartFileName() {
  return std::string(kPartPrefix) + RandomString(16) + std::string(kPartSuffix);
}

bool IsPartFileName(std::string_view name) {
  // The strict size test asks for at least one character between prefix and suffix; its length and
  // alphabet are not checked.
  return name.size() > kPartPrefix.size() + kPartSuffix.size() && name.starts_with(kPartPrefix) &&
         name.ends_with(kPartSuffix);
}

std::string RandomString(int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  // Bytes at or above the largest multiple of 62 are dropped so every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  unsigned char buf[256];
  while (out.size() < static_cast<size_t>(n)) {
    // Without the secure source there is no safe answer: ids and safebox secrets come from here.
    if (RAND_bytes(buf, sizeof buf) != 1) {
      std::fputs("RandomString: the system's random source failed\n", stderr);
      std::abort();
    }
    for (unsigned char b : buf) {
      // 256 % 62 is 8, so kLimit is 248 and the bytes 248 to 255 are dropped; they would favour
      // the first eight characters.
      if (b >= kLimit) continue;
      out += kAlphabet[b % kAlphabetSize];
      // Leaves only the inner loop; the while condition then ends the outer one.
      if (out.size() == static_cast<size_t>(n)) break;
    }
  }
  return out;
}

std::string MD5(std::string_view text) { return Digest(EVP_md5(), text); }

std::string Sha256(std::string_view text) { return Digest(EVP_sha256(), text); }

}  // namespace utils

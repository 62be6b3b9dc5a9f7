// Shared pieces of the safebox tests: the process's key table loaded with fixed keys, plain
// patterns, and `openssl enc` as the oracle of the stored layout.
#ifndef SERVER_API_FILE_SAFEBOX_SAFEBOX_TEST_UTIL_H_
#define SERVER_API_FILE_SAFEBOX_SAFEBOX_TEST_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace api::file::testing {

// Devices with a key in the table, and their passwords; "nokey" has none.
inline constexpr char kUuidKeyed[] = "u1";
inline constexpr char kPasswordKeyed[] = "password-of-u1";
inline constexpr char kUuidOther[] = "u2";
inline constexpr char kPasswordOther[] = "password-of-u2";
inline constexpr char kUuidNoKey[] = "nokey";

// A scratch folder that lives as long as the test program.
const std::string& ScratchDir();

std::string Pattern(size_t n, uint32_t seed);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// The AES-256 key the library derives from a password, in hex.
std::string DerivedKeyHex(const std::string& password);

// The stored form of plain under the password's key, made by `openssl enc -aes-256-ecb`; an
// empty plain is stored empty (openssl would write one block of padding).
std::string OpenSSLEncrypt(const std::string& password, const std::string& plain);

}  // namespace api::file::testing

#endif  // SERVER_API_FILE_SAFEBOX_SAFEBOX_TEST_UTIL_H_

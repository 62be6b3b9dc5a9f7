// The server's side of libs/aes.so and the per-device safebox key table: the rest of the server
// encrypts or decrypts one block of at most 1 MiB by naming the client's UUID.
//
// Every call looks its export up by name and clears errno first; the library's failures are
// reported with errno's text. No password, key text or key byte is ever logged.
#ifndef SERVER_LIB_CRYPTO_CRYPTO_H_
#define SERVER_LIB_CRYPTO_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "common/files/page_buffer.h"
#include "server/base/error.h"

namespace crypto {

inline constexpr size_t kSecretSize = 32;
inline constexpr size_t kKeyTextBuffer = 512;
inline constexpr size_t kMaxPlainBlock = 1048576;        // per encryption
inline constexpr size_t kMaxCipherBlock = 1048576 + 16;  // per decryption
// Room an encryption of n plain bytes writes: n up to the next 16, and a whole padding block
// when `last` ends on one.
constexpr size_t EncryptedRoom(size_t n) { return n + 16 - n % 16; }

// Errors callers compare by message.
inline constexpr char kSafeboxNotReady[] = "UUID safebox not ready";
inline constexpr char kInvalidAESCryptoLen[] = "Invalid crypto data length";
extern const model::Error SafeboxNotReady;
extern const model::Error InvalidAESCryptoLen;

// A block's bytes: a fresh buffer per call, not zero-filled, of which `size` are the result.
struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;

  std::span<const uint8_t> view() const { return {data.get(), size}; }
  bool empty() const { return size == 0; }
};

// Room for one block each way, for a stream of blocks: `plain` and `stored` each hold
// EncryptedRoom(kMaxCipherBlock) bytes, not zero-filled. Taken from a small process-wide pool and
// given back when destroyed, as fresh pages fault in one by one, which on some virtual machines
// costs more than the cipher: a request that made its own 2 MiB paid that on every part.
class BlockBuffers {
 public:
  static constexpr size_t kRoom = EncryptedRoom(kMaxCipherBlock);

  BlockBuffers();
  ~BlockBuffers();
  BlockBuffers(const BlockBuffers&) = delete;
  BlockBuffers& operator=(const BlockBuffers&) = delete;

  uint8_t* plain() { return room_.data(); }
  uint8_t* stored() { return room_.data() + kRoom; }

 private:
  common::files::PageBuffer room_;
};

// The library key context; owned by the library, valid for the life of the process.
using KeyContext = void*;

// The loaded library (never unloaded). Thread-safe: the library's calls on one context may run
// at once.
class AESCrypto {
 public:
  explicit AESCrypto(void* handle) : handle_(handle) {}

  // A new 32-character password and the key text wrapped from it.
  model::Error GenKey(std::string* password, std::string* key_text);
  // The key text of a password, zero-padded or cut to 32 bytes. An empty password fails
  // without calling the library.
  model::Error GenKeyWithPsd(const std::string& password, std::string* key_text);
  // The key context of a key text. An empty text fails without calling the library.
  model::Error KeyPointer(const std::string& key_text, KeyContext* context);
  // One block (at most kMaxPlainBlock bytes); `last` pads it as the end of a stream. A null
  // context or no data gives no bytes and no error.
  model::Error Encrypt(KeyContext context, std::span<const uint8_t> data, bool last, Bytes* out);
  // One block (at most kMaxCipherBlock bytes); `last` strips the padding of a stream's end.
  model::Error Decrypt(KeyContext context, std::span<const uint8_t> data, bool last, Bytes* out);
  // The same into a buffer of the caller's, which may be reused from block to block: *written
  // bytes of `out` are the result. Encryption needs EncryptedRoom(data.size()) bytes of room,
  // decryption data.size() (so a final block of kMaxCipherBlock goes in one call).
  model::Error EncryptTo(KeyContext context, std::span<const uint8_t> data, bool last,
                         std::span<uint8_t> out, size_t* written);
  model::Error DecryptTo(KeyContext context, std::span<const uint8_t> data, bool last,
                         std::span<uint8_t> out, size_t* written);
  // Releases a context. Only for tables that end before the process does.
  void Release(KeyContext context);
  void Close() {}

 private:
  struct BlockKind;
  static const BlockKind kEncrypt;
  static const BlockKind kDecrypt;

  void* Lookup(const char* name, model::Error* error);
  model::Error Block(const BlockKind& kind, KeyContext context, std::span<const uint8_t> data,
                     bool last, Bytes* out);
  model::Error BlockTo(const BlockKind& kind, KeyContext context, std::span<const uint8_t> data,
                       bool last, std::span<uint8_t> out, size_t* written);
  model::Error GenKeyFromSecret(const uint8_t (&secret)[kSecretSize], std::string* key_text);

  void* handle_;
};

// Loads <program_folder>/libs/aes.so ("[AESCrypto] Load lib aes error:" logged on failure).
// Empty folder: the folder of the running program.
model::Error NewAESCrypto(const std::string& program_folder, std::unique_ptr<AESCrypto>* out);

// The key table: client UUID -> its key text and key context. Entries are added or replaced,
// never removed, and their contexts stay valid for the table's life. The lock is never held
// during a library call.
class KeyTable {
 public:
  struct AESKey {
    std::string Value;  // the key text as stored
    KeyContext Pointer = nullptr;
  };

  // `release_on_destroy`: a table that ends before the process releases every context it made.
  KeyTable(AESCrypto* crypto, bool release_on_destroy);
  ~KeyTable();
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  // Nothing for an empty UUID or key text. A key text that does not unwrap is logged ("Add
  // client error of init key pointer:") and returned; an earlier entry stays.
  model::Error AddClient(const std::string& uuid, const std::string& key_text);
  // SafeboxNotReady for a UUID without an entry.
  model::Error Encrypt(const std::string& uuid, std::span<const uint8_t> data, bool last,
                       Bytes* out);
  model::Error Decrypt(const std::string& uuid, std::span<const uint8_t> data, bool last,
                       Bytes* out);
  model::Error EncryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                         std::span<uint8_t> out, size_t* written);
  model::Error DecryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                         std::span<uint8_t> out, size_t* written);

  bool Has(const std::string& uuid) const;

 private:
  bool Find(const std::string& uuid, KeyContext* context) const;

  AESCrypto* crypto_;
  const bool release_on_destroy_;
  mutable std::shared_mutex mu_;
  std::map<std::string, AESKey> clients_;  // guarded by mu_
  // Every context made, replaced ones included: blocks in flight may still use them.
  std::vector<KeyContext> contexts_;  // guarded by mu_
};

// ---- The process's library and table ----

// Keeps the library as the process's `crypto` (start-up, once, before any request); later
// calls change nothing.
void SetCrypto(std::unique_ptr<AESCrypto> crypto);
// The process's library; null before SetCrypto.
AESCrypto* Crypto();

model::Error AddClient(const std::string& uuid, const std::string& key_text);
model::Error Encrypt(const std::string& uuid, std::span<const uint8_t> data, bool last, Bytes* out);
model::Error Decrypt(const std::string& uuid, std::span<const uint8_t> data, bool last, Bytes* out);
model::Error EncryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                       std::span<uint8_t> out, size_t* written);
model::Error DecryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                       std::span<uint8_t> out, size_t* written);
// Whether the UUID has a key (false before SetCrypto).
bool HasKey(const std::string& uuid);

}  // namespace crypto

#endif  // SERVER_LIB_CRYPTO_CRYPTO_H_

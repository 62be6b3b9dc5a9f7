/*
 * Wraps a shared library that is opened at run time, and keeps one key context per client so that
 * callers can name a UUID instead of a key. A block enters through the free functions, takes the
 * published table, looks up the client's context and ends in BlockTo, where the library's block
 * exports are called. SetCrypto has to run before clients can be added, and a client has to be
 * added before its blocks are accepted. Pooled page buffers for streams of blocks are handed out
 * separately from the keys.
 */
#include "server/lib/crypto/crypto.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "helpers/aes/aes.h"
#include "server/lib/logger/logger.h"
#include "server/utils/utils.h"

namespace crypto {

const model::Error SafeboxNotReady = model::Error::Plain(kSafeboxNotReady);
const model::Error InvalidAESCryptoLen = model::Error::Plain(kInvalidAESCryptoLen);

namespace {

// Copies the text at once, because a later strerror call may overwrite the buffer it returns.
std::string ErrnoText(int err) { return std::strerror(err); }

// The "[AESCrypto]" pair of lines of a failed library call.
void LogCallFailure(const char* what, int code, int32_t result) {
  // The errno value arrives as a saved argument because logging the first line may itself change
  // errno.
  logger::Error("[AESCrypto]", what, ErrnoText(code));
  logger::Error("[AESCrypto]", "Syscall return:", result);
}

using BlockFn = decltype(&aes_crypto_encrypt);

}  // namespace

// The two block calls differ only in these.
struct AESCrypto::BlockKind {
  const char* export_name;
  size_t max_in;
  size_t capacity;      // of the buffer a Bytes result gets
  size_t max_capacity;  // the most the library takes
  const char* log_what;
  const char* error_prefix;
};

// A full final block of 1048576 plain bytes grows by a 16-byte padding block to 1048592, which is
// exactly the capacity given to a Bytes result.
const AESCrypto::BlockKind AESCrypto::kEncrypt = {
    "aes_crypto_encrypt",       kMaxPlainBlock, kMaxCipherBlock, 0x400010, "Encrypt error:",
    "AESCrypto Encrypt error: "};
// Input may be 16 bytes longer than the Bytes capacity, so a final block of 1048592 bytes fits
// only when all 16 extra bytes are padding. With 11 bytes of padding it holds 1048581 plain ones,
// and the caller-buffer form with more room is needed.
const AESCrypto::BlockKind AESCrypto::kDecrypt = {
    "aes_crypto_decrypt",       kMaxCipherBlock, kMaxPlainBlock, 0x400000, "Decrypt error:",
    "AESCrypto Decrypt error: "};

// Both directions and both result forms end here. The length is cleared first, so every early
// return and every failure reports zero bytes, whatever the library left in the buffer.
model::Error AESCrypto::BlockTo(const BlockKind& kind, KeyContext context,
                                std::span<const uint8_t> data, bool last, std::span<uint8_t> out,
                                size_t* written) {
  *written = 0;
  // Not an error: the caller sees success with nothing written. KeyPointer therefore has to refuse
  // null contexts, or a client without a usable key would look like one whose blocks are empty.
  if (context == nullptr || data.empty()) return {};
  if (data.size() > kind.max_in) return InvalidAESCryptoLen;
  model::Error err;
  auto fn = reinterpret_cast<BlockFn>(Lookup(kind.export_name, &err));
  if (!fn) return err;
  // Clamping keeps the room within what the library takes and makes the narrowing to 32 bits below
  // lossless. A 5 MiB buffer for encryption, for example, is offered as 0x400010 bytes.
  const size_t capacity = std::min(out.size(), kind.max_capacity);
  // Carries the room into the call and the result's length out of it.
  uint32_t out_len = static_cast<uint32_t>(capacity);
  errno = 0;
  const int32_t r = fn(static_cast<CryptKeyIv*>(context), out.data(), &out_len, data.data(),
                       static_cast<uint32_t>(data.size()), last ? 1 : 0);
  // Taken before anything else runs, since the logging below may overwrite errno.
  const int code = errno;
  if (r != 0) {
    LogCallFailure(kind.log_what, code, r);
    return model::Error::Plain(std::string(kind.error_prefix) + ErrnoText(code));
  }
  // The library never writes past the capacity; a larger length would be its fault.
  *written = std::min<size_t>(out_len, capacity);
  return {};
}

// Repeats BlockTo's checks so that empty or overlong input costs no allocation of a megabyte. The
// result is built in a local and moved out only on success, so after a failure the caller's Bytes
// is empty and holds nothing from an earlier call.
model::Error AESCrypto::Block(const BlockKind& kind, KeyContext context,
                              std::span<const uint8_t> data, bool last, Bytes* out) {
  *out = Bytes{};
  if (context == nullptr || data.empty()) return {};
  if (data.size() > kind.max_in) return InvalidAESCryptoLen;
  Bytes result;
  // Zero-filling the room would be wasted work, as result.size tells how many bytes are valid.
  result.data = std::make_unique_for_overwrite<uint8_t[]>(kind.capacity);
  if (model::Error err =
          BlockTo(kind, context, data, last, {result.data.get(), kind.capacity}, &result.size)) {
    return err;
  }
  *out = std::move(result);
  return {};
}

// The caller's pointer is set only when the library has loaded; each failure is logged and
// returned and leaves it as it was. RTLD_NOW makes unresolved symbols fail here instead of in the
// middle of a request, and RTLD_LOCAL keeps the library's symbols out of those loaded later.
model::Error NewAESCrypto(const std::string& program_folder, std::unique_ptr<AESCrypto>* out) {
  std::string folder = program_folder;
  if (folder.empty()) {
    model::Error err = utils::Pwd(&folder);
    if (err) {
      logger::Error("[AESCrypto]", "Load lib aes error:", err);
      return err;
    }
  }
  // Only this absolute path: a library from the working folder must never be picked up.
  void* handle = dlopen((folder + "/libs/aes.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror hands out its message once and may return null, so it is read a single time and has
    // a fixed text to fall back on.
    const char* why = dlerror();
    model::Error err = model::Error::Plain(why ? why : "cannot load libs/aes.so");
    logger::Error("[AESCrypto]", "Load lib aes error:", err);
    return err;
  }
  *out = std::make_unique<AESCrypto>(handle);
  return {};
}

// Writes the error only when the symbol is missing, so callers test the returned pointer and not
// the error.
void* AESCrypto::Lookup(const char* name, model::Error* error) {
  // Discards any older message, so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* sym = dlsym(handle_, name);
  if (!sym) {
    const char* why = dlerror();
    *error = model::Error::Plain(why ? why : std::string("no export ") + name);
    logger::Error("[AESCrypto]", "GetProcAddress error:", *error);
  }
  return sym;
}

// Shared by both ways of making a key. The secret is an array reference, so its 32 bytes are fixed
// by the type and the library cannot be given a wrong length.
model::Error AESCrypto::GenKeyFromSecret(const uint8_t (&secret)[kSecretSize],
                                         std::string* key_text) {
  model::Error err;
  auto genkey = reinterpret_cast<decltype(&aes_crypto_genkey)>(Lookup("aes_crypto_genkey", &err));
  if (!genkey) return err;
  char buf[kKeyTextBuffer];
  errno = 0;
  const int32_t r = genkey(secret, kSecretSize, buf, kKeyTextBuffer);
  const int code = errno;
  // This export returns the text's length, so here 0 is a failure, unlike in the block and init
  // calls. Accepted are 1 to 511; a negative value must be stopped before the cast to size_t,
  // where it would become a huge length.
  if (r <= 0 || r >= static_cast<int32_t>(kKeyTextBuffer)) {
    LogCallFailure("GenKey error:", code, r);
    return model::Error::Plain("AESCrypto GenKey error: " + ErrnoText(code));
  }
  key_text->assign(buf, static_cast<size_t>(r));
  return {};
}

model::Error AESCrypto::GenKey(std::string* password, std::string* key_text) {
  model::Error err;
  // Checks for the export before drawing anything, so a library without it costs no random
  // password.
  if (!Lookup("aes_crypto_genkey", &err)) return err;
  std::string drawn = utils::RandomString(kSecretSize);
  uint8_t secret[kSecretSize];
  // Copies 32 bytes without looking at the string's size, so RandomString has to return at least
  // that many.
  std::memcpy(secret, drawn.data(), kSecretSize);
  err = GenKeyFromSecret(secret, key_text);
  std::memset(secret, 0, sizeof secret);
  // The password reaches the caller only together with a key text that was made from it.
  if (err) return err;
  *password = std::move(drawn);
  return {};
}

// Turns a password of any length into the fixed 32-byte secret, so passwords that agree in their
// first 32 characters give the same key.
model::Error AESCrypto::GenKeyWithPsd(const std::string& password, std::string* key_text) {
  if (password.empty()) return model::Error::Plain("AESCrypto GenKey error: empty password");
  uint8_t secret[kSecretSize] = {};
  // The 10 characters of "abcdefghij" are followed by 22 zero bytes from the initializer, while a
  // password of 40 loses its last 8.
  std::memcpy(secret, password.data(), std::min(password.size(), kSecretSize));
  model::Error err = GenKeyFromSecret(secret, key_text);
  std::memset(secret, 0, sizeof secret);
  return err;
}

// The context is written only on success, so a caller's earlier value survives a failure.
model::Error AESCrypto::KeyPointer(const std::string& key_text, KeyContext* context) {
  model::Error err;
  auto init = reinterpret_cast<decltype(&aes_crypto_init)>(Lookup("aes_crypto_init", &err));
  if (!init) return err;
  if (key_text.empty()) return model::Error::Plain("AESCrypto init key ptr error: empty key");
  // A length of 0 would make the library read up to a zero byte; refuse texts it cannot take.
  if (key_text.size() > static_cast<size_t>(INT32_MAX)) {
    return model::Error::Plain("AESCrypto init key ptr error: key text too long");
  }
  CryptKeyIv* ctx = nullptr;
  errno = 0;
  const int32_t r = init(key_text.data(), static_cast<int32_t>(key_text.size()), &ctx);
  const int code = errno;
  // A null context counts as a failure even when the call returns 0: once in the table, it would
  // make every block of that client succeed with no bytes.
  if (r != 0 || ctx == nullptr) {
    LogCallFailure("Crypt init error:", code, r);
    return model::Error::Plain("AESCrypto init key ptr error: " + ErrnoText(code));
  }
  *context = ctx;
  return {};
}

model::Error AESCrypto::Encrypt(KeyContext context, std::span<const uint8_t> data, bool last,
                                Bytes* out) {
  return Block(kEncrypt, context, data, last, out);
}

model::Error AESCrypto::Decrypt(KeyContext context, std::span<const uint8_t> data, bool last,
                                Bytes* out) {
  return Block(kDecrypt, context, data, last, out);
}

// The caller provides the room for padding: 4096 bytes need 4112 when `last` is set, and 4096 when
// it is not.
model::Error AESCrypto::EncryptTo(KeyContext context, std::span<const uint8_t> data, bool last,
                                  std::span<uint8_t> out, size_t* written) {
  return BlockTo(kEncrypt, context, data, last, out, written);
}

model::Error AESCrypto::DecryptTo(KeyContext context, std::span<const uint8_t> data, bool last,
                                  std::span<uint8_t> out, size_t* written) {
  return BlockTo(kDecrypt, context, data, last, out, written);
}

// No block may still be using the context. If the export is missing, Lookup logs it and the
// context stays allocated.
void AESCrypto::Release(KeyContext context) {
  model::Error err;
  auto uninit = reinterpret_cast<decltype(&aes_crypto_uninit)>(Lookup("aes_crypto_uninit", &err));
  if (uninit && context) uninit(static_cast<CryptKeyIv*>(context));
}

// ---- block buffers ----

namespace {

// Idle buffers beyond this many are freed: enough for the requests that run at once.
constexpr size_t kIdleBuffers = 8;

// Each buffer takes 2 * 1048608 = 2097216 bytes, so the eight idle ones keep about 16 MiB.
struct BufferPool {
  std::mutex mu;
  std::vector<common::files::PageBuffer> idle;  // guarded by mu
};

// Never destroyed: buffers may come back from other threads while the process exits.
BufferPool& Pool() {
  static BufferPool* pool = new BufferPool;
  return *pool;
}

}  // namespace

// A reused buffer still holds the bytes of its last user, so callers must not expect zeros. The
// one given back last is handed out first.
BlockBuffers::BlockBuffers() {
  BufferPool& pool = Pool();
  {
    // The lock ends with this scope, so a new buffer is mapped without holding up other threads.
    std::lock_guard<std::mutex> lock(pool.mu);
    if (!pool.idle.empty()) {
      room_ = std::move(pool.idle.back());
      pool.idle.pop_back();
      return;
    }
  }
  // Mapped for itself: what a burst of readers takes past the idle ones goes back at once.
  room_ = common::files::PageBuffer(2 * kRoom);
}

BlockBuffers::~BlockBuffers() {
  BufferPool& pool = Pool();
  std::lock_guard<std::mutex> lock(pool.mu);
  // When the pool is full, room_ is freed by its own destructor, which runs after this body and so
  // after the mutex is unlocked.
  if (pool.idle.size() < kIdleBuffers) pool.idle.push_back(std::move(room_));
}

// ---- the key table ----

KeyTable::KeyTable(AESCrypto* crypto, bool release_on_destroy)
    : crypto_(crypto), release_on_destroy_(release_on_destroy) {}

// Walks contexts_ and not the map, because contexts of replaced entries are found only there. No
// lock is taken: all use of the table must have ended, and the AESCrypto must still exist.
KeyTable::~KeyTable() {
  if (!release_on_destroy_) return;
  for (KeyContext c : contexts_) crypto_->Release(c);
}

model::Error KeyTable::AddClient(const std::string& uuid, const std::string& key_text) {
  if (uuid.empty() || key_text.empty()) return {};
  KeyContext context = nullptr;
  // Made before the lock is taken, so blocks of other clients go on during the library call. When
  // two calls race for one UUID, the one that locks last keeps the entry.
  model::Error err = crypto_->KeyPointer(key_text, &context);
  if (err) {
    logger::Error("Add client error of init key pointer:", err);
    return err;
  }
  std::unique_lock lock(mu_);
  // Recorded before the map changes, so the context is released with the table even if the
  // insertion throws.
  contexts_.push_back(context);
  clients_[uuid] = AESKey{key_text, context};
  return {};
}

// Copies the pointer out, which stays usable after the lock ends because contexts are not released
// while the table lives. Without an entry the caller's variable is left unset.
bool KeyTable::Find(const std::string& uuid, KeyContext* context) const {
  std::shared_lock lock(mu_);
  auto it = clients_.find(uuid);
  if (it == clients_.end()) return false;
  *context = it->second.Pointer;
  return true;
}

bool KeyTable::Has(const std::string& uuid) const {
  KeyContext unused;
  return Find(uuid, &unused);
}

// The lock is already gone when the library runs, so a block that started with the old key may
// finish after AddClient has replaced it.
model::Error KeyTable::Encrypt(const std::string& uuid, std::span<const uint8_t> data, bool last,
                               Bytes* out) {
  KeyContext context;
  if (!Find(uuid, &context)) {
    *out = Bytes{};
    return SafeboxNotReady;
  }
  return crypto_->Encrypt(context, data, last, out);
}

model::Error KeyTable::Decrypt(const std::string& uuid, std::span<const uint8_t> data, bool last,
                               Bytes* out) {
  KeyContext context;
  if (!Find(uuid, &context)) {
    *out = Bytes{};
    return SafeboxNotReady;
  }
  return crypto_->Decrypt(context, data, last, out);
}

model::Error KeyTable::EncryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                                 std::span<uint8_t> out, size_t* written) {
  KeyContext context;
  *written = 0;
  if (!Find(uuid, &context)) return SafeboxNotReady;
  return crypto_->EncryptTo(context, data, last, out, written);
}

model::Error KeyTable::DecryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                                 std::span<uint8_t> out, size_t* written) {
  KeyContext context;
  *written = 0;
  if (!Find(uuid, &context)) return SafeboxNotReady;
  return crypto_->DecryptTo(context, data, last, out, written);
}

// ---- the process's library and table ----

namespace {

// The owners are changed under the mutex, while readers use the two views without locking. Each
// view goes from null to its final pointer once and never back.
struct ProcessKeys {
  std::mutex mu;
  std::unique_ptr<AESCrypto> crypto;  // guarded by mu
  std::unique_ptr<KeyTable> table;    // guarded by mu
  std::atomic<AESCrypto*> crypto_view{nullptr};
  std::atomic<KeyTable*> table_view{nullptr};
};

// Never destroyed: key contexts live as long as the process, and blocks may still be in flight
// on other threads while it exits.
ProcessKeys& Keys() {
  static ProcessKeys* keys = new ProcessKeys;
  return *keys;
}

// The acquire load pairs with the release store in SetCrypto: a thread that sees the pointer also
// sees the finished table behind it.
KeyTable* Table() { return Keys().table_view.load(std::memory_order_acquire); }

const model::Error& NotLoaded() {
  static const model::Error err = model::Error::Plain("AESCrypto is not loaded");
  return err;
}

}  // namespace

void SetCrypto(std::unique_ptr<AESCrypto> crypto) {
  ProcessKeys& keys = Keys();
  std::lock_guard<std::mutex> lock(keys.mu);
  // A null argument is ignored too, so a later call can still set a library.
  if (keys.crypto || !crypto) return;  // the first library stays: contexts were made by it
  keys.crypto = std::move(crypto);
  keys.table = std::make_unique<KeyTable>(keys.crypto.get(), false);
  // The library is published before the table, so a thread that has seen the table also gets a
  // non-null Crypto().
  keys.crypto_view.store(keys.crypto.get(), std::memory_order_release);
  keys.table_view.store(keys.table.get(), std::memory_order_release);
}

AESCrypto* Crypto() { return Keys().crypto_view.load(std::memory_order_acquire); }

model::Error AddClient(const std::string& uuid, const std::string& key_text) {
  KeyTable* table = Table();
  // Empty arguments succeed here just as in KeyTable::AddClient, so the outcome for them does not
  // depend on whether the library is loaded.
  if (!table) return uuid.empty() || key_text.empty() ? model::Error() : NotLoaded();
  return table->AddClient(uuid, key_text);
}

model::Error Encrypt(const std::string& uuid, std::span<const uint8_t> data, bool last,
                     Bytes* out) {
  KeyTable* table = Table();
  // A missing library gives the same error as an unknown client, so callers have one case to
  // handle.
  if (!table) {
    *out = Bytes{};
    return SafeboxNotReady;
  }
  return table->Encrypt(uuid, data, last, out);
}

model::Error Decrypt(const std::string& uuid, std::span<const uint8_t> data, bool last,
                     Bytes* out) {
  KeyTable* table = Table();
  if (!table) {
    *out = Bytes{};
    return SafeboxNotReady;
  }
  return table->Decrypt(uuid, data, last, out);
}

model::Error EncryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                       std::span<uint8_t> out, size_t* written) {
  KeyTable* table = Table();
  if (!table) {
    *written = 0;
    return SafeboxNotReady;
  }
  return table->EncryptTo(uuid, data, last, out, written);
}

model::Error DecryptTo(const std::string& uuid, std::span<const uint8_t> data, bool last,
                       std::span<uint8_t> out, size_t* written) {
  KeyTable* table = Table();
  if (!table) {
    *written = 0;
    return SafeboxNotReady;
  }
  return table->DecryptTo(uuid, data, last, out, written);
}

// Once true for a UUID it stays true, since entries are replaced but not removed.
bool HasKey(const std::string& uuid) {
  KeyTable* table = Table();
  return table && table->Has(uuid);
}

}  // namespace crypto

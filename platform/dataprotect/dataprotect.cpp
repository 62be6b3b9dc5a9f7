/*
 * Encrypts and decrypts blobs with AES-256-GCM under a random key stored per effective user in
 * "<root>/<euid>/master.key". Protect creates the folder and key on first use, while Unprotect
 * only reads them. The header and description stay readable in the blob but are authenticated with
 * the ciphertext, so changing them makes decryption fail. Both functions return 0 or an error code
 * that is also left in errno, and they write their outputs only on success.
 */
#include "platform/dataprotect/dataprotect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/files/part_file.h"

namespace platform::dataprotect {

namespace {

// These constants fix the stored layout, and Unprotect also spells out the offsets 4, 5 and 9, so
// they must change together. A 4-byte description and 10 data bytes make a blob of 23 + 4 + 10 +
// 16 = 53 bytes.
constexpr uint8_t kMagic[4] = {'B', 'V', 'D', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// magic, version, euid, nonce, description length
constexpr size_t kHeaderSize = 4 + 1 + 4 + kNonceSize + 2;
constexpr char kKeyFile[] = "master.key";

// Closes its descriptor at the end of the scope; a negative value means none. Copying is deleted
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Key bytes are wiped whichever way the function leaves.
struct Key {
  std::array<uint8_t, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

int Fail(int err) {
  errno = err;
  return err;
}

// Only the owner may reach the key: anything else could have been swapped in by someone else.
bool PrivateToMe(const struct stat& st) {
  // Any group or other permission bit fails the test: 0600 and 0700 pass, 0640 does not.
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int MakeRoot(const std::string& root) {
  if (mkdir(root.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  std::error_code ec;
  // The error code is ignored because the second mkdir reports any remaining failure. Only the
  // last folder is explicitly created with mode 0700.
  std::filesystem::create_directories(std::filesystem::path(root).parent_path(), ec);
  if (mkdir(root.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

// Opens "<root>/<euid>", creating both when `create`, and checks owner and mode.
int OpenUserDir(const std::string& root, bool create, int* out) {
  if (root.empty()) return EINVAL;
  if (create) {
    if (int err = MakeRoot(root)) return err;
  }
  // Later lookups go through this descriptor, so renaming the path in between cannot redirect
  // them.
  Fd root_fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return errno;
  const std::string name = std::to_string(geteuid());
  if (create && mkdirat(root_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  // Kept as a plain int because ownership passes to the caller through *out; a failed check must
  // close it here. The check uses fstat on the open folder, so what was checked is what gets used.
  int fd = openat(root_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || !PrivateToMe(st)) {
    close(fd);
    return EACCES;
  }
  *out = fd;
  return 0;
}

int ReadKey(int dir_fd, Key* key) {
  // O_NONBLOCK: a FIFO put in the key's place must not hang the caller.
  Fd fd(openat(dir_fd, kKeyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || !PrivateToMe(st)) return EACCES;
  if (st.st_size != static_cast<off_t>(kKeySize)) return EINVAL;
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = read(fd.get(), key->bytes.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before 32 bytes although fstat reported that size, so a partial
    // key is refused.
    if (n <= 0) return n < 0 ? errno : EINVAL;
    got += static_cast<size_t>(n);
  }
  return 0;
}

// Writes a new key under a temporary name and moves it into place without replacing, so that a
// reader never sees a half-written key and two first users agree on one key (the loser reads the
// winner's).
int CreateKey(int dir_fd) {
  Key key;
  if (RAND_bytes(key.bytes.data(), kKeySize) != 1) return EIO;
  std::array<uint8_t, 8> salt{};
  if (RAND_bytes(salt.data(), salt.size()) != 1) return EIO;
  std::string tmp = std::string(kKeyFile) + ".new.";
  // The low four bits of each random byte pick one hex digit, so 0x3A adds "a" and the suffix has
  // eight digits.
  for (uint8_t b : salt) tmp += "0123456789abcdef"[b & 15];
  common::files::PartFile part(tmp, {.dir = dir_fd, .mode = 0600, .ignore_umask = true});
  if (const int err = part.Create(); err != 0) return err;
  // Falls back to EIO so that a failed write cannot return 0, which means success.
  if (!part.Write(key.bytes.data(), kKeySize)) return errno ? errno : EIO;
  if (const int err = part.Sync(); err != 0) return err;
  const int err = part.Commit(kKeyFile, common::files::Replace::kNo);
  return err == EEXIST ? 0 : err;
}

int LoadKey(const std::string& root, bool create, Key* key) {
  int dir = -1;
  if (int err = OpenUserDir(root, create, &dir)) return err;
  Fd dir_fd(dir);
  int err = ReadKey(dir_fd.get(), key);
  // Only a missing key is created. One with a wrong size, owner or mode is reported instead, since
  // replacing it would make existing blobs undecryptable.
  if (err == ENOENT && create) {
    err = CreateKey(dir_fd.get());
    if (err == 0) err = ReadKey(dir_fd.get(), key);
  }
  return err;
}

// Appends the low bytes of v, lowest first: 0x1234 in 2 bytes becomes 34 12. GetLe reverses this.
void PutLe(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetLe(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  // Widened before the shift, because a byte promoted to signed int could overflow when shifted by
  // 24.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

int Protect(const std::string& root, const uint8_t* data, size_t size,
            const std::u16string& description, std::vector<uint8_t>* blob) {
  const size_t desc_bytes = description.size() * 2;
  // The length field has 16 bits, so a description holds at most 32767 characters (65534 bytes).
  // The data limit keeps the casts to int below in range.
  if ((data == nullptr && size > 0) || blob == nullptr || desc_bytes > 0xFFFF ||
      size > 0x7FFFFFFF) {
    return Fail(EINVAL);
  }
  Key key;
  if (int err = LoadKey(root, true, &key)) return Fail(err);

  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(kVersion);
  PutLe(&out, geteuid(), 4);
  std::array<uint8_t, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), kNonceSize) != 1) return Fail(EIO);
  out.insert(out.end(), nonce.begin(), nonce.end());
  PutLe(&out, static_cast<uint32_t>(desc_bytes), 2);
  for (char16_t c : description) PutLe(&out, c, 2);
  // Everything appended so far becomes the authenticated, unencrypted part. The resize may move
  // the buffer, so pointers into it are taken only afterwards.
  const size_t aad_size = out.size();
  out.resize(aad_size + size + kTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The order matters: key and nonce, then the header with a null output so that it is only
  // authenticated, then the data, and the tag after the final call. GCM output is as long as its
  // input, so the tag starts at aad_size + size.
  bool ok =
      ctx &&
      EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.bytes.data(), nonce.data(), nullptr) ==
          1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, out.data(), static_cast<int>(aad_size)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data() + aad_size, &n, data, static_cast<int>(size)) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + aad_size + n, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + aad_size + size) == 1;
  if (!ok) return Fail(EIO);
  *blob = std::move(out);
  return 0;
}

int Unprotect(const std::string& root, const uint8_t* blob, size_t size, std::vector<uint8_t>* data,
              std::u16string* description) {
  // The minimum of 23 + 16 = 39 bytes keeps the fixed header reads below inside the blob.
  if (blob == nullptr || data == nullptr || description == nullptr ||
      size < kHeaderSize + kTagSize || size > 0x7FFFFFFF) {
    return Fail(EINVAL);
  }
  if (std::memcmp(blob, kMagic, 4) != 0 || blob[4] != kVersion) return Fail(EINVAL);
  // A blob made by another user is refused before any key is read.
  if (GetLe(blob + 5, 4) != geteuid()) return Fail(EPERM);
  const uint8_t* nonce = blob + 9;
  const size_t desc_bytes = GetLe(blob + 9 + kNonceSize, 2);
  // The length comes from the blob, so it is checked before the subtraction below could wrap. In a
  // 53-byte blob, 4 description bytes leave 10 of ciphertext, while 20 would need 59 and are
  // refused.
  if (desc_bytes % 2 != 0 || kHeaderSize + desc_bytes + kTagSize > size) return Fail(EINVAL);
  const size_t aad_size = kHeaderSize + desc_bytes;
  const size_t cipher_size = size - aad_size - kTagSize;

  Key key;
  // Never creates a key: a fresh one could not open an existing blob.
  if (int err = LoadKey(root, false, &key)) return Fail(err);

  // The spare bytes keep the buffer non-empty when there is no ciphertext; the resize after the
  // check drops them.
  std::vector<uint8_t> plain(cipher_size + 16);
  std::array<uint8_t, kTagSize> tag{};
  // Copied because the control call takes a non-const pointer.
  std::memcpy(tag.data(), blob + aad_size + cipher_size, kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  int tail = 0;
  // The tag must be set before the final call, which performs the check; until that succeeds the
  // plaintext is unverified.
  bool ok =
      ctx &&
      EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.bytes.data(), nonce, nullptr) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, blob, static_cast<int>(aad_size)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &n, blob + aad_size,
                        static_cast<int>(cipher_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &tail) == 1;
  if (!ok) {
    // Wipes the unverified plaintext, and the caller's outputs stay untouched.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail(EBADMSG);
  }
  plain.resize(cipher_size);
  std::u16string desc;
  for (size_t i = 0; i < desc_bytes; i += 2) {
    desc.push_back(static_cast<char16_t>(GetLe(blob + kHeaderSize + i, 2)));
  }
  *data = std::move(plain);
  *description = std::move(desc);
  return 0;
}

}  // namespace platform::dataprotect

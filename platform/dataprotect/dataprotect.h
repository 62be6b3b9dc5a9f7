// Data protection: wraps a small secret so that only the same user (effective uid) can unwrap it,
// under a 32-byte master key kept in "<root>/<euid>/master.key" (folder 0700, file 0600).
//
// Blob: "BVDP", version 1, euid (LE32), 12-byte nonce, description byte length (LE16),
// description (UTF-16LE), ciphertext, 16-byte tag. AES-256-GCM authenticates every byte before
// the ciphertext, so another user, another root or a changed byte fails to unwrap.
//
// Protect creates the folder and the key on first use; Unprotect never creates anything. The owner
// and mode of both are checked on every use and a symlink in their place is refused.
// Both functions are thread-safe and return 0 or an errno value (also left in errno).
#ifndef PLATFORM_DATAPROTECT_DATAPROTECT_H_
#define PLATFORM_DATAPROTECT_DATAPROTECT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::dataprotect {

// Wraps `size` bytes of `data` with `description` into *blob.
[[nodiscard]] int Protect(const std::string& root, const uint8_t* data, size_t size,
                          const std::u16string& description, std::vector<uint8_t>* blob);

// Unwraps a blob made by Protect for this user under the same root. On success *data holds the
// secret and *description the text stored with it. EBADMSG: damaged, or another key; EPERM:
// another user's blob; ENOENT: no master key yet.
[[nodiscard]] int Unprotect(const std::string& root, const uint8_t* blob, size_t size,
                            std::vector<uint8_t>* data, std::u16string* description);

}  // namespace platform::dataprotect

#endif  // PLATFORM_DATAPROTECT_DATAPROTECT_H_

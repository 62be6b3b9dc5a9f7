// Writes the content of one upload part into the upload's temporary file, plain or in the
// safebox layout (AES-256-ECB of the whole content, padded at its end only).
#ifndef SERVER_API_FILE_UPLOAD_PART_WRITER_H_
#define SERVER_API_FILE_UPLOAD_PART_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/base/error.h"
#include "server/lib/crypto/crypto.h"

namespace api::file {

// Plain bytes of a safebox piece: runs of whole pieces are encrypted together.
inline constexpr int64_t kSafeboxPiece = 4096;

class PartWriter {
 public:
  // fd: the temporary file, not owned. The part begins at `offset` of a file of `size` bytes;
  // bytes beyond `size` are dropped. A non-empty safebox_uuid names the key of the safebox layout;
  // the offset must then be a multiple of kSafeboxPiece.
  PartWriter(int fd, int64_t offset, int64_t size, std::string safebox_uuid);
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // The next bytes of the part. false once an error happened (error() says which).
  bool Write(const char* data, size_t n);
  // The part ended or broke off. In the safebox layout the bytes held back are written when they
  // complete the file, else only their whole pieces: the client resumes at the last whole piece.
  bool Finish();

  // Plain bytes of this part now stored in the file.
  int64_t written() const { return written_; }
  // -40000 "Copy file error" or -43001 "Encrypt file content error"; none while all went well.
  const model::Error& error() const { return error_; }

 private:
  bool WritePlain(const char* data, size_t n);
  // Encrypts and writes n plain bytes (whole pieces unless they end the file).
  bool StoreRun(const uint8_t* plain, size_t n);
  bool WriteAt(const uint8_t* data, size_t n, int64_t at);

  int fd_;
  int64_t offset_;
  int64_t size_;
  std::string uuid_;
  int64_t accepted_ = 0;  // bytes taken from the part, held back ones included
  int64_t written_ = 0;
  // Safebox only: plain() holds the bytes of a run not yet complete, stored() a run's
  // encryption.
  std::unique_ptr<crypto::BlockBuffers> buffers_;
  size_t buffered_ = 0;
  model::Error error_;
};

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_PART_WRITER_H_

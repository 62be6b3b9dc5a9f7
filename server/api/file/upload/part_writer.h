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
  // fd: the temporary file, not owned; it must stay open until Finish has returned or the
  // writer is gone. The part begins at `offset` of a file of `size` bytes; bytes beyond `size`
  // are dropped. A non-empty safebox_uuid names the key of the safebox layout; the offset must
  // then be a multiple of kSafeboxPiece.
  PartWriter(int fd, int64_t offset, int64_t size, std::string safebox_uuid);
  // Stores what was handed over before it returns.
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // The next bytes of the part. false once an error happened (error() says which); in the
  // safebox layout the error of a run still being stored shows at a later call.
  bool Write(const char* data, size_t n);
  // The part ended or broke off. In the safebox layout the bytes held back are written when they
  // complete the file, else only their whole pieces: the client resumes at the last whole piece.
  // Every byte handed over is stored (or has failed) when it returns.
  bool Finish();

  // Plain bytes of this part now stored in the file; final once Finish has returned.
  int64_t written() const;
  // -40000 "Copy file error" or -43001 "Encrypt file content error"; none while all went well.
  // Final once Finish has returned.
  const model::Error& error() const;

 private:
  class Cipher;

  bool WritePlain(const char* data, size_t n);
  // Hands the run being filled to the cipher stage: n of its plain bytes, `last` ending the file.
  void Queue(size_t n, bool last);

  int fd_;
  int64_t offset_;
  int64_t size_;
  std::string uuid_;
  int64_t accepted_ = 0;  // bytes taken from the part, held back ones included
  int64_t written_ = 0;   // plain layout only
  model::Error error_;    // plain layout only
  // Safebox only: runs are encrypted and written on a thread of their own while the request's
  // thread reads the body and fills the next run.
  std::unique_ptr<Cipher> cipher_;
  uint8_t* filling_ = nullptr;  // the run being filled, taken from the cipher stage
  size_t buffered_ = 0;         // its plain bytes
  int64_t queued_ = 0;          // plain bytes handed to the cipher stage
};

}  // namespace api::file

#endif  // SERVER_API_FILE_UPLOAD_PART_WRITER_H_

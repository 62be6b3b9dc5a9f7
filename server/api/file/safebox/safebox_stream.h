// The stored form of safebox files and the streams that write and read it.
//
// A stored file is the AES-256-ECB encryption of the whole plain content under the owning
// device's key, padded (PKCS #7) at its end only; an empty content is stored as an empty file.
// Writers encrypt pieces whose lengths are multiples of 4096 with "last" off and the final piece
// with it on; readers decrypt blocks of 1 MiB of stored bytes from any 4096-aligned offset, with
// "last" on for the block that reaches the end (a final 1 MiB + 16 is read as one block).
//
// Paths here are disk paths. Keys come from the process's key table (crypto::AddClient).
#ifndef SERVER_API_FILE_SAFEBOX_SAFEBOX_STREAM_H_
#define SERVER_API_FILE_SAFEBOX_SAFEBOX_STREAM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "server/base/error.h"
#include "server/lib/crypto/crypto.h"

namespace api::file {

inline constexpr int64_t kSafeboxBlock = 1048576;           // stored bytes per read block
inline constexpr int64_t kSafeboxLastBlock = 1048576 + 16;  // a full final block with padding
inline constexpr int64_t kSafeboxAlign = 4096;              // pieces and seeks are multiples of it

// The stored size of a plain content of plain_size bytes.
int64_t StoredSize(int64_t plain_size);

// The end of a reader's plain bytes; recognised by err.Is(EndOfFile()).
const model::Error& EndOfFile();

// Called with (bytes done, total bytes).
using ProgressFunc = std::function<void(int64_t, int64_t)>;

// Whole-file jobs. `cancel` may be null (never fires); it is looked at before every block, and a
// cancelled job returns success with what it wrote so far. A UUID without a key returns
// crypto::SafeboxNotReady before any file is opened; a source that is not a regular file (a
// link, a folder, a FIFO) fails before the destination is opened. The source is read up to the
// size it had when opened; one cut short meanwhile fails the job, unless a plain source ended
// inside a block, which then ends the stored file. The destination is created (0640) or emptied,
// flushed and closed on every return; a failed job leaves what it wrote.
model::Error EncryptFile(const std::atomic<bool>* cancel, const std::string& uuid,
                         const std::string& src, const std::string& dst,
                         const ProgressFunc& progress);
model::Error DecryptFile(const std::atomic<bool>* cancel, const std::string& uuid,
                         const std::string& src, const std::string& dst,
                         const ProgressFunc& progress);
// As above into a destination that must be new (made here, never through a link): `made` is told
// its descriptor before a byte is written, and an error it returns ends the job.
using MadeFunc = std::function<model::Error(int)>;
model::Error EncryptNewFile(const std::atomic<bool>* cancel, const std::string& uuid,
                            const std::string& src, const std::string& dst,
                            const ProgressFunc& progress, const MadeFunc& made);
model::Error DecryptNewFile(const std::atomic<bool>* cancel, const std::string& uuid,
                            const std::string& src, const std::string& dst,
                            const ProgressFunc& progress, const MadeFunc& made);

class BlockReadAhead;

// Serves the plain bytes of one stored file from any offset. Made, sized with DetectSize,
// positioned with Seek, then read; owned by one thread at a time. The file closes with the
// reader.
class SafeboxFileReader {
 public:
  ~SafeboxFileReader();
  SafeboxFileReader(const SafeboxFileReader&) = delete;
  SafeboxFileReader& operator=(const SafeboxFileReader&) = delete;

  // Moves to the 4096-aligned stored offset at or below offset; the bytes between are skipped
  // from the next decrypted block. A later Seek drops the read-ahead (ReadAhead again to have
  // one) and the decrypted bytes held, freeing their memory. "Seek file[%d] error(%s)" on
  // failure.
  [[nodiscard]] model::Error Seek(int64_t offset);
  // From the next whole block on: the stored blocks up to the one holding plain offset end - 1
  // are read on a thread of the reader's own, ahead of their decryption, once the first is asked
  // for and more than one is left. Reads past it go to the file directly; a Seek ends it.
  // It holds two blocks (2 * crypto::BlockBuffers::kRoom bytes).
  void ReadAhead(int64_t end) { ahead_end_ = end; }
  // The plain size, from the last 4096 (or 4112) stored bytes. Moves the file position.
  [[nodiscard]] model::Error DetectSize(int64_t* plain_size);
  // Decrypts the next block; *count plain bytes are then held. EndOfFile() when none is left.
  [[nodiscard]] model::Error DecryptNext(int* count);
  // Copies up to dst.size() plain bytes; EndOfFile() only once every plain byte was delivered.
  // A dst of kMinPiece bytes or more is decrypted into directly: the reader then holds no block
  // of its own (smaller ones go through a block held as DecryptNext's).
  [[nodiscard]] model::Error Read(std::span<uint8_t> dst, int* count);
  static constexpr size_t kMinPiece = 2 * kSafeboxAlign;
  [[nodiscard]] model::Error Close();
  // The fields as JSON, without the buffer.
  std::string String() const;

  int64_t Offset() const { return offset_; }
  int CorrectSize() const { return correct_size_; }
  int BufferSize() const { return buffer_size_; }
  int BufferReadAt() const { return buffer_read_at_; }

 private:
  friend model::Error NewSafeboxFileReader(const std::string&, const std::string&, int64_t,
                                           std::unique_ptr<SafeboxFileReader>*);
  SafeboxFileReader(std::string uuid, int fd, int64_t size);
  // The stored bytes of the next block.
  size_t NextBlock() const;
  // Reads the next block and decrypts it into out (*made plain bytes); EndOfFile() at the end.
  model::Error DecryptBlockInto(std::span<uint8_t> out, size_t* made);
  // The same with the block from the read-ahead.
  model::Error DecryptAheadInto(std::span<uint8_t> out, size_t* made);
  // Reads out.size() stored bytes (fewer at the end) into out and decrypts them there.
  model::Error DecryptInPlace(std::span<uint8_t> out, size_t* made);
  // Decrypts the next whole 4096-byte pieces (or the end) that fit in out, into out; a
  // read-ahead stops.
  model::Error DecryptPieceInto(std::span<uint8_t> out, size_t* made);

  std::string tag_;
  std::string uuid_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t offset_ = 0;
  int correct_size_ = 0;
  // stored(): the block read from the file; plain(): its plain bytes, buffer_size_ of them held.
  std::unique_ptr<crypto::BlockBuffers> buffers_;
  int buffer_size_ = 0;
  int buffer_read_at_ = 0;
  std::unique_ptr<BlockReadAhead> ahead_;
  int64_t ahead_end_ = 0;  // stored offset the read-ahead stops at; 0: none (any more)
};

// Opens the stored file read-only; a link, a folder, a FIFO or a device is refused. "Open file
// error(%s)" on failure.
model::Error NewSafeboxFileReader(const std::string& uuid, const std::string& path, int64_t size,
                                  std::unique_ptr<SafeboxFileReader>* out);

}  // namespace api::file

#endif  // SERVER_API_FILE_SAFEBOX_SAFEBOX_STREAM_H_

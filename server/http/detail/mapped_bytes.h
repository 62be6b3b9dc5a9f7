// Bytes of a request body held in memory, in pages mapped for themselves. A heap buffer freed on
// one worker stays with that thread's malloc arena (the server keeps malloc's thresholds high),
// where buffers taken later on other threads never find it: a burst of stalled bodies, refused
// and freed across tens of threads, left the process holding 420 MiB against a 256 MiB budget.
// These pages go back to the kernel when freed, and growing moves them (mremap) instead of
// copying into a second buffer, so what the budget counts is what the process holds.
#ifndef SERVER_HTTP_DETAIL_MAPPED_BYTES_H_
#define SERVER_HTTP_DETAIL_MAPPED_BYTES_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace http::detail {

class MappedBytes {
 public:
  MappedBytes() = default;
  ~MappedBytes() { Free(); }
  MappedBytes(MappedBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  MappedBytes& operator=(MappedBytes&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    return *this;
  }

  // n rounded up to whole pages: what a capacity of n takes.
  static size_t Rounded(size_t n) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
  }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }

  // Room for Rounded(cap) bytes in all, the bytes kept; false (nothing changed) when the kernel
  // has no room.
  [[nodiscard]] bool Reserve(size_t cap) {
    cap = Rounded(cap);
    if (cap <= cap_) return true;
    void* p =
        data_ ? ::mremap(data_, cap_, cap, MREMAP_MAYMOVE)
              : ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<char*>(p);
    cap_ = cap;
    return true;
  }
  // Within the capacity: n <= capacity() - size().
  void Append(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }
  // Hands the pages back; empty afterwards.
  void Free() {
    if (data_) ::munmap(data_, cap_);
    data_ = nullptr;
    size_ = cap_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace http::detail

#endif  // SERVER_HTTP_DETAIL_MAPPED_BYTES_H_

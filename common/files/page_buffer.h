// A large buffer of whole pages mapped for itself: freeing it hands its memory straight back to
// the kernel. The server fixes malloc's thresholds high (a worker's heap keeps what it frees for
// the next request), so megabyte buffers taken by a burst of connections would otherwise stay
// with the process after the burst.
#ifndef COMMON_FILES_PAGE_BUFFER_H_
#define COMMON_FILES_PAGE_BUFFER_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace common::files {

class PageBuffer {
 public:
  PageBuffer() = default;
  // Throws std::bad_alloc when the kernel has no room. Its bytes start as zero.
  explicit PageBuffer(size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
  }
  ~PageBuffer() {
    if (data_) ::munmap(data_, size_);
  }
  PageBuffer(PageBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace common::files

#endif  // COMMON_FILES_PAGE_BUFFER_H_

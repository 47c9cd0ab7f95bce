#pragma once

// An allocator of 16-byte aligned sample buffers.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace quvane {

/// Allocator of 16-byte aligned storage, for sample buffers that vector code reads in 16-byte
/// steps. Storage comes from posix_memalign and goes back through free.
template <typename T>
class AlignedAllocator {
 public:
  using value_type = T;
  static constexpr size_t kAlignment = 16;

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > max_size()) {
      throw std::length_error("allocator<T>::allocate(size_t n) 'n' exceeds maximum supported size");
    }
    void* memory = nullptr;
    // posix_memalign wants a size that is not 0 to hand out a pointer that can be freed.
    const size_t bytes = n == 0 ? kAlignment : n * sizeof(T);
    if (posix_memalign(&memory, kAlignment, bytes) != 0 || memory == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(memory);
  }

  void deallocate(T* p, size_t) noexcept { std::free(p); }

  static constexpr size_t max_size() noexcept { return std::numeric_limits<ptrdiff_t>::max() / sizeof(T); }

  template <typename U>
  bool operator==(const AlignedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quvane

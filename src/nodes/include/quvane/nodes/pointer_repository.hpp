#pragma once

// The memory blocks handed to C programs for one module.

#include <cstddef>
#include <map>

namespace quvane {

/// The memory blocks handed to C programs for one module: refuses to free a block it did not hand
/// out and frees whatever is still out when it ends. Not locked; used by one thread at a time.
class PointerRepository {
 public:
  PointerRepository() = default;
  ~PointerRepository();
  PointerRepository(const PointerRepository&) = delete;
  PointerRepository& operator=(const PointerRepository&) = delete;

  /// A new uninitialised block of `size` bytes, now tracked.
  void* allocate(size_t size);
  /// Frees a tracked block; throws `QVException` "Attempt to free untracked memory." otherwise.
  void deallocate(void* pointer);
  /// Frees the tracked block and returns a new tracked one; the old contents are not carried over.
  void* reallocate(void* pointer, size_t size);
  bool contains(const void* pointer) const;
  /// The size a tracked block was allocated with; 0 for an untracked pointer. Callers trust this,
  /// never a size stored inside the block, which the C program may have overwritten.
  size_t allocatedSize(const void* pointer) const;
  size_t size() const noexcept { return blocks_.size(); }

 private:
  std::map<void*, size_t> blocks_;
};

}  // namespace quvane

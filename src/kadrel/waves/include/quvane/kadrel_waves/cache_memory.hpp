#pragma once

// The compiler's model of the device's waveform cache: a linear memory into which the prefetch
// planner places one block per waveform load while it walks the program in execution order.
// It holds no samples, only where each block sits and whether it may be overwritten.
// Program-tree nodes hold a Cache::Pointer, so this header stays light.

#include <cstdint>
#include <memory>
#include <vector>

#include "quvane/kadrel_front/message_exception.hpp"

namespace quvane::kadrel {

struct Waveform;

class CacheException : public MessageException {
 public:
  explicit CacheException(std::string message)
      : MessageException(std::move(message), "Cache Exception") {}
};

/// One placed block of the cache; program-tree nodes hold it by shared pointer.
struct CachePointer {
  // States of a block.
  static constexpr int32_t stateResident = 0;
  static constexpr int32_t statePlayingReleased = 1;  // becomes free when the next play starts
  static constexpr int32_t statePlayingKept = 2;  // becomes resident when the next play starts
  static constexpr int32_t stateFree = 3;

  uint32_t position = 0;
  uint32_t size = 0;
  // Streamed block only: the address bits equal in both halves of the block.
  uint32_t addressMask = 0;
  // Streamed block only: how many half-block portions the waveform passes through.
  uint32_t segments = 1;
  std::shared_ptr<Waveform> waveform;
  int32_t state = stateFree;
};

class Cache {
 public:
  using Pointer = CachePointer;
  using PointerPtr = std::shared_ptr<Pointer>;

  /// A granularity of 0 is refused: every block size is rounded to it.
  Cache(uint32_t size, uint32_t granularity, bool singleSlot);

  uint32_t getSize() const { return size_; }
  /// The blocks by ascending position.
  const std::vector<PointerPtr>& getPointers() const { return pointers_; }

  /// An ordinary block of `length` bytes when a `divisor`-th of the free memory exceeds it or
  /// `whole` is set; otherwise a streamed block through which the waveform passes in portions.
  PointerPtr allocate(const std::shared_ptr<Waveform>& waveform, uint32_t length, uint32_t divisor,
                      bool whole);
  PointerPtr allocateAligned(const std::shared_ptr<Waveform>& waveform, uint32_t length,
                             bool streamed);
  /// A new free record with the position a block of `size` bytes would take; append mode
  /// (bestFit false) places behind the last block and falls back to best fit.
  PointerPtr getBestPosition(uint32_t size, bool bestFit);
  /// Erases every block the pointer overlaps, then inserts it in position order.
  void insert(const PointerPtr& pointer);
  /// A block of the same position, size and waveform name is present.
  bool contains(const PointerPtr& pointer) const;
  void keep(const PointerPtr& pointer);
  /// Ends the previous play and marks the pointer's block as playing; mode 3 releases it
  /// after the play.
  void play(const PointerPtr& pointer, int32_t mode);

 private:
  PointerPtr findSame(const PointerPtr& pointer) const;

  uint32_t size_;
  uint32_t granularity_;
  bool singleSlot_;
  std::vector<PointerPtr> pointers_;
};

}  // namespace quvane::kadrel

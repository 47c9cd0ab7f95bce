// Wave indices, playable lengths and the placement of the used waveforms in waveform memory:
// the plain scheme lays them out one after another, the FIFO scheme streams an unbounded
// address space through the device's ring of allocation blocks.

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

constexpr uint32_t kAllocationUnit = 64;
constexpr uint64_t kDirectoryHeader = 84;
constexpr uint64_t kDirectoryEntry = 32;
constexpr uint64_t kAddressLimit = std::numeric_limits<uint32_t>::max();

const std::string kOutOfMemory = "Waveform allocation error: Out of memory";

// Device constants are divisors here; a zero one would make every result undefined.
uint32_t requireNonZero(uint32_t value, const char* name) {
  if (value == 0) {
    throw WavetableException(std::string("Waveform allocation error: device constant ") + name +
                             " is 0");
  }
  return value;
}

uint64_t roundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Addresses past 32 bits would wrap onto earlier waveforms.
uint32_t checkedAddress(uint64_t address) {
  if (address > kAddressLimit) {
    throw WavetableException(kOutOfMemory);
  }
  return static_cast<uint32_t>(address);
}

uint32_t lowLength(const Waveform& waveform) {
  return static_cast<uint32_t>(waveform.signal.length);
}

uint32_t alignedLength(const Waveform& waveform, uint32_t minimum) {
  const uint32_t length = lowLength(waveform);
  if (length == 0) {
    return 0;
  }
  const uint64_t granularity =
      requireNonZero(waveform.deviceConstants->waveformGranularity, "waveformGranularity");
  const uint64_t rounded = std::max<uint64_t>(minimum, roundUp(length, granularity));
  if (rounded > kAddressLimit) {
    throw WavetableException("Waveform allocation error: waveform " + waveform.name +
                             " is too long");
  }
  return static_cast<uint32_t>(rounded);
}

/// Which ring blocks hold the leading blocks of which waveform: -1 free, else the block-aligned
/// address whose block sits there. A ring smaller than one block has no entries.
class BlockTable {
 public:
  BlockTable(uint32_t memorySize, uint32_t blockSize)
      : memorySize_(memorySize),
        blockSize_(blockSize),
        entries_(memorySize / blockSize, -1),
        freeBlocks_(static_cast<uint32_t>(entries_.size())) {}

  uint32_t freeBlocks() const { return freeBlocks_; }
  uint32_t ringBlock(uint32_t address) const { return address % memorySize_ / blockSize_; }

  /// Whether the block holding `address` is the one recorded in its ring block.
  bool holdsOwnBlock(uint32_t address) const {
    const uint32_t block = ringBlock(address);
    return block < entries_.size() &&
           static_cast<uint32_t>(entries_[block]) == address / blockSize_ * blockSize_;
  }

  /// Reserves the ring blocks under the first `span` bytes from `address` when all are free
  /// and the span does not wrap around the ring.
  bool reserve(uint32_t address, uint32_t span) {
    const uint32_t pos = address % memorySize_;
    if (span == 0 || uint64_t{span} + pos > memorySize_) {
      return false;
    }
    const uint32_t first = pos / blockSize_;
    const uint32_t last = (span + pos - 1) / blockSize_ + 1;
    // A ring that is not a whole number of blocks has a tail without entry: never free.
    if (last > entries_.size()) {
      return false;
    }
    for (uint32_t block = first; block < last; ++block) {
      if (entries_[block] != -1) {
        return false;
      }
    }
    const uint32_t base = address / blockSize_ * blockSize_;
    for (uint32_t block = first; block < last; ++block) {
      entries_[block] = static_cast<int32_t>(base + (block - first) * blockSize_);
    }
    freeBlocks_ -= std::min(freeBlocks_, last - first);
    return true;
  }

 private:
  uint32_t memorySize_;
  uint32_t blockSize_;
  std::vector<int32_t> entries_;
  uint32_t freeBlocks_;
};

struct Placement {
  uint32_t start = 0;
  uint32_t end = 0;
  bool reserved = false;
};

/// Hands out ranges of the 32-bit address space above `base`, reserving the ring blocks under
/// each range's leading blocks where it can.
class FifoAllocator {
 public:
  explicit FifoAllocator(const DeviceConstants& constants, uint32_t base)
      : base_(base),
        alignment_(requireNonZero(constants.waveformAlignment, "waveformAlignment")),
        blockSize_(requireNonZero(constants.allocationBlockSize, "allocationBlockSize")),
        blocksPerWaveform_(
            requireNonZero(constants.allocationBlockMultiple, "allocationBlockMultiple")),
        table_(requireNonZero(constants.waveformMemorySize, "waveformMemorySize"), blockSize_) {}

  std::optional<Placement> place(uint32_t size) {
    if (size < blockSize_) {
      if (auto shared =
              search(size, [&](uint64_t g0, uint64_t g1) { return shareBlock(size, g0, g1); })) {
        return shared;
      }
    }
    return search(size, [&](uint64_t g0, uint64_t g1) { return freeBlocks(size, g0, g1); });
  }

  /// A place whose leading blocks hold no block of a waveform with fixed allocation.
  std::optional<Placement> placeAvoiding(uint32_t size, const std::set<uint32_t>& fixedBlocks) {
    return search(size,
                  [&](uint64_t g0, uint64_t g1) { return avoidBlocks(size, fixedBlocks, g0, g1); });
  }

  uint32_t ringBlock(uint32_t address) const { return table_.ringBlock(address); }
  uint32_t blockSize() const { return blockSize_; }
  uint32_t blocksPerWaveform() const { return blocksPerWaveform_; }
  uint32_t end() const { return ranges_.empty() ? base_ : ranges_.back().end; }

 private:
  static constexpr uint64_t kEnd = kAddressLimit;

  // Gaps run from each range's end to the next range's start, then to the end of the address
  // space; the room in front of the first range is never searched.
  template <class Try>
  std::optional<Placement> search(uint32_t size, Try tryGap) {
    const size_t gaps = ranges_.empty() ? 1 : ranges_.size();
    for (size_t i = 0; i < gaps; ++i) {
      const uint64_t g0 = ranges_.empty() ? base_ : ranges_[i].end;
      const uint64_t g1 = i + 1 < ranges_.size() ? ranges_[i + 1].start : kEnd;
      if (auto found = tryGap(g0, g1)) {
        found->end = found->start + size;
        ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(ranges_.empty() ? 0 : i + 1),
                       *found);
        return found;
      }
    }
    return std::nullopt;
  }

  std::optional<Placement> shareBlock(uint32_t size, uint64_t g0, uint64_t g1) const {
    const uint64_t c = roundUp(g0, alignment_);
    if (c > g1 || g1 - c < size || !table_.holdsOwnBlock(static_cast<uint32_t>(c))) {
      return std::nullopt;
    }
    const uint64_t blockEnd = c / blockSize_ * blockSize_ + blockSize_;
    if (blockEnd >= g1 || blockEnd - c >= size) {
      return Placement{static_cast<uint32_t>(c), 0, false};
    }
    return std::nullopt;
  }

  std::optional<Placement> freeBlocks(uint32_t size, uint64_t g0, uint64_t g1) {
    const uint64_t step =
        size > blockSize_ ? uint64_t{blocksPerWaveform_} * blockSize_ : blockSize_;
    for (uint64_t c = roundUp(g0, step); c < g1; c += blockSize_) {
      if (g1 - c < size) {
        return std::nullopt;
      }
      if (size == 0 || table_.freeBlocks() == 0) {
        return Placement{static_cast<uint32_t>(c), 0, table_.freeBlocks() > 0};
      }
      const uint64_t span = std::min<uint64_t>(uint64_t{blocksPerWaveform_} * blockSize_, size);
      if (table_.reserve(static_cast<uint32_t>(c), static_cast<uint32_t>(span))) {
        return Placement{static_cast<uint32_t>(c), 0, true};
      }
    }
    return std::nullopt;
  }

  std::optional<Placement> avoidBlocks(uint32_t size, const std::set<uint32_t>& fixedBlocks,
                                       uint64_t g0, uint64_t g1) const {
    for (uint64_t c = roundUp(g0, blockSize_); c < g1 && g1 - c >= size; c += blockSize_) {
      bool clear = true;
      uint64_t a = c;
      for (uint32_t k = 0; k < blocksPerWaveform_ && a < g1 && !fixedBlocks.empty();
           ++k, a += blockSize_) {
        if (fixedBlocks.count(table_.ringBlock(static_cast<uint32_t>(a))) != 0) {
          clear = false;
          break;
        }
      }
      if (clear) {
        return Placement{static_cast<uint32_t>(c), 0, false};
      }
    }
    return std::nullopt;
  }

  uint32_t base_;
  uint32_t alignment_;
  uint32_t blockSize_;
  uint32_t blocksPerWaveform_;
  BlockTable table_;
  std::deque<Placement> ranges_;
};

}  // namespace

uint32_t Wavetable::playableLength(const Waveform& waveform) {
  return alignedLength(waveform, waveform.minLength);
}

uint32_t Wavetable::allocationLength(const Waveform& waveform) {
  return alignedLength(waveform, waveform.deviceConstants->minWaveformLength);
}

uint64_t Wavetable::byteSize(const Waveform& waveform) {
  const uint64_t bits = uint64_t{allocationLength(waveform)} * waveform.signal.channels *
                        waveform.deviceConstants->sampleBits;
  return (bits + 7) / 8;
}

uint32_t Wavetable::allocationSizeOf(const Waveform& waveform) {
  const uint64_t size = roundUp(byteSize(waveform), kAllocationUnit);
  if (size > kAddressLimit) {
    throw WavetableException("Waveform allocation error: waveform " + waveform.name +
                             " is too large");
  }
  return static_cast<uint32_t>(size);
}

void Wavetable::checkCancelled(const std::shared_ptr<CancelCallback>& callback) {
  // Skipping the waveform and going on would hand back a program with waveforms missing.
  if (callback && callback->cancel()) {
    QV_THROW(QVInterruptException("Waveform allocation cancelled"));
  }
}

void Wavetable::claimIndex(const WaveformPtr& waveform, int32_t index) {
  if (usedIndices.count(index) != 0) {
    throw WavetableException(ErrorMessages::text(245));
  }
  if (index >= maxWaveforms) {
    throw WavetableException(ErrorMessages::text(246));
  }
  usedIndices.insert(index);
  waveform->index = index;
}

void Wavetable::skipUsedIndices() {
  while (usedIndices.count(nextImplicitIndex) != 0) {
    ++nextImplicitIndex;
  }
}

void Wavetable::assignWaveIndex(const WaveformPtr& waveform, int32_t index) {
  if (waveform->index == index) {
    return;
  }
  if (waveform->index != -1) {
    throw WavetableException(ErrorMessages::format(244, waveform->name));
  }
  nextImplicitIndex = 0;
  claimIndex(waveform, index);
}

void Wavetable::assignWaveIndexImplicit() {
  forEachWaveform(
      [this](const WaveformPtr& waveform) {
        if (waveform->index == -1) {
          skipUsedIndices();
          claimIndex(waveform, nextImplicitIndex);
        }
      },
      orderList);
  skipUsedIndices();
  while (!usedIndices.empty() && nextImplicitIndex < *usedIndices.rbegin()) {
    auto filler = newWaveformFromSignal(
        Signal::makePlaceholder(deviceConstants->minWaveformLength, {0}), "filler", {});
    usedWaveforms.push_back(filler);
    filler->markedForLoad = true;
    claimIndex(filler, nextImplicitIndex);
    skipUsedIndices();
  }
}

void Wavetable::alignWaveformSizes() {
  forEachWaveform(
      [](const WaveformPtr& waveform) {
        Signal& signal = waveform->signal;
        const uint32_t length = lowLength(*waveform);
        const uint32_t playable = playableLength(*waveform);
        if (length == 0 || playable == length) {
          return;
        }
        signal.setLength(playable);
      },
      orderList);
}

uint32_t Wavetable::prepareForPlacement(const std::shared_ptr<CancelCallback>& cancel,
                                        const WaveformPtr& waveform) {
  checkCancelled(cancel);
  if (!waveform->markedForLoad) {
    throw WavetableException(ErrorMessages::format(242, waveform->name));
  }
  openWaveformFile(waveform);
  return allocationSizeOf(*waveform);
}

void Wavetable::assignWaveformAllocationSizes() {
  const auto cancel = cancelCallback.lock();
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        waveform->allocationSize = prepareForPlacement(cancel, waveform);
      },
      orderList);
}

void Wavetable::allocate(bool fifo, bool directoryless) {
  if (fifo) {
    allocateWaveformsForFifo();
  } else {
    allocateWaveforms(directoryless);
  }
}

void Wavetable::allocateWaveforms(bool directoryless) {
  const uint32_t blockSize =
      requireNonZero(deviceConstants->allocationBlockSize, "allocationBlockSize");
  const uint32_t memorySize =
      requireNonZero(deviceConstants->waveformMemorySize, "waveformMemorySize");
  const auto cancel = cancelCallback.lock();
  uint64_t offset = 0;
  uint32_t lastSize = 0;
  uint64_t count = 0;
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        const uint32_t size = prepareForPlacement(cancel, waveform);
        const bool packed =
            count > 0 && lastSize <= blockSize && roundUp(offset, blockSize) >= offset + size;
        if (!packed) {
          offset = roundUp(offset, blockSize);
          waveform->alignment = blockSize;
        }
        waveform->address = checkedAddress(offset + nextAddress);
        offset += size;
        ++count;
        lastSize = size;
      },
      directoryless ? orderList : orderIndex);

  const uint64_t directorySize =
      directoryless ? 0 : roundUp(kDirectoryHeader + kDirectoryEntry * count, blockSize);
  BlockTable table(memorySize, blockSize);
  const uint64_t preloadSpan = uint64_t{deviceConstants->preloadBlocks} * blockSize;
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        waveform->address = checkedAddress(waveform->address + directorySize);
        const uint64_t bytes = byteSize(*waveform);
        if (bytes != 0 &&
            table.reserve(waveform->address, static_cast<uint32_t>(std::min(preloadSpan, bytes)))) {
          waveform->pagesReserved = true;
        }
      },
      orderList);
  dataStart = checkedAddress(dataStart + directorySize);
  nextAddress = checkedAddress(nextAddress + directorySize + offset);
}

void Wavetable::allocateWaveformsForFifo() {
  FifoAllocator allocator(*deviceConstants, nextAddress);
  std::set<uint32_t> fixedBlocks;
  const auto cancel = cancelCallback.lock();

  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        if (waveform->allocationSize == 0 || !waveform->fixedAllocation) {
          return;
        }
        checkCancelled(cancel);
        const auto placed = allocator.place(waveform->allocationSize);
        if (!placed) {
          throw WavetableException(
              "Waveform allocation error: Waveforms requiring fixed allocation exceed cache "
              "memory size");
        }
        uint64_t a = placed->start;
        for (uint32_t k = 0; k < allocator.blocksPerWaveform() && a < placed->end;
             ++k, a += allocator.blockSize()) {
          fixedBlocks.insert(allocator.ringBlock(static_cast<uint32_t>(a)));
        }
        waveform->address = placed->start;
        waveform->pagesReserved = placed->reserved;
      },
      orderList);

  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        if (waveform->allocationSize == 0 || waveform->fixedAllocation) {
          return;
        }
        checkCancelled(cancel);
        if (const auto placed = allocator.place(waveform->allocationSize)) {
          waveform->address = placed->start;
          waveform->pagesReserved = placed->reserved;
        } else if (const auto avoiding =
                       allocator.placeAvoiding(waveform->allocationSize, fixedBlocks)) {
          waveform->address = avoiding->start;
          waveform->pagesReserved = false;
        } else {
          throw WavetableException(kOutOfMemory);
        }
      },
      orderList);
  nextAddress = allocator.end();
}

}  // namespace quvane::kadrel

#include "quvane/kadrel_waves/cache_memory.hpp"

#include <algorithm>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

namespace {

uint64_t endOf(const Cache::Pointer& block) { return uint64_t{block.position} + block.size; }

bool sameWaveformName(const std::shared_ptr<Waveform>& a, const std::shared_ptr<Waveform>& b) {
  if (!a || !b) {
    return a == b;
  }
  return a->name == b->name;
}

// Free and locked blocks may be overwritten by the best-fit search.
bool reusable(const Cache::Pointer& block) {
  return block.state == Cache::Pointer::stateFree || (block.waveform && block.waveform->locked);
}

}  // namespace

Cache::Cache(uint32_t size, uint32_t granularity, bool singleSlot)
    : size_(size), granularity_(granularity), singleSlot_(singleSlot) {
  if (granularity == 0) {
    throw CacheException("cache granularity must not be 0");
  }
}

Cache::PointerPtr Cache::allocate(const std::shared_ptr<Waveform>& waveform, uint32_t length,
                                  uint32_t divisor, bool whole) {
  if (divisor == 0) {
    throw CacheException("cache allocation needs a branch width of at least 1");
  }
  uint64_t used = 0;
  for (const auto& block : pointers_) {
    if (block->state != Pointer::stateFree) {
      used += block->size;
    }
  }
  // A first block larger than the cache may exceed it; no room is left then.
  const uint32_t freeBytes = used >= size_ ? 0 : static_cast<uint32_t>(size_ - used);
  const uint32_t share = freeBytes / divisor;
  if (share > length || whole) {
    return allocateAligned(waveform, length, false);
  }
  // Without room, or when the portions would shrink to nothing, a streamed block cannot be
  // formed: its size divides the length.
  const uint32_t halfCache = size_ / 2;
  if (share == 0 || halfCache == 0) {
    QV_THROW(CacheException(ErrorMessages::text(21)));
  }
  const uint32_t portions = std::max(length / share + 1, length / halfCache);
  if (length / portions == 0) {
    QV_THROW(CacheException(ErrorMessages::text(21)));
  }
  auto pointer = allocateAligned(waveform, length / portions, true);
  const uint32_t half = pointer->size / 2;
  pointer->addressMask = ~(pointer->position ^ (pointer->position + half));
  pointer->segments = length / half + 1;
  return pointer;
}

Cache::PointerPtr Cache::allocateAligned(const std::shared_ptr<Waveform>& waveform, uint32_t length,
                                         bool streamed) {
  const uint64_t unit = streamed ? uint64_t{granularity_} * 2 : granularity_;
  const uint64_t rounded = (uint64_t{length} + unit - 1) / unit * unit;
  if (rounded > UINT32_MAX) {
    QV_THROW(CacheException(ErrorMessages::text(21)));
  }
  auto pointer = getBestPosition(static_cast<uint32_t>(rounded), false);
  pointer->state = Pointer::stateResident;
  pointer->waveform = waveform;
  insert(pointer);
  return pointer;
}

Cache::PointerPtr Cache::getBestPosition(uint32_t size, bool bestFit) {
  auto pointer = std::make_shared<Pointer>();
  pointer->size = size;
  if (singleSlot_) {
    return pointer;
  }
  if (pointers_.empty()) {
    pointers_.push_back(pointer);
    return pointer;
  }
  if (!bestFit) {
    const uint64_t end = endOf(*pointers_.back());
    // Compared in 64 bits: a last block reaching past the cache leaves no tail.
    if (end <= size_ && size_ - end >= size) {
      pointer->position = static_cast<uint32_t>(end);
      return pointer;
    }
    return getBestPosition(size, true);
  }
  uint64_t prevEnd = 0;
  uint64_t best = size_;
  uint64_t bestGap = size_;
  for (const auto& block : pointers_) {
    if (reusable(*block)) {
      continue;
    }
    // Overlapping live blocks cannot occur (insert erases them), so the gap is never negative.
    const uint64_t gap = block->position - std::min<uint64_t>(prevEnd, block->position);
    if (gap == size) {
      best = prevEnd;
      break;
    }
    if (gap > size && gap < bestGap) {
      bestGap = gap;
      best = prevEnd;
    }
    prevEnd = endOf(*block);
  }
  if (best == size_) {
    if (prevEnd > size_ || size_ - prevEnd < size) {
      QV_THROW(CacheException(ErrorMessages::text(21)));
    }
    best = prevEnd;
  }
  pointer->position = static_cast<uint32_t>(best);
  return pointer;
}

void Cache::insert(const PointerPtr& pointer) {
  const uint64_t start = pointer->position;
  const uint64_t end = endOf(*pointer);
  std::erase_if(pointers_, [&](const PointerPtr& block) {
    return (block->position < start && endOf(*block) > start) ||
           (block->position >= start && block->position < end);
  });
  auto place = std::find_if(pointers_.begin(), pointers_.end(),
                            [&](const PointerPtr& block) { return block->position > start; });
  pointers_.insert(place, pointer);
}

Cache::PointerPtr Cache::findSame(const PointerPtr& pointer) const {
  if (!pointer) {
    return nullptr;
  }
  auto found = std::find_if(pointers_.begin(), pointers_.end(), [&](const PointerPtr& block) {
    return block->position == pointer->position && block->size == pointer->size &&
           sameWaveformName(block->waveform, pointer->waveform);
  });
  return found == pointers_.end() ? nullptr : *found;
}

bool Cache::contains(const PointerPtr& pointer) const { return findSame(pointer) != nullptr; }

void Cache::keep(const PointerPtr& pointer) {
  if (auto block = findSame(pointer)) {
    block->state = Pointer::stateResident;
  }
}

void Cache::play(const PointerPtr& pointer, int32_t mode) {
  if (!pointer) {
    throw CacheException(ErrorMessages::text(22));
  }
  auto playing = std::find_if(pointers_.begin(), pointers_.end(), [](const PointerPtr& block) {
    return block->state == Pointer::statePlayingReleased ||
           block->state == Pointer::statePlayingKept;
  });
  if (playing != pointers_.end()) {
    (*playing)->state = (*playing)->state == Pointer::statePlayingReleased ? Pointer::stateFree
                                                                           : Pointer::stateResident;
  }
  auto same = std::find_if(pointers_.begin(), pointers_.end(), [&](const PointerPtr& block) {
    return block->position == pointer->position && block->size == pointer->size;
  });
  if (same != pointers_.end()) {
    (*same)->state =
        mode == Pointer::stateFree ? Pointer::statePlayingReleased : Pointer::statePlayingKept;
  }
}

}  // namespace quvane::kadrel

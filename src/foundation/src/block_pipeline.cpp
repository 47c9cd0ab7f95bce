#include "quvane/foundation/block_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <semaphore>
#include <thread>

#include "quvane/foundation/memory_pages.hpp"

namespace quvane {

void runBlockPipeline(uint64_t blocks, const std::function<void(uint64_t, int)>& fill,
                      const std::function<void(uint64_t, int)>& use) {
  if (blocks == 0) return;
  if (blocks == 1) {
    fill(0, 0);
    use(0, 0);
    return;
  }
  std::array<std::counting_semaphore<2>, 2> free{std::counting_semaphore<2>(1), std::counting_semaphore<2>(1)};
  std::array<std::counting_semaphore<2>, 2> ready{std::counting_semaphore<2>(0), std::counting_semaphore<2>(0)};
  std::atomic<bool> stop{false};
  std::thread filler([&] {
    for (uint64_t k = 0; k < blocks; ++k) {
      const int slot = static_cast<int>(k % 2);
      free[slot].acquire();
      if (stop.load()) return;
      fill(k, slot);
      ready[slot].release();
    }
  });
  try {
    for (uint64_t k = 0; k < blocks; ++k) {
      const int slot = static_cast<int>(k % 2);
      ready[slot].acquire();
      use(k, slot);
      free[slot].release();
    }
  } catch (...) {
    // The filler waits on at most one slot; both are freed so that it sees the stop either way.
    stop.store(true);
    free[0].release();
    free[1].release();
    filler.join();
    throw;
  }
  filler.join();
}

ColumnBlocks::ColumnBlocks(std::vector<std::size_t> elementBytes, uint64_t blockRecords, uint64_t blocks)
    : elementBytes_(std::move(elementBytes)) {
  // A single block is filled and used in one slot; more take turns in two.
  const std::size_t slots = blocks > 1 ? 2 : 1;
  constexpr std::size_t kLine = 64;
  for (const std::size_t bytes : elementBytes_) {
    offsets_.push_back(slotBytes_);
    slotBytes_ += (bytes * blockRecords + kLine - 1) / kLine * kLine;
  }
  const std::size_t total = slotBytes_ * slots;
  memory_.reset(new unsigned char[total]);
  detail::claimPages(memory_.get(), total);
}

unsigned char* ColumnBlocks::column(int slot, std::size_t column) const noexcept {
  return memory_.get() + static_cast<std::size_t>(slot) * slotBytes_ + offsets_[column];
}

void ColumnBlocks::gather(int slot, uint64_t first, uint64_t length, const GatherColumn& gatherColumn) const {
  constexpr uint64_t kRecordsInCache = 512;
  for (uint64_t part = 0; part < length; part += kRecordsInCache) {
    const uint64_t partLength = std::min(kRecordsInCache, length - part);
    for (std::size_t c = 0; c < elementBytes_.size(); ++c) {
      gatherColumn(c, first + part, partLength, column(slot, c) + part * elementBytes_[c]);
    }
  }
}

}  // namespace quvane

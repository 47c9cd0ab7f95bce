#include "quvane/foundation/block_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quvane/foundation/files.hpp"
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
  // Block k goes to slot k % kPipelineSlots. A filler may start block k once the block that last
  // had its slot is used; blocks are handed out in order, so fillers never wait on each other.
  constexpr uint64_t kDone = std::numeric_limits<uint64_t>::max();
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> used{0};
  std::array<std::atomic<uint64_t>, kPipelineSlots> filled{};  // block + 1 that each slot holds
  auto filling = [&] {
    for (uint64_t k = next.fetch_add(1); k < blocks; k = next.fetch_add(1)) {
      uint64_t u = used.load();
      for (; u != kDone && u + kPipelineSlots <= k; u = used.load()) used.wait(u);
      if (u == kDone) return;
      const int slot = static_cast<int>(k % kPipelineSlots);
      fill(k, slot);
      filled[static_cast<size_t>(slot)].store(k + 1);
      filled[static_cast<size_t>(slot)].notify_one();
    }
  };
  std::vector<std::thread> fillers;
  fillers.reserve(kPipelineSlots - 1);
  try {
    while (fillers.size() < kPipelineSlots - 1) fillers.emplace_back(filling);
  } catch (const std::system_error&) {
    // One filler does all the blocks, only later; without one there is no pipeline.
    if (fillers.empty()) throw;
  }
  auto joinFillers = [&] {
    for (std::thread& filler : fillers) filler.join();
  };
  try {
    for (uint64_t k = 0; k < blocks; ++k) {
      const int slot = static_cast<int>(k % kPipelineSlots);
      std::atomic<uint64_t>& holds = filled[static_cast<size_t>(slot)];
      for (uint64_t f = holds.load(); f != k + 1; f = holds.load()) holds.wait(f);
      use(k, slot);
      used.store(k + 1);
      used.notify_all();
    }
  } catch (...) {
    used.store(kDone);
    used.notify_all();
    joinFillers();
    throw;
  }
  joinFillers();
}

namespace {

// The largest room of the pipelines that ended, for the next: its pages are in memory, and on
// virtual machines bringing in fresh pages costs more than a save's gathering and writing.
struct Spare {
  std::mutex lock;
  std::unique_ptr<unsigned char[]> memory;
  std::size_t bytes = 0;
};

// Never destroyed: a save still running while the process exits must find its lock.
Spare& spareBlocks() {
  static Spare* const spare = new Spare;
  return *spare;
}

}  // namespace

ColumnBlocks::ColumnBlocks(std::vector<std::size_t> elementBytes, uint64_t blockRecords, uint64_t blocks)
    : elementBytes_(std::move(elementBytes)) {
  // A single block is filled and used in one slot; more take turns in the pipeline's.
  const std::size_t slots = blocks > 1 ? kPipelineSlots : 1;
  constexpr std::size_t kLine = 64;
  for (const std::size_t bytes : elementBytes_) {
    offsets_.push_back(slotBytes_);
    slotBytes_ += (bytes * blockRecords + kLine - 1) / kLine * kLine;
  }
  const std::size_t total = slotBytes_ * slots;
  {
    Spare& spare = spareBlocks();
    const std::lock_guard<std::mutex> hold(spare.lock);
    if (spare.bytes >= total) {
      memory_ = std::move(spare.memory);
      memoryBytes_ = std::exchange(spare.bytes, 0);
    }
  }
  if (!memory_) {
    memory_.reset(new unsigned char[total]);
    memoryBytes_ = total;
    detail::claimPages(memory_.get(), total);
  }
}

ColumnBlocks::~ColumnBlocks() {
  Spare& spare = spareBlocks();
  const std::lock_guard<std::mutex> hold(spare.lock);
  if (memoryBytes_ > spare.bytes) {
    spare.memory = std::move(memory_);
    spare.bytes = memoryBytes_;
  }
}

unsigned char* ColumnBlocks::column(int slot, std::size_t column) const noexcept {
  return memory_.get() + static_cast<std::size_t>(slot) * slotBytes_ + offsets_[column];
}

namespace {

constexpr uint64_t kRecordsInCache = 512;

// Gathers records [first, first + length) of every column to `out(c) + k * elementBytes[c]`, a few
// records at a time for all columns in turn, so that those records pass through the cache once.
template <typename Out>
void gatherParts(uint64_t first, uint64_t length, const std::vector<std::size_t>& elementBytes,
                 const ColumnBlocks::GatherColumn& gatherColumn, Out&& out) {
  for (uint64_t part = 0; part < length; part += kRecordsInCache) {
    const uint64_t partLength = std::min(kRecordsInCache, length - part);
    for (std::size_t c = 0; c < elementBytes.size(); ++c) {
      gatherColumn(c, first + part, partLength, out(c) + part * elementBytes[c]);
    }
  }
}

// The alignment that values of `bytes` each need: the largest power of two dividing it, up to 16.
std::size_t alignmentOf(std::size_t bytes) noexcept { return std::min<std::size_t>(bytes & (~bytes + 1), 16); }

// Gathers into `to` through an aligned room where `to` is not aligned for the column's values: a
// gatherer stores typed values, and a file places a column wherever the one before it ends.
void gatherAligned(const ColumnBlocks::GatherColumn& gatherColumn, std::size_t column, std::size_t elementBytes,
                   uint64_t first, uint64_t count, unsigned char* to) {
  if (reinterpret_cast<std::uintptr_t>(to) % alignmentOf(elementBytes) == 0) {
    gatherColumn(column, first, count, to);
    return;
  }
  alignas(16) unsigned char room[kRecordsInCache * 16];
  std::vector<unsigned char> larger(elementBytes > sizeof room ? elementBytes + 16 : 0);
  unsigned char* const aligned =
      larger.empty() ? room : larger.data() + (16 - reinterpret_cast<std::uintptr_t>(larger.data()) % 16) % 16;
  const uint64_t step = std::max<uint64_t>(1, sizeof room / elementBytes);
  for (uint64_t done = 0; done < count; done += step) {
    const uint64_t n = std::min(step, count - done);
    gatherColumn(column, first + done, n, aligned);
    std::memcpy(to + done * elementBytes, aligned, n * elementBytes);
  }
}

// Runs `work(k)` for the blocks k = first .. blocks - 1, each once and in no set order, on the
// calling thread and kPipelineSlots - 1 others. Returns 0, or the first error a `work` returned,
// after which no block starts.
template <typename Work>
int runBlocksAtOnce(uint64_t first, uint64_t blocks, Work&& work) {
  std::atomic<uint64_t> next{first};
  std::atomic<int> failure{0};
  auto working = [&] {
    for (uint64_t k = next.fetch_add(1); k < blocks && failure.load() == 0; k = next.fetch_add(1)) {
      if (const int error = work(k)) {
        int none = 0;
        failure.compare_exchange_strong(none, error);
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(kPipelineSlots - 1);
  try {
    while (helpers.size() < kPipelineSlots - 1 && first + helpers.size() + 1 < blocks) helpers.emplace_back(working);
  } catch (const std::system_error&) {
    // Fewer threads do the same blocks, only later.
  }
  working();
  for (std::thread& helper : helpers) helper.join();
  return failure.load();
}

}  // namespace

void ColumnBlocks::gather(int slot, uint64_t first, uint64_t length, const GatherColumn& gatherColumn) const {
  gatherParts(first, length, elementBytes_, gatherColumn, [&](std::size_t c) { return column(slot, c); });
}

bool gatherIntoFile(int fd, const std::vector<uint64_t>& offsets, const std::vector<std::size_t>& elementBytes,
                    uint64_t count, uint64_t blockRecords, uint64_t firstBlock,
                    const ColumnBlocks::GatherColumn& gatherColumn) {
  uint64_t begin = std::numeric_limits<uint64_t>::max();
  uint64_t end = 0;
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    begin = std::min(begin, offsets[c]);
    end = std::max(end, offsets[c] + count * elementBytes[c]);
  }
  const MappedFileRange file(fd, begin, end);
  if (!file) return false;
  const ColumnBlocks::GatherColumn aligned = [&](std::size_t c, uint64_t first, uint64_t n, unsigned char* to) {
    gatherAligned(gatherColumn, c, elementBytes[c], first, n, to);
  };
  const uint64_t blocks = (count + blockRecords - 1) / blockRecords;
  return runBlocksAtOnce(firstBlock, blocks, [&](uint64_t k) {
           const uint64_t first = k * blockRecords;
           const uint64_t length = std::min(blockRecords, count - first);
           for (std::size_t c = 0; c < offsets.size(); ++c) {
             const uint64_t at = offsets[c] + first * elementBytes[c];
             if (const int error = file.bringIn(at, length * elementBytes[c])) return error;
           }
           gatherParts(first, length, elementBytes, aligned,
                       [&](std::size_t c) { return file.at(offsets[c] + first * elementBytes[c]); });
           return 0;
         }) == 0;
}

}  // namespace quvane

// Two-stage work over numbered blocks: blocks are filled ahead while the one before is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quvane {

/// Slots the blocks of runBlockPipeline take turns in: one being used, two being filled.
inline constexpr int kPipelineSlots = 3;

/// Runs `fill(k, slot)` for the blocks k = 0 .. blocks - 1 on kPipelineSlots - 1 other threads
/// and `use(k, slot)` on the calling thread, in order, with block k in slot k % kPipelineSlots:
/// filling the next blocks overlaps using block k. A single block runs on the calling thread
/// alone. An exception from `use` stops the filling threads and is rethrown; `fill` must not throw.
void runBlockPipeline(uint64_t blocks, const std::function<void(uint64_t block, int slot)>& fill,
                      const std::function<void(uint64_t block, int slot)>& use);

/// Room for columns gathered from records block by block, for the slots of runBlockPipeline: one
/// block of every column in each slot. It is one allocation whose pages are brought in with one
/// request, not a fault per fresh page, which on virtual machines costs more than the gather.
class ColumnBlocks {
 public:
  /// Gathers `count` values of `column` from record `first` on into `out`, which is aligned for
  /// them (to the largest power of two that divides their size, up to 16): a gatherer may store
  /// typed values.
  using GatherColumn = std::function<void(std::size_t column, uint64_t first, uint64_t count, unsigned char* out)>;

  /// Room for blocks of `blockRecords` values of the columns, `elementBytes` each, in as many
  /// slots as runBlockPipeline uses for `blocks` blocks.
  ColumnBlocks(std::vector<std::size_t> elementBytes, uint64_t blockRecords, uint64_t blocks);
  /// Keeps the room for the next ColumnBlocks when it is the largest kept.
  ~ColumnBlocks();
  ColumnBlocks(const ColumnBlocks&) = delete;
  ColumnBlocks& operator=(const ColumnBlocks&) = delete;

  unsigned char* column(int slot, std::size_t column) const noexcept;
  /// Fills the slot with the `length` values of every column from record `first` on, a few
  /// records at a time for all columns in turn, so that those records pass through the cache once.
  void gather(int slot, uint64_t first, uint64_t length, const GatherColumn& gatherColumn) const;

 private:
  std::vector<std::size_t> elementBytes_;
  std::vector<std::size_t> offsets_;
  std::size_t slotBytes_ = 0;
  std::unique_ptr<unsigned char[]> memory_;
  std::size_t memoryBytes_ = 0;
};

/// Gathers columns of `count` records straight into their place in the open file `fd`, column c
/// from byte `offsets[c]` on with `elementBytes[c]` per value, the blocks of `blockRecords`
/// records from block `firstBlock` on, on the calling thread and kPipelineSlots - 1 others. Writes
/// into one file are taken in turn, stores into its pages are not, and no copy follows the gather
/// but where a column's place is not aligned for its values: those are gathered a few at a time
/// into aligned room and copied.
/// False when the file cannot be mapped or its pages not brought in (a full disk among the
/// reasons): the caller then writes the values, and that failure names the reason.
bool gatherIntoFile(int fd, const std::vector<uint64_t>& offsets, const std::vector<std::size_t>& elementBytes,
                    uint64_t count, uint64_t blockRecords, uint64_t firstBlock,
                    const ColumnBlocks::GatherColumn& gatherColumn);

}  // namespace quvane

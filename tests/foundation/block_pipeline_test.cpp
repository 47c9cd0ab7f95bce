#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "quvane/foundation/block_pipeline.hpp"

namespace quvane {
namespace {

// Every block is used once, in order, with what was filled into its slot and not yet overwritten.
TEST(BlockPipeline, UsesEveryBlockInOrderWithItsOwnFill) {
  for (const uint64_t blocks : {0u, 1u, 2u, 3u, 50u}) {
    std::array<uint64_t, kPipelineSlots> slots{};
    std::vector<uint64_t> used;
    runBlockPipeline(
        blocks, [&](uint64_t k, int slot) { slots[static_cast<size_t>(slot)] = k; },
        [&](uint64_t k, int slot) {
          EXPECT_EQ(slots[static_cast<size_t>(slot)], k);
          used.push_back(k);
        });
    ASSERT_EQ(used.size(), blocks);
    for (uint64_t k = 0; k < blocks; ++k) EXPECT_EQ(used[k], k);
  }
}

// A failed use ends the run at once: no later block is used, the filling thread is gone.
TEST(BlockPipeline, AFailedUseStopsTheFillingAndIsRethrown) {
  for (const uint64_t failing : {0u, 1u, 5u}) {
    std::vector<uint64_t> used;
    EXPECT_THROW(runBlockPipeline(
                     20, [](uint64_t, int) {},
                     [&](uint64_t k, int) {
                       if (k == failing) throw std::runtime_error("disk full");
                       used.push_back(k);
                     }),
                 std::runtime_error);
    EXPECT_EQ(used.size(), failing);
  }
}

struct Record {
  uint64_t wide;
  uint32_t narrow;
  uint16_t small;
};

// Columns of different widths, a block longer than the records gathered at a time and a short
// last one: each column of each slot holds its own field of its own records, and filling one
// slot leaves the other as it was.
TEST(ColumnBlocks, EachSlotHoldsEveryColumnOfItsBlock) {
  std::vector<Record> records(2500);
  for (uint32_t i = 0; i < records.size(); ++i) {
    records[i] = {uint64_t{i} << 40 | i, i * 3u, static_cast<uint16_t>(i * 7u)};
  }
  const uint64_t block = 1100;
  const ColumnBlocks blocks({sizeof(uint64_t), sizeof(uint32_t), sizeof(uint16_t)}, block, 3);
  const ColumnBlocks::GatherColumn gather = [&](size_t column, uint64_t first, uint64_t count, unsigned char* out) {
    for (uint64_t k = 0; k < count; ++k) {
      const Record& r = records[first + k];
      switch (column) {
        case 0: std::memcpy(out + k * 8, &r.wide, 8); break;
        case 1: std::memcpy(out + k * 4, &r.narrow, 4); break;
        default: std::memcpy(out + k * 2, &r.small, 2);
      }
    }
  };
  auto expectBlock = [&](int slot, uint64_t first, uint64_t length) {
    for (uint64_t k = 0; k < length; ++k) {
      const Record& r = records[first + k];
      uint64_t wide;
      uint32_t narrow;
      uint16_t small;
      std::memcpy(&wide, blocks.column(slot, 0) + k * 8, 8);
      std::memcpy(&narrow, blocks.column(slot, 1) + k * 4, 4);
      std::memcpy(&small, blocks.column(slot, 2) + k * 2, 2);
      ASSERT_EQ(wide, r.wide) << "slot " << slot << ", record " << first + k;
      ASSERT_EQ(narrow, r.narrow) << "slot " << slot << ", record " << first + k;
      ASSERT_EQ(small, r.small) << "slot " << slot << ", record " << first + k;
    }
  };
  blocks.gather(0, 0, block, gather);
  blocks.gather(1, block, block, gather);
  expectBlock(0, 0, block);
  expectBlock(1, block, block);
  blocks.gather(0, 2 * block, records.size() - 2 * block, gather);
  expectBlock(0, 2 * block, records.size() - 2 * block);
  expectBlock(1, block, block);
}

// Room kept from blocks that ended serves later ones, larger or smaller, without mixing them up.
TEST(ColumnBlocks, LaterBlocksOfOtherSizesHoldTheirOwnValues) {
  for (const uint64_t records : {4000u, 100u, 9000u}) {
    const ColumnBlocks blocks({sizeof(uint64_t), sizeof(uint16_t)}, records, 2);
    const ColumnBlocks::GatherColumn gather = [&](size_t column, uint64_t first, uint64_t count, unsigned char* out) {
      for (uint64_t k = 0; k < count; ++k) {
        const uint64_t value = (first + k) * 3 + column + records;
        std::memcpy(out + k * (column == 0 ? 8 : 2), &value, column == 0 ? 8 : 2);
      }
    };
    for (int slot = 0; slot < kPipelineSlots; ++slot) blocks.gather(slot, slot * records, records, gather);
    for (int slot = 0; slot < kPipelineSlots; ++slot) {
      for (uint64_t k = 0; k < records; ++k) {
        const uint64_t expected = (slot * records + k) * 3 + records;
        uint64_t wide = 0;
        uint16_t narrow = 0;
        std::memcpy(&wide, blocks.column(slot, 0) + k * 8, 8);
        std::memcpy(&narrow, blocks.column(slot, 1) + k * 2, 2);
        ASSERT_EQ(wide, expected) << records << " records, slot " << slot << ", record " << k;
        ASSERT_EQ(narrow, static_cast<uint16_t>(expected + 1)) << records << " records, slot " << slot;
      }
    }
  }
}

}  // namespace
}  // namespace quvane

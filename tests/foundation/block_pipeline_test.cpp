#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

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

// A file with room for two columns of different widths, apart and not page-aligned, after a
// header, neither placed on a multiple of its width; the bytes of each column are what they should
// hold, or a mark where nothing may land. The gatherer counts the places it was handed that are
// not aligned for its values, where its typed stores would be undefined.
class GatherIntoFileTest : public testing::Test {
 protected:
  static constexpr uint64_t kCount = 2500;
  static constexpr uint64_t kBlock = 1100;
  static constexpr uint64_t kWide = 10;
  static constexpr uint64_t kNarrow = kWide + kCount * sizeof(uint64_t) + 7;
  static constexpr uint64_t kSize = kNarrow + kCount * sizeof(uint16_t) + 3;

  void SetUp() override {
    path_ = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("gather-%%%%-%%%%.bin");
    const std::vector<unsigned char> marks(kSize, 0xa5);
    const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, marks.data(), marks.size()), static_cast<ssize_t>(marks.size()));
    ::close(fd);
  }
  void TearDown() override { boost::filesystem::remove(path_); }

  static uint64_t wideAt(uint64_t i) { return i << 36 | i; }
  static uint16_t narrowAt(uint64_t i) { return static_cast<uint16_t>(i * 7u); }

  bool gather(int flags) const {
    const int fd = ::open(path_.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool gathered = gatherIntoFile(
        fd, {kWide, kNarrow}, {sizeof(uint64_t), sizeof(uint16_t)}, kCount, kBlock, 1,
        [this](std::size_t column, uint64_t first, uint64_t count, unsigned char* out) {
          const std::size_t width = column == 0 ? sizeof(uint64_t) : sizeof(uint16_t);
          if (reinterpret_cast<std::uintptr_t>(out) % width != 0) misaligned_.fetch_add(1);
          for (uint64_t i = first; i < first + count; ++i) {
            if (column == 0) {
              const uint64_t v = wideAt(i);
              std::memcpy(out + (i - first) * sizeof v, &v, sizeof v);
            } else {
              const uint16_t v = narrowAt(i);
              std::memcpy(out + (i - first) * sizeof v, &v, sizeof v);
            }
          }
        });
    ::close(fd);
    return gathered;
  }

  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> all(kSize + 1);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    all.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(fd, all.data(), all.size()))));
    ::close(fd);
    return all;
  }

  boost::filesystem::path path_;
  mutable std::atomic<int> misaligned_{0};
};

// Blocks 1 on land in their place, the last one short; the first block and the bytes around the
// columns stay as they were, and the file keeps its size.
TEST_F(GatherIntoFileTest, LaterBlocksLandInTheirPlaceAndNothingElseChanges) {
  ASSERT_TRUE(gather(O_RDWR));
  const std::vector<unsigned char> file = bytes();
  ASSERT_EQ(file.size(), kSize);
  std::vector<unsigned char> expected(kSize, 0xa5);
  for (uint64_t i = kBlock; i < kCount; ++i) {
    const uint64_t wide = wideAt(i);
    const uint16_t narrow = narrowAt(i);
    std::memcpy(expected.data() + kWide + i * sizeof wide, &wide, sizeof wide);
    std::memcpy(expected.data() + kNarrow + i * sizeof narrow, &narrow, sizeof narrow);
  }
  EXPECT_EQ(file, expected);
  EXPECT_EQ(misaligned_.load(), 0);
}

// A file that cannot be mapped for writing (opened for writing only) is left to the caller: false,
// and the file as it was.
TEST_F(GatherIntoFileTest, AFileThatCannotBeMappedIsLeftAsItWas) {
  EXPECT_FALSE(gather(O_WRONLY));
  EXPECT_EQ(bytes(), std::vector<unsigned char>(kSize, 0xa5));
}

}  // namespace
}  // namespace quvane

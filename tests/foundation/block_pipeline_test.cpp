#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "quvane/foundation/block_pipeline.hpp"

namespace quvane {
namespace {

// Every block is used once, in order, with what was filled into its slot and not yet overwritten.
TEST(BlockPipeline, UsesEveryBlockInOrderWithItsOwnFill) {
  for (const uint64_t blocks : {0u, 1u, 2u, 3u, 50u}) {
    std::array<uint64_t, 2> slots{};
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

}  // namespace
}  // namespace quvane

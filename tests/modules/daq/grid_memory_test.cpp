// What the module's grids take: every cell of every signal and every column of every node, held
// to one bound for all; past it a grid is refused naming both parameters, the signals and the
// bytes, the history keeps the grids that fit beside the one being filled, and the rows on their
// way to the grids take their share.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/module_daq/grid_memory.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane::daq {
namespace {

TEST(GridMemoryTest, CountsEveryCellOfEverySignalAndEveryColumnOfEveryNode) {
  struct Case {
    uint64_t rows, columns;
    GridLoad load;
    uint64_t bytes;
  };
  const Case cases[] = {
      {1, 512, {1, 1}, 512 * (kGridCellBytes + kNodeColumnBytes)},
      // No signal yet is priced as one.
      {1, 512, {0, 0}, 512 * (kGridCellBytes + kNodeColumnBytes)},
      {2, 1000, {6, 1}, 2 * 1000 * 6 * kGridCellBytes + 1000 * kNodeColumnBytes},
      {2, 1000, {6, 3}, 2 * 1000 * 6 * kGridCellBytes + 3 * 1000 * kNodeColumnBytes},
      // Far beyond any bound: saturated, not wrapped to a small count.
      {UINT64_MAX / 2, UINT64_MAX / 2, {6, 1}, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gridMemoryBytes(c.rows, c.columns, c.load), c.bytes) << c.rows << " x " << c.columns;
  }
}

TEST(GridMemoryTest, TheLargestGridOfSixSignalsFitsAndOneColumnMoreIsRefused) {
  // 2 rows of six signals of one node: 2432 bytes a column.
  const uint64_t largest = kMaxGridMemoryBytes / (2 * 6 * kGridCellBytes + kNodeColumnBytes);
  ASSERT_EQ(largest, 883011u);
  EXPECT_NO_THROW(refuseOversizedGrids(2, largest, {6, 1}));
  const test::Failure refused = test::failureOf([&] { refuseOversizedGrids(2, largest + 1, {6, 1}); });
  EXPECT_EQ(refused.code, QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(refused.message, "A grid of 2 rows (grid/rows) and 883012 columns (grid/cols) for 6 signals takes " +
                                 std::to_string(2432 * (largest + 1)) + " bytes, more than the " +
                                 std::to_string(kMaxGridMemoryBytes) + " bytes the module's grids may take.");
  // The same grid fits one signal; one signal is named so.
  EXPECT_NO_THROW(refuseOversizedGrids(2, largest + 1, {1, 1}));
  EXPECT_EQ(test::messageOf([&] { refuseOversizedGrids(1, 8388608, {0, 0}); }),
            "A grid of 1 rows (grid/rows) and 8388608 columns (grid/cols) for 1 signal takes 4160749568 bytes, more "
            "than the 2147483648 bytes the module's grids may take.");
}

TEST(GridMemoryTest, TheHistoryKeepsTheGridsThatFitBesideTheOneBeingFilled) {
  struct Case {
    uint64_t rows, columns;
    GridLoad load;
    uint64_t grids;
  };
  const uint64_t small = 1 + (kMaxGridMemoryBytes - 512 * (kGridCellBytes + kNodeColumnBytes)) / (512 * kHistoryCellBytes);
  const Case cases[] = {
      {1, 512, {1, 1}, small},
      // The largest grid of six signals leaves no room for a second one.
      {2, 883011, {6, 1}, 1},
      // A grid beyond the bound (refused before it is made) still keeps its own.
      {2, 883012, {6, 1}, 1},
      {1, 1000000, {2, 1}, 1 + (kMaxGridMemoryBytes - gridMemoryBytes(1, 1000000, {2, 1})) / (2000000 * kHistoryCellBytes)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gridsWithinMemory(c.rows, c.columns, c.load), c.grids) << c.rows << " x " << c.columns;
    const uint64_t kept = c.grids;
    if (kept > 1) {
      const uint64_t all = gridMemoryBytes(c.rows, c.columns, c.load) +
                           (kept - 1) * c.rows * c.columns * c.load.signals * kHistoryCellBytes;
      EXPECT_LE(all, kMaxGridMemoryBytes);
      EXPECT_GT(all + c.rows * c.columns * c.load.signals * kHistoryCellBytes, kMaxGridMemoryBytes);
    }
  }
}

TEST(GridMemoryTest, RowsOnTheirWayTakeAnEighthOfTheBoundAndAtLeastFiveWait) {
  struct Case {
    uint64_t columns;
    GridLoad load;
    uint64_t rows;
  };
  const Case cases[] = {
      {16, {1, 1}, (kMaxGridMemoryBytes / 8) / (16 * 2 * 8)},
      {512, {1, 1}, 32768},
      {512, {6, 2}, (kMaxGridMemoryBytes / 8) / (512 * 8 * 8)},
      // The largest grid of six signals: five rows fit its eighth; wider rows still let five wait.
      {883011, {6, 1}, 5},
      {8388608, {6, 1}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rowsWithinMemory(c.columns, c.load), c.rows) << c.columns;
  }
}

}  // namespace
}  // namespace quvane::daq

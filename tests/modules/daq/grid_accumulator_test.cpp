#include "quvane/module_daq/grid_accumulator.hpp"

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {
namespace {

TEST(GridAccumulator, NewAccumulatorHoldsZerosAndNoStatistics) {
  GridStore store;
  auto& grid = getGridAccumulator(store, "/dev1/demods/0/sample.x", 2, 3, false);
  EXPECT_EQ(grid.rows(), 2u);
  EXPECT_EQ(grid.columns(), 3u);
  EXPECT_EQ(grid.values(), std::vector<double>(6, 0.0));
  EXPECT_TRUE(grid.statistics().empty());
}

TEST(GridAccumulator, ResetRefillsTheShapeFixedAtCreation) {
  GridStore store;
  auto& grid = getGridAccumulator(store, "/p", 2, 3, false);
  grid.values()[4] = 7.5;
  auto& again = getGridAccumulator(store, "/p", 4, 5, true);
  EXPECT_EQ(&again, &grid);
  EXPECT_EQ(again.rows(), 2u);
  EXPECT_EQ(again.columns(), 3u);
  EXPECT_EQ(again.values(), std::vector<double>(6, 0.0));
  ASSERT_EQ(again.statistics().size(), 6u);
  EXPECT_EQ(again.statistics()[5].count(), 0u);

  // Without reset an existing grid keeps its values.
  again.values()[1] = 2.0;
  again.statistics()[1].add(3.0);
  auto& kept = getGridAccumulator(store, "/p", 2, 3, false);
  EXPECT_EQ(kept.values()[1], 2.0);
  EXPECT_EQ(kept.statistics()[1].count(), 1u);

  clearGridAccumulators(store);
  EXPECT_EQ(getGridAccumulator(store, "/p", 4, 5, false).values().size(), 20u);
}

TEST(GridAccumulator, ShapeWhoseCellCountWrapsIsRefused) {
  GridStore store;
  EXPECT_THROW(getGridAccumulator(store, "/p", uint64_t{1} << 33, uint64_t{1} << 31, false), QVException);
  EXPECT_TRUE(store.empty());
}

}  // namespace
}  // namespace quvane::detail

// The column spacing of a row's grid: a duration made from whole ticks per column gives those
// ticks back, also where the division lands a hair below them; any other duration is cut to
// whole ticks.

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "quvane/module_daq/grid_spacing.hpp"

namespace quvane::daq {
namespace {

TEST(GridSpacingTest, TheDurationOfWholeTicksGivesThemBack) {
  // Clocks of 60 MHz (lock-in amplifiers), 1.8 GHz and 2 GHz; the spacings of sample rates such
  // as 15 kSa/s (4000 ticks at 60 MHz), 7.5 kSa/s, 1 MSa/s, and a few odd ones.
  const double timeBases[] = {1.0 / 60e6, 1.0 / 1.8e9, 1.0 / 2e9};
  const uint64_t spacings[] = {1,    2,     3,     7,     60,    200,   500,    1000,         2000,
                               4000, 5000,  8000,  10000, 20000, 30000, 40000,  60000,        123457,
                               9000, 18000, 36000, 4096,  65536, 1u << 20, uint64_t{1} << 40};
  const uint64_t columns[] = {2, 3, 16, 64, 100, 128, 500, 512, 1000, 1024, 2000, 4096, 10000, 100000};
  int hairBelow = 0;
  for (const double timeBase : timeBases) {
    for (const uint64_t spacing : spacings) {
      for (const uint64_t cols : columns) {
        const double duration = durationOfColumns(spacing, cols, timeBase);
        EXPECT_EQ(columnSpacingTicks(duration, cols, timeBase), spacing)
            << spacing << " ticks, " << cols << " columns, time base " << timeBase;
        if (duration / (static_cast<double>(cols) * timeBase) < static_cast<double>(spacing)) ++hairBelow;
      }
    }
  }
  // The table holds the cases that plain truncation got wrong.
  EXPECT_GT(hairBelow, 50);
}

TEST(GridSpacingTest, FifteenKiloSamplesOnAThousandColumnsAre4000Ticks) {
  constexpr double kTimeBase = 1.0 / 60e6;
  const double duration = durationOfColumns(4000, 1000, kTimeBase);
  ASSERT_LT(duration / (1000 * kTimeBase), 4000.0) << "the quotient no longer lands below 4000";
  EXPECT_EQ(columnSpacingTicks(duration, 1000, kTimeBase), 4000u);
}

TEST(GridSpacingTest, OtherDurationsAreCutToWholeTicks) {
  constexpr double kTimeBase = 1.0 / 60e6;
  struct Case {
    double duration;
    uint64_t columns;
    uint64_t ticks;
  };
  const Case cases[] = {
      {0.01, 512, 1171},                          // 1171.875
      {0.01, 1000, 600},                          //
      {0.0155, 16, 58125},                        //
      {0.0666, 1000, 3996},                       //
      {3999.6 * 1000 * kTimeBase, 1000, 3999},    // well below a whole tick
      {3999.99 * 1000 * kTimeBase, 1000, 3999},   // a hundredth of a tick is no rounding error
      {0.4 * 16 * kTimeBase, 16, 0},              // less than a tick per column
      {0.0, 16, 0},                               //
      {-0.01, 16, 0},                             //
      {std::numeric_limits<double>::quiet_NaN(), 16, 0},
      {1e30, 2, std::numeric_limits<uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(columnSpacingTicks(c.duration, c.columns, kTimeBase), c.ticks) << c.duration << " s, " << c.columns;
  }
}

}  // namespace
}  // namespace quvane::daq

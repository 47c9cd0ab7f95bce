#include "quvane/foundation/statistics.hpp"

#include <chrono>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace quvane {
namespace {

void expectFresh(const RunningStatistics& statistics) {
  EXPECT_EQ(statistics.count(), 0u);
  EXPECT_TRUE(std::isnan(statistics.mean()));
  EXPECT_TRUE(std::isnan(statistics.standardDeviation()));
  EXPECT_TRUE(std::isnan(statistics.meanOfSquares()));
}

TEST(RunningStatistics, FreshAccumulator) { expectFresh(RunningStatistics()); }

TEST(RunningStatistics, SingleValue) {
  RunningStatistics statistics;
  statistics.add(3.0);
  EXPECT_EQ(statistics.count(), 1u);
  EXPECT_DOUBLE_EQ(statistics.mean(), 3.0);
  EXPECT_DOUBLE_EQ(statistics.meanOfSquares(), 9.0);
  EXPECT_TRUE(std::isnan(statistics.standardDeviation()));
}

TEST(RunningStatistics, SeveralValues) {
  RunningStatistics statistics;
  for (double x : {1.0, 2.0, 3.0, 4.0}) {
    statistics.add(x);
  }
  EXPECT_EQ(statistics.count(), 4u);
  EXPECT_DOUBLE_EQ(statistics.mean(), 2.5);
  EXPECT_DOUBLE_EQ(statistics.standardDeviation(), std::sqrt(5.0 / 3.0));
  EXPECT_NEAR(statistics.standardDeviation(), 1.2910, 1e-4);
  EXPECT_DOUBLE_EQ(statistics.meanOfSquares(), 7.5);
}

TEST(RunningStatistics, ResetReturnsToTheFreshState) {
  RunningStatistics statistics;
  for (double x : {1.0, 2.0, 3.0, 4.0}) {
    statistics.add(x);
  }
  statistics.reset();
  expectFresh(statistics);
  statistics.add(3.0);
  EXPECT_DOUBLE_EQ(statistics.mean(), 3.0);
}

TEST(NumericFunctions, MagnitudeAndPhase) {
  const struct {
    double re;
    double im;
    double magnitude;
    double phase;
  } cases[] = {
      {3.0, 4.0, 5.0, std::atan2(4.0, 3.0)},
      {-1.0, 0.0, 1.0, std::numbers::pi},
      {0.0, -1.0, 1.0, -std::numbers::pi / 2},
      {1.0, 0.0, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(magnitude(c.re, c.im), c.magnitude) << c.re << " " << c.im;
    EXPECT_DOUBLE_EQ(phase(c.re, c.im), c.phase) << c.re << " " << c.im;
  }
}

TEST(NumericFunctions, EnginesMadeAtDifferentMomentsDiffer) {
  auto first = makeRandomEngine();
  const auto made = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() <= made) {
  }
  auto second = makeRandomEngine();
  EXPECT_NE(first(), second());
}

}  // namespace
}  // namespace quvane

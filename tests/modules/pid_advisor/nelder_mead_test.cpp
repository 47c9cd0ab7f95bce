#include "quvane/module_pid_advisor/nelder_mead.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quvane {
namespace {

constexpr double kTolerance = 2.220446049250313e-8;

// A cost that counts its calls and records the vertices it saw.
struct Recorded {
  std::function<double(const SimplexVertex&)> f;
  std::vector<SimplexVertex> seen;
  double operator()(const SimplexVertex& x) {
    seen.push_back(x);
    return f(x);
  }
};

struct Classic {
  std::string name;
  std::function<double(const SimplexVertex&)> f;
  SimplexVertex start;
  SimplexVertex minimum;
  double accuracy;
};

class ClassicFunctions : public ::testing::TestWithParam<Classic> {};

TEST_P(ClassicFunctions, ConvergeToTheKnownMinimum) {
  const Classic& c = GetParam();
  Recorded cost{c.f, {}};
  std::vector<SimplexVertex> simplex;
  const SimplexVertex x = nelderMead(cost, c.start, simplex, 100000, nullptr, kTolerance);
  ASSERT_EQ(x.size(), c.minimum.size());
  for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], c.minimum[k], c.accuracy) << c.name << " " << k;
  EXPECT_EQ(simplex.size(), c.start.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Simplex, ClassicFunctions,
    ::testing::Values(
        Classic{"parabola", [](const SimplexVertex& x) { return (x[0] - 3.0) * (x[0] - 3.0) + 1.0; }, {1.0}, {3.0},
                1e-5},
        Classic{"rosenbrock",
                [](const SimplexVertex& x) {
                  return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
                },
                {-1.2, 1.0}, {1.0, 1.0}, 1e-3},
        Classic{"booth",
                [](const SimplexVertex& x) {
                  return std::pow(x[0] + 2 * x[1] - 7, 2) + std::pow(2 * x[0] + x[1] - 5, 2);
                },
                {0.5, 0.5}, {1.0, 3.0}, 1e-4},
        Classic{"shifted sphere 4d",
                [](const SimplexVertex& x) {
                  double s = 0;
                  for (std::size_t k = 0; k < 4; ++k) s += std::pow(x[k] - static_cast<double>(k + 1), 2);
                  return s;
                },
                {2.0, 1.0, 1.0, 2.0}, {1.0, 2.0, 3.0, 4.0}, 1e-3}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(NelderMead, BuildsTheStartSimplexFromTwentiethsAndEvaluatesItInOrder) {
  Recorded cost{[](const SimplexVertex& x) { return x[0] + x[1]; }, {}};
  std::vector<SimplexVertex> simplex;
  nelderMead(cost, {2.0, 40.0}, simplex, 1, nullptr, kTolerance);
  ASSERT_GE(cost.seen.size(), 3u);
  EXPECT_EQ(cost.seen[0], (SimplexVertex{2.1, 40.0}));
  EXPECT_EQ(cost.seen[1], (SimplexVertex{2.0, 42.0}));
  EXPECT_EQ(cost.seen[2], (SimplexVertex{2.0, 40.0}));
  // Worst is {2,42}; centroid {2.05,40}; the reflection is 2c - worst.
  EXPECT_NEAR(cost.seen[3][0], 2.1, 1e-15);
  EXPECT_NEAR(cost.seen[3][1], 38.0, 1e-15);
}

TEST(NelderMead, AllZeroStartStopsAfterOnePassWithANaNProgress) {
  Recorded cost{[](const SimplexVertex& x) { return x[0] * x[0] + 1.0; }, {}};
  std::vector<double> reported;
  std::vector<SimplexVertex> simplex;
  const SimplexVertex x =
      nelderMead(cost, {0.0, 0.0}, simplex, 100000, [&](double p) { reported.push_back(p); }, kTolerance);
  EXPECT_EQ(x, (SimplexVertex{0.0, 0.0}));
  EXPECT_EQ(cost.seen.size(), 3u);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(std::isnan(reported[0]));
}

TEST(NelderMead, NaNCostsStopInTheSecondIterationWithVertexZero) {
  Recorded cost{[](const SimplexVertex&) { return std::numeric_limits<double>::quiet_NaN(); }, {}};
  std::vector<SimplexVertex> simplex;
  const SimplexVertex x = nelderMead(cost, {1.0, 2.0}, simplex, 100000, nullptr, kTolerance);
  EXPECT_EQ(x, (SimplexVertex{1.05, 2.0}));
  // Three vertices, one reflection, three vertices again.
  EXPECT_EQ(cost.seen.size(), 7u);
}

TEST(NelderMead, IterationLimitReturnsTheBestVertex) {
  Recorded cost{[](const SimplexVertex& x) { return std::fabs(x[0] - 10.0); }, {}};
  std::vector<SimplexVertex> simplex;
  const SimplexVertex x = nelderMead(cost, {1.0}, simplex, 3, nullptr, kTolerance);
  ASSERT_EQ(x.size(), 1u);
  // Best of the last evaluation: better than the start, not yet the minimum.
  EXPECT_GT(x[0], 1.0);
  EXPECT_LT(x[0], 10.0);
}

TEST(NelderMead, ZeroIterationsReturnVertexZeroWithoutEvaluating) {
  Recorded cost{[](const SimplexVertex& x) { return x[0]; }, {}};
  std::vector<SimplexVertex> simplex;
  EXPECT_EQ(nelderMead(cost, {4.0}, simplex, 0, nullptr, kTolerance), (SimplexVertex{4.2}));
  EXPECT_TRUE(cost.seen.empty());
}

TEST(NelderMead, EmptyStartRunsToTheLimitWithTwoOrThreeEvaluationsPerIteration) {
  // A cost that changes from call to call, as a measured one does.
  double calls = 0;
  Recorded cost{[&](const SimplexVertex&) { return ++calls; }, {}};
  std::vector<SimplexVertex> simplex;
  const SimplexVertex x = nelderMead(cost, {}, simplex, 50, nullptr, kTolerance);
  EXPECT_TRUE(x.empty());
  EXPECT_GE(cost.seen.size(), 100u);
  EXPECT_LE(cost.seen.size(), 150u);
}

TEST(NelderMead, ACostThatIsTheSameEverywhereEndsTheSearchInItsFirstIteration) {
  // An empty start as well: a search over nothing has nothing to find.
  for (const SimplexVertex& start : {SimplexVertex{1.0, 2.0}, SimplexVertex{3.0}, SimplexVertex{}}) {
    Recorded cost{[](const SimplexVertex&) { return 0.25; }, {}};
    std::vector<SimplexVertex> simplex;
    const SimplexVertex x = nelderMead(cost, start, simplex, 100000, nullptr, kTolerance);
    // The vertices, then the reflection; the start is kept.
    EXPECT_EQ(cost.seen.size(), start.size() + 2);
    EXPECT_EQ(x, start);
  }
  // Equal vertices with a better reflection go on searching.
  Recorded slope{[](const SimplexVertex& x) { return x[0] >= 0.99 ? 0.5 : 0.0; }, {}};
  std::vector<SimplexVertex> simplex;
  nelderMead(slope, {1.0, 1.0}, simplex, 100000, nullptr, kTolerance);
  EXPECT_GT(slope.seen.size(), 4u);
}

TEST(NelderMead, ProgressStartsAtZeroNeverFallsAndStaysWithinOne) {
  Recorded cost{[](const SimplexVertex& x) { return std::pow(x[0] - 2, 2) + std::pow(x[1] + 1, 2); }, {}};
  std::vector<double> reported;
  std::vector<SimplexVertex> simplex;
  nelderMead(cost, {1.0, 1.0}, simplex, 100000, [&](double p) { reported.push_back(p); }, kTolerance);
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported.front(), 0.0);
  for (std::size_t i = 1; i < reported.size(); ++i) {
    EXPECT_GE(reported[i], reported[i - 1]);
    EXPECT_LE(reported[i], 1.0);
  }
  EXPECT_GT(reported.back(), 0.5);
}

TEST(NelderMead, ACostThatThrowsEndsTheSearchAndLeavesTheSimplex) {
  int calls = 0;
  auto cost = [&](const SimplexVertex& x) {
    if (++calls == 5) throw std::runtime_error("measured");
    return x[0] * x[0];
  };
  std::vector<SimplexVertex> simplex;
  EXPECT_THROW(nelderMead(cost, {1.0}, simplex, 100, nullptr, kTolerance), std::runtime_error);
  EXPECT_EQ(simplex.size(), 2u);
}

}  // namespace
}  // namespace quvane

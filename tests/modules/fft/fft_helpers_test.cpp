#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <variant>

#include <gtest/gtest.h>

#include "quvane/nodes/sample_records.hpp"
#include "quvane/module_fft/event_statistics.hpp"
#include "quvane/module_fft/fft_length.hpp"
#include "quvane/module_fft/filter_transfer_function.hpp"

namespace quvane {
namespace {

TEST(FftLength, PowersOfTwoUpToTheCap) {
  struct Case {
    uint64_t n;
    uint64_t floor;
    uint64_t half;
  };
  const Case cases[] = {{0, 0, 0},
                        {1, 1, 0},
                        {2, 2, 1},
                        {3, 2, 1},
                        {1000, 512, 256},
                        {1024, 1024, 512},
                        {1025, 1024, 512},
                        {(1u << 24) - 1, 1u << 23, 1u << 22},
                        {1u << 24, 1u << 24, 1u << 23},
                        {(1u << 24) + 1, 1u << 24, 1u << 23},
                        {uint64_t{1} << 30, 1u << 24, 1u << 23},
                        {uint64_t{1} << 40, 1u << 24, 1u << 23},
                        {std::numeric_limits<uint64_t>::max(), 1u << 24, 1u << 23}};
  for (const auto& c : cases) {
    EXPECT_EQ(floorPowerOfTwo(c.n), c.floor) << c.n;
    EXPECT_EQ(halfFloorPowerOfTwo(c.n), c.half) << c.n;
  }
}

TEST(FilterTransferFunction, FollowsTheCascadeOfFirstOrderStages) {
  const double timeConstants[] = {1e-6, 3.3e-4, 0.01, 1.0};
  const double spacings[] = {0.5, 13.7, 1000.0};
  for (uint64_t order = 1; order <= 8; ++order) {
    for (double tau : timeConstants) {
      for (double df : spacings) {
        FilterTransferFunction response;
        response.update(order, 40, tau, df);
        ASSERT_EQ(response.values().size(), 40u);
        for (uint64_t i = 0; i < 40; ++i) {
          const double omega = 2 * std::numbers::pi * tau * df * static_cast<double>(i);
          const double expected = std::pow(1.0 + omega * omega, -0.5 * static_cast<double>(order));
          EXPECT_NEAR(response.at(i) / expected, 1.0, 1e-12) << order << ' ' << tau << ' ' << df << ' ' << i;
        }
      }
    }
  }
}

TEST(FilterTransferFunction, EdgeValues) {
  FilterTransferFunction response;
  EXPECT_TRUE(response.values().empty());
  response.update(3, 0, 0.1, 1.0);
  EXPECT_TRUE(response.values().empty());
  response.update(4, 10, 0.0, 5.0);
  for (double v : response.values()) {
    EXPECT_EQ(v, 1.0);
  }
  // omega = 1 at the first bin: a first-order stage passes 1/sqrt(2).
  response.update(1, 2, 1.0 / (2 * std::numbers::pi), 1.0);
  EXPECT_NEAR(response.at(1), 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_EQ(response.at(0), 1.0);
  // Fewer points drop the surplus; a negative spacing mirrors onto the same amplitudes.
  response.update(2, 12, 0.01, 50.0);
  const double before = response.at(5);
  response.update(2, 6, 0.01, -50.0);
  ASSERT_EQ(response.values().size(), 6u);
  EXPECT_EQ(response.at(5), before);
}

TEST(FilterTransferFunction, HighOrdersDoNotWrapAround) {
  FilterTransferFunction response;
  const uint64_t order = (uint64_t{1} << 32) + 1;
  response.update(order, 2, 1.0 / (2 * std::numbers::pi), 1e-6);
  const double expected = std::exp(-0.5 * static_cast<double>(order) * std::log1p(1e-12));
  EXPECT_NEAR(response.at(1) / expected, 1.0, 1e-6);
  EXPECT_LT(response.at(1), 1.0);
}

TEST(TransferFunctionRepo, KeepsResponsesOfOneSpacing) {
  detail::TransferFunctionRepo repo;
  EXPECT_EQ(repo.storedCount(), 0u);
  const auto& a = repo.response(1.0, 0.01, 3, 100);
  const auto& b = repo.response(1.0, 0.02, 3, 100);
  repo.response(1.0, 0.01, 3, 50);
  EXPECT_EQ(repo.storedCount(), 3u);
  EXPECT_EQ(&repo.response(1.0, 0.01, 3, 100), &a);
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a.values().size(), 100u);
  const double atTwoHertz = a.at(2);
  // A new spacing discards every stored response.
  const auto& c = repo.response(2.0, 0.01, 3, 100);
  EXPECT_EQ(repo.storedCount(), 1u);
  EXPECT_EQ(c.at(1), atTwoHertz);
}

TEST(TransferFunctionRepo, UnknownFilterGivesTheEmptyFallback) {
  detail::TransferFunctionRepo repo;
  const auto& response = repo.response(1.0, std::numeric_limits<double>::quiet_NaN(), 2, 100);
  EXPECT_EQ(&response, &repo.fallback());
  EXPECT_TRUE(response.values().empty());
  EXPECT_EQ(repo.storedCount(), 0u);
}

class DemodStatistics : public detail::EventStatistics {
 public:
  using EventStatistics::EventStatistics;
  void reset() override { statistics().emplace<DemodSampleStatistics>(phaseUnwrap()); }
};

TEST(EventStatistics, StartsEmptyAndReportsTheCountOfTheHeldStatistics) {
  DemodStatistics node(true, 2, 5, true);
  EXPECT_EQ(node.sampleCount(), 0u);
  EXPECT_TRUE(std::holds_alternative<RunningStatistics>(node.statistics()));
  EXPECT_TRUE(node.isTimestamped());
  EXPECT_TRUE(node.phaseUnwrap());
  EXPECT_EQ(node.deviceIndex(), 2u);
  EXPECT_EQ(node.demodIndex(), 5u);
  EXPECT_EQ(node.pointIndex(), 0u);
  EXPECT_EQ(node.lastTimestamp(), 0u);
  EXPECT_EQ(node.sampleIndex(), 0u);
  auto event = std::make_unique<QVEvent>();
  event->valueType = 3;
  event->count = 1;
  EXPECT_FALSE(node.update(*event, 0, 1));

  std::get<RunningStatistics>(node.statistics()).add(1.0);
  EXPECT_EQ(node.sampleCount(), 1u);
  node.reset();
  EXPECT_EQ(node.sampleCount(), 0u);
  CoreDemodSample sample{};
  sample.x = 1.0;
  sample.y = 2.0;
  std::get<DemodSampleStatistics>(node.statistics()).add(sample);
  std::get<DemodSampleStatistics>(node.statistics()).add(sample);
  EXPECT_EQ(node.sampleCount(), 2u);

  node.setPointIndex(7);
  node.setLastTimestamp(123456789);
  node.setSampleIndex(42);
  EXPECT_EQ(node.pointIndex(), 7u);
  EXPECT_EQ(node.lastTimestamp(), 123456789u);
  EXPECT_EQ(node.sampleIndex(), 42u);
}

}  // namespace
}  // namespace quvane

// The Fenvik sweeper's observable state and the policies that need no instrument: the order in
// which slots run, which sets emit, the settling-time choice and the spacing of demodulator
// bandwidths between neighbouring grid frequencies.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quvane/modules/demodulator_filter.hpp"
#include "quvane/sweeper/demodulators_mastermind.hpp"
#include "quvane/sweeper/fenvik_sweeper_state.hpp"
#include "quvane/sweeper/settling_time_mastermind.hpp"

namespace quvane::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

DemodulatorKey key(uint32_t serial, uint64_t index) {
  return {DeviceSerial("dev" + std::to_string(serial)), DemodulatorIndex(index)};
}

TEST(ObservableValue, SlotsRunByGroupThenInConnectionOrder) {
  ObservableValue<uint64_t> value;
  std::vector<std::string> order;
  auto a = value.connect(1, [&](uint64_t) { order.push_back("1a"); });
  auto b = value.connect(0, [&](uint64_t) { order.push_back("0a"); });
  auto c = value.connect(1, [&](uint64_t) { order.push_back("1b"); });
  auto d = value.connect(0, [&](uint64_t v) { order.push_back("0b" + std::to_string(v)); });
  value.set(7);
  EXPECT_EQ(order, (std::vector<std::string>{"0a", "0b7", "1a", "1b"}));
  a.disconnect();
  order.clear();
  value.set(8);
  EXPECT_EQ(order, (std::vector<std::string>{"0a", "0b8", "1b"}));
}

TEST(ObservableValue, EmitsOnlyOnChange) {
  ObservableValue<uint64_t> index;
  int emitted = 0;
  auto connection = index.connect(0, [&](uint64_t) { ++emitted; });
  index.set(0);  // the first set emits even for the value a fresh storage would hold
  index.set(0);
  EXPECT_EQ(emitted, 1);
  index.forgetNotification();
  index.set(0);
  index.set(0);
  EXPECT_EQ(emitted, 2);
  EXPECT_EQ(index.get(), 0u);

  ObservableValue<double> settling;
  int settlingEmitted = 0;
  auto settlingConnection = settling.connect(0, [&](double) { ++settlingEmitted; });
  settling.set(kNaN);
  settling.set(kNaN);  // NaN never equals
  settling.set(0.0);
  settling.set(-0.0);  // 0 equals -0
  EXPECT_EQ(settlingEmitted, 3);
}

TEST(ObservableValue, DemodulatorPropertiesCompareWithinOneEpsilon) {
  ObservableValue<DemodulatorPropertiesMap, DemodulatorPropertiesEqual> properties;
  std::vector<DemodulatorPropertiesMap> seen;
  auto connection = properties.connect(0, [&](const DemodulatorPropertiesMap& m) { seen.push_back(m); });
  DemodulatorPropertiesMap map{{key(12000, 0), {1e-3, 100.0, 3}}};
  properties.set(map);
  DemodulatorPropertiesMap lastBit = map;
  lastBit.begin()->second.timeConstant = std::nextafter(1e-3, 1.0);
  properties.set(lastBit);
  EXPECT_EQ(seen.size(), 1u);
  DemodulatorPropertiesMap otherOrder = map;
  otherOrder.begin()->second.order = 4;
  properties.set(otherOrder);
  DemodulatorPropertiesMap more = otherOrder;
  more[key(12000, 1)] = {1e-3, 100.0, 4};
  properties.set(more);
  DemodulatorPropertiesMap otherIndex{{key(12000, 2), {1e-3, 100.0, 4}}, {key(12000, 1), {1e-3, 100.0, 4}}};
  properties.set(otherIndex);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].begin()->second.order, 4u);
  EXPECT_EQ(seen[3].rbegin()->first, key(12000, 2));
}

TEST(DemodulatorKey, OrdersBySerialThenIndex) {
  EXPECT_LT(key(9, 5), key(12000, 0));
  EXPECT_LT(key(12000, 0), key(12000, 1));
  EXPECT_EQ(demodulatorKeyOfPath("/DEV12000/demods/3/sample"), key(12000, 3));
  EXPECT_FALSE(demodulatorKeyOfPath("/dev12000/demods/12/sample"));
  EXPECT_FALSE(demodulatorKeyOfPath("/dev12000/sigins/0/sample"));
}

TEST(SettlingTimeMastermind, TheLongestOfTheUserMinimumAndTheSlowestFilter) {
  FenvikSweeperParameters parameters;
  parameters.settlingTime.set(99);  // the construction publishes 0 whatever held before
  SettlingTimeMastermind mastermind(parameters);
  EXPECT_EQ(parameters.settlingTime.get(), 0.0);

  mastermind.setSettlingTime(0.002);
  EXPECT_EQ(parameters.settlingTime.get(), 0.002);

  const double order4 = DemodulatorFilter(4).settlingTimeFactor(0.01) * 1e-3;
  parameters.demodulatorProperties.set({{key(12000, 0), {1e-3, 0, 4}}, {key(12000, 1), {1e-4, 0, 8}}});
  EXPECT_DOUBLE_EQ(parameters.settlingTime.get(), std::max(order4, 0.002));
  EXPECT_GT(order4, 0.002);

  // A new inaccuracy re-evaluates at once.
  mastermind.setInaccuracy(1e-6);
  EXPECT_DOUBLE_EQ(parameters.settlingTime.get(), DemodulatorFilter(4).settlingTimeFactor(1e-6) * 1e-3);

  mastermind.setSettlingTime(10);
  EXPECT_EQ(parameters.settlingTime.get(), 10.0);
  // A NaN time constant leaves the maximum as it was.
  parameters.demodulatorProperties.set({{key(12000, 0), {kNaN, 0, 4}}});
  EXPECT_EQ(parameters.settlingTime.get(), 10.0);
}

TEST(SpacingWidths, HalfTheGapsSharedWithNeighbours) {
  using Points = std::vector<std::pair<double, double>>;
  const double largest = std::numeric_limits<double>::max();
  struct Case {
    Points points;
    std::vector<double> widths;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{{5, 5}}, {largest}},
      {{{0, 1e6}, {0, 2e6}, {0, 4e6}}, {0.5e6, 0.5e6, 1.5e6}},
      // Input order kept; the smallest gap is processed first, so a wide gap takes the rest.
      {{{0, 4e6}, {0, 1e6}, {0, 2e6}}, {1.5e6, 0.5e6, 0.5e6}},
      // Equal demodulation frequencies form one group and share its width.
      {{{0, 1e6}, {0, 1e6}, {0, 3e6}}, {1e6, 1e6, 1e6}},
      {{{0, 1e6}, {0, 1.1e6}, {0, 2e6}}, {0.05e6, 0.05e6, 0.85e6}},
  };
  for (const Case& c : cases) {
    const std::vector<double> widths = spacingWidths(c.points);
    ASSERT_EQ(widths.size(), c.widths.size());
    for (size_t i = 0; i < widths.size(); ++i) {
      EXPECT_DOUBLE_EQ(widths[i], c.widths[i]) << i;
    }
  }
}

}  // namespace
}  // namespace quvane::detail

// The Fenvik sweeper's observable state and the policies that need no instrument: the order in
// which slots run, which sets emit, the settling-time choice and the spacing of demodulator
// bandwidths between neighbouring grid frequencies.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/module_sweeper/demodulators_policy.hpp"
#include "quvane/module_sweeper/fenvik_statistics_sink.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"
#include "quvane/module_sweeper/settling_time_policy.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::detail {
namespace {

using test::kNaN;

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
  EXPECT_EQ(index.get(), 0u);  // the number is kept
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

TEST(SettlingTimePolicy, TheLongestOfTheUserMinimumAndTheSlowestFilter) {
  FenvikSweeperParameters parameters;
  parameters.settlingTime.set(99);  // the construction publishes 0 whatever held before
  SettlingTimePolicy policy(parameters);
  EXPECT_EQ(parameters.settlingTime.get(), 0.0);

  policy.setSettlingTime(0.002);
  EXPECT_EQ(parameters.settlingTime.get(), 0.002);

  const double order4 = DemodulatorFilter(4).settlingTimeFactor(0.01) * 1e-3;
  parameters.demodulatorProperties.set({{key(12000, 0), {1e-3, 0, 4}}, {key(12000, 1), {1e-4, 0, 8}}});
  EXPECT_DOUBLE_EQ(parameters.settlingTime.get(), std::max(order4, 0.002));
  EXPECT_GT(order4, 0.002);

  // A new inaccuracy re-evaluates at once.
  policy.setInaccuracy(1e-6);
  EXPECT_DOUBLE_EQ(parameters.settlingTime.get(), DemodulatorFilter(4).settlingTimeFactor(1e-6) * 1e-3);

  policy.setSettlingTime(10);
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

NodeStatistics complexAt(double x, double y) {
  ComplexSampleStatistics statistics(false);
  std::vector<uint8_t> bytes(16);
  const auto re = static_cast<int64_t>(x * 1024);
  const auto im = static_cast<int64_t>(y * 1024);
  std::memcpy(bytes.data(), &re, 8);
  std::memcpy(bytes.data() + 8, &im, 8);
  statistics.addElements(bytes, 1.0 / 1024);
  return statistics;
}

struct SinkTest : ::testing::Test {
  void SetUp() override {
    c.grid = {1, 3, 2};
    c.gridNodeSettings = {{{"synthesizers/0/centerfreq", 1.2e9}, {"oscs/0/freq", 1.0}},
                          {{"sigouts/0/rfpath", uint64_t{1}}, {"oscs/0/freq", 3.0}},
                          {{"sigins/0/rfpath", uint64_t{0}}, {"oscs/0/freq", 2.0}}};
    c.scan = 1;
    c.bandwidthControl = 1;
    c.timeBase = 1e-9;
    c.deviceType = DeviceType("FENVIKLI", "");
    p.settlingTime.set(2.5e-9);
    p.setTimestamp.set(100);
    p.timestamp.set(500);
    p.demodulatorProperties.set({{key(12000, 0), {1e-3, 50, 2}}});
  }

  CoreSweeperWave& wave(const std::string& path) {
    return dynamic_cast<qvData<CoreSweeperWave>&>(*sink.results().nodes().at(path)).lastChunk().samples.back();
  }

  ConstFenvikSweeperParameters c;
  FenvikSweeperParameters p;
  ChunkNameGenerator names;
  FenvikSweeperStatisticsSink sink{c, p, names};
};

TEST_F(SinkTest, CompletesEachPointFromTheState) {
  for (uint64_t i = 0; i < 3; ++i) {
    p.gridPointIndex.set(i);
    sink.consume("/dev12000/demods/0/sample", complexAt(1.0 + static_cast<double>(i), 0.5));
    sink.consume("/dev12000/demods/3/sample", complexAt(1.0, 0.0));
  }
  CoreSweeperWave& known = wave("/dev12000/demods/0/sample");
  EXPECT_EQ(known.getHeader().sampleformat, 3);
  // Binary scan: every point at the position of its value in ascending order.
  EXPECT_EQ(known.getSignal("grid"), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(known.getSignal("x"), (std::vector<double>{1, 3, 2}));
  // A centre frequency setting decides; an RF path switched to baseband gives 0; a switch to RF
  // keeps the previous point's value.
  EXPECT_EQ(known.getSignal("centerfrequency"), (std::vector<double>{1.2e9, 0, 1.2e9}));
  EXPECT_EQ(known.getSignal("tc")[0], 1e-3);
  EXPECT_EQ(known.getSignal("tcmeas")[0], 1e-3);
  EXPECT_EQ(known.getSignal("bandwidth")[0], 50.0);
  EXPECT_EQ(known.getIntegerSignal("settimestamp")[0], 100u);
  EXPECT_EQ(known.getIntegerSignal("nexttimestamp")[0], 103u);  // 2.5 ticks rounded up

  CoreSweeperWave& unknown = wave("/dev12000/demods/3/sample");
  EXPECT_TRUE(std::isnan(unknown.getSignal("bandwidth")[0]));
  EXPECT_TRUE(std::isnan(unknown.getSignal("tc")[0]));
  EXPECT_TRUE(std::isnan(unknown.getSignal("tcmeas")[0]));
  EXPECT_EQ(unknown.getSignal("settling")[0], 2.5e-9);
  EXPECT_EQ(unknown.getIntegerSignal("settimestamp")[0], 100u);
}

TEST_F(SinkTest, OtherTypesHaveNoCentreFrequencyAndOtherScansKeepTheOrder) {
  c.deviceType = DeviceType("GOSTELLI", "");
  c.scan = 3;
  p.settlingTime.set(0);
  p.gridPointIndex.set(1);
  sink.consume("/dev12000/demods/0/sample", complexAt(1, 0));
  CoreSweeperWave& w = wave("/dev12000/demods/0/sample");
  EXPECT_EQ(w.getHeader().sampleformat, 4);
  EXPECT_EQ(w.getSignal("grid")[1], 3.0);
  EXPECT_EQ(w.getIntegerSignal("nexttimestamp")[1], 100u);  // no settling: the set timestamp
}

}  // namespace
}  // namespace quvane::detail

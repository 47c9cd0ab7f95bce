#include "quvane/nodes/sample_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quvane {
namespace {

constexpr double kTwoPi = 6.283185307179586;

CoreDemodSample demodAtPhase(double theta) {
  CoreDemodSample s;
  s.timestamp = 1;
  s.x = std::cos(theta);
  s.y = std::sin(theta);
  s.frequency = 1e3;
  s.phase = 0.1;
  s.auxin0 = 1;
  s.auxin1 = 2;
  return s;
}

struct UnwrapCase {
  const char* name;
  std::vector<double> phases;
  std::vector<double> unwrapped;
};

void PrintTo(const UnwrapCase& c, std::ostream* os) { *os << c.name; }

class PhaseUnwrapperTest : public ::testing::TestWithParam<UnwrapCase> {};

TEST_P(PhaseUnwrapperTest, KeepsConsecutivePhasesContinuous) {
  PhaseUnwrapper unwrap;
  for (size_t i = 0; i < GetParam().phases.size(); ++i) {
    EXPECT_DOUBLE_EQ(unwrap(GetParam().phases[i]), GetParam().unwrapped[i]) << "phase " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseUnwrapperTest,
    ::testing::Values(UnwrapCase{"across_pi", {3.0, -3.0, -2.9}, {3.0, -3.0 + kTwoPi, -2.9 + kTwoPi}},
                      UnwrapCase{"back_across_pi", {-3.0, 3.0, 2.0}, {-3.0, 3.0 - kTwoPi, 2.0 - kTwoPi}},
                      UnwrapCase{"first_phase_unchanged", {-3.1}, {-3.1}},
                      UnwrapCase{"small_steps_unchanged", {0.5, 1.5, -1.0}, {0.5, 1.5, -1.0}},
                      // Both comparisons are strict: a step of exactly pi does not wrap.
                      UnwrapCase{"step_of_pi", {0.0, 3.141592653589793}, {0.0, 3.141592653589793}}),
    [](const ::testing::TestParamInfo<UnwrapCase>& info) { return std::string(info.param.name); });

TEST(PhaseUnwrapper, IdentityWhenOff) {
  const PhaseFunction f = makePhaseUnwrapper(false);
  EXPECT_EQ(f(3.0), 3.0);
  EXPECT_EQ(f(-3.0), -3.0);
  EXPECT_EQ(f(-2.9), -2.9);
}

TEST(DemodSampleStatistics, UnwrapsThetaWhenAsked) {
  DemodSampleStatistics on(true);
  DemodSampleStatistics off(false);
  for (const double theta : {3.0, -3.0, -2.9}) {
    on.add(demodAtPhase(theta));
    off.add(demodAtPhase(theta));
  }
  EXPECT_EQ(on.count(), 3U);
  EXPECT_NEAR(on.theta().mean(), (3.0 + (-3.0 + kTwoPi) + (-2.9 + kTwoPi)) / 3, 1e-12);
  EXPECT_NEAR(off.theta().mean(), (3.0 - 3.0 - 2.9) / 3, 1e-12);
  EXPECT_NEAR(on.r().mean(), 1.0, 1e-12);
  EXPECT_EQ(on.frequency().mean(), 1e3);
  EXPECT_EQ(on.auxin1().mean(), 2.0);
}

TEST(DemodSampleStatistics, SampleWithNanPartIsIgnoredWhole) {
  DemodSampleStatistics stats(true);
  CoreDemodSample s = demodAtPhase(0.5);
  s.x = std::numeric_limits<double>::quiet_NaN();
  stats.add(s);
  s = demodAtPhase(0.5);
  s.y = std::numeric_limits<double>::quiet_NaN();
  stats.add(s);
  for (const RunningStatistics* acc : {&stats.x(), &stats.y(), &stats.frequency(), &stats.phase(), &stats.r(),
                                       &stats.theta(), &stats.auxin0(), &stats.auxin1()}) {
    EXPECT_EQ(acc->count(), 0U);
  }
  // The unwrapper was not called either: the next phase still passes unchanged.
  stats.add(demodAtPhase(-3.0));
  EXPECT_NEAR(stats.theta().mean(), -3.0, 1e-12);
}

TEST(ImpedanceSampleStatistics, FlagsAreOredAndNanSamplesIgnored) {
  ImpedanceSampleStatistics stats(false);
  CoreImpedanceSample s;
  s.realz = 3;
  s.imagz = 4;
  s.frequency = 10;
  s.phase = 0;
  s.param0 = s.param1 = s.drive = s.bias = 1;
  s.flags = 1;
  stats.add(s);
  s.flags = 4;
  stats.add(s);
  CoreImpedanceSample bad = s;
  bad.imagz = std::numeric_limits<double>::quiet_NaN();
  bad.flags = 0x100;
  stats.add(bad);
  EXPECT_EQ(stats.flags(), 5U);
  EXPECT_EQ(stats.count(), 2U);
  EXPECT_EQ(stats.absz().mean(), 5.0);
  EXPECT_DOUBLE_EQ(stats.phasez().mean(), std::atan2(4.0, 3.0));
  EXPECT_EQ(stats.bias().count(), 2U);
}

TEST(AuxInSampleStatistics, AddsEverySample) {
  AuxInSampleStatistics stats;
  CoreAuxInSample s;
  s.ch0 = 1;
  s.ch1 = std::numeric_limits<double>::quiet_NaN();
  stats.add(s);
  s.ch0 = 3;
  stats.add(s);
  EXPECT_EQ(stats.count(), 2U);
  EXPECT_EQ(stats.ch0().mean(), 2.0);
  EXPECT_EQ(stats.ch1().count(), 2U);
}

std::vector<uint8_t> elements(const std::vector<std::pair<int64_t, int64_t>>& values, size_t extraBytes = 0) {
  std::vector<uint8_t> bytes(values.size() * 16 + extraBytes, 0xEE);
  for (size_t i = 0; i < values.size(); ++i) {
    std::memcpy(bytes.data() + 16 * i, &values[i].first, 8);
    std::memcpy(bytes.data() + 16 * i + 8, &values[i].second, 8);
  }
  return bytes;
}

TEST(ComplexSampleStatistics, ScalesSignedPairs) {
  ComplexSampleStatistics stats(false);
  // Offset by one byte so that the elements are not aligned.
  std::vector<uint8_t> bytes = elements({{3, -4}, {-6, 8}});
  bytes.insert(bytes.begin(), 0);
  stats.addElements(std::span<const uint8_t>(bytes).subspan(1), 0.5);
  EXPECT_EQ(stats.count(), 2U);
  EXPECT_EQ(stats.x().mean(), (1.5 - 3.0) / 2);
  EXPECT_EQ(stats.y().mean(), (-2.0 + 4.0) / 2);
  EXPECT_EQ(stats.r().mean(), (2.5 + 5.0) / 2);
}

TEST(ComplexSampleStatistics, RecordWithoutElementsAddsNothing) {
  ComplexSampleStatistics stats(true);
  stats.addElements({}, 1.0);
  const std::vector<uint8_t> partial = elements({}, 15);  // less than one element
  stats.addElements(partial, 1.0);
  EXPECT_EQ(stats.count(), 0U);
  // The unwrapper was not called: the first real phase passes unchanged.
  const std::vector<uint8_t> one = elements({{-1000000, -1}});
  stats.addElements(one, 1.0);
  EXPECT_NEAR(stats.theta().mean(), std::atan2(-1.0, -1000000.0), 1e-15);
}

}  // namespace
}  // namespace quvane

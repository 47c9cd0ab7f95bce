#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "quvane/module_triggers/trigger_factory.hpp"
#include "quvane/test/log_capture.hpp"
#include "trigger_test_support.hpp"

namespace quvane {
namespace {

using test::demodSample;
using test::RecordEventBuilder;

// Steady-state gain of the filter at `frequency`, from a sine fed sample by sample: the complex
// amplitude over a whole number of periods after the transient has died away.
double measuredGain(double bandwidth, double timebase, uint64_t spacing, double frequency, uint64_t periodSamples) {
  TriggerLowPassFilter filter(bandwidth, timebase);
  const double dt = static_cast<double>(spacing) * timebase;
  const uint64_t settle = 40 * periodSamples + 4000;
  const uint64_t window = 20 * periodSamples;
  std::complex<double> in{0.0, 0.0};
  std::complex<double> out{0.0, 0.0};
  const uint64_t start = 1'000'000;
  for (uint64_t i = 0; i < settle + window; ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency * dt * static_cast<double>(i);
    const double x = std::sin(phase);
    filter.step(start + i * spacing, x);
    if (i >= settle) {
      const std::complex<double> rotor = std::polar(1.0, -phase);
      in += x * rotor;
      out += filter.output() * rotor;
    }
  }
  return std::abs(out) / std::abs(in);
}

// The second-order Butterworth low-pass made by the bilinear transform with pre-warping: its gain
// at f for a cut-off fc and sample rate fs.
double butterworthGain(double f, double fc, double fs) {
  const double ratio = std::tan(std::numbers::pi * f / fs) / std::tan(std::numbers::pi * fc / fs);
  return 1.0 / std::sqrt(1.0 + std::pow(ratio, 4));
}

struct GainCase {
  double bandwidth;
  uint64_t periodSamples;  // the probe frequency is fs / periodSamples
};

class ButterworthTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(ButterworthTest, GainMatchesTheClosedForm) {
  const GainCase& c = GetParam();
  const double timebase = 1e-6;
  const uint64_t spacing = 100;  // fs = 10 kHz
  const double fs = 1.0 / (static_cast<double>(spacing) * timebase);
  const double f = fs / static_cast<double>(c.periodSamples);
  const double gain = measuredGain(c.bandwidth, timebase, spacing, f, c.periodSamples);
  EXPECT_NEAR(gain, butterworthGain(f, c.bandwidth, fs), 1e-9) << "f " << f << " fc " << c.bandwidth;
}

INSTANTIATE_TEST_SUITE_P(Frequencies, ButterworthTest,
                         ::testing::Values(GainCase{500.0, 200}, GainCase{500.0, 20}, GainCase{500.0, 10},
                                           GainCase{500.0, 5}, GainCase{100.0, 40}, GainCase{2000.0, 8},
                                           GainCase{2000.0, 3}, GainCase{3900.0, 4}));

TEST(ButterworthTest, TheCutOffIsThreeDecibelsDown) {
  // fc = fs / 20: a probe at exactly fc has gain 1/sqrt(2).
  EXPECT_NEAR(measuredGain(500.0, 1e-6, 100, 500.0, 20), std::sqrt(0.5), 1e-9);
}

// The low-pass node's samples of an edge trigger over constant spacing: which samples are settled
// and which of them the decimation keeps.
struct SettleCase {
  double bandwidth;  // with timebase 1e-3 and spacing 1: g = bandwidth * 2e-3
  uint64_t settleCount;
  uint64_t decimation;
  bool warns;
};

class FilterSettlingTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(FilterSettlingTest, FirstSettledSampleAndDecimation) {
  const SettleCase& c = GetParam();
  TriggerSettings settings(0);
  settings.type = kTriggerEdge;
  settings.bandwidth = c.bandwidth;
  settings.level = 1e9;  // no trigger
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-3);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  const uint64_t start = 5'000'000;
  const uint64_t n = 400;
  for (uint64_t i = 0; i < n; ++i) {
    events.add(demodSample(start + i, 1.0));
  }
  TriggerQueue queue;
  test::LogCapture log;
  trigger->processChunk(events.event(), queue, 100, 0);
  const char* warning =
      "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities.Will clamp the value.";
  EXPECT_EQ(log.hasLine("warning", warning), c.warns) << log.text();

  // Sample k (1-based): the first two reset the filter, the sixth computes the coefficients
  // (decimation still 1 for its counter), the first settled one is settleCount + 4; from the sixth
  // on the decimation counter is (k - 6) mod decimation.
  std::vector<uint64_t> expected;
  for (uint64_t k = c.settleCount + 4; k <= n; ++k) {
    if ((k - 6) % c.decimation == 0) {
      expected.push_back(start + k - 1);
    }
  }
  std::vector<CoreDouble> filtered;
  trigger->transferFilteredSamples(filtered);
  std::vector<uint64_t> got;
  for (const CoreDouble& s : filtered) {
    got.push_back(s.timestamp);
    EXPECT_NEAR(s.value, 1.0, 1e-9);
  }
  EXPECT_EQ(got, expected);
  filtered.clear();
  trigger->transferFilteredSamples(filtered);
  EXPECT_TRUE(filtered.empty());
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, FilterSettlingTest,
                         ::testing::Values(SettleCase{100.0, 5, 1, false},  // g = 0.2
                                           SettleCase{5.0, 100, 25, false},  // g = 0.01
                                           SettleCase{450.0, 5, 1, true},    // g = 0.9, clamped to 0.8
                                           SettleCase{25.0, 20, 5, false}));  // g = 0.05

TEST(FilterSettlingTest, FilterOffPassesEverySampleAtOnce) {
  TriggerSettings settings(0);
  settings.type = kTriggerEdge;
  settings.level = 1e9;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-3);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (uint64_t i = 0; i < 5; ++i) {
    events.add(demodSample(10 + i, static_cast<double>(i)));
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  std::vector<CoreDouble> filtered;
  trigger->transferFilteredSamples(filtered);
  ASSERT_EQ(filtered.size(), 5u);
  for (uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(filtered[i].timestamp, 10 + i);
    EXPECT_EQ(filtered[i].value, static_cast<double>(i));
  }
}

TEST(FilterSettlingTest, ASpacingChangeOfSixteenTicksRestartsTheCount) {
  const double bandwidth = 100.0;
  TriggerLowPassFilter filter(bandwidth, 1e-3);
  uint64_t t = 1'000'000;
  int firstSettled = -1;
  for (int k = 1; k <= 30; ++k) {
    // Spacing 1 up to sample 10, then 17 (a change of 16): the filter restarts there.
    t += k <= 10 ? 1 : 17;
    if (filter.step(t, 0.0) && k > 10 && firstSettled < 0) {
      firstSettled = k;
    }
  }
  // Sample 11 resets; the first settled output comes settleCount + 2 samples later.
  EXPECT_EQ(firstSettled, 18);
  double bw = 100.0;
  TriggerLowPassFilter tolerant(bw, 1e-3);
  t = 1'000'000;
  int tolerantFirst = -1;
  for (int k = 1; k <= 30; ++k) {
    t += k <= 10 ? 1 : 16;  // a change of 15 ticks is tolerated
    if (tolerant.step(t, 0.0) && tolerantFirst < 0) {
      tolerantFirst = k;
    }
  }
  EXPECT_EQ(tolerantFirst, 9);
}

}  // namespace
}  // namespace quvane

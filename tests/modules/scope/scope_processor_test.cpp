// The scope processors on synthetic shots, against numpy references of the same samples: default
// scaling, sub-sample shift (linear and cubic), exponential averaging and spectra.

#include "quvane/module_scope/scope_processor.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "quvane/test/python_reference.hpp"
#include "scope_test_support.hpp"

namespace quvane::test {
namespace {

constexpr double kPi = 3.141592653589793;

/// Records "values n" followed by n numbers.
std::vector<std::vector<double>> runReference(const std::string& input) {
  std::istringstream in(runPythonReference(QUVANE_SCOPE_REFERENCE, input));
  std::vector<std::vector<double>> out;
  std::string word;
  size_t n = 0;
  while (in >> word >> n) {
    std::vector<double> values(n);
    for (auto& v : values) in >> v;
    out.push_back(std::move(values));
  }
  return out;
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double relative) {
  ASSERT_EQ(actual.size(), expected.size());
  double scale = 0;
  for (double v : expected) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], relative * std::max(scale, 1e-30)) << "at " << i;
  }
}

std::vector<double> wobble(size_t n, double phase) {
  std::vector<double> v(n);
  // Whole numbers: every sample type holds them exactly.
  for (size_t i = 0; i < n; ++i) v[i] = std::round(1000.0 * std::sin(0.37 * i + phase) + 300.0 * std::cos(1.3 * i) + 40.0 * i);
  return v;
}

TEST(ScopeDefaultScaling, NaNScalingBecomesFullScaleTimesExternalScaling) {
  struct Case {
    uint8_t format;
    double external;
    float expected;
  };
  const Case cases[] = {
      {kScopeFormatInt16, 1.0, 1.0f / 32768.0f},
      {kScopeFormatInt32, 1.0, static_cast<float>(1.0 / 2147483648.0)},
      {kScopeFormatFloat, 1.0, 1.0f},
      {kScopeFormatInt16 | kScopeInterleaved, 2.5, static_cast<float>(2.5 / 32768.0)},
      {kScopeFormatFloat, -4.0, -4.0f},
  };
  for (const auto& c : cases) {
    CoreScopeWave w;
    w.sampleformat = c.format;
    w.channelenable = {1, 0, 1, 1};
    w.channelscaling = {NAN, NAN, 0.25f, NAN};
    detail::applyDefaultScaling(w, c.external);
    EXPECT_EQ(w.channelscaling[0], c.expected) << int(c.format);
    EXPECT_TRUE(std::isnan(w.channelscaling[1])) << "a disabled channel keeps its scaling";
    EXPECT_EQ(w.channelscaling[2], 0.25f) << "a set scaling stays";
    EXPECT_EQ(w.channelscaling[3], c.expected);
  }
  EXPECT_NEAR(1.0f / 32768.0f, 3.0517578e-5f, 1e-12);
}

TEST(ScopeAverager, WeightRestartNaNAndGaps) {
  LogCapture log;
  ScopeAverager a;
  a.configure(10);
  EXPECT_FLOAT_EQ(a.alpha(), 2.0f / 11.0f);
  a.size(8, true);
  EXPECT_EQ(a.update(0, 5.0f), 5.0f) << "the first value starts the average";
  EXPECT_FLOAT_EQ(a.update(0, 16.0f), 5.0f * (9.0f / 11.0f) + 16.0f * (2.0f / 11.0f));
  const float stored = a.update(0, NAN);
  EXPECT_FLOAT_EQ(stored, 5.0f * (9.0f / 11.0f) + 16.0f * (2.0f / 11.0f)) << "NaN leaves the average";
  a.update(1, 1.0f);
  a.update(2, 1.0f);
  EXPECT_EQ(a.update(5, 7.0f), 7.0f);
  EXPECT_EQ(a.stored(), 6u);
  EXPECT_TRUE(log.hasLine("warning", "Averager: data continuity violation, filling missing data with NaNs"));
  EXPECT_TRUE(std::isnan(a.update(3, NAN)));
  a.configure(20);
  EXPECT_EQ(a.stored(), 0u) << "a new weight drops the average";
  EXPECT_EQ(a.update(0, 3.0f), 3.0f);
  a.configure(1);
  EXPECT_FALSE(a.enabled());
  EXPECT_EQ(a.update(0, 42.0f), 42.0f);
}

// Shots moved by the sub-sample position of their trigger: the first shot after a restart is the
// moved shot itself, in physical units.
TEST(MovingAverageScopeProcessor, SubSampleShiftMatchesNumpy) {
  struct Case {
    int32_t mode;
    uint64_t dtTicks;
    uint64_t delay;
    double f;
    int64_t shift;
  };
  const Case cases[] = {
      {0, 4, 17, 0.25, 1}, {1, 4, 17, 0.25, 1}, {0, 4, 18, 0.5, 2},   {1, 4, 18, 0.5, 2},
      {0, 5, 23, -0.4, -2}, {1, 5, 23, -0.4, -2}, {1, 5, 21, 0.2, 1}, {1, 4, 16, 0.0, 0},
  };
  const size_t k = 64;
  std::ostringstream input;
  std::vector<std::vector<double>> raws;
  for (size_t i = 0; i < std::size(cases); ++i) {
    raws.push_back(wobble(k, 0.1 * static_cast<double>(i)));
    input << "shift " << cases[i].mode << " " << cases[i].f << " " << k << "\n";
    for (double v : raws.back()) input << v << "\n";
  }
  const auto expected = runReference(input.str());
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", dt " << c.dtTicks << ", delay " << c.delay);
    ScopeChain chain(1);
    chain.settings.averagerResamplingMode = c.mode;
    BlockShape shape;
    shape.sampleformat = kScopeFormatInt16;
    shape.dtTicks = c.dtTicks;
    shape.triggerDelay = c.delay;
    shape.scaling = 0.5f;
    shape.offset = 2.0;
    const CoreScopeWave block = makeBlock(shape, raws[i]);
    ASSERT_TRUE(chain.add(block));
    std::vector<double> physical;
    for (double v : expected[i]) physical.push_back(static_cast<float>(v) * 0.5f + 2.0f);
    expectNear(chain.channel(0), physical, 1e-5);
    const CoreScopeWave& r = chain.result();
    EXPECT_EQ(static_cast<int64_t>(r.timestamp - block.timestamp), c.shift);
    EXPECT_EQ(static_cast<int64_t>(r.startTimestamp - block.startTimestamp), c.shift);
    EXPECT_EQ(r.channelmath[0], 1);
    EXPECT_EQ(r.channelscaling[0], 1.0f);
    EXPECT_EQ(r.channeloffset[0], 0.0);
  }
}

TEST(MovingAverageScopeProcessor, CubicFollowsALineAndHitsTheSamples) {
  ScopeChain line(1);
  line.settings.averagerResamplingMode = 1;
  BlockShape shape;
  shape.triggerDelay = 17;  // f = 0.25 at 4 ticks per sample
  std::vector<double> ramp;
  for (int i = 0; i < 20; ++i) ramp.push_back(3.0 * i - 7.0);
  ASSERT_TRUE(line.add(makeBlock(shape, ramp)));
  const auto out = line.channel(0);
  for (size_t j = 0; j < out.size(); ++j) EXPECT_NEAR(out[j], 3.0 * (j + 0.25) - 7.0, 1e-4) << j;
  // Weight 1: neither averaged nor moved, still in physical units.
  ScopeChain plain(1);
  plain.settings.averagerWeight = 1;
  shape.sampleformat = kScopeFormatInt16;
  ASSERT_TRUE(plain.add(makeBlock(shape, {32767, -32768, 16384})));
  EXPECT_EQ(plain.channel(0), (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.5f}));
  EXPECT_EQ(plain.result().channelmath[0], 0);
}

TEST(MovingAverageScopeProcessor, ExponentialAverageOfShotsMatchesNumpy) {
  const size_t k = 32;
  const int shots = 5;
  for (int64_t weight : {10, 3, 1}) {
    SCOPED_TRACE(weight);
    std::ostringstream input;
    input << "average " << weight << " " << shots << " " << 2 * k << "\n";
    ScopeChain chain(1);
    chain.settings.averagerWeight = weight;
    for (int s = 0; s < shots; ++s) {
      BlockShape shape;
      shape.sampleformat = kScopeFormatInt32 | kScopeInterleaved;
      shape.enable = {0, 1, 0, 1};
      shape.sequence = static_cast<uint32_t>(s);
      shape.triggerDelay = 8;  // on a sample: no shift
      std::vector<double> values;
      const auto a = wobble(k, s);
      const auto b = wobble(k, 2.0 * s + 1.0);
      for (size_t i = 0; i < k; ++i) values.insert(values.end(), {a[i], b[i]});
      ASSERT_TRUE(chain.add(makeBlock(shape, values)));
      const float scale = static_cast<float>(1.0 / 2147483648.0);
      for (double v : a) input << static_cast<float>(v) * scale << " ";
      for (double v : b) input << static_cast<float>(v) * scale << " ";
      input << "\n";
    }
    const auto expected = runReference(input.str());
    ASSERT_EQ(expected.size(), 1u);
    std::vector<float> both = chain.channel(0);
    const auto second = chain.channel(1);
    both.insert(both.end(), second.begin(), second.end());
    expectNear(both, expected[0], 1e-5);
    EXPECT_EQ(chain.history->chunks(), static_cast<size_t>(shots)) << "lastreplace off: one entry per record";
    EXPECT_EQ(chain.intake->makeScopeProcessor().processor().records(), static_cast<uint64_t>(shots));
  }
}

TEST(RealFftScopeProcessor, SpectraMatchNumpyWithTheFixedWindowConstants) {
  struct Case {
    int32_t window;
    bool power;
    bool density;
  };
  const Case cases[] = {{0, false, false}, {1, false, false}, {1, true, false}, {1, false, true},
                        {1, true, true},   {3, true, true},   {4, false, false}, {18, true, false}};
  const size_t k = 1000;  // N = 512, 256 bins; the last 488 samples are not used
  const double dt = 4e-9;
  std::ostringstream input;
  std::vector<double> raw = wobble(k, 0.3);
  for (const auto& c : cases) {
    input << "spectrum " << c.window << " " << c.power << " " << c.density << " " << dt << " 512\n";
    for (size_t i = 0; i < 512; ++i) input << static_cast<float>(raw[i]) * 0.001f + 0.125f << "\n";
  }
  const auto expected = runReference(input.str());
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "window " << c.window << " power " << c.power << " density " << c.density);
    ScopeChain chain(3);
    chain.settings.fftWindow = c.window;
    chain.settings.fftPower = c.power;
    chain.settings.fftSpectralDensity = c.density;
    BlockShape shape;
    shape.scaling = 0.001f;
    shape.offset = 0.125;
    ASSERT_TRUE(chain.add(makeBlock(shape, raw)));
    const CoreScopeWave& r = chain.result();
    EXPECT_EQ(r.totalsamples, 256u);
    EXPECT_EQ(r.channelmath[0], 3);
    EXPECT_EQ(r.dt, dt);
    expectNear(chain.channel(0), expected[i], 2e-5);
  }
}

TEST(RealFftScopeProcessor, SineOnABinShowsItsAmplitudeAndPower) {
  const size_t n = 256;
  const double amplitude = 0.75;
  const int bin = 10;
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = 0.5 + amplitude * std::sin(2 * kPi * bin * i / n);
  const double dt = 1e-6;
  struct Case {
    bool power;
    bool density;
    double expected;
  };
  const double df = 1.0 / (n * dt);
  const Case cases[] = {{false, false, amplitude},
                        {true, false, amplitude * amplitude},
                        {false, true, amplitude / std::sqrt(df)},
                        {true, true, amplitude * amplitude / df}};
  for (const auto& c : cases) {
    ScopeChain chain(3);
    chain.settings.averagerWeight = 1;
    chain.settings.fftPower = c.power;
    chain.settings.fftSpectralDensity = c.density;
    BlockShape shape;
    shape.dtTicks = 1000;
    shape.timeBase = 1e-9;
    ASSERT_TRUE(chain.add(makeBlock(shape, x)));
    const auto bins = chain.channel(0);
    EXPECT_NEAR(bins[bin], c.expected, 1e-5 * c.expected);
    double dc = c.power ? 0.25 : 0.5;
    if (c.density) dc /= c.power ? df : std::sqrt(df);
    EXPECT_NEAR(bins[0], dc, 1e-5 * dc) << "bin 0 is not doubled";
    EXPECT_EQ(chain.result().channelmath[0], 2);
  }
}

TEST(RealFftScopeProcessor, SegmentsFillTheirOwnBinsAndAverageWithTheSameBins) {
  ScopeChain chain(3);
  chain.settings.averagerWeight = 1;
  const uint32_t segments = 4;
  for (uint32_t s = 0; s < segments; ++s) {
    BlockShape shape;
    shape.segment = s;
    shape.segments = segments;
    std::vector<double> x(64, 0.0);
    x[0] = s + 1.0;  // an impulse: a flat spectrum of height (s + 1) / 64, doubled past bin 0
    ASSERT_TRUE(chain.add(makeBlock(shape, x)));
  }
  const CoreScopeWave& r = chain.result();
  EXPECT_EQ(r.totalsamples, 4u * 32u);
  EXPECT_EQ(chain.history->chunks(), 1u);
  EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished());
  EXPECT_EQ(chain.history->lastChunkHeader()->grid_columns, 4u);
  EXPECT_EQ(chain.history->lastChunkHeader()->grid_rows, 32u);
  const auto bins = chain.channel(0);
  for (uint32_t s = 0; s < segments; ++s) {
    EXPECT_NEAR(bins[s * 32], (s + 1.0) / 64, 1e-6);
    EXPECT_NEAR(bins[s * 32 + 7], 2 * (s + 1.0) / 64, 1e-6);
  }
}

}  // namespace
}  // namespace quvane::test

// The precompensation advisor's arithmetic without a module: the published values (quantised
// constants, FIR taps, latencies, wave sizes) for the documented examples, the identities every
// chain must keep, and a numpy recomputation of quantisation, chains and resampling from the
// formulas alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_precompensation/precomp_filters.hpp"
#include "quvane/module_precompensation/precomp_waves.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/non_finite.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

using namespace quvane::precompensation;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr double kFs = 2.4e9;

// --- Published constants ------------------------------------------------------------------------

TEST(PrecompQuantization, CoefficientExamples) {
  struct Case {
    double in;
    double out;
  };
  for (const Case c : {Case{0.01, 20972.0 / 2097152.0}, Case{0.01, 0.010000228881835938},
                       Case{1.0, 0.9999923706054688}, Case{-1.0, -1.0}, Case{1e-9, std::ldexp(1.0, -29)},
                       Case{0.0, 0.0}, Case{kNaN, 0.0},
                       // Shifts by magnitude: 17 above 2^-4, 21 up to it, 25 up to 2^-8, 29 below 2^-12.
                       Case{0.07, 9175.0 / 131072.0}, Case{0.0625, 131071.0 / 2097152.0}, Case{0.003, 100663.0 / 33554432.0},
                       Case{0.0002, 107374.0 / 536870912.0}, Case{-5.0, -1.0}, Case{5.0, 131071.0 / 131072.0}}) {
    EXPECT_EQ(quantizeCoefficient(c.in), c.out) << c.in;
  }
}

TEST(PrecompQuantization, BounceDelaysAreWholeSamples) {
  EXPECT_EQ(bounceDelaySamples(1e-9, kFs), 2);
  EXPECT_DOUBLE_EQ(2.0 / kFs, 8.333333333333333e-10);
  EXPECT_EQ(bounceDelaySamples(2e-7, kFs), 248);
  EXPECT_NEAR(248.0 / kFs, 1.0333e-7, 1e-11);
  EXPECT_EQ(bounceDelaySamples(0.0, kFs), 0);
  EXPECT_EQ(bounceDelaySamples(kNaN, kFs), 0);
}

TEST(PrecompQuantization, FirCoefficientsAreMultiplesOfTwoToTheMinus15WithinFour) {
  std::vector<double> expected(40, 0.0);
  expected[0] = 4.0;
  expected[2] = 0.100006103515625;
  EXPECT_THAT(normaliseFirCoefficients({5.0, kNaN, 0.1}), ElementsAreArray(expected));
  std::vector<double> longer(45, -7.0);
  const std::vector<double> cut = normaliseFirCoefficients(longer);
  EXPECT_EQ(cut.size(), 40u);
  EXPECT_EQ(cut.back(), -4.0);
}

TEST(PrecompQuantization, FirTapsRepeatEveryCoefficientAfterTheEighth) {
  std::vector<double> c(40);
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<double>(i);
  const std::vector<double> taps = firTaps(c);
  ASSERT_EQ(taps.size(), 72u);
  EXPECT_THAT(std::vector<double>(taps.begin(), taps.begin() + 12), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 9));
  EXPECT_EQ(taps[70], 39.0);
  EXPECT_EQ(taps[71], 39.0);
}

TEST(PrecompQuantization, HighpassTimeConstantRange) {
  const double shortest = quantizeHighpassTimeConstant(1e-15, kFs);
  const double longest = quantizeHighpassTimeConstant(10.0, kFs);
  EXPECT_NEAR(shortest, 2.083e-10, 2.083e-10 * 1e-3);
  EXPECT_NEAR(longest, 0.11185, 0.11185 * 1e-4);
  EXPECT_EQ(quantizeHighpassTimeConstant(longest, kFs), longest) << "a realised value stays";
}

TEST(PrecompQuantization, AVeryLongTimeConstantIsTheOneOfAlphaOneSixteenth) {
  const auto [alpha, k] = quantizeExponential(1e30, 0.0, kFs);
  EXPECT_EQ(alpha, 1.0 / 16);
  EXPECT_EQ(k, 0.0);
  const auto [tau, amplitude] = realisedExponential(1e30, 0.0, kFs);
  EXPECT_EQ(amplitude, 0.0);
  EXPECT_DOUBLE_EQ(tau, -1.0 / (std::log(15.0 / 16.0) * kFs));
}

TEST(PrecompLatency, SamplesOfTheEnabledStages) {
  FilterSettings s;
  EXPECT_EQ(latencySamples(s), 0);
  s.exponentials[3].enabled = true;
  EXPECT_EQ(latencySamples(s), 160);
  s.exponentials[3].enabled = false;
  s.firEnabled = true;
  EXPECT_EQ(latencySamples(s), 208);
  for (auto& e : s.exponentials) e.enabled = true;
  s.highpassEnabled = true;
  s.bounceEnabled = true;
  EXPECT_EQ(latencySamples(s), 8 * 88 + 96 + 32 + 136 + 72);
}

void expectClose(const std::vector<double>& ours, const std::vector<double>& reference, double tolerance,
                 const std::string& what) {
  ASSERT_EQ(ours.size(), reference.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NEAR(ours[i], reference[i], tolerance * std::max(1.0, std::fabs(reference[i]))) << what << " [" << i << "]";
  }
}

// --- Identities of the chains ---------------------------------------------------------------------

std::vector<double> noisyStep(size_t n) {
  std::mt19937_64 random(n);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = (i > 96 ? 1.0 : 0.0) + noise(random);
  return x;
}

std::vector<double> defaultFir() {
  std::vector<double> c(40, 0.0);
  c[0] = 1.0;
  return c;
}

TEST(PrecompChains, DisabledStagesAndNeutralSettingsLeaveTheSignal) {
  const std::vector<double> x = noisyStep(300);
  FilterSettings s;
  s.firCoefficients = defaultFir();
  EXPECT_EQ(forwardChain(s, x), x);
  EXPECT_EQ(backwardChain(s, x), x);
  s.firEnabled = true;
  EXPECT_EQ(forwardChain(s, x), x) << "FIR 1 then zeros";
  EXPECT_EQ(backwardChain(s, x), x);
  s.firEnabled = false;
  s.exponentials[2] = {true, 30e-9, 0.0};
  EXPECT_EQ(forwardChain(s, x), x) << "amplitude 0";
  // Numerator and denominator are equal: the recursion gives the input back up to rounding.
  expectClose(backwardChain(s, x), x, 1e-15, "amplitude 0 backward");
}

TEST(PrecompChains, BounceWithoutDelayScalesBothWays) {
  const std::vector<double> x = noisyStep(100);
  FilterSettings s;
  s.bounceEnabled = true;
  s.bounceDelay = 0.0;
  s.bounceAmplitude = 0.25;
  const std::vector<double> forward = forwardChain(s, x);
  const std::vector<double> backward = backwardChain(s, x);
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_DOUBLE_EQ(forward[i], 1.25 * x[i]);
    EXPECT_DOUBLE_EQ(backward[i], x[i] / 1.25);
  }
}

TEST(PrecompChains, ABounceEchoesTheSignalItsDelayLater) {
  std::vector<double> pulse(20, 0.0);
  pulse[3] = 1.0;
  FilterSettings s;
  s.bounceEnabled = true;
  s.bounceDelay = 1e-9;  // 2 samples at 2.4 GHz
  s.bounceAmplitude = -0.5;
  const std::vector<double> forward = forwardChain(s, pulse);
  EXPECT_EQ(forward[3], 1.0);
  EXPECT_EQ(forward[5], -0.5);
  const std::vector<double> backward = backwardChain(s, pulse);
  EXPECT_EQ(backward[5], 0.5) << "1 + A z^-2 undone";
  EXPECT_EQ(backward[7], 0.25);
}

// --- Input waves ------------------------------------------------------------------------------------

TEST(PrecompWaves, StepAndPulseAroundSample96) {
  const TimedWave step = makeStepWave(200, kFs);
  ASSERT_EQ(step.grid.size(), 200u);
  EXPECT_DOUBLE_EQ(step.grid.front(), -96 / kFs);
  EXPECT_DOUBLE_EQ(step.grid.back(), 103 / kFs);
  EXPECT_EQ(step.x[96], 0.0);
  EXPECT_EQ(step.x[97], 1.0);
  EXPECT_EQ(std::count(step.x.begin(), step.x.end(), 1.0), 103);
  const TimedWave pulse = makePulseWave(200, kFs);
  EXPECT_EQ(pulse.grid, step.grid);
  EXPECT_EQ(pulse.x[96], 1.0);
  EXPECT_EQ(pulse.grid[96], 0.0);
  EXPECT_EQ(std::count(pulse.x.begin(), pulse.x.end(), 0.0), 199);
}

TEST(PrecompWaves, LengthsAreLimited) {
  EXPECT_EQ(limitWaveLength(50), 200);
  EXPECT_EQ(limitWaveLength(20'000'000), 10'000'000);
  EXPECT_EQ(limitWaveLength(1500), 1500);
}

TEST(PrecompWaves, ResampledSizesAndStatuses) {
  const std::string fewer = "Resampling of the source wave to the target sample frequency will result in less than "
                            "200 samples - ignoring";
  const std::string more = "Resampling of the source wave to the target sample frequency will result in more than "
                           "10M samples - ignoring";
  struct Case {
    std::vector<double> input;
    double rate;
    size_t points;  // 0: no wave
    std::string status;
    bool limit;
  };
  const std::vector<Case> cases{
      {{0.5}, 1e9, 0, "Source wave contains less than 2 samples, resampling impossible - ignoring", false},
      {std::vector<double>(1000, 0.25), 1e9, 2398, "", false},
      {{0.0, 1.0}, 1e9, 0, fewer, true},
      {{0.0, 1.0, 2.0}, 0.0, 0, more, true},
  };
  for (const Case& c : cases) {
    ResampleSettings settings;
    settings.sourceRate = c.rate;
    settings.delay = 3e-9;
    const ResampleResult r = resampleInputVector(c.input, settings);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.limitLength, c.limit);
    ASSERT_EQ(r.wave.has_value(), c.points != 0);
    if (r.wave) {
      EXPECT_EQ(r.wave->x.size(), c.points);
      EXPECT_DOUBLE_EQ(r.wave->grid.front(), 3e-9);
      EXPECT_DOUBLE_EQ(r.wave->grid.back(), 3e-9 + 2397 / kFs);
    }
  }
}

std::vector<uint8_t> words(const std::vector<int16_t>& values) {
  std::vector<uint8_t> bytes;
  for (const int16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return bytes;
}

TEST(PrecompWaves, AwgWordsOfTheOutputChannel) {
  const std::vector<uint8_t> interleaved = words({100, -200, 300, -400, 32767, -32768});
  const double s = 32767.0;
  struct Case {
    uint64_t channels;
    bool markers;
    int64_t awgIndex;
    std::vector<double> samples;
  };
  for (const Case& c : std::vector<Case>{
           {2, false, 3, {-200 / s, -400 / s, -32768 / s}},
           {2, false, 2, {100 / s, 300 / s, 32767 / s}},
           {1, false, 3, {100 / s, -200 / s, 300 / s, -400 / s, 1.0, -32768 / s}},
           {1, true, 1, {100 / s, 300 / s, 32767 / s}},
           {2, true, 1, {-200 / s, 1.0}},
           {0, false, 0, {}},
           {7, false, 0, {}},
       }) {
    EXPECT_EQ(decodeAwgWave(interleaved, c.channels, c.markers, c.awgIndex), c.samples)
        << c.channels << " channels, markers " << c.markers << ", AWG " << c.awgIndex;
  }
}

TEST(PrecompWaves, AwgDescriptors) {
  std::string error;
  const auto list = AwgDescriptorList::parse(
      R"({"waveforms": [{"channels": 2, "length": 150, "marker_bits": "0;0"},
                        {"channels": "1", "length": "20000000", "marker_bits": "1"},
                        {"channels": -1, "length": 5, "marker_bits": "0"},
                        {"length": 5, "marker_bits": "0"}]})",
      error);
  ASSERT_TRUE(list.has_value()) << error;
  ASSERT_EQ(list->size(), 4u);
  const AwgWaveDescriptor first = list->at(0);
  EXPECT_EQ(first.channels, 2u);
  EXPECT_EQ(first.length, 150u);
  EXPECT_FALSE(first.markers);
  const AwgWaveDescriptor second = list->at(1);
  EXPECT_EQ(second.channels, 1u);
  EXPECT_EQ(second.length, 20'000'000u);
  EXPECT_TRUE(second.markers);
  EXPECT_EQ(messageOf([&] { list->at(2); }), "The AWG wave descriptor's channels '-1' is not an unsigned number.");
  EXPECT_THAT(messageOf([&] { list->at(3); }), ::testing::HasSubstr("channels"));

  EXPECT_FALSE(AwgDescriptorList::parse("{not json", error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_THAT(messageOf([&] { AwgDescriptorList::parse(R"({"waves": []})", error); }),
              ::testing::HasSubstr("waveforms"));
  EXPECT_EQ(AwgDescriptorList::parse(R"({"waveforms": []})", error)->size(), 0u);
  const auto nested = [](std::size_t levels) {
    return R"({"waveforms": [], "x": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(AwgDescriptorList::parse(nested(16), error).has_value()) << error;
  for (const std::size_t levels : {std::size_t{17}, std::size_t{100000}}) {
    EXPECT_FALSE(AwgDescriptorList::parse(nested(levels), error).has_value());
    EXPECT_EQ(error, "the descriptors nest more than 16 levels deep");
  }
  const std::vector<uint8_t> zeroTerminated{'{', '}', 0, 'x'};
  EXPECT_EQ(textOfBytes(zeroTerminated), "{}");
}

// --- numpy ------------------------------------------------------------------------------------------

/// Runs the reference on the case lines; one line of numbers per case.
std::vector<std::vector<double>> numpyReference(const std::vector<std::string>& cases) {
  TempDir dir;
  const auto input = dir.path() / "cases.txt";
  const auto output = dir.path() / "reference.txt";
  {
    std::ofstream out(input.string());
    for (const std::string& line : cases) out << line << '\n';
  }
  const std::string command =
      std::string("/usr/bin/python3 ") + QUVANE_PRECOMP_REFERENCE + " " + input.string() + " " + output.string();
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command << " (needs /usr/bin/python3 with numpy)";
  std::vector<std::vector<double>> result;
  std::ifstream in(output.string());
  for (std::string line; std::getline(in, line);) {
    std::istringstream numbers(line);
    std::vector<double> row;
    for (std::string token; numbers >> token;) row.push_back(std::stod(token));
    result.push_back(std::move(row));
  }
  return result;
}

class CaseLine {
 public:
  explicit CaseLine(const char* kind) { text_ << kind; }
  CaseLine& operator<<(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %.17g", v);
    text_ << buffer;
    return *this;
  }
  CaseLine& operator<<(const std::vector<double>& values) {
    for (const double v : values) *this << v;
    return *this;
  }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

TEST(PrecompNumpy, QuantisedValuesAgree) {
  const std::vector<double> coefficients{0.01,   1.0,    -1.0,    1e-9,   0.3,     -0.0421, 7.7e-5, 0.0625,
                                         0.0039, 2.5e-4, -3.1e-6, 0.9999, -0.1234, 1e-12,   0.5};
  struct Exp {
    double tau, amplitude, fs;
  };
  const std::vector<Exp> exponentials{{1e-6, 0.0, kFs},    {20e-9, 0.1, kFs},   {5e-9, -0.3, kFs},
                                      {1e-3, 0.8, kFs},    {1e-9, -0.999999, kFs}, {2e-7, 0.05, 2e9},
                                      {1e-12, 0.4, kFs},   {1e-10, -2.0, 1.8e9}, {40e-9, 3.0, kFs}};
  const std::vector<double> highpass{1e-15, 2.5e-10, 1e-7, 3.3e-6, 0.05, 10.0};
  const std::vector<double> bounces{0.0, 1e-9, 2e-7, 3.3e-10, 7.9e-9};
  const std::vector<double> fir{5, -4.5, 0.1, 0.123456, -1.0 / 3, 3.99999, 2e-5, -2e-5};

  std::vector<std::string> lines;
  for (const double v : coefficients) lines.push_back((CaseLine("q") << v).str());
  for (const Exp& e : exponentials) lines.push_back((CaseLine("e") << e.tau << e.amplitude << e.fs).str());
  for (const double t : highpass) lines.push_back((CaseLine("h") << t << kFs).str());
  for (const double d : bounces) lines.push_back((CaseLine("b") << d << kFs).str());
  lines.push_back((CaseLine("f") << fir).str());
  const auto reference = numpyReference(lines);
  ASSERT_EQ(reference.size(), lines.size());

  size_t row = 0;
  for (const double v : coefficients) {
    EXPECT_THAT(reference[row++], ElementsAre(quantizeCoefficient(v))) << v;
  }
  for (const Exp& e : exponentials) {
    const auto [alpha, k] = quantizeExponential(e.tau, e.amplitude, e.fs);
    const auto [tau, amplitude] = realisedExponential(e.tau, e.amplitude, e.fs);
    ASSERT_EQ(reference[row].size(), 4u);
    EXPECT_EQ(reference[row][0], alpha) << e.tau;
    EXPECT_EQ(reference[row][1], k) << e.tau;
    expectClose({tau, amplitude}, {reference[row][2], reference[row][3]}, 1e-14, "realised exponential");
    ++row;
  }
  for (const double t : highpass) {
    EXPECT_THAT(reference[row++], ElementsAre(::testing::DoubleEq(quantizeHighpassTimeConstant(t, kFs)))) << t;
  }
  for (const double d : bounces) {
    const int64_t samples = bounceDelaySamples(d, kFs);
    EXPECT_THAT(reference[row++], ElementsAre(static_cast<double>(samples), static_cast<double>(samples) / kFs)) << d;
  }
  EXPECT_EQ(reference[row++], normaliseFirCoefficients(fir));
}

std::string chainLine(const FilterSettings& s, const std::vector<double>& x) {
  CaseLine line("c");
  line << s.fs << (s.highpassEnabled ? 1.0 : 0.0) << s.highpassTimeConstant << (s.bounceEnabled ? 1.0 : 0.0)
       << s.bounceDelay << s.bounceAmplitude << (s.firEnabled ? 1.0 : 0.0);
  for (const ExponentialSetting& e : s.exponentials) line << (e.enabled ? 1.0 : 0.0) << e.timeConstant << e.amplitude;
  line << static_cast<double>(x.size()) << x << s.firCoefficients;
  return line.str();
}

/// The settings as the module's callbacks leave them.
FilterSettings realisedSettings(FilterSettings s) {
  for (ExponentialSetting& e : s.exponentials) {
    const auto [tau, amplitude] = realisedExponential(e.timeConstant, e.amplitude, s.fs);
    e.timeConstant = tau;
    e.amplitude = amplitude;
  }
  s.highpassTimeConstant = quantizeHighpassTimeConstant(s.highpassTimeConstant, s.fs);
  s.bounceDelay = static_cast<double>(bounceDelaySamples(s.bounceDelay, s.fs)) / s.fs;
  s.firCoefficients = normaliseFirCoefficients(s.firCoefficients);
  return s;
}

TEST(PrecompNumpy, ForwardAndBackwardChainsAgree) {
  std::vector<FilterSettings> settings;
  FilterSettings base;
  base.firCoefficients = defaultFir();
  {
    FilterSettings s = base;
    s.exponentials[3] = {true, 20e-9, 0.1};
    settings.push_back(s);
  }
  {
    FilterSettings s = base;
    s.exponentials[0] = {true, 5e-9, -0.3};
    s.exponentials[5] = {true, 150e-9, 0.02};
    settings.push_back(s);
  }
  {
    FilterSettings s = base;
    s.highpassEnabled = true;
    s.highpassTimeConstant = 2e-7;
    settings.push_back(s);
  }
  {
    FilterSettings s = base;
    s.bounceEnabled = true;
    s.bounceDelay = 7.9e-9;
    s.bounceAmplitude = 0.2;
    settings.push_back(s);
  }
  {
    FilterSettings s = base;
    s.firEnabled = true;
    s.firCoefficients = {1.2, -0.1, 0.05, 0, 0, 0, 0.01, 0, -0.02, 0.003, 0, 0, 0, 0, 0, 0, 0, 0, 0.001};
    settings.push_back(s);
  }
  {
    FilterSettings s = base;
    s.fs = 2e9;
    s.highpassEnabled = true;
    s.highpassTimeConstant = 1e-6;
    s.bounceEnabled = true;
    s.bounceDelay = 3e-9;
    s.bounceAmplitude = -0.15;
    s.exponentials[1] = {true, 10e-9, 0.05};
    s.exponentials[7] = {true, 80e-9, -0.04};
    s.firEnabled = true;
    s.firCoefficients = {0.9, 0.05, 0.02, 0.01};
    settings.push_back(s);
  }
  std::vector<std::string> lines;
  for (FilterSettings& s : settings) {
    s = realisedSettings(s);
    lines.push_back(chainLine(s, noisyStep(301)));
  }
  const auto reference = numpyReference(lines);
  ASSERT_EQ(reference.size(), settings.size());
  for (size_t c = 0; c < settings.size(); ++c) {
    const std::vector<double> x = noisyStep(301);
    std::vector<double> ours = forwardChain(settings[c], x);
    const std::vector<double> backward = backwardChain(settings[c], x);
    ours.insert(ours.end(), backward.begin(), backward.end());
    expectClose(ours, reference[c], 1e-9, "chain case " + std::to_string(c));
    EXPECT_NE(std::vector<double>(ours.begin(), ours.begin() + 301), x) << "case " << c << " changes the signal";
  }
}

TEST(PrecompNumpy, ResamplingAgrees) {
  std::vector<double> v(737);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.05 * static_cast<double>(i)) + 0.001 * static_cast<double>(i);
  const std::vector<ResampleSettings> cases{{1.0, 0.0, 1e9, 0.0, kFs}, {-2.5, 0.3, 1.3e9, -4e-9, kFs},
                                           {0.7, -0.1, 2.7e9, 1e-8, 2e9}};
  std::vector<std::string> lines;
  for (const ResampleSettings& s : cases) {
    lines.push_back((CaseLine("r") << s.gain << s.offset << s.sourceRate << s.delay << s.fs
                                   << static_cast<double>(v.size()) << v)
                        .str());
  }
  const auto reference = numpyReference(lines);
  ASSERT_EQ(reference.size(), cases.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    const ResampleResult r = resampleInputVector(v, cases[c]);
    ASSERT_TRUE(r.wave.has_value()) << r.status;
    std::vector<double> ours = r.wave->grid;
    ours.insert(ours.end(), r.wave->x.begin(), r.wave->x.end());
    expectClose(ours, reference[c], 1e-12, "resampling case " + std::to_string(c));
  }
}

}  // namespace
}  // namespace quvane::test

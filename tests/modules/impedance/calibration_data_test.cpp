// Compensation data: text forms, calculation rules, trace completeness, default limits, the
// bandwidth index and the trace interpolators against closed forms.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "impedance_test_data.hpp"
#include "quvane/module_impedance/calibration_data.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::impedance::test {
namespace {

using quvane::test::LogCapture;
using quvane::test::messageOf;
using Mode = ImpedanceCalibrationMode;
using Step = ImpedanceCalibrationStep;

TEST(CalibrationTexts, ModesStepsAndInputs) {
  const std::pair<int32_t, const char*> modes[] = {{0, "NONE"}, {1, "S"},  {2, "O"},   {3, "SO"},  {4, "L"},
                                                   {5, "SL"},   {6, "OL"}, {7, "SOL"}, {8, "LLL"}, {16, "INTERNAL"}};
  for (const auto& [value, text] : modes) {
    EXPECT_EQ(impedanceCalibrationModeToString(static_cast<Mode>(value)), text);
  }
  for (int32_t bad : {9, 15, 17, -1}) {
    EXPECT_EQ(messageOf([&] { impedanceCalibrationModeToString(static_cast<Mode>(bad)); }), "Unknown compensation mode.");
  }
  struct StepCase {
    int32_t mode;
    int32_t step;
    const char* text;
  };
  const StepCase steps[] = {{7, 0, "SHORT"},  {8, 0, "LOAD0"},      {7, 1, "OPEN"},      {8, 1, "LOAD1"},
                            {7, 2, "LOAD"},   {8, 2, "LOAD2"},      {7, 3, "LOAD1"},     {8, 3, "LOAD1"},
                            {16, 3, "LOAD1"}, {7, 4, "LOAD2"},      {8, 4, "LOAD2"},     {7, 8, "COMMONMODE"},
                            {8, 9, "SHORT2PT"}, {7, 10, "LOAD2PT"}, {8, 10, "LOAD2PT"}};
  for (const StepCase& c : steps) {
    EXPECT_EQ(impedanceStep2String(static_cast<Mode>(c.mode), static_cast<Step>(c.step)), c.text) << c.mode << " " << c.step;
  }
  for (int32_t bad : {5, 6, 7, 11, -1}) {
    EXPECT_EQ(messageOf([&] { impedanceStep2String(Mode::ShortOpenLoad, static_cast<Step>(bad)); }),
              "Unhandled zIndex when making POINTS XY identifier.");
  }
  EXPECT_EQ(impedanceCurrentInputNumberToString(0), "CURRENTINPUT1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(0), "VOLTAGEINPUT1");
  for (auto* toText : {&impedanceCurrentInputNumberToString, &impedanceVoltageInputNumberToString}) {
    EXPECT_EQ(toText(8), "AUXIN1");
    EXPECT_EQ(toText(9), "AUXIN2");
    for (uint64_t bad : {1, 7, 10}) {
      EXPECT_EQ(messageOf([&] { toText(bad); }), "Invalid number for impedance input.");
    }
  }
}

TEST(CalibTraceRecord, NewTraceAndDefaults) {
  const CalibTrace trace("t", 3);
  EXPECT_EQ(trace.frequency.size(), 3U);
  EXPECT_TRUE(std::isnan(trace.frequency[2]));
  for (const auto* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonMode, &trace.short2Pt,
                           &trace.load2Pt}) {
    ASSERT_EQ(list->size(), 3U);
    EXPECT_TRUE(std::isnan((*list)[0].real()) && std::isnan((*list)[0].imag()));
  }
  EXPECT_EQ(trace.extVoltageGain, 1.0F);
  EXPECT_EQ(trace.extCurrentGain, 1.0F);
  const ImpedanceCompensationData data;
  EXPECT_EQ(data.version, 1U);
  EXPECT_EQ(data.start, 1000.0);
  EXPECT_EQ(data.stop, 10000.0);
  EXPECT_EQ(data.points, 2);
}

// Each rule: which pair and lists it moves, which list it combines, which flags it sets.
struct RuleCase {
  const char* name;
  void (*apply)(ImpedanceCompensationData&, size_t, const CalculationRule&);
  ReferencePair CalibTrace::*pair;
  std::vector<Complex> CalibTrace::*combined;
  bool copiesFrequency;
  bool copiesCommonMode;
  uint32_t computedFlag;
  uint32_t copiedFlag;
};

const RuleCase kRules[] = {
    {"short4T", &calculateShort4T, &CalibTrace::shortRL, &CalibTrace::shortData, true, true, 0x1, 0x10},
    {"open4T", &calculateOpen4T, &CalibTrace::openRC, &CalibTrace::openData, true, false, 0x2, 0x20},
    {"load4T", &calculateLoad4T, &CalibTrace::loadRC, &CalibTrace::loadData, true, false, 0x4, 0x40},
    {"short2T", &calculateShort2T, &CalibTrace::short2TRL, &CalibTrace::short2Pt, false, false, 0x100, 0x4000},
    {"load2T", &calculateLoad2T, &CalibTrace::load2TRC, &CalibTrace::load2Pt, false, false, 0x400, 0x4000},
};

ImpedanceCompensationData ruleData() {
  ImpedanceCompensationData data = sampleData(4, 3);
  for (size_t t = 0; t < 4; ++t) {
    CalibTrace& trace = data.traces[t];
    trace.flags = 0;
    const double s = static_cast<double>(t + 1);
    for (size_t k = 0; k < 3; ++k) {
      trace.frequency[k] = 100.0 * s + static_cast<double>(k);
      for (auto* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonMode, &trace.short2Pt,
                         &trace.load2Pt}) {
        (*list)[k] = {s + static_cast<double>(k), s - static_cast<double>(k)};
      }
    }
    for (auto* pair : {&trace.shortRL, &trace.openRC, &trace.loadRC, &trace.short2TRL, &trace.open2TRC,
                       &trace.load2TRC}) {
      *pair = {10.0 * s, 1e-12 * s};
    }
  }
  return data;
}

TEST(CalculationRules, OneEntryCopies) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    ImpedanceCompensationData data = ruleData();
    const CalibTrace before = data.traces[0];
    c.apply(data, 0, {2});
    const CalibTrace& t = data.traces[0];
    const CalibTrace& s = data.traces[2];
    EXPECT_EQ(t.*c.pair, s.*c.pair);
    EXPECT_EQ(t.*c.combined, s.*c.combined);
    EXPECT_EQ(t.frequency, c.copiesFrequency ? s.frequency : before.frequency);
    EXPECT_EQ(t.commonMode, c.copiesCommonMode ? s.commonMode : before.commonMode);
    EXPECT_EQ(t.flags, c.copiedFlag);
  }
}

TEST(CalculationRules, ThreeEntriesScaleByTheRatioOfTwoTraces) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    ImpedanceCompensationData data = ruleData();
    c.apply(data, 0, {1, 2, 3});
    const CalibTrace& t = data.traces[0];
    EXPECT_EQ(t.*c.pair, data.traces[1].*c.pair);
    EXPECT_EQ(t.flags, c.computedFlag);
    for (size_t k = 0; k < 3; ++k) {
      const Complex expected =
          (data.traces[1].*c.combined)[k] * ((data.traces[2].*c.combined)[k] / (data.traces[3].*c.combined)[k]);
      EXPECT_EQ((t.*c.combined)[k], expected) << k;
    }
  }
}

TEST(CalculationRules, EdgeCases) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    {
      ImpedanceCompensationData data = ruleData();
      const CalibTrace before = data.traces[1];
      c.apply(data, 1, {});
      EXPECT_EQ(data.traces[1].*c.combined, before.*c.combined);
      EXPECT_EQ(data.traces[1].flags, 0U);
    }
    {
      ImpedanceCompensationData data = ruleData();
      const CalibTrace before = data.traces[1];
      c.apply(data, 1, {1});
      EXPECT_EQ(data.traces[1].*c.combined, before.*c.combined);
      EXPECT_EQ(data.traces[1].flags, c.copiedFlag);
    }
    {
      ImpedanceCompensationData data = ruleData();
      (data.traces[0].*c.combined).clear();
      c.apply(data, 0, {0, 2, 3});
      EXPECT_TRUE((data.traces[0].*c.combined).empty());
      EXPECT_EQ(data.traces[0].flags, c.computedFlag);
    }
    {
      ImpedanceCompensationData data = ruleData();
      EXPECT_EQ(messageOf([&] { c.apply(data, 0, {2, 3}); }), "Illegal calculation rule for impedance trace.");
      EXPECT_EQ(data.traces[0].*c.pair, data.traces[2].*c.pair) << "the copy happens before the refusal";
      EXPECT_EQ(data.traces[0].*c.combined, data.traces[2].*c.combined);
    }
    {
      ImpedanceCompensationData data = ruleData();
      const CalibTrace before = data.traces[0];
      EXPECT_NE(messageOf([&] { c.apply(data, 0, {1, 7, 2}); }).find("Illegal calculation rule"), std::string::npos);
      EXPECT_EQ(data.traces[0].*c.pair, before.*c.pair) << "a bad index changes nothing";
      EXPECT_NE(messageOf([&] { c.apply(data, 9, {1}); }).find("Illegal calculation rule"), std::string::npos);
    }
  }
}

TEST(CalculationRules, SourcesWithFewerPointsGiveNaN) {
  ImpedanceCompensationData data = ruleData();
  data.traces[2].loadData.resize(2);
  calculateLoad4T(data, 0, {0, 2, 3});
  EXPECT_FALSE(std::isnan(data.traces[0].loadData[1].real()));
  EXPECT_TRUE(std::isnan(data.traces[0].loadData[2].real()));
}

TEST(CheckCalibTrace, ReplacesMismatchedListsAndNeedsRanges) {
  LogCapture log;
  CalibTrace trace = sampleTrace(3, 0.0);
  trace.shortData.resize(2);
  trace.commonMode.resize(5);
  const Complex keep = trace.loadData[1];
  EXPECT_TRUE(checkCalibTrace(trace));
  EXPECT_EQ(trace.shortData.size(), 3U);
  EXPECT_TRUE(std::isnan(trace.shortData[0].real()) && std::isnan(trace.shortData[0].imag()));
  EXPECT_EQ(trace.commonMode.size(), 3U);
  EXPECT_TRUE(std::isnan(trace.commonMode[0].imag()));
  EXPECT_EQ(trace.loadData[1], keep);
  EXPECT_FALSE(log.contains("Calib trace is invalid"));

  trace.currentRanges.clear();
  trace.openData.clear();
  EXPECT_FALSE(checkCalibTrace(trace));
  EXPECT_EQ(trace.openData.size(), 3U) << "lists are mended also for an unusable trace";
  EXPECT_TRUE(log.hasLine("status", "Calib trace is invalid as some data is missing."));

  CalibTrace empty;
  log.clear();
  EXPECT_FALSE(checkCalibTrace(empty));
  EXPECT_FALSE(log.contains("Calib trace is invalid"));
}

TEST(DefaultFreqLimits, EightPairsEach) {
  LogCapture log;
  ImpedanceCompensationData data;
  data.freqLimit4T = {{1.0, 2.0}};
  setDefaultFreqLimits(data);
  const std::vector<FreqLimit> fourT = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}, {}, {}, {}, {}, {}};
  const std::vector<FreqLimit> twoT = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 50000}, {1e-5, 1000}, {}, {}, {}, {}};
  EXPECT_EQ(data.freqLimit4T, fourT);
  EXPECT_EQ(data.freqLimit2T, twoT);
  EXPECT_TRUE(log.hasLine("debug", "Wrote default frequency limits for setting min current range to calib data."));
}

TEST(ComputeBandwidth, Cases) {
  const double nan = std::nan("");
  struct Case {
    std::vector<double> avg;
    std::vector<double> orig;
    double level;
    bool resolve;
    bool clean;
    int64_t index;
  };
  const Case cases[] = {
      {{5, 4, 3, 2}, {5, 4, 3, 2}, 3.5, true, true, 1},
      {{5, 3, 5, 3}, {5, 3, 5, 3}, 4, false, false, 2},
      // Resolved: the minimum of orig[0..1] is 3; the last avg at or above 3 is index 3.
      {{5, 3, 5, 3}, {5, 3, 5, 3}, 4, true, false, 3},
      {{5, 3, 5, 1}, {6, 4.5, 5, 1}, 4, true, false, 2},
      {{5, 5, 5}, {5, 5, 5}, 4, true, true, -1},
      {{}, {}, 4, true, true, -1},
      {{1, 2}, {1, 2}, 4, true, false, -1},
      {{nan, 5, 3}, {nan, 5, 3}, 4, true, true, 1},
      {{5, 4}, {5}, 4, true, false, -1},
  };
  for (const Case& c : cases) {
    const auto [clean, index] = ComputeBandwidth::computeIndex(c.avg, c.orig, c.level, c.resolve);
    EXPECT_EQ(clean, c.clean) << ::testing::PrintToString(c.avg);
    EXPECT_EQ(index, c.index) << ::testing::PrintToString(c.avg);
  }
  LogCapture log;
  ComputeBandwidth::computeIndex({5, 4}, {5}, 4);
  EXPECT_TRUE(log.hasLine("warning", "ComputeBandwidth::computeIndex needs avgVals and origVals of same size."));
  ComputeBandwidth::computeIndex({5, 3, 5, 3}, {5, 3, 5, 3}, 4);
  EXPECT_TRUE(
      log.hasLine("debug", "During bandwidth computation: found multiple points at which signal drops below compare Value."));
}

// The trace's interpolators against the closed forms of the Hermite cubic.
TEST(TraceInterpolation, ClosedForms) {
  CalibTrace trace("t", 2);
  trace.frequency = {1000.0, 3000.0};
  trace.loadData = {{1.0, -2.0}, {5.0, 6.0}};
  trace.computeInterpolators();
  // Two points: both end slopes zero, y0 + (y1 - y0)(3u² - 2u³).
  for (double u : {0.0, 0.25, 0.5, 0.9, 1.0}) {
    const Complex expected = trace.loadData[0] + (trace.loadData[1] - trace.loadData[0]) * (3 * u * u - 2 * u * u * u);
    const Complex got = trace.interpolators[2].interpolate(trace.frequency, trace.loadData, 1, 1000.0 + 2000.0 * u);
    EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12) << u;
  }

  // Points on one complex line: every slope is the line's slope and the line comes back exactly.
  CalibTrace line("line", 5);
  line.frequency = {100.0, 150.0, 400.0, 1000.0, 1200.0};
  const Complex a{2.0, -1.0};
  const Complex b{0.01, 0.03};
  for (size_t k = 0; k < 5; ++k) line.shortData[k] = a + b * line.frequency[k];
  line.computeInterpolators();
  for (size_t k = 1; k < 5; ++k) {
    for (double u : {0.1, 0.5, 0.75}) {
      const double x = line.frequency[k - 1] + u * (line.frequency[k] - line.frequency[k - 1]);
      const Complex got = line.interpolators[0].interpolate(line.frequency, line.shortData, k, x);
      EXPECT_NEAR(std::abs(got - (a + b * x)), 0.0, 1e-9) << k << " " << u;
    }
  }

  // Three points: the interior slope is the weighted harmonic mean of the secants,
  // (w1 + w2) / (w1/d0 + w2/d1) with w1 = h0 + 2h1, w2 = 2h0 + h1; the node value is met.
  CalibTrace three("three", 3);
  three.frequency = {0.0, 1.0, 3.0};
  three.openData = {{0.0, 0.0}, {1.0, 1.0}, {1.0, 3.0}};
  three.computeInterpolators();
  const Complex d0 = (three.openData[1] - three.openData[0]) / 1.0;
  const Complex d1 = (three.openData[2] - three.openData[1]) / 2.0;
  const double w1 = 1.0 + 2 * 2.0;
  const double w2 = 2 * 1.0 + 2.0;
  const Complex m1 = (w1 + w2) / (w1 / d0 + w2 / d1);
  const auto& slopes = three.interpolators[1].derivatives();
  ASSERT_EQ(slopes.size(), 3U);
  EXPECT_NEAR(std::abs(slopes[1] - m1), 0.0, 1e-15);
  // Hermite form on the second interval from the node values and slopes.
  const double h = 2.0;
  for (double u : {0.2, 0.6}) {
    const double h00 = 2 * u * u * u - 3 * u * u + 1;
    const double h10 = u * u * u - 2 * u * u + u;
    const double h01 = -2 * u * u * u + 3 * u * u;
    const double h11 = u * u * u - u * u;
    const Complex expected = h00 * three.openData[1] + h10 * h * slopes[1] + h01 * three.openData[2] + h11 * h * slopes[2];
    const Complex got = three.interpolators[1].interpolate(three.frequency, three.openData, 2, 1.0 + h * u);
    EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12) << u;
  }
  // A zero secant makes the interior slope zero.
  CalibTrace flat("flat", 3);
  flat.frequency = {0.0, 1.0, 2.0};
  flat.load2Pt = {{1.0, 1.0}, {1.0, 1.0}, {2.0, 0.0}};
  flat.computeInterpolators();
  EXPECT_EQ(flat.interpolators[4].derivatives()[1], Complex(0.0, 0.0));
  // One point leaves the interpolator empty.
  CalibTrace one("one", 1);
  one.frequency = {5.0};
  one.short2Pt = {{1.0, 1.0}};
  one.computeInterpolators();
  EXPECT_TRUE(one.interpolators[3].cubic().empty());
}

}  // namespace
}  // namespace quvane::impedance::test

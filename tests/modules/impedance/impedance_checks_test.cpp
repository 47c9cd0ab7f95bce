// Frequency limits, the hardware tables and the compensation checks on tables of cases, with a
// map standing in for the instrument's nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "quvane/module_impedance/freq_limits.hpp"
#include "quvane/module_impedance/hardware_config.hpp"
#include "quvane/module_impedance/trace_validation.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::impedance::test {
namespace {

using quvane::test::LogCapture;
using quvane::test::messageOf;

class MapNodes : public ImpedanceNodeAccess {
 public:
  double getDouble(const std::string& path) override { return doubles.at(path); }
  void setDouble(const std::string& path, double value) override {
    if (failWrites) throw std::runtime_error("write refused");
    doubles[path] = value;
    writes.push_back(path);
  }
  int64_t getInt(const std::string& path) override { return ints.at(path); }
  void setInt(const std::string& path, int64_t value) override {
    ints[path] = value;
    writes.push_back(path);
  }
  std::map<std::string, double> doubles;
  std::map<std::string, int64_t> ints;
  std::vector<std::string> writes;
  bool failWrites = false;
};

class RecordingHost : public CompensationHost {
 public:
  void addMessage(int64_t code, const std::string& text) override { messages.push_back(std::to_string(code) + ":" + text); }
  void clearMessages() override { messages.clear(); }
  void clearStatusBits() override { statusCleared = true; }
  void updateAuxInputFlags() override { ++auxUpdates; }
  std::vector<std::string> messages;
  bool statusCleared = false;
  int auxUpdates = 0;
};

TEST(MovingAverage, Windows) {
  MovingAverageFilter filter;
  std::vector<std::complex<double>> x{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {7, 5}, {11, 6}};
  std::vector<std::complex<double>> y;
  filter.apply(x, y);
  auto mean = [&](size_t a, size_t b) {
    std::complex<double> s;
    for (size_t i = a; i <= b; ++i) s += x[i];
    return s / static_cast<double>(b - a + 1);
  };
  const std::vector<std::complex<double>> expected{x[0], mean(0, 2), mean(0, 4), mean(1, 5), mean(2, 6), mean(4, 6), x[6]};
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(std::abs(y[i] - expected[i]), 0.0, 1e-12) << i;
  std::vector<std::complex<double>> constant(6, {2.5, -1});
  filter.apply(constant, constant);
  for (const auto& v : constant) EXPECT_EQ(v, std::complex<double>(2.5, -1));
  LogCapture log;
  std::vector<std::complex<double>> four{{1, 0}, {5, 0}, {2, 0}, {9, 0}};
  filter.apply(four, y);
  EXPECT_EQ(y, four);
  EXPECT_TRUE(log.hasLine("error", "Filter.hpp: Vector x is smaller than the order of Moving Average Filter."));
}

std::vector<double> logGrid(double a, double b, size_t n) {
  std::vector<double> f(n);
  for (size_t i = 0; i < n; ++i) f[i] = a * std::pow(b / a, static_cast<double>(i) / static_cast<double>(n - 1));
  return f;
}

// A flat magnitude that rolls off as a first-order low pass at fc.
std::vector<std::complex<double>> lowPass(const std::vector<double>& f, double fc) {
  std::vector<std::complex<double>> s;
  for (double x : f) s.push_back(1000.0 / std::complex<double>(1.0, x / fc));
  return s;
}

TEST(FreqLimitSearch, ComputedLimit) {
  LogCapture log;
  const std::vector<double> f = logGrid(1000, 1e7, 101);
  const double limit = computeFreqLimitsMinRange(lowPass(f, 1e5), f, 1e7);
  EXPECT_LT(limit, 1e5) << "a 0.04 % drop lies well below the corner";
  EXPECT_GT(limit, 1e3);
  EXPECT_EQ(computeFreqLimitsMinRange(lowPass(f, 1e12), f, 1e7), 1e7) << "a flat trace keeps the standard limit";
  const std::vector<double> narrow = logGrid(1000, 5000, 20);
  EXPECT_EQ(computeFreqLimitsMinRange(lowPass(narrow, 100), narrow, 1e7), 1e7);
  EXPECT_TRUE(log.hasLine("warning", "Less than 1 decade covered for actual range. Return std. Freq Limit."));
  EXPECT_EQ(computeFreqLimitsMinRange(lowPass(f, 100), f, 500), 500);
  EXPECT_EQ(computeFreqLimitsMinRange({}, {}, 42), 42);
  EXPECT_TRUE(log.hasLine("error",
                          "ImpedanceModule::computeFreqLimitsMinRange: input not usable. Return std. frequency limit."));
}

ImpedanceCompensationData limitData(int64_t points) {
  ImpedanceCompensationData data;
  data.start = 1000;
  data.stop = 1e6;
  data.points = points;
  setDefaultFreqLimits(data);
  return data;
}

CalibTrace rangeTrace(float range, double corner) {
  CalibTrace trace("r", 0);
  trace.currentRanges = {range};
  trace.frequency = logGrid(100, 1e7, 121);
  trace.loadData = lowPass(trace.frequency, corner);
  return trace;
}

TEST(FreqLimitSearch, Refusals) {
  LogCapture log;
  ImpedanceCompensationData data = limitData(74);
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e8));
  EXPECT_TRUE(log.hasLine("warning", "Not enough points (need 25pts/decade minimum) are measured to execute "
                                     "findFreqLimitsMinRange. Use standard limits in Cal Data."));
  log.clear();
  data = limitData(75);
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e8));
  EXPECT_FALSE(log.contains("Not enough points"));
  EXPECT_TRUE(log.hasLine("warning", "No matching trace was found for current range 0.001A. Keep original limit."));
  log.clear();
  data.freqLimit4T.resize(1);
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e8));
  EXPECT_EQ(log.text(), "");
}

TEST(FreqLimitSearch, LowersLimitsWhereRangesRollOff) {
  LogCapture log;
  ImpedanceCompensationData data = limitData(201);
  data.freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}, {}, {}, {}, {}, {}};
  data.traces = {rangeTrace(0.01F, 1e12), rangeTrace(0.001F, 2e7), rangeTrace(1e-4F, 1e12), rangeTrace(1e-5F, 1e12)};
  const std::vector<FreqLimit> before = data.freqLimit4T;
  EXPECT_TRUE(findFreqLimitsMinRange(data, false, 1e8));
  // The 1 mA trace rolls off below its own limit of 1 MHz: both limits around it move there.
  EXPECT_LT(data.freqLimit4T[1].frequency, 1e6);
  EXPECT_GT(data.freqLimit4T[1].frequency, 1e5);
  EXPECT_EQ(data.freqLimit4T[0].frequency, data.freqLimit4T[1].frequency);
  EXPECT_EQ(data.freqLimit4T[2], before[2]);
  EXPECT_EQ(data.freqLimit2T, defaultFreqLimits2T()) << "only the selected list changes";
  EXPECT_TRUE(log.hasLine("status", "Search freq limit for setting minimum current range for range = 1e-07 A and "
                                    "partnerRange = 1e-06A."));
  EXPECT_TRUE(log.hasLine("debug", "Swaped Frequencylimits successfully"));
  EXPECT_TRUE(log.contains("Kept original limit (") && log.contains("Hz) for range 1e-05A."));
}

TEST(FreqLimitSearch, StrongLowPassKeepsTheList) {
  LogCapture log;
  ImpedanceCompensationData data = limitData(201);
  data.freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}, {}, {}, {}, {}, {}};
  data.traces = {rangeTrace(0.01F, 1e12), rangeTrace(0.001F, 20), rangeTrace(1e-5F, 1e12)};
  const std::vector<FreqLimit> before = data.freqLimit4T;
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e8));
  EXPECT_EQ(data.freqLimit4T, before);
  EXPECT_TRUE(log.hasLine("warning", "Seems like a strong low pass efffect was measured during compensation. Will not "
                                     "change limit frequencies."));
  log.clear();
  data.freqLimit4T[1].frequency = 2e8;
  findFreqLimitsMinRange(data, false, 1e8);
  EXPECT_TRUE(log.hasLine("warning", "Compensated range does not cover frequency range in which 0.001A is minimum "
                                     "range. Keep std. Limit Freq."));
}

TEST(OpenFreqLimits, WritesTheOpenTableAndRestores) {
  MapNodes nodes;
  for (int i = 0; i < 8; ++i) {
    for (const char* t : {"4T", "2T"}) {
      const std::string base = "/dev9/system/impedance/freqlimit" + std::string(t) + "/" + std::to_string(i);
      nodes.doubles[base + "/range"] = 0.5 * i + (t[0] == '4' ? 0.1 : 0.2);
      nodes.doubles[base + "/freq"] = 1000.0 * i + (t[0] == '4' ? 1 : 2);
    }
  }
  const std::string raw = "/dev9/raw/impedance/calib/freqlimit";
  {
    SetOpenFreqLimits guard("dev9", nodes);
    EXPECT_EQ(nodes.doubles[raw + "4T/1/freq"], 300000.0);
    EXPECT_EQ(nodes.doubles[raw + "4T/2/range"], 1e-5);
    EXPECT_EQ(nodes.doubles[raw + "2T/3/freq"], 2000.0);
    EXPECT_EQ(nodes.doubles[raw + "2T/2/range"], 1e-4);
    EXPECT_EQ(nodes.doubles[raw + "4T/7/freq"], 0.0);
    EXPECT_EQ(nodes.writes.size(), 32U);
    EXPECT_EQ(nodes.writes.front(), raw + "4T/0/freq");
  }
  for (int i = 0; i < 8; ++i) {
    for (const char* t : {"4T", "2T"}) {
      const std::string suffix = std::string(t) + "/" + std::to_string(i);
      EXPECT_EQ(nodes.doubles[raw + suffix + "/range"], nodes.doubles["/dev9/system/impedance/freqlimit" + suffix + "/range"]);
      EXPECT_EQ(nodes.doubles[raw + suffix + "/freq"], nodes.doubles["/dev9/system/impedance/freqlimit" + suffix + "/freq"]);
    }
  }
  LogCapture log;
  {
    SetOpenFreqLimits guard("dev9", nodes);
    nodes.failWrites = true;
  }
  EXPECT_TRUE(log.hasLine("warning", "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes."));
}

TEST(HardwareConfig, FamiliesAndRevisions) {
  OpenReferenceTables references;
  references.revision13.assign(201, {27798438.482721, -6172510269.605996});
  references.revision14.assign(201, {98096604.616587, -5916279822.517369});
  ImpedanceHardwareConfig config;
  configureHardware(config, DeviceFamily::Dornik, "1.3b", references);
  EXPECT_EQ(config.internalRangeTable.size(), 36U);
  EXPECT_EQ(config.standardRangeTable.size(), 3U);
  EXPECT_EQ(config.highImpedanceRangeTable.size(), 6U);
  EXPECT_EQ(config.inputCapacitance, 3.09e-13);
  EXPECT_EQ(config.openReferenceTable, references.revision13);
  EXPECT_EQ(config.startFrequency, 80.0);
  EXPECT_EQ(config.openResistance, 1e14);
  const RangeEntry& e19 = config.internalRangeTable[19];
  EXPECT_EQ(e19.voltageRange, 1.0F);
  EXPECT_EQ(e19.currentRange, 1e-5F);
  EXPECT_EQ(e19.shortRule, (CalculationRule{13}));
  EXPECT_EQ(e19.loadRule, (CalculationRule{20, 13, 14}));
  EXPECT_EQ(e19.load2TRule, (CalculationRule{18}));
  EXPECT_EQ(e19.loadStep, 2);
  EXPECT_EQ(e19.load2TStep, 3);
  EXPECT_EQ(config.internalRangeTable[35].loadRule, (CalculationRule{33, 29, 27}));
  EXPECT_EQ(config.highImpedanceRangeTable[4].loadStep, 3);
  EXPECT_EQ(config.highImpedanceRangeTable[3].loadStep, 2);
  EXPECT_EQ(config.standardRangeTable[2].currentRange, 1e-6F);
  EXPECT_EQ(config.standardRangeTable[2].openRule, (CalculationRule{0}));

  for (const char* revision : {"2.0", "", "1.4"}) {
    configureHardware(config, DeviceFamily::Dornik, revision, references);
    EXPECT_EQ(config.openReferenceTable, references.revision14) << revision;
    EXPECT_EQ(config.inputCapacitance, 3.33e-13) << revision;
  }
  LogCapture log;
  configureHardware(config, DeviceFamily::Dornik, "1.5", references);
  EXPECT_TRUE(config.openReferenceTable.empty());
  EXPECT_EQ(config.inputCapacitance, 3.33e-13);
  EXPECT_TRUE(log.hasLine("warning", "Found hardware version 1.5. This should not happen. Please report."));

  configureHardware(config, DeviceFamily::Brixo, "", references);
  EXPECT_EQ(config.internalRangeTable.size(), 16U);
  EXPECT_TRUE(config.highImpedanceRangeTable.empty());
  ASSERT_EQ(config.standardRangeTable.size(), 1U);
  EXPECT_EQ(config.standardRangeTable[0].currentInputRange, 1.0F);
  const RangeEntry& b14 = config.internalRangeTable[14];
  EXPECT_EQ(b14.currentInputRange, 1000.0F * 10.0F * 1e-5F);
  EXPECT_EQ(b14.short2TRule, (CalculationRule{15, 10, 11}));
  EXPECT_EQ(b14.load2TRule, b14.loadRule);
  EXPECT_EQ(config.stopFrequency, 1e8);
  EXPECT_EQ(config.voltageInput, 1);

  const ImpedanceHardwareConfig kept = config;
  configureHardware(config, DeviceFamily::Catrel, "", references);
  EXPECT_TRUE(log.hasLine("warning", "Impedance Analyzer not implemented for CATREL device family"));
  configureHardware(config, DeviceFamily::Fenvik, "", references);
  EXPECT_TRUE(log.hasLine("error", "Illegal device type"));
  EXPECT_EQ(config.internalRangeTable.size(), kept.internalRangeTable.size());
}

// A resistive trace below 2 kHz and an inductive or capacitive one above.
struct Trace {
  std::vector<double> f, re, im;
  std::vector<int64_t> flags;
};

Trace seriesTrace(double r, double l) {
  Trace t;
  for (double f : {100.0, 500.0, 1500.0, 5000.0, 10000.0, 30000.0}) {
    t.f.push_back(f);
    t.re.push_back(r);
    t.im.push_back(2 * std::numbers::pi * f * l);
    t.flags.push_back(0);
  }
  return t;
}

Trace parallelTrace(double r) {
  Trace t;
  for (double f : {100.0, 1000.0, 1900.0, 5000.0, 30000.0}) {
    t.f.push_back(f);
    t.re.push_back(r);  // |z|² / |re| = r with no reactive part
    t.im.push_back(0.0);
    t.flags.push_back(0);
  }
  return t;
}

TEST(TraceValidation, StrictChecks) {
  struct Case {
    const char* name;
    Trace trace;
    ReferencePair reference;
    int64_t mode;
    int64_t step;
    bool twoTerminal;
    const char* failure;  // "" passes
  };
  Trace underflow = parallelTrace(2e6);
  underflow.flags[1] = 0x40;
  Trace lateFlag = parallelTrace(2e6);
  lateFlag.flags[3] = 0x1000000;
  const Case cases[] = {
      {"short 10.6", seriesTrace(10.6, 1e-9), {0, 0}, 7, 0, false, "Too big measurement value during calibration."},
      {"short 10.5", seriesTrace(10.5, 1e-9), {0, 0}, 7, 0, false, ""},
      {"internal 2T short", seriesTrace(115.5, 1e-9), {0, 0}, 16, 0, true, ""},
      {"1k load at 1052", parallelTrace(1052), {1000, 6.57e-15}, 7, 2, false, "Measurement value out of tolerance. "},
      {"100 load at 106", seriesTrace(106, 0), {100, 0}, 7, 2, false,
       "Measurement value out of tolerance. Try to use a calibration resistor > 1k&#8486;."},
      {"LLL load", parallelTrace(1040), {1000, 0}, 8, 1, false, ""},
      {"open 900k", parallelTrace(900000), {1e18, 0}, 7, 1, false, "Too small measurement value during calibration."},
      {"open underflow", underflow, {1e18, 0}, 7, 1, false,
       "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is used for "
       "open calibration by mistake."},
      {"flag above limit", lateFlag, {1e18, 0}, 7, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TraceValidationContext context{c.mode, c.step, 0.01, 3};
    const TraceJudgement j =
        judgeTrace(context, c.trace.f, c.trace.re, c.trace.im, c.reference, c.trace.flags, c.twoTerminal, true);
    ASSERT_TRUE(j.message.has_value());
    EXPECT_EQ(j.failure.value_or(""), c.failure);
    const TraceJudgement relaxed =
        judgeTrace(context, c.trace.f, c.trace.re, c.trace.im, c.reference, c.trace.flags, c.twoTerminal, false);
    EXPECT_FALSE(relaxed.failure.has_value());
    EXPECT_EQ(relaxed.message, j.message);
  }
}

TEST(TraceValidation, MessagesAndHost) {
  LogCapture log;
  RecordingHost host;
  const Trace s = seriesTrace(10.5, 2e-6);
  validateTrace({7, 0, 0, 0}, host, s.f, s.re, s.im, {0, 0}, s.flags, false, true);
  ASSERT_EQ(host.messages.size(), 1U);
  EXPECT_EQ(host.messages[0], "0:Measurement Rs = 10.50 &#8486;, (target 0 &#8486;), Ls = 2.000 &#956;H");
  EXPECT_TRUE(log.contains("Measurement Rs = 10.50 "));
  EXPECT_FALSE(log.contains("&#8486;")) << "the log shows the units in plain text";

  host.messages.clear();
  const Trace internal = seriesTrace(10, 0);
  validateTrace({16, 0, 0.01, 3}, host, internal.f, internal.re, internal.im, {0, 0}, internal.flags, true, true);
  EXPECT_EQ(host.messages[0], "0:2T measurement Rs = 10.00 &#8486;, (target 0 &#8486;), Ls = NaN, (10.00mA / 3.00V).");

  host.messages.clear();
  const Trace empty;
  validateTrace({7, 1, 0, 0}, host, empty.f, empty.re, empty.im, {1e18, 0}, empty.flags, false, true);
  EXPECT_EQ(host.messages[0], "0:Measurement Rp = NaN (target 1000 P&#8486;), Cp = NaN");

  host.messages.clear();
  validateTrace({7, 1, 0, 0}, host, empty.f, empty.re, empty.im, {1e18, 1e-11}, empty.flags, false, true);
  EXPECT_TRUE(host.messages.empty()) << "a capacitive reference is not checked";

  const Trace big = seriesTrace(11, 0);
  EXPECT_EQ(messageOf([&] { validateTrace({7, 0, 0, 0}, host, big.f, big.re, big.im, {0, 0}, big.flags, false, true); }),
            "Too big measurement value during calibration.");
  EXPECT_EQ(host.messages.size(), 1U) << "the text is added before the refusal";
}

TEST(SettingsWatch, SnapshotRestoreAndInvalidation) {
  MapNodes nodes;
  const std::string p = "/dev2/imps/0/";
  nodes.ints = {{p + "mode", 0},
                {p + "auto/inputrange", 1},
                {p + "calib/internal/enable", 0},
                {p + "calib/user/enable", 1},
                {"/dev2/system/impedance/calib/cablelength", 1},
                {p + "voltage/invert", 0},
                {p + "current/invert", 5},
                {p + "voltage/inputselect", 0},
                {p + "current/inputselect", 8}};
  RecordingHost host;
  SettingsSnapshot snapshot;
  takeSettingsSnapshot(snapshot, "dev2", nodes, host);
  EXPECT_EQ(host.auxUpdates, 1);
  EXPECT_TRUE(snapshot.currentInvert);
  EXPECT_EQ(snapshot.currentInputSelect, 8);
  EXPECT_FALSE(checkSettingsChanged(snapshot, "dev2", nodes, host, true));
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(nodes.writes.empty());

  nodes.ints[p + "mode"] = 1;
  nodes.ints[p + "voltage/inputselect"] = 9;
  nodes.ints[p + "current/invert"] = 1;  // still true: no change
  EXPECT_FALSE(checkSettingsChanged(snapshot, "dev2", nodes, host, true));
  EXPECT_EQ(nodes.ints[p + "mode"], 0);
  EXPECT_EQ(nodes.ints[p + "voltage/inputselect"], 0);
  ASSERT_EQ(host.messages.size(), 1U);
  EXPECT_EQ(host.messages[0],
            "0:Reseted following parameters as they were changed between compensation steps:"
            "\nPlease do not change 2T/4T mode during compensation."
            "\nPlease do not change the voltage input during compensation.");

  nodes.ints["/dev2/system/impedance/calib/cablelength"] = 3;
  nodes.ints[p + "auto/inputrange"] = 0;
  EXPECT_TRUE(checkSettingsChanged(snapshot, "dev2", nodes, host, false));
  EXPECT_TRUE(host.statusCleared);
  ASSERT_EQ(host.messages.size(), 1U);
  EXPECT_EQ(host.messages[0],
            "0:Calibration data were invalidated as some settings changed during compensation."
            "\nPlease do not enable or disable autoranging during compensation."
            "\nPlease do not change the cable length during compensation.");
  EXPECT_EQ(nodes.ints["/dev2/system/impedance/calib/cablelength"], 3) << "without restore nothing is written back";
}

}  // namespace
}  // namespace quvane::impedance::test

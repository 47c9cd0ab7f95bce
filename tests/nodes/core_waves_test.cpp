#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/select_signal.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

using quvane::test::LogCapture;
using Names = std::vector<std::string>;

template <typename Map>
Names namesOf(const Map& signals) {
  Names names;
  for (const auto& [name, values] : signals) {
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

using test::messageOf;

const Names kCommon{"grid", "bandwidth", "tc", "tcmeas", "settling"};
const Names kDemod{"x", "xstddev", "xpwr", "y",     "ystddev",     "ypwr",
                   "r", "rstddev", "rpwr", "phase", "phasestddev", "phasepwr"};

Names concat(std::initializer_list<Names> parts) {
  Names out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

struct SweeperTable {
  uint32_t type;
  Names doubles;
  Names integers;
};

class SweeperSignals : public ::testing::TestWithParam<SweeperTable> {};

TEST_P(SweeperSignals, TypeSelectsTheSignalSet) {
  const auto& t = GetParam();
  const CoreSweeperWave wave(t.type, 4, 1, 2, 3);
  EXPECT_EQ(namesOf(wave.getSignals()), sorted(t.doubles));
  EXPECT_EQ(namesOf(wave.getIntegerSignals()), sorted(t.integers));
  for (const auto& [name, values] : wave.getSignals()) {
    ASSERT_EQ(values.size(), 4u) << name;
    EXPECT_TRUE(std::isnan(values[0])) << name;
  }
  for (const auto& [name, values] : wave.getIntegerSignals()) {
    EXPECT_EQ(values, std::vector<uint64_t>(4, 0)) << name;
  }
  EXPECT_EQ(wave.getHeader().sampleformat, t.type);
  EXPECT_EQ(wave.getHeader().flags, 1u);
  EXPECT_EQ(wave.getHeader().sweepmode, 2u);
  EXPECT_EQ(wave.getHeader().bandwidthmode, 3u);
  EXPECT_EQ(wave.getSampleCount(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Types, SweeperSignals,
    ::testing::Values(
        SweeperTable{0, {"grid", "bandwidth", "value", "stddev", "pwr"}, {"count"}},
        SweeperTable{1,
                     concat({kCommon,
                             kDemod,
                             {"frequency", "frequencystddev", "frequencypwr", "auxin0", "auxin0stddev",
                              "auxin0pwr", "auxin1", "auxin1stddev", "auxin1pwr"}}),
                     {"count", "settimestamp", "nexttimestamp"}},
        SweeperTable{
            2,
            concat({kCommon,
                    {"realz",     "realzstddev",     "realzpwr",     "imagz",  "imagzstddev",  "imagzpwr",
                     "absz",      "abszstddev",      "abszpwr",      "phasez", "phasezstddev", "phasezpwr",
                     "frequency", "frequencystddev", "frequencypwr", "param0", "param0stddev", "param0pwr",
                     "param1",    "param1stddev",    "param1pwr",    "drive",  "drivestddev",  "drivepwr",
                     "bias",      "biasstddev",      "biaspwr"}}),
            {"count", "settimestamp", "nexttimestamp", "flags"}},
        SweeperTable{
            3, concat({kCommon, kDemod, {"centerfrequency"}}), {"count", "settimestamp", "nexttimestamp"}},
        SweeperTable{4, concat({kCommon, kDemod}), {"count", "settimestamp", "nexttimestamp"}}));

TEST(CoreSweeperWave, UnknownTypeIsRefused) {
  EXPECT_EQ(messageOf([] { CoreSweeperWave(5, 1, 0, 0, 0); }), "Unknown type for sweeper wave.");
  EXPECT_EQ(messageOf([] { CoreSweeperWave(260, 1, 0, 0, 0); }), "Unknown type for sweeper wave.");
}

TEST(CoreSweeperWave, TypeFollowsTheStatistics) {
  const auto typeOf = [](const SweepStatistics& s, bool center) {
    return CoreSweeperWave(s, 1, 0, 0, 0, center).getHeader().sampleformat;
  };
  EXPECT_EQ(typeOf(RunningStatistics(), false), 0);
  EXPECT_EQ(typeOf(DemodSampleStatistics(false), false), 1);
  EXPECT_EQ(typeOf(ComplexSampleStatistics(false), true), 3);
  EXPECT_EQ(typeOf(ComplexSampleStatistics(false), false), 4);
  EXPECT_EQ(typeOf(AuxInSampleStatistics(), false), 0);
  EXPECT_EQ(typeOf(ImpedanceSampleStatistics(false), false), 2);
}

TEST(CoreSweeperWave, PointSettersCheckIndexAndName) {
  LogCapture log;
  CoreSweeperWave wave(0, 2, 0, 0, 0);
  wave.setSignalValue("value", 1, 4.5);
  wave.setIntegerSignalValue("count", 9, 0);
  EXPECT_EQ(wave.getSignal("value")[1], 4.5);
  EXPECT_EQ(wave.getIntegerSignal("count")[0], 9u);
  EXPECT_THROW(wave.setSignalValue("value", 2, 1.0), std::out_of_range);
  wave.setSignalValue("nosuch", 0, 1.0);
  EXPECT_NE(log.text().find("Signal 'nosuch' not found."), std::string::npos);
}

TEST(CoreSweeperWave, RunningStatisticsPoint) {
  RunningStatistics values;
  values.add(1.0);
  values.add(3.0);
  CoreSweeperWave wave(values, 2, 0, 0, 0, false);
  wave.assignTimestampAndSamples(77, values, SweepPointSettings{10.0, 5.0, 0, 0, 0, 0, 0}, 1, std::nan(""));
  EXPECT_EQ(wave.timestamp(), 77u);
  EXPECT_EQ(wave.getSignal("grid")[1], 10.0);
  EXPECT_EQ(wave.getSignal("bandwidth")[1], 5.0);
  EXPECT_EQ(wave.getIntegerSignal("count")[1], 2u);
  EXPECT_EQ(wave.getSignal("value")[1], 2.0);
  EXPECT_DOUBLE_EQ(wave.getSignal("stddev")[1], std::sqrt(2.0));
  EXPECT_EQ(wave.getSignal("pwr")[1], 5.0);
  EXPECT_TRUE(std::isnan(wave.getSignal("value")[0]));
}

TEST(CoreSweeperWave, DemodulatorPoint) {
  DemodSampleStatistics stats(false);
  CoreDemodSample s;
  s.x = 3;
  s.y = 4;
  s.frequency = 1e3;
  s.phase = 0.1;
  s.auxin0 = 1;
  s.auxin1 = 2;
  stats.add(s);
  CoreSweeperWave wave(stats, 1, 0, 0, 0, false);
  wave.assignTimestampAndSamples(5, stats, SweepPointSettings{1, 2, 3, 4, 5, 6, 7}, 0, 9.0);
  EXPECT_EQ(wave.getSignal("r")[0], 5.0);
  EXPECT_DOUBLE_EQ(wave.getSignal("phase")[0], std::atan2(4.0, 3.0));
  EXPECT_EQ(wave.getSignal("frequency")[0], 1e3);
  EXPECT_EQ(wave.getSignal("auxin1pwr")[0], 4.0);
  EXPECT_EQ(wave.getSignal("settling")[0], 5.0);
  EXPECT_EQ(wave.getIntegerSignal("settimestamp")[0], 6u);
  EXPECT_EQ(wave.getIntegerSignal("nexttimestamp")[0], 7u);
  EXPECT_EQ(wave.getIntegerSignal("count")[0], 1u);
}

TEST(CoreSweeperWave, CentreFrequencyOfATypeFourWaveIsLoggedPerPoint) {
  const ComplexSampleStatistics stats(false);
  CoreSweeperWave wave(stats, 2, 0, 0, 0, false);
  {
    LogCapture log;
    wave.assignTimestampAndSamples(1, stats, {}, 0, std::nan(""));
    EXPECT_EQ(log.text().find("not found"), std::string::npos);
  }
  LogCapture log;
  wave.assignTimestampAndSamples(1, stats, {}, 0, 1e6);
  wave.assignTimestampAndSamples(1, stats, {}, 1, 1e6);
  const std::string text = log.text();
  const std::string line = "Signal 'centerfrequency' not found.";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(line, first + 1), std::string::npos);

  CoreSweeperWave withCenter(stats, 1, 0, 0, 0, true);
  withCenter.assignTimestampAndSamples(1, stats, {}, 0, 1e6);
  EXPECT_EQ(withCenter.getSignal("centerfrequency")[0], 1e6);
}

TEST(CoreSweeperWave, ImpedancePointOrsTheFlags) {
  ImpedanceSampleStatistics stats(false);
  CoreImpedanceSample s;
  s.realz = 1;
  s.imagz = 0;
  s.flags = 1;
  stats.add(s);
  s.flags = 4;
  stats.add(s);
  CoreSweeperWave wave(stats, 1, 0, 0, 0, false);
  wave.assignTimestampAndSamples(1, stats, {}, 0, std::nan(""));
  EXPECT_EQ(wave.getIntegerSignal("flags")[0], 5u);
  EXPECT_EQ(wave.getSignal("absz")[0], 1.0);
  EXPECT_EQ(wave.getIntegerSignal("count")[0], 2u);
}

TEST(CoreSweeperWave, UnwrapPhase) {
  CoreSweeperWave wave(0, 4, 0, 0, 0);
  auto& v = wave.getSignal("value");
  v = {3.0, -3.0, std::nan(""), 3.1};
  wave.unwrapPhase("value");
  EXPECT_EQ(v[0], 3.0);
  EXPECT_DOUBLE_EQ(v[1], 3.2831853071795862);
  EXPECT_TRUE(std::isnan(v[2]));
  EXPECT_DOUBLE_EQ(v[3], 3.1);
}

TEST(CoreSpectrumWave, SignalsAndResize) {
  CoreSpectrumWave wave(1, 3);
  EXPECT_EQ(namesOf(wave.getSignals()), sorted({"grid", "filter", "x", "y", "r"}));
  EXPECT_EQ(wave.getHeader().sampleformat, 1u);
  EXPECT_EQ(wave.getHeader().samplecount, 3u);
  EXPECT_EQ(wave.getHeader().bandwidth, 0.0);
  wave.getSignal("x")[0] = 1.0;
  wave.resize(0);
  EXPECT_TRUE(wave.getSignal("x").empty());
  wave.resize(4);
  ASSERT_EQ(wave.getSignal("x").size(), 4u);
  EXPECT_TRUE(std::isnan(wave.getSignal("x")[0]));
  EXPECT_EQ(messageOf([] { CoreSpectrumWave(2, 1); }), "Unknown type for spectrum wave.");
}

TEST(CoreSpectrumWave, UnknownSignalLogsEachTimeAndGivesTheSameVector) {
  const CoreSpectrumWave wave(1, 5);
  LogCapture log;
  const auto& first = wave.getSignal("nosuch");
  ASSERT_EQ(first.size(), 5u);
  EXPECT_TRUE(std::isnan(first[4]));
  const auto& second = wave.getSignal("nosuch");
  EXPECT_EQ(&first, &second);
  const std::string text = log.text();
  const auto at = text.find("Signal 'nosuch' not found.");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(text.find("Signal 'nosuch' not found.", at + 1), std::string::npos);
}

TEST(CoreAdvisorWave, Construction) {
  const CoreAdvisorWave empty;
  EXPECT_EQ(namesOf(empty.getSignals()), sorted({"grid", "x", "y"}));
  EXPECT_EQ(messageOf([] {
              CoreAdvisorWave(0, 0, {1, 2, 3}, {1, 2}, {1, 2, 3});
            }),
            "Illegal size of vectors in CoreAdvisorWave.");
  const CoreAdvisorWave none(1, 2, {}, {}, {});
  EXPECT_EQ(none.getHeader().samplecount, 0u);
  CoreAdvisorWave wave(1, 2, {1, 2}, {3, 4}, {5, 6});
  EXPECT_EQ(wave.getHeader().samplecount, 2u);
  EXPECT_EQ(wave.getSignal("y"), (std::vector<double>{5, 6}));
}

TEST(Waves, SelectSignalIsNaN) {
  EXPECT_TRUE(std::isnan(selectSignal(CoreSweeperWave(0, 1, 0, 0, 0), 0)));
  EXPECT_TRUE(std::isnan(selectSignal(CoreSpectrumWave(1, 1), 7)));
}

TEST(QvDataWaves, ContainersHoldWholeWaves) {
  qvData<CoreSweeperWave> node(true);
  node.resize(1);
  CoreSweeperWave wave(0, 2, 0, 0, 0);
  wave.setTimestamp(50);
  wave.setSignalValue("value", 0, 1.5);
  node.lastChunk().samples.push_back(wave);
  node.stampLastSample(60);
  EXPECT_EQ(node.lastChunk().samples[0].timestamp(), 60u);
  auto copy = node.makeLastChunkCopy();
  auto& typed = dynamic_cast<qvData<CoreSweeperWave>&>(*copy);
  EXPECT_EQ(typed.lastChunk().samples[0].getSignals().at("value")[0], 1.5);
  EXPECT_TRUE(std::isnan(node.lastValue()));

  // No event carries waves.
  qvData<CoreAdvisorWave> advisor(true);
  advisor.resize(1);
  auto event = std::make_unique<QVEvent>();
  std::strcpy(event->path, "/zoomfft/0/result");
  event->valueType = QV_VALUE_TYPE_VECTOR_DATA;
  event->count = 1;
  EXPECT_THROW(advisor.appendData(*event), QVException);
  EXPECT_TRUE(advisor.allChunksEmpty());
}

}  // namespace
}  // namespace quvane

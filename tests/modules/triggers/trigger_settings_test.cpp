#include "quvane/module_triggers/trigger_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_triggers/trigger.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

using test::messageOf;

struct SourceCase {
  const char* path;
  const char* signal;
  uint64_t index;  // UINT64_MAX: error
};

class SignalIndexTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SignalIndexTest, MapsTheSourceOrRefusesIt) {
  const SourceCase& c = GetParam();
  const PathSignalPair source(c.path, c.signal);
  if (c.index == UINT64_MAX) {
    EXPECT_EQ(messageOf([&] { signalIndexFromNode(source); }),
              "Illegal source path/signal for trigger: " + source.toString() + ".");
  } else {
    EXPECT_EQ(signalIndexFromNode(source), c.index);
  }
}

constexpr uint64_t kError = UINT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Sources, SignalIndexTest,
    ::testing::Values(SourceCase{"/dev1234/demods/0/sample", "R", 2}, SourceCase{"/dev1234/demods/0/sample", "x", 0},
                      SourceCase{"/DEV1234/DEMODS/3/SAMPLE", "y", 1},
                      SourceCase{"/dev1234/demods/0/sample", "theta", 3},
                      SourceCase{"/dev1234/demods/0/sample", "angle", 3},
                      SourceCase{"/dev1234/demods/0/sample", "frequency", 4},
                      SourceCase{"/dev1234/demods/0/sample", "freq", 4},
                      SourceCase{"/dev1234/demods/0/sample", "fre", kError},
                      SourceCase{"/dev1234/demods/0/sample", "phase", 5},
                      SourceCase{"/dev1234/demods/0/sample", "dio", 8},
                      SourceCase{"/dev1234/demods/0/sample", "realz", 0},
                      SourceCase{"/dev1234/demods/0/sample", "param1", 7},
                      SourceCase{"/dev1234/demods/0/sample", "trigin1", kHardwareTriggerSource},
                      SourceCase{"/dev1234/demods/0/sample", "", kError},
                      SourceCase{"/dev1234/demods/0/sample", "value", kError},
                      SourceCase{"/dev1234/imps/0/sample", "auxin0", 6},
                      SourceCase{"/dev1234/imps/0/sample", "absz", 2},
                      SourceCase{"/dev1234/imps/0/sample", "phasez", 3},
                      SourceCase{"/dev1234/auxins/0/sample", "x", kError},
                      SourceCase{"/dev1234/auxins/0/sample", "auxin1", 7},
                      SourceCase{"/dev1234/auxins/0/sample", "AUXIN0", 6},
                      SourceCase{"/dev1234/cnts/0/sample", "value", 9},
                      SourceCase{"/dev1234/cnts/0/sample", "trigin2", kHardwareTriggerSource},
                      SourceCase{"/dev1234/cnts/0/sample", "x", kError},
                      SourceCase{"/dev1234/triggers/streams/0/sample", "", kHardwareTriggerSource},
                      SourceCase{"/dev1234/triggers/streams/0/sample", "anything", kHardwareTriggerSource},
                      SourceCase{"/dev1234/pids/0/stream/value", "value", kError},
                      SourceCase{"/dev1234/demods/0/sample/extra", "x", kError}));

struct MaskCase {
  const char* path;
  const char* signal;
  uint64_t mask;  // 0: error
};

class HwTriggerMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(HwTriggerMaskTest, GivesTheColumnsMaskOrRefusesIt) {
  const MaskCase& c = GetParam();
  const PathSignalPair source(c.path, c.signal);
  if (c.mask == 0) {
    EXPECT_EQ(messageOf([&] { hwTriggerIndexFromNode(source); }),
              "Illegal source path/signal for HW trigger: " + source.toString() + ".");
  } else {
    EXPECT_EQ(hwTriggerIndexFromNode(source), c.mask);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, HwTriggerMaskTest,
    ::testing::Values(MaskCase{"/dev1234/demods/0/sample", "trigin1", 4}, MaskCase{"/dev1234/demods/0/sample", "trigin3", 1},
                      MaskCase{"/dev1234/demods/0/sample", "TrigOut3", 16},
                      MaskCase{"/dev1234/demods/0/sample", "trigdemod4phase", 256},
                      MaskCase{"/dev1234/demods/0/sample", "trigdemod8phase", 512},
                      MaskCase{"/dev1234/demods/0/sample", "trigawgmarker4", 131072},
                      MaskCase{"/dev1234/demods/0/sample", "trigin5", 0},
                      MaskCase{"/dev1234/demods/0/sample", "triginhd1", 0},
                      MaskCase{"/dev1234/imps/0/sample", "trigdio1", 2},
                      MaskCase{"/dev1234/cnts/0/sample", "trigin2", 8},
                      MaskCase{"/dev1234/cnts/0/sample", "triginhd8", 128},
                      MaskCase{"/dev1234/cnts/0/sample", "trigawgtrig2", 2048},
                      MaskCase{"/dev1234/cnts/0/sample", "trigout1", 0},
                      MaskCase{"/dev1234/triggers/streams/0/sample", "trigmiss3", 4},
                      MaskCase{"/dev1234/triggers/streams/0/sample", "trigin3", 4},
                      MaskCase{"/dev1234/triggers/streams/0/sample", "trigin8", 128},
                      MaskCase{"/dev1234/triggers/streams/0/sample", "trigawgtrig4", 8},
                      MaskCase{"/dev1234/triggers/streams/0/sample", "", 0},
                      MaskCase{"/dev1234/pids/0/stream/value", "trigin1", 0}));

TEST(TriggerSettingsTest, DefaultsAreTheDocumentedOnes) {
  const TriggerSettings s(7);
  EXPECT_EQ(s.index, 7u);
  EXPECT_EQ(s.type, 0u);
  EXPECT_EQ(s.edge, 1u);
  EXPECT_EQ(s.source, 2u);
  EXPECT_EQ(s.eventcountMode, 1u);
  EXPECT_EQ(s.holdoffTime, 0.2);
  EXPECT_EQ(s.delay, -0.001);
  EXPECT_EQ(s.duration, 0.01);
  EXPECT_EQ(s.bits, 1u);
  EXPECT_EQ(s.bitmask, 1u);
  EXPECT_EQ(s.hwtrigsource, 4u);
  EXPECT_EQ(s.pulseMax, 0.001);
  EXPECT_EQ(s.gridOperation, 1);
  EXPECT_EQ(s.gridCols, 512u);
  EXPECT_EQ(s.gridRows, 1u);
  EXPECT_EQ(s.gridRepetitions, 1u);
}

struct HysteresisCase {
  uint64_t edge;
  double lower;
  double upper;
};

class SetHysteresisTest : public ::testing::TestWithParam<HysteresisCase> {};

TEST_P(SetHysteresisTest, OffsetsFollowTheEdgeBitsAtTheTimeOfTheCall) {
  TriggerSettings s(0);
  s.edge = GetParam().edge;
  s.setHysteresis(0.5);
  EXPECT_EQ(s.hysteresis, 0.5);
  EXPECT_EQ(s.lowerOffset, GetParam().lower);
  EXPECT_EQ(s.upperOffset, GetParam().upper);
  // Changing the edge alone keeps the offsets.
  s.edge = 3;
  EXPECT_EQ(s.lowerOffset, GetParam().lower);
  EXPECT_EQ(s.upperOffset, GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(Edges, SetHysteresisTest,
                         ::testing::Values(HysteresisCase{1, -0.5, 0.0}, HysteresisCase{2, 0.0, 0.5},
                                           HysteresisCase{3, -0.5, 0.5}));

struct GetterCase {
  uint64_t source;
  double demod;  // NaN: throws
  double impedance;
  double auxIn;
};

class ValueGetterTest : public ::testing::TestWithParam<GetterCase> {};

constexpr double kThrows = std::numeric_limits<double>::quiet_NaN();

TEST_P(ValueGetterTest, ReadsTheSelectedSignal) {
  const GetterCase& c = GetParam();
  TriggerSettings settings(0);
  settings.source = c.source;
  const qvTrigger trigger(settings, 1e-6);

  CoreDemodSample demod;
  demod.x = 3.0;
  demod.y = 4.0;
  demod.frequency = 1000.0;
  demod.phase = 0.25;
  demod.auxin0 = -1.5;
  demod.auxin1 = 2.5;
  demod.bits = 0xFFFFFFFFu;
  CoreImpedanceSample imp;
  imp.realz = -3.0;
  imp.imagz = 4.0;
  imp.frequency = 2000.0;
  imp.phase = 0.5;
  imp.param0 = 7.0;
  imp.param1 = 8.0;
  CoreAuxInSample aux;
  aux.ch0 = 11.0;
  aux.ch1 = 12.0;

  if (std::isnan(c.demod)) {
    EXPECT_EQ(messageOf([&] { trigger.getDemodSampleValue(demod); }), "Illegal source for demodulator trigger.");
  } else {
    EXPECT_DOUBLE_EQ(trigger.getDemodSampleValue(demod), c.demod);
  }
  if (std::isnan(c.impedance)) {
    EXPECT_EQ(messageOf([&] { trigger.getImpedanceSampleValue(imp); }), "Illegal source for impedance trigger.");
  } else {
    EXPECT_DOUBLE_EQ(trigger.getImpedanceSampleValue(imp), c.impedance);
  }
  if (std::isnan(c.auxIn)) {
    EXPECT_EQ(messageOf([&] { trigger.getAuxInSampleValue(aux); }), "Illegal source for auxin trigger.");
  } else {
    EXPECT_DOUBLE_EQ(trigger.getAuxInSampleValue(aux), c.auxIn);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ValueGetterTest,
    ::testing::Values(GetterCase{0, 3.0, -3.0, kThrows}, GetterCase{1, 4.0, 4.0, kThrows},
                      GetterCase{2, 5.0, 5.0, kThrows}, GetterCase{3, std::atan2(4.0, 3.0), std::atan2(4.0, -3.0), kThrows},
                      GetterCase{4, 1000.0, 2000.0, kThrows}, GetterCase{5, 0.25, 0.5, kThrows},
                      GetterCase{6, -1.5, 7.0, 11.0}, GetterCase{7, 2.5, 8.0, 12.0},
                      GetterCase{8, 4294967295.0, kThrows, kThrows}, GetterCase{9, kThrows, kThrows, kThrows},
                      GetterCase{254, kThrows, kThrows, kThrows}));

}  // namespace
}  // namespace quvane

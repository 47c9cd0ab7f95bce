#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_triggers/trigger_factory.hpp"
#include "quvane/test/exception_text.hpp"
#include "trigger_test_support.hpp"

namespace quvane {
namespace {

using test::demodSample;
using test::RecordEventBuilder;
using test::times;

// Samples at 100 + 7k ticks (timebase 1e-6), x carrying the value.
constexpr uint64_t kStart = 100;
constexpr uint64_t kStep = 7;

struct EdgeCase {
  std::string name;
  uint64_t edge;
  double hysteresis;
  std::vector<double> values;
  std::vector<uint64_t> expected;
  int32_t gridMode = 0;
  uint64_t holdoffCount = 0;
  double holdoffTime = 0.0;
  double delay = 0.0;
  double level = 0.0;
};

const std::vector<double> kSquare = {-1, 1, -1, 1, -1, 1, -1, 1, -1, 1};

class EdgeTriggerTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTriggerTest, QueuesExactlyTheseTriggers) {
  const EdgeCase& c = GetParam();
  TriggerSettings settings(0);
  settings.type = kTriggerEdge;
  settings.source = 0;
  settings.edge = c.edge;
  settings.setHysteresis(c.hysteresis);
  settings.level = c.level;
  settings.bandwidth = 0.0;
  settings.delay = c.delay;
  settings.holdoffTime = c.holdoffTime;
  settings.holdoffCount = c.holdoffCount;
  settings.gridMode = c.gridMode;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (size_t k = 0; k < c.values.size(); ++k) {
    events.add(demodSample(kStart + k * kStep, c.values[k], static_cast<uint32_t>(0x40000 + k)));
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), c.expected);
  // The queued bits are the trigger word of the sample that completed the crossing: the one at the
  // trigger time without interpolation, else the first one after it.
  for (const TriggerEvent& e : queue) {
    const uint64_t k = (e.timestamp - kStart) / kStep + (c.gridMode == 4 ? 0 : 1);
    EXPECT_EQ(e.bits, static_cast<int32_t>(0x40000 + k));
  }
}

std::string edgeName(const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeTriggerTest,
    ::testing::Values(
        // Rising between -0.2 and 0.05: 0.8 of 7 ticks after 100, truncated toward the first.
        EdgeCase{"RisingOnlyDipDoesNotRearm", 1, 0.1, {-0.2, 0.05, 0.2, -0.05, 0.3}, {105}},
        EdgeCase{"BothEdges", 3, 0.1, {-0.2, 0.05, 0.2, -0.05, 0.3}, {105, 119}},
        EdgeCase{"FallingOnly", 2, 0.1, {-0.2, 0.05, 0.2, -0.05, 0.3}, {119}},
        EdgeCase{"NoInterpolationInExactGridMode", 1, 0.1, {-0.2, 0.05, 0.2, -0.05, 0.3}, {107}, 4},
        EdgeCase{"FirstSampleNeverFires", 1, 0.0, {1.0, 1.0, 1.0}, {}},
        // A sample on the level is no candidate; the next one above it fires at its own time.
        EdgeCase{"OnTheLevel", 1, 0.0, {-1.0, 0.0, 1.0}, {107}},
        EdgeCase{"EveryRise", 1, 0.0, kSquare, {103, 117, 131, 145, 159}},
        EdgeCase{"EveryCrossing", 3, 0.0, kSquare, {103, 110, 117, 124, 131, 138, 145, 152, 159}},
        EdgeCase{"HoldoffCountSkipsTwo", 1, 0.0, kSquare, {103, 145}, 0, 2},
        // 20 ticks: 14 ticks later is too early, 28 is late enough.
        EdgeCase{"HoldoffTime", 1, 0.0, kSquare, {103, 131, 159}, 0, 0, 20e-6},
        EdgeCase{"HoldoffCountAndTime", 1, 0.0, kSquare, {103, 145}, 0, 2, 10e-6},
        // Samples up to 100 + 20 ticks are held back; the first one past primes the trigger.
        EdgeCase{"NegativeDelayHoldsTheStartBack", 1, 0.0, kSquare, {131, 145, 159}, 0, 0, 0.0, -20e-6},
        EdgeCase{"LevelAboveZero", 1, 0.5, {0.0, 2.0, 0.9, 1.2, 0.4, 3.0}, {103, 129}, 0, 0, 0.0, 0.0, 1.0}),
    edgeName);

TEST(EdgeTriggerTest, ACrossingBetweenTwoEventsIsFound) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  RecordEventBuilder first(QV_VALUE_TYPE_DEMOD_SAMPLE);
  first.add(demodSample(100, -1.0)).add(demodSample(110, -3.0));
  RecordEventBuilder second(QV_VALUE_TYPE_DEMOD_SAMPLE);
  second.add(demodSample(120, 1.0));
  TriggerQueue queue;
  trigger->processChunk(first.event(), queue, 100, 0);
  EXPECT_TRUE(queue.empty());
  trigger->processChunk(second.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{117}));
}

TEST(EdgeTriggerTest, WithoutEndlessTheQueueTakesOneMoreThanWanted) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (size_t k = 0; k < kSquare.size(); ++k) {
    events.add(demodSample(kStart + k * kStep, kSquare[k]));
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 1, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{103, 117}));
  settings.endless = true;
  TriggerQueue endless;
  const auto second = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  second->processChunk(events.event(), endless, 1, 0);
  EXPECT_EQ(endless.size(), 5u);
}

TEST(EdgeTriggerTest, AnIllegalSourceFailsAtTheFirstSampleAndKeepsEarlierEvents) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  events.add(demodSample(100, -1.0)).add(demodSample(110, 1.0));
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  ASSERT_EQ(queue.size(), 1u);
  settings.source = 9;
  EXPECT_EQ(test::messageOf([&] { trigger->processChunk(events.event(), queue, 100, 0); }),
            "Illegal source for demodulator trigger.");
  EXPECT_EQ(queue.size(), 1u);
}

// Scalar nodes: bare values take the event's timestamp, timed records their own.
TEST(EdgeTriggerTest, ScalarNodesOfEveryLayout) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  settings.level = 0.5;
  {
    const auto trigger = makeTrigger(QV_VALUE_TYPE_DOUBLE_DATA_TS, settings, 1e-6);
    RecordEventBuilder events(QV_VALUE_TYPE_DOUBLE_DATA_TS);
    events.add(QVDoubleData{1000, 0.0}).add(QVDoubleData{1010, 1.0}).add(QVDoubleData{1020, 0.0});
    events.add(QVDoubleData{1030, 2.0});
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 0);
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{1005, 1022}));
  }
  {
    const auto trigger = makeTrigger(QV_VALUE_TYPE_INTEGER_DATA_TS, settings, 1e-6);
    RecordEventBuilder events(QV_VALUE_TYPE_INTEGER_DATA_TS);
    events.add(QVIntegerData{2000, 0}).add(QVIntegerData{2004, 3});
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 0);
    // 0 -> 3 crosses 0.5 a sixth of the way: 4/6 truncated.
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{2000}));
  }
  {
    const auto trigger = makeTrigger(QV_VALUE_TYPE_DOUBLE, settings, 1e-6);
    RecordEventBuilder first(QV_VALUE_TYPE_DOUBLE);
    first.add(0.0);
    RecordEventBuilder second(QV_VALUE_TYPE_DOUBLE);
    second.add(1.0);
    TriggerQueue queue;
    trigger->processChunk(first.event(), queue, 100, 500);
    trigger->processChunk(second.event(), queue, 100, 900);
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{700}));
  }
  {
    const auto trigger = makeTrigger(QV_VALUE_TYPE_INTEGER, settings, 1e-6);
    RecordEventBuilder events(QV_VALUE_TYPE_INTEGER);
    events.add(int64_t{0}).add(int64_t{1});
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 42);
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{42}));
  }
}

TEST(EdgeTriggerTest, AuxInAndImpedanceSamples) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  settings.source = 7;
  {
    const auto trigger = makeTrigger(QV_VALUE_TYPE_AUXIN_SAMPLE, settings, 1e-6);
    RecordEventBuilder events(QV_VALUE_TYPE_AUXIN_SAMPLE);
    events.add(QVAuxInSample{100, 5.0, -1.0}).add(QVAuxInSample{110, -5.0, 1.0});
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 0);
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{105}));
    EXPECT_EQ(queue.front().bits, 0);
  }
  {
    settings.source = 2;  // |z|
    settings.level = 4.0;
    const auto trigger = makeTrigger(QV_VALUE_TYPE_IMPEDANCE_SAMPLE, settings, 1e-6);
    RecordEventBuilder events(QV_VALUE_TYPE_IMPEDANCE_SAMPLE);
    QVImpedanceSample s{};
    s.timestamp = 100;
    s.realZ = 3.0;
    s.imagZ = 0.0;  // |z| = 3
    events.add(s);
    s.timestamp = 110;
    s.imagZ = 4.0;  // |z| = 5
    s.trigger = 0x55;
    events.add(s);
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 0);
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{105}));
    EXPECT_EQ(queue.front().bits, 0x55);
  }
}

// Pulses of width W ticks (timebase 1e-4: 10 ticks are 1 ms): low for a while, then high at A,
// low again at A + W. Accepted when 1 ms < W * 0.1 ms <= 10 ms.
struct PulseCase {
  uint64_t width;
  bool fires;
};

class PulseTriggerTest : public ::testing::TestWithParam<PulseCase> {};

TEST_P(PulseTriggerTest, PositivePulseWidthWindow) {
  TriggerSettings settings(0);
  settings.type = kTriggerPulse;
  settings.source = 0;
  settings.edge = 1;
  settings.setHysteresis(0.1);
  settings.pulseMin = 0.001;
  settings.pulseMax = 0.01;
  settings.delay = 0.0;
  settings.holdoffTime = 0.0;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-4);
  const uint64_t a = 1000;
  const uint64_t b = a + GetParam().width;
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  events.add(demodSample(900, -0.5)).add(demodSample(950, -0.5)).add(demodSample(a, 0.5)).add(demodSample(b, -0.5));
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  if (GetParam().fires) {
    // The crossing half-way between A and B, truncated.
    EXPECT_EQ(times(queue), (std::vector<uint64_t>{a + GetParam().width / 2}));
  } else {
    EXPECT_TRUE(queue.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, PulseTriggerTest,
                         ::testing::Values(PulseCase{5, false}, PulseCase{10, false}, PulseCase{11, true},
                                           PulseCase{57, true}, PulseCase{100, true}, PulseCase{101, false}));

TEST(PulseTriggerTest, NegativePulsesNeedTheFallingBit) {
  for (uint64_t edge : {1u, 2u, 3u}) {
    TriggerSettings settings(0);
    settings.type = kTriggerPulse;
    settings.source = 0;
    settings.edge = edge;
    settings.setHysteresis(0.1);
    settings.pulseMin = 0.001;
    settings.pulseMax = 0.01;
    settings.delay = 0.0;
    settings.holdoffTime = 0.0;
    const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-4);
    // High for 90 ms (too long to count as a pulse), a negative pulse of 30 ticks, high again;
    // then a positive one of 40 ticks.
    RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
    events.add(demodSample(100, 0.5)).add(demodSample(500, 0.5)).add(demodSample(1000, -0.5));
    events.add(demodSample(1030, 0.5)).add(demodSample(1070, -0.5));
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 0);
    std::vector<uint64_t> expected;
    if ((edge & 2u) != 0) expected.push_back(1015);
    if ((edge & 1u) != 0) expected.push_back(1050);
    EXPECT_EQ(times(queue), expected) << "edge " << edge;
  }
}

TEST(PulseTriggerTest, APulseFromTheFirstSamplesIsMeasuredFromTimeZero) {
  // The low side reached at creation leaves the pulse start at 0, so the first negative pulse is
  // far too long; measured from its first sample it would fit.
  TriggerSettings settings(0);
  settings.type = kTriggerPulse;
  settings.source = 0;
  settings.edge = 2;
  settings.setHysteresis(0.1);
  settings.pulseMin = 0.0;
  settings.pulseMax = 0.01;
  settings.delay = 0.0;
  settings.holdoffTime = 0.0;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-4);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  events.add(demodSample(100000, -0.5)).add(demodSample(100010, 0.5));
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_TRUE(queue.empty());
}

// Tracking kinds: the level is relative to the low-pass baseline, so a slow drift never fires
// while a quick step against the settled baseline does.
struct TrackingRun {
  std::vector<uint64_t> tracking;
  std::vector<uint64_t> plainEdge;
};

TrackingRun runDrift(const std::vector<double>& values) {
  TrackingRun run;
  for (uint64_t type : {uint64_t{kTriggerTrackingEdge}, uint64_t{kTriggerEdge}}) {
    TriggerSettings settings(0);
    settings.type = type;
    settings.source = 0;
    settings.setHysteresis(0.1);
    settings.level = type == kTriggerEdge ? 10.0 : 0.0;
    settings.bandwidth = type == kTriggerEdge ? 0.0 : 20.0;  // g = 0.04 at 1 tick per sample
    settings.delay = 0.0;
    settings.holdoffTime = 0.0;
    const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-3);
    RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
    for (size_t k = 0; k < values.size(); ++k) {
      events.add(demodSample(1'000'000 + k, values[k]));
    }
    TriggerQueue queue;
    trigger->processChunk(events.event(), queue, 100, 0);
    (type == kTriggerEdge ? run.plainEdge : run.tracking) = times(queue);
  }
  return run;
}

TEST(TrackingEdgeTriggerTest, FollowsASlowDriftAndFiresOnAQuickStep) {
  std::vector<double> drift;
  for (int k = 0; k < 3000; ++k) {
    drift.push_back(5.0 + 0.005 * k);  // 5 to 20, through the plain edge's level 10 at k = 1000
  }
  const TrackingRun slow = runDrift(drift);
  EXPECT_TRUE(slow.tracking.empty());
  EXPECT_EQ(slow.plainEdge.size(), 1u);

  std::vector<double> step(400, 5.0);
  step.push_back(4.7);  // 0.3 below the settled baseline arms the rising side
  step.push_back(5.6);  // and back above it fires
  for (int k = 0; k < 100; ++k) step.push_back(5.6);
  const TrackingRun quick = runDrift(step);
  ASSERT_EQ(quick.tracking.size(), 1u);
  EXPECT_GE(quick.tracking[0], 1'000'000u + 400);
  EXPECT_LE(quick.tracking[0], 1'000'000u + 401);
  EXPECT_TRUE(quick.plainEdge.empty());
}

TEST(TrackingPulseTriggerTest, APulseAgainstTheBaseline) {
  TriggerSettings settings(0);
  settings.type = kTriggerTrackingPulse;
  settings.source = 6;  // auxin0
  settings.setHysteresis(0.1);
  settings.bandwidth = 20.0;
  settings.pulseMin = 0.002;
  settings.pulseMax = 0.01;
  settings.delay = 0.0;
  settings.holdoffTime = 0.0;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_AUXIN_SAMPLE, settings, 1e-3);
  settings.source = 6;
  RecordEventBuilder events(QV_VALUE_TYPE_AUXIN_SAMPLE);
  uint64_t t = 1'000'000;
  for (int k = 0; k < 400; ++k) events.add(QVAuxInSample{t++, 2.0, 0.0});
  events.add(QVAuxInSample{t++, 1.5, 0.0});  // arms below the baseline
  const uint64_t pulseStart = t;
  for (int k = 0; k < 5; ++k) events.add(QVAuxInSample{t++, 3.0, 0.0});  // 5 ms above
  const uint64_t pulseEnd = t;
  for (int k = 0; k < 100; ++k) events.add(QVAuxInSample{t++, 1.0, 0.0});
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_GT(queue[0].timestamp, pulseStart);
  EXPECT_LE(queue[0].timestamp, pulseEnd);
}

// Scope records: samples of the first channel at multiples of trunc(dt / timebase) from 0.
TEST(ScopeEdgeTriggerTest, TimesRestartWithEveryRecord) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  settings.gridMode = 4;
  const double timebase = 1e-6;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_SCOPE_WAVE_OLD, settings, timebase);
  const int16_t samples[] = {-100, 200, -300, 400, -500};
  QVScopeWaveOldHeader header{};
  header.dt = 4.5e-6;
  header.sampleCount = 5;
  RecordEventBuilder events(QV_VALUE_TYPE_SCOPE_WAVE_OLD);
  events.put(0, &header, sizeof(header)).put(sizeof(header), samples, sizeof(samples)).setCount(1);
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{4, 12}));
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{4, 12, 4, 12}));
}

TEST(ScopeEdgeTriggerTest, StopsTheRecordOnceTheQueueHoldsWhatIsWanted) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  settings.edge = 3;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_SCOPE_WAVE_OLD, settings, 1e-6);
  const int16_t samples[] = {-1, 1, -1, 1, -1, 1};
  QVScopeWaveOldHeader header{};
  header.dt = 2e-6;
  header.sampleCount = 6;
  RecordEventBuilder events(QV_VALUE_TYPE_SCOPE_WAVE_OLD);
  events.put(0, &header, sizeof(header)).put(sizeof(header), samples, sizeof(samples)).setCount(1);
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 2, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{1, 3}));
}

TEST(ScopeEdgeTriggerTest, ReadsTheDeclaredFormatAndTheFirstChannelOnly) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  settings.gridMode = 4;
  settings.level = 0.5;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_SCOPE_WAVE, settings, 1e-6);
  // Two interleaved float channels: channel 0 crosses 0.5 once; channel 1 would add crossings.
  const float samples[] = {0.0f, 9.0f, 0.25f, -9.0f, 0.75f, 9.0f, 1.0f, -9.0f};
  QVScopeWaveHeader header{};
  header.dt = 10e-6;
  header.channelEnable[0] = 1;
  header.channelEnable[1] = 1;
  header.sampleFormat = 2 | 4;  // float, interleaved
  header.sampleCount = 4;
  RecordEventBuilder events(QV_VALUE_TYPE_SCOPE_WAVE);
  events.put(0, &header, sizeof(header)).put(sizeof(header), samples, sizeof(samples)).setCount(1);
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{20}));
}

TEST(ScopeEdgeTriggerTest, ASampleCountBeyondTheEventIsCut) {
  TriggerSettings settings = test::quietSettings(kTriggerEdge);
  settings.gridMode = 4;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_SCOPE_WAVE_OLD, settings, 1e-6);
  QVScopeWaveOldHeader header{};
  header.dt = 1e-6;
  header.sampleCount = 0xFFFFFFFFu;
  RecordEventBuilder events(QV_VALUE_TYPE_SCOPE_WAVE_OLD);
  events.put(0, &header, sizeof(header)).setCount(1);
  const int16_t last[] = {-1, 1};
  // The last two words the data area holds: one crossing at their end and nothing read beyond.
  const size_t words = (QV_EVENT_DATA_SIZE - sizeof(header)) / sizeof(int16_t);
  events.put(sizeof(header) + (words - 2) * sizeof(int16_t), last, sizeof(last));
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{words - 1}));
}

}  // namespace
}  // namespace quvane

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quvane/module_triggers/trigger_factory.hpp"
#include "trigger_test_support.hpp"

namespace quvane {
namespace {

using test::demodSample;
using test::RecordEventBuilder;
using test::times;

// One input per sample at 100 + 10k ticks; delay 0 and holdoff 0 unless a case says otherwise.
struct BitCase {
  std::string name;
  uint32_t valueType;
  uint64_t type;
  uint64_t edge;
  std::vector<int64_t> inputs;
  std::vector<uint64_t> expected;  // sample indices that fire
  uint64_t bits = 1;
  uint32_t bitmask = 1;
  uint64_t hwtrigsource = 4;
  uint64_t eventcountMode = 1;
  uint64_t holdoffCount = 0;
};

uint64_t sampleTime(size_t k) { return 100 + 10 * k; }

// The event of a case: the input goes to the field the kind reads; the trigger word is marked
// with the sample index so that the queued bits can be checked.
RecordEventBuilder buildEvent(const BitCase& c) {
  RecordEventBuilder events(c.valueType);
  for (size_t k = 0; k < c.inputs.size(); ++k) {
    const auto in = static_cast<uint32_t>(c.inputs[k]);
    const uint64_t t = sampleTime(k);
    switch (c.valueType) {
      case QV_VALUE_TYPE_DEMOD_SAMPLE:
        events.add(c.type == kTriggerDigital ? demodSample(t, 0.0, 0x1000u + k, in) : demodSample(t, 0.0, in));
        break;
      case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: {
        QVImpedanceSample s{};
        s.timestamp = t;
        s.flags = c.type == kTriggerDigital ? in : 0;
        s.trigger = c.type == kTriggerDigital ? 0x1000u + static_cast<uint32_t>(k) : in;
        events.add(s);
        break;
      }
      case QV_VALUE_TYPE_DIO_SAMPLE: events.add(QVDioSample{t, in, 0}); break;
      case QV_VALUE_TYPE_CNT_SAMPLE:
        events.add(c.type == kTriggerEventCount
                       ? QVCounterSample{t, static_cast<int32_t>(c.inputs[k]), 0x1000u + static_cast<uint32_t>(k)}
                       : QVCounterSample{t, 0, in});
        break;
      case QV_VALUE_TYPE_TRIG_SAMPLE: {
        QVTriggerSample s{};
        s.timestamp = t;
        s.trigger = in;
        events.add(s);
        break;
      }
      case QV_VALUE_TYPE_DOUBLE_DATA_TS: events.add(QVDoubleData{t, static_cast<double>(c.inputs[k])}); break;
      case QV_VALUE_TYPE_INTEGER_DATA_TS: events.add(QVIntegerData{t, c.inputs[k]}); break;
      default: ADD_FAILURE() << "no builder for value type " << c.valueType;
    }
  }
  return events;
}

// The bits a queued event must carry for sample k.
int32_t expectedBits(const BitCase& c, size_t k) {
  switch (c.valueType) {
    case QV_VALUE_TYPE_DIO_SAMPLE:
    case QV_VALUE_TYPE_DOUBLE_DATA_TS:
    case QV_VALUE_TYPE_INTEGER_DATA_TS: return 0;
    default:
      if (c.type == kTriggerDigital || c.type == kTriggerEventCount) return static_cast<int32_t>(0x1000 + k);
      return static_cast<int32_t>(c.inputs[k]);
  }
}

class BitTriggerTest : public ::testing::TestWithParam<BitCase> {};

TEST_P(BitTriggerTest, QueuesExactlyTheseTriggers) {
  const BitCase& c = GetParam();
  TriggerSettings settings(0);
  settings.type = c.type;
  settings.edge = c.edge;
  settings.bits = c.bits;
  settings.bitmask = c.bitmask;
  settings.hwtrigsource = c.hwtrigsource;
  settings.eventcountMode = c.eventcountMode;
  settings.holdoffCount = c.holdoffCount;
  settings.holdoffTime = 0.0;
  settings.delay = 0.0;
  const auto trigger = makeTrigger(c.valueType, settings, 1e-6);
  const RecordEventBuilder events = buildEvent(c);
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  std::vector<TriggerEvent> expected;
  for (uint64_t k : c.expected) {
    expected.push_back({sampleTime(k), expectedBits(c, k)});
  }
  EXPECT_EQ(std::vector<TriggerEvent>(queue.begin(), queue.end()), expected)
      << "got times " << ::testing::PrintToString(times(queue));
}

std::string bitName(const ::testing::TestParamInfo<BitCase>& info) { return info.param.name; }

const std::vector<int64_t> kPattern = {0, 5, 5, 13, 4, 5};

INSTANTIATE_TEST_SUITE_P(
    Cases, BitTriggerTest,
    ::testing::Values(
        BitCase{"DigitalReachedDemod", QV_VALUE_TYPE_DEMOD_SAMPLE, kTriggerDigital, 1, kPattern, {1, 5}, 5, 7},
        BitCase{"DigitalLeftDemod", QV_VALUE_TYPE_DEMOD_SAMPLE, kTriggerDigital, 2, kPattern, {4}, 5, 7},
        BitCase{"DigitalBothDio", QV_VALUE_TYPE_DIO_SAMPLE, kTriggerDigital, 3, kPattern, {1, 4, 5}, 5, 7},
        BitCase{"DigitalImpedanceFlags", QV_VALUE_TYPE_IMPEDANCE_SAMPLE, kTriggerDigital, 1, kPattern, {1, 5}, 5, 7},
        BitCase{"DigitalEmptyMaskNeverFires", QV_VALUE_TYPE_DIO_SAMPLE, kTriggerDigital, 3, kPattern, {}, 5, 0},
        BitCase{"DigitalHoldoffCount", QV_VALUE_TYPE_DIO_SAMPLE, kTriggerDigital, 1, {0, 1, 0, 1, 0, 1, 0, 1}, {1, 7},
                1, 1, 4, 1, 2},
        BitCase{"HardwareDemod", QV_VALUE_TYPE_DEMOD_SAMPLE, kTriggerHardware, 3, {0, 4, 6, 2, 0}, {1, 3}},
        BitCase{"HardwareRisingOnly", QV_VALUE_TYPE_DEMOD_SAMPLE, kTriggerHardware, 1, {0, 4, 6, 2, 0, 4}, {1, 5}},
        BitCase{"HardwareImpedance", QV_VALUE_TYPE_IMPEDANCE_SAMPLE, kTriggerHardware, 2, {0, 4, 6, 2, 0}, {3}},
        BitCase{"HardwareCounter", QV_VALUE_TYPE_CNT_SAMPLE, kTriggerHardware, 1, {4, 0, 12, 8, 0, 8}, {2, 5}, 1, 1,
                8},
        BitCase{"HardwareAllSelectedBits", QV_VALUE_TYPE_TRIG_SAMPLE, kTriggerHardware, 3, {1, 3, 1, 3, 2},
                {1, 2, 3, 4}, 1, 1, 3},
        // On a trigger stream every trigger type means the hardware trigger.
        BitCase{"TriggerStreamAnyType", QV_VALUE_TYPE_TRIG_SAMPLE, kTriggerEdge, 1, {0, 1, 1, 0, 1}, {1, 4}, 1, 1, 1},
        BitCase{"ChangeRisingIntegers", QV_VALUE_TYPE_INTEGER_DATA_TS, kTriggerChange, 1, {3, 3, 4, 2}, {2}},
        BitCase{"ChangeBothIntegers", QV_VALUE_TYPE_INTEGER_DATA_TS, kTriggerChange, 3, {3, 3, 4, 2}, {2, 3}},
        BitCase{"ChangeFallingDoubles", QV_VALUE_TYPE_DOUBLE_DATA_TS, kTriggerChange, 2, {3, 3, 4, 2, 2, 1}, {3, 5}},
        BitCase{"EventCountIncrease", QV_VALUE_TYPE_CNT_SAMPLE, kTriggerEventCount, 1, {10, 10, 11, 11, 13}, {2, 4},
                1, 1, 4, 2},
        BitCase{"EventCountEverySample", QV_VALUE_TYPE_CNT_SAMPLE, kTriggerEventCount, 1, {10, 10, 11, 11, 13},
                {0, 1, 2, 3, 4}, 1, 1, 4, 1},
        BitCase{"EventCountHoldoffDecides", QV_VALUE_TYPE_CNT_SAMPLE, kTriggerEventCount, 1, {1, 2, 3, 4, 5, 6},
                {0, 3}, 1, 1, 4, 1, 2},
        BitCase{"EventCountUnknownMode", QV_VALUE_TYPE_CNT_SAMPLE, kTriggerEventCount, 1, {1, 2, 3}, {}, 1, 1, 4, 3},
        // A counter running over its top still increases.
        BitCase{"EventCountWraps", QV_VALUE_TYPE_CNT_SAMPLE, kTriggerEventCount, 1,
                {2147483646, 2147483647, -2147483648, -2147483647, -2147483647, 0}, {1, 2, 3, 5}, 1, 1, 4, 2}),
    bitName);

TEST(BitTriggerTest, AChangeBetweenTwoEventsFiresAndTheFirstSampleOnlyPrimes) {
  TriggerSettings settings = test::quietSettings(kTriggerChange);
  settings.edge = 3;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DOUBLE, settings, 1e-6);
  RecordEventBuilder first(QV_VALUE_TYPE_DOUBLE);
  first.add(1.0);
  RecordEventBuilder second(QV_VALUE_TYPE_DOUBLE);
  second.add(1.5).add(1.5);
  TriggerQueue queue;
  trigger->processChunk(first.event(), queue, 100, 70);
  EXPECT_TRUE(queue.empty());
  trigger->processChunk(second.event(), queue, 100, 90);
  EXPECT_EQ(std::vector<TriggerEvent>(queue.begin(), queue.end()), (std::vector<TriggerEvent>{{90, 0}}));
}

TEST(BitTriggerTest, StopsTheEventOnceTheQueueHoldsWhatIsWanted) {
  TriggerSettings settings = test::quietSettings(kTriggerDigital);
  settings.bits = 5;
  settings.bitmask = 7;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DIO_SAMPLE, settings, 1e-6);
  RecordEventBuilder prime(QV_VALUE_TYPE_DIO_SAMPLE);
  prime.add(QVDioSample{90, 0, 0});
  RecordEventBuilder events(QV_VALUE_TYPE_DIO_SAMPLE);
  for (uint32_t k = 0; k < 5; ++k) {
    events.add(QVDioSample{100 + k, k % 2 == 0 ? 5u : 0u, 0});  // fires at the 1st, 3rd and 5th
  }
  TriggerQueue queue;
  trigger->processChunk(prime.event(), queue, 2, 0);
  trigger->processChunk(events.event(), queue, 2, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{100, 102}));
  // The 4th sample (0) was never examined: the pattern is still held, so 5 is no new match.
  RecordEventBuilder next(QV_VALUE_TYPE_DIO_SAMPLE);
  next.add(QVDioSample{200, 5, 0});
  TriggerQueue more;
  trigger->processChunk(next.event(), more, 100, 0);
  EXPECT_TRUE(more.empty());
}

TEST(BitTriggerTest, EndlessQueuesEverything) {
  TriggerSettings settings = test::quietSettings(kTriggerHardware);
  settings.edge = 3;
  settings.endless = true;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_CNT_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_CNT_SAMPLE);
  for (uint32_t k = 0; k < 10; ++k) {
    events.add(QVCounterSample{100 + k, 0, k % 2 == 0 ? 0u : 4u});
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 1, 0);
  EXPECT_EQ(queue.size(), 9u);
}

TEST(BitTriggerTest, SamplesHeldBackByTheStartGateDoNotPrime) {
  TriggerSettings settings(0);
  settings.type = kTriggerHardware;
  settings.delay = -20e-6;
  settings.holdoffTime = 0.0;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  // Up to 120 held back; 130 primes with 4 set, so nothing fires until the bit is cleared and set.
  const uint32_t words[] = {0, 0, 4, 4, 0, 4};
  for (uint32_t k = 0; k < 6; ++k) {
    events.add(demodSample(100 + 10 * k, 0.0, words[k]));
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_EQ(times(queue), (std::vector<uint64_t>{150}));
}

TEST(BitTriggerTest, FindLevelCompletesAtOnceWithLevelZero) {
  for (auto [valueType, type] : {std::pair<uint32_t, uint64_t>{QV_VALUE_TYPE_DIO_SAMPLE, kTriggerDigital},
                                 {QV_VALUE_TYPE_CNT_SAMPLE, kTriggerEventCount},
                                 {QV_VALUE_TYPE_DOUBLE_DATA_TS, kTriggerChange},
                                 {QV_VALUE_TYPE_TRIG_SAMPLE, kTriggerHardware}}) {
    TriggerSettings settings = test::quietSettings(type);
    settings.findlevel = true;
    const auto trigger = makeTrigger(valueType, settings, 1e-6);
    RecordEventBuilder empty(valueType);
    TriggerQueue queue;
    trigger->processChunk(empty.event(), queue, 100, 0);
    EXPECT_FALSE(trigger->findLevelDone()) << valueType;
    const BitCase c{"", valueType, type, 3, {0, 1, 0, 1}, {}};
    const RecordEventBuilder events = buildEvent(c);
    trigger->processChunk(events.event(), queue, 100, 0);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(trigger->findLevelDone()) << valueType;
    EXPECT_EQ(trigger->foundLevel(), 0.0);
    EXPECT_EQ(trigger->foundHysteresis(), 0.0);
  }
}

}  // namespace
}  // namespace quvane

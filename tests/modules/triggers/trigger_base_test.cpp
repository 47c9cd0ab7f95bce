#include <gtest/gtest.h>

#include <set>
#include <typeinfo>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_triggers/trigger_factory.hpp"
#include "quvane/test/exception_text.hpp"
#include "trigger_test_support.hpp"

namespace quvane {
namespace {

using test::demodSample;
using test::RecordEventBuilder;

// (value type, trigger type) pairs that get a detecting class; every other known pair stays plain.
const std::set<std::pair<uint32_t, uint64_t>> kDetecting = {
    {1, 1},  {1, 5},  {32, 1}, {32, 5}, {2, 1},  {2, 5},  {33, 1}, {33, 5}, {3, 1},  {3, 2},  {3, 3},
    {3, 4},  {3, 6},  {3, 7},  {4, 1},  {35, 1}, {36, 1}, {5, 1},  {5, 3},  {5, 4},  {5, 7},  {6, 2},
    {46, 6}, {46, 8}, {47, 1}, {47, 2}, {47, 3}, {47, 4}, {47, 5}, {47, 6}, {47, 7}, {47, 8}, {68, 1},
    {68, 2}, {68, 3}, {68, 4}, {68, 6}, {68, 7}};

TEST(CreationRuleTest, EveryPairingGetsItsClassOrThePlainTrigger) {
  const uint32_t known[] = {1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 33, 34, 35, 36, 38, 46, 47, 48, 50, 67, 68};
  for (uint32_t valueType : known) {
    for (uint64_t type = 0; type <= 8; ++type) {
      TriggerSettings settings(0);
      settings.type = type;
      const auto trigger = makeTrigger(valueType, settings, 1e-6);
      ASSERT_NE(trigger, nullptr);
      const qvTrigger& made = *trigger;
      const bool plain = typeid(made) == typeid(qvTrigger);
      EXPECT_EQ(plain, !kDetecting.contains({valueType, type})) << "value type " << valueType << ", type " << type;
    }
  }
}

TEST(CreationRuleTest, AnUnknownValueTypeIsRefused) {
  TriggerSettings settings(0);
  settings.type = 1;
  for (uint32_t valueType : {0u, 9u, 37u, 69u, 72u, 1000u}) {
    EXPECT_EQ(test::messageOf([&] { makeTrigger(valueType, settings, 1e-6); }), "Unknown event type.") << valueType;
  }
}

TEST(PlainTriggerTest, NeverQueuesAnything) {
  TriggerSettings settings(0);
  settings.delay = 0.0;
  settings.holdoffTime = 0.0;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_PWA_WAVE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (int i = 0; i < 10; ++i) {
    events.add(demodSample(100 + i, i % 2 == 0 ? -1.0 : 1.0));
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(trigger->fired());
}

TEST(TriggerEventTypeTest, AnEventOfAnotherValueTypeIsRefused) {
  TriggerSettings settings(0);
  settings.type = kTriggerEdge;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_AUXIN_SAMPLE);
  events.add(QVAuxInSample{100, 1.0, 2.0});
  TriggerQueue queue;
  EXPECT_THROW(trigger->processChunk(events.event(), queue, 100, 0), QVException);
}

TEST(TriggerEventTypeTest, ACountBeyondTheDataAreaIsRefusedBeforeAnySample) {
  TriggerSettings settings(0);
  settings.type = kTriggerDigital;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DIO_SAMPLE, settings, 1e-6);
  RecordEventBuilder events(QV_VALUE_TYPE_DIO_SAMPLE);
  events.setCount(QV_EVENT_DATA_SIZE / sizeof(QVDioSample) + 1);
  TriggerQueue queue;
  EXPECT_THROW(trigger->processChunk(events.event(), queue, 100, 0), QVException);
}

struct FindLevelCase {
  uint64_t type;
  uint64_t edge;
  uint64_t lastTick;  // samples every 10 ticks from 0 to here
  bool ready;
  double level;
  double hysteresis;
};

class FindLevelTest : public ::testing::TestWithParam<FindLevelCase> {};

TEST_P(FindLevelTest, MeasuresTheSpreadOverATenthOfASecond) {
  const FindLevelCase& c = GetParam();
  TriggerSettings settings(0);
  settings.type = c.type;
  settings.edge = c.edge;
  settings.findlevel = true;
  settings.bandwidth = 0.0;
  const double timebase = 1e-3;  // 100 ticks are 0.1 s
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, timebase);
  RecordEventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  const double values[] = {2.0, 1.0, 3.0, 2.5};
  for (uint64_t t = 0, i = 0; t <= c.lastTick; t += 10, ++i) {
    events.add(demodSample(1000 + t, values[i % 4]));
  }
  TriggerQueue queue;
  trigger->processChunk(events.event(), queue, 100, 0);
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(trigger->findLevelDone(), c.ready);
  if (c.ready) {
    EXPECT_DOUBLE_EQ(trigger->foundLevel(), c.level);
    if (c.type == kTriggerEdge) {
      EXPECT_DOUBLE_EQ(trigger->foundHysteresis(), c.hysteresis);
    }
    // Taken: the next request starts afresh.
    EXPECT_FALSE(trigger->findLevelDone());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindLevelTest,
                         ::testing::Values(FindLevelCase{1, 3, 150, true, 2.0, 0.4},
                                           FindLevelCase{1, 1, 150, true, 2.0, 0.2},
                                           FindLevelCase{1, 2, 150, true, 2.0, 0.2},
                                           FindLevelCase{3, 3, 150, true, 2.0, 0.4},
                                           FindLevelCase{4, 3, 150, true, 0.0, 0.0},
                                           FindLevelCase{7, 1, 150, true, 0.0, 0.0},
                                           // 100 ticks after the first value is not yet past 0.1 s.
                                           FindLevelCase{1, 3, 100, false, 0.0, 0.0}));

TEST(FindLevelTest, NothingIsReportedWhileFindLevelIsOff) {
  TriggerSettings settings(0);
  settings.type = kTriggerEdge;
  const auto trigger = makeTrigger(QV_VALUE_TYPE_DEMOD_SAMPLE, settings, 1e-3);
  for (uint64_t t = 0; t < 300; t += 10) {
    trigger->findLevelStep(t, static_cast<double>(t));
  }
  EXPECT_FALSE(trigger->findLevelDone());
  settings.findlevel = true;
  EXPECT_TRUE(trigger->findLevelDone());
  EXPECT_DOUBLE_EQ(trigger->foundLevel(), 145.0);
}

TEST(SecondsToTicksTest, TruncatesAndStaysInRange) {
  EXPECT_EQ(secondsToTicks(0.2, 1e-3), 200u);
  EXPECT_EQ(secondsToTicks(0.0015, 1e-3), 1u);
  EXPECT_EQ(secondsToTicks(-0.5, 1e-3), 0u);
  EXPECT_EQ(secondsToTicks(std::numeric_limits<double>::quiet_NaN(), 1e-3), 0u);
  EXPECT_EQ(secondsToTicks(1e30, 1e-9), UINT64_MAX);
}

}  // namespace
}  // namespace quvane

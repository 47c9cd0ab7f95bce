#include "quvane/poll/node_conversion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "poll_test_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "scripted_poll_session.hpp"

namespace quvane::test {
namespace {

using ::testing::HasSubstr;

class NodeConversionTest : public ::testing::Test {
 protected:
  NodeConversionTest() {
    session.setTimeBase("/dev12/", 2.0e-9);
    session.setTimeBase("/dev7/", 4.0e-9);
  }

  NodeConversionContext context(uint32_t flags = 0) { return {session, flags, 6, &record}; }

  ScriptedPollSession session;
  ContinuousTime record;
};

TEST_F(NodeConversionTest, PlainDoublesBecomeAnUntimedDoubleNodeNamedAfterThePath) {
  auto event = plainDoubles("/DEV12/DEMODS/0/SAMPLE", {1.5});
  detail::QvEventHolder value(*event);
  auto node = convertToQvNode(context(), value);
  auto* doubles = dynamic_cast<qvData<CoreDouble>*>(node.get());
  ASSERT_NE(doubles, nullptr);
  EXPECT_EQ(node->name(), "/dev12/demods/0/sample");
  EXPECT_EQ(node->chunks(), 1u);
  EXPECT_FALSE(node->equisampled());
  EXPECT_FALSE(node->timestamped());
  EXPECT_EQ(node->timeBase(), 2.0e-9);
  ASSERT_EQ(doubles->lastChunk().samples.size(), 1u);
  EXPECT_EQ(doubles->lastChunk().samples[0].value, 1.5);
}

struct EquisampledCase {
  const char* path;
  bool equisampled;
};

class EquisampledPathTest : public NodeConversionTest,
                            public ::testing::WithParamInterface<EquisampledCase> {};

TEST_P(EquisampledPathTest, OnlyWholePidStreamAndBoxcarPathsAreEquisampled) {
  auto event = timedDoubles(GetParam().path, {100});
  detail::QvEventHolder value(*event);
  EXPECT_EQ(convertToQvNode(context(), value)->equisampled(), GetParam().equisampled);
}

INSTANTIATE_TEST_SUITE_P(Paths, EquisampledPathTest,
                         ::testing::Values(EquisampledCase{"/DEV7/PIDS/2/STREAM/SHIFT", true},
                                           EquisampledCase{"/dev7/pids/2/stream/error", true},
                                           EquisampledCase{"/dev7/pids/2/stream/value", true},
                                           EquisampledCase{"/dev7/boxcars/0/sample", true},
                                           EquisampledCase{"/dev7/pids/2/stream/other", false},
                                           EquisampledCase{"/dev7/boxcars/0/sample/x", false},
                                           EquisampledCase{"/dev7/demods/0/sample", false}));

struct FlagCase {
  uint32_t flags;
  bool fill;
  bool throwOnLoss;
  bool detect;
};

class PollFlagTest : public NodeConversionTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PollFlagTest, ChunksTakeTheLossModeFlagsOfThePoll) {
  auto event = timedDoubles("/dev7/sigouts/0/amplitude", {100});
  detail::QvEventHolder value(*event);
  auto node = convertToQvNode(context(GetParam().flags), value);
  const auto& record = dynamic_cast<qvData<CoreDouble>&>(*node).lastChunk().continuousTime;
  EXPECT_EQ(record.fill_holes, GetParam().fill);
  EXPECT_EQ(record.throw_on_loss, GetParam().throwOnLoss);
  EXPECT_EQ(record.detect_loss, GetParam().detect);
}

INSTANTIATE_TEST_SUITE_P(Flags, PollFlagTest,
                         ::testing::Values(FlagCase{0x0D, true, true, true},
                                           FlagCase{0x02, false, false, false},
                                           FlagCase{0x01, true, false, false},
                                           FlagCase{0x08, false, false, true}));

TEST_F(NodeConversionTest, DecodedDemodSamplesCarryThePathsContinuityRecord) {
  record.detect_loss = true;
  record.min_delta = 10;
  record.data_loss = true;
  record.last_timestamp = 4242;
  std::vector<CoreDemodSample> samples(2);
  samples[0].timestamp = 100;
  samples[1].timestamp = 110;
  detail::NodeDataHolder<CoreDemodSample> value("/dev12/demods/0/sample", samples);
  auto node = convertToQvNode(context(0x08), value);
  auto* demods = dynamic_cast<qvData<CoreDemodSample>*>(node.get());
  ASSERT_NE(demods, nullptr);
  EXPECT_TRUE(node->timestamped());
  EXPECT_EQ(node->chunks(), 1u);
  EXPECT_EQ(demods->lastChunk().samples.size(), 2u);
  EXPECT_EQ(demods->lastChunk().continuousTime, record);
  EXPECT_TRUE(value.records().empty());  // moved out, not copied

  // A second vector keeps name and time base and again takes the context's record.
  record.last_timestamp = 5000;
  record.rate_change = true;
  std::vector<CoreDemodSample> more(1);
  more[0].timestamp = 120;
  detail::NodeDataHolder<CoreDemodSample> second("/dev12/demods/0/sample", more);
  session.setTimeBase("/dev12/", 1.0);
  appendToQvNode(context(0), second, *node);
  EXPECT_EQ(node->name(), "/dev12/demods/0/sample");
  EXPECT_EQ(node->timeBase(), 2.0e-9);
  EXPECT_EQ(demods->lastChunk().samples.size(), 3u);
  EXPECT_EQ(demods->lastChunk().continuousTime, record);
}

// The record describes one value; a chunk that takes several keeps any loss one of them found.
TEST_F(NodeConversionTest, AChunkKeepsTheLossOfAnEarlierValue) {
  const auto valueAt = [](uint64_t timestamp) {
    std::vector<CoreDemodSample> samples(1);
    samples[0].timestamp = timestamp;
    return detail::NodeDataHolder<CoreDemodSample>("/dev12/demods/0/sample", std::move(samples));
  };
  record.data_loss = true;
  record.block_loss = true;
  auto first = valueAt(100);
  auto node = convertToQvNode(context(), first);
  record = ContinuousTime{};
  record.rate_change = true;
  record.last_timestamp = 110;
  auto second = valueAt(110);
  appendToQvNode(context(), second, *node);
  const ContinuousTime& kept = dynamic_cast<qvData<CoreDemodSample>&>(*node).lastChunk().continuousTime;
  EXPECT_TRUE(kept.data_loss);
  EXPECT_TRUE(kept.block_loss);
  EXPECT_TRUE(kept.rate_change);
  EXPECT_EQ(kept.last_timestamp, 110u);
}

TEST_F(NodeConversionTest, AnEmptyVectorIsLoggedAndStillTakesTheRecord) {
  std::vector<CoreDemodSample> samples(1);
  samples[0].timestamp = 100;
  detail::NodeDataHolder<CoreDemodSample> first("/dev12/demods/0/sample", samples);
  auto node = convertToQvNode(context(), first);
  LogCapture log;
  record.last_timestamp = 777;
  detail::NodeDataHolder<CoreDemodSample> empty("/dev12/demods/0/sample", {});
  appendToQvNode(context(), empty, *node);
  EXPECT_THAT(log.text(), HasSubstr("Received empty data for path /dev12/demods/0/sample"));
  auto& demods = dynamic_cast<qvData<CoreDemodSample>&>(*node);
  EXPECT_EQ(demods.lastChunk().samples.size(), 1u);
  EXPECT_EQ(demods.lastChunk().continuousTime.last_timestamp, 777u);
}

TEST_F(NodeConversionTest, AnUnknownValueTypeMakesNoNode) {
  auto event = makeEvent(9, "/dev12/x");
  event->count = 1;
  detail::QvEventHolder value(*event);
  try {
    convertToQvNode(context(), value);
    FAIL() << "no exception";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unknown node type (9). Consider to upgrade the Tessora API.");
  }
}

TEST_F(NodeConversionTest, AFailingTimeBaseQueryPropagates) {
  auto event = plainDoubles("/dev99/x", {1.0});
  detail::QvEventHolder value(*event);
  EXPECT_THROW(convertToQvNode(context(), value), QVAPIException);
}

// A path whose value kind changes between polls must not be appended as another container.
TEST_F(NodeConversionTest, AnEventForANodeOfAnotherContainerIsRefusedNamingBoth) {
  auto doubles = plainDoubles("/dev12/demods/0/sample", {1.0});
  detail::QvEventHolder first(*doubles);
  auto node = convertToQvNode(context(), first);
  auto demods = demodSamples("/dev12/demods/0/sample", {100, 110});
  detail::QvEventHolder second(*demods);
  try {
    appendToQvNode(context(), second, *node);
    FAIL() << "no exception";
  } catch (const QVException& e) {
    EXPECT_THAT(e.what(), HasSubstr("'/dev12/demods/0/sample'"));
    EXPECT_THAT(e.what(), HasSubstr("qvData<CoreDouble>"));
    EXPECT_THAT(e.what(), HasSubstr("qvData<CoreDemodSample>"));
  }
  EXPECT_EQ(dynamic_cast<qvData<CoreDouble>&>(*node).lastChunk().samples.size(), 1u);
}

TEST_F(NodeConversionTest, DecodedRecordsForANodeOfAnotherContainerAreRefusedNamingBoth) {
  auto doubles = plainDoubles("/dev12/demods/0/sample", {1.0});
  detail::QvEventHolder first(*doubles);
  auto node = convertToQvNode(context(), first);
  detail::NodeDataHolder<CoreDemodSample> value("/dev12/demods/0/sample", std::vector<CoreDemodSample>(2));
  try {
    appendToQvNode(context(), value, *node);
    FAIL() << "no exception";
  } catch (const QVException& e) {
    EXPECT_THAT(e.what(), HasSubstr("'/dev12/demods/0/sample'"));
    EXPECT_THAT(e.what(), HasSubstr("qvData<CoreDouble>"));
    EXPECT_THAT(e.what(), HasSubstr("qvData<CoreDemodSample>"));
  }
}

TEST_F(NodeConversionTest, AnUnknownValueTypeForAnExistingNodeIsRefused) {
  auto doubles = plainDoubles("/dev12/x", {1.0});
  detail::QvEventHolder first(*doubles);
  auto node = convertToQvNode(context(), first);
  auto unknown = makeEvent(49, "/dev12/x");
  unknown->count = 1;
  detail::QvEventHolder second(*unknown);
  try {
    appendToQvNode(context(), second, *node);
    FAIL() << "no exception";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unknown node type (49). Consider to upgrade the Tessora API.");
  }
}

TEST_F(NodeConversionTest, TimedAndUntimedValuesOfOneKindShareTheirContainer) {
  auto plain = plainDoubles("/dev12/x", {1.0});
  detail::QvEventHolder first(*plain);
  auto node = convertToQvNode(context(), first);
  auto timed = timedDoubles("/dev12/x", {500});
  detail::QvEventHolder second(*timed);
  appendToQvNode(context(), second, *node);
  EXPECT_EQ(dynamic_cast<qvData<CoreDouble>&>(*node).lastChunk().samples.size(), 2u);
}

// The names with which mismatches are reported are those of the containers makeEmptyNode makes.
TEST(ContainerNamesTest, EveryValueTypeNamesTheContainerItIsGiven) {
  const uint32_t codes[] = {1,  2,  3,  4,  5,  6,  7,  8,  16, 32, 33, 34, 35,
                            36, 38, 46, 47, 48, 50, 67, 68, 69, 70, 71, 72};
  for (const int apiLevel : {5, 6}) {
    for (const uint32_t code : codes) {
      auto node = makeEmptyNode(code, apiLevel);
      const char* expected = detail::containerNameForValueType(code, apiLevel);
      ASSERT_NE(expected, nullptr) << code;
      EXPECT_STREQ(containerTypeName(*node), expected) << "code " << code << " level " << apiLevel;
    }
  }
  for (const uint32_t code : {0u, 9u, 37u, 49u, 66u, 73u}) {
    EXPECT_EQ(detail::containerNameForValueType(code, 6), nullptr) << code;
  }
  QvNodeNone none;
  EXPECT_STREQ(containerTypeName(none), "QvNodeNone");
}

}  // namespace
}  // namespace quvane::test

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/test/container_test_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

using test::doubleNode;
using test::nodeWithChunks;
using test::plainDoubles;
using test::timedDoubles;
using test::timedValues;
using test::timestampsOf;
using Timestamps = std::vector<uint64_t>;

const std::string kPath = "/dev1/pids/0/stream/value";

using test::messageOf;

TEST(QvDataDouble, NewContainer) {
  qvData<CoreDouble> node(true);
  EXPECT_TRUE(node.empty());
  EXPECT_EQ(node.chunks(), 0u);
  EXPECT_TRUE(node.allChunksEmpty());
  EXPECT_TRUE(node.timestamped());
  EXPECT_EQ(node.lastSample().timestamp, 0u);
  EXPECT_TRUE(std::isnan(node.lastSample().value));
  EXPECT_TRUE(std::isnan(node.lastValue()));
  EXPECT_FALSE(node.lossDetector().previous().has_value());
}

TEST(QvDataDouble, AppendsTimedPairs) {
  auto node = doubleNode();
  node->appendData(*timedValues("/DEV1/Pids/0/Stream/Value", {{100, 1.5}, {200, 2.5}}));
  ASSERT_EQ(node->chunks(), 1u);
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, 100u);
  EXPECT_EQ(samples[0].value, 1.5);
  EXPECT_EQ(samples[1].timestamp, 200u);
  EXPECT_EQ(node->lastTimestamp(), 200u);
  EXPECT_EQ(node->lastValue(), 2.5);
  EXPECT_EQ(node->lastSample().value, 2.5);
  EXPECT_EQ(node->name(), kPath);
}

TEST(QvDataDouble, AppendsPlainValuesWithoutTimestamps) {
  auto node = doubleNode(false);
  node->setLastTimestamp(33);
  node->appendData(*plainDoubles(kPath, {1.5, 2.5}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, 0u);
  EXPECT_EQ(samples[1].timestamp, 0u);
  EXPECT_EQ(samples[1].value, 2.5);
  EXPECT_EQ(node->lastTimestamp(), 33u);
  EXPECT_EQ(node->lastValue(), 2.5);
}

TEST(QvDataDouble, EmptyEventStillNamesTheNode) {
  auto node = doubleNode();
  node->appendData(*timedDoubles(kPath, Timestamps{}));
  EXPECT_EQ(node->name(), kPath);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataDouble, AppendRefusesAnotherPath) {
  auto node = doubleNode();
  node->appendData(*timedDoubles(kPath, Timestamps{100}));
  EXPECT_THROW(node->appendData(*timedDoubles("/dev1/pids/1/stream/value", Timestamps{200})), QVException);
  EXPECT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_EQ(node->name(), kPath);
}

TEST(QvDataDouble, AppendWithoutChunk) {
  qvData<CoreDouble> node(true);
  EXPECT_EQ(messageOf([&] { node.appendData(*timedDoubles(kPath, Timestamps{100})); }),
            "Accessing last data chunk on empty data.");
  EXPECT_EQ(messageOf([&] { node.appendData(*plainDoubles(kPath, {1.0})); }),
            "Accessing last data chunk on empty data.");
  EXPECT_NO_THROW(node.appendData(*timedDoubles(kPath, Timestamps{})));
}

TEST(QvDataDouble, MalformedEventAddsNothing) {
  auto node = doubleNode();
  auto event = timedDoubles(kPath, Timestamps{100, 200});
  event->count = 0x400000 / 16 + 1;  // more pairs than the data area holds
  EXPECT_THROW(node->appendData(*event), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
  node->setEquisampled(true);
  node->setDetectLoss(true);
  EXPECT_THROW(node->appendData(*event), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
  auto plain = plainDoubles(kPath, {1.0});
  plain->count = 0x400000 / 8 + 1;
  EXPECT_THROW(node->appendData(*plain), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataDouble, ResizeInheritsFromTheLastChunk) {
  auto node = doubleNode();
  node->setFillHoles(true);
  ContinuousTime record = node->lastChunk().continuousTime;
  record.last_timestamp = 500;
  record.min_delta = 100;
  record.data_loss = true;
  node->setLastContinuousTime(record);
  node->resize(3);
  ASSERT_EQ(node->chunks(), 3u);
  for (auto it = std::next(node->chunkList().begin()); it != node->chunkList().end(); ++it) {
    EXPECT_TRUE((*it)->continuousTime.fill_holes);
    EXPECT_EQ((*it)->continuousTime.last_timestamp, 500u);
    EXPECT_EQ((*it)->continuousTime.min_delta, 0u);
    EXPECT_FALSE((*it)->continuousTime.data_loss);
  }
  const auto newest = node->chunkList().back();
  node->resize(1);
  ASSERT_EQ(node->chunks(), 1u);
  EXPECT_EQ(node->chunkList().front(), newest);
}

TEST(QvDataDouble, GrowByWithoutChunks) {
  qvData<CoreDouble> node(true);
  node.growBy(2);
  ASSERT_EQ(node.chunks(), 2u);
  EXPECT_EQ(node.lastChunk().continuousTime, ContinuousTime{});
  EXPECT_NE(node.chunkHeader(0), node.chunkHeader(1));
}

TEST(QvDataDouble, CopySince) {
  auto node = nodeWithChunks({{100}, {200}, {300}});
  uint64_t created = 10;
  for (auto& chunk : node->chunkList()) {
    chunk->header->created_timestamp = created;
    created += 10;
  }
  node->setChunked(true);
  auto copy = std::dynamic_pointer_cast<qvData<CoreDouble>>(node->copySince(25));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->chunks(), 1u);
  EXPECT_EQ(copy->lastChunk().samples[0].timestamp, 300u);
  EXPECT_NE(copy->lastChunk().header, node->lastChunk().header);
  EXPECT_TRUE(copy->chunked());
  EXPECT_TRUE(copy->name().empty());
  EXPECT_TRUE(std::isnan(copy->lastSample().value));

  auto two = std::dynamic_pointer_cast<qvData<CoreDouble>>(node->copySince(10));
  ASSERT_EQ(two->chunks(), 2u);
  EXPECT_EQ(two->chunkList().front()->samples[0].timestamp, 200u);

  auto none = node->copySince(30);
  ASSERT_NE(dynamic_cast<QvNodeNone*>(none.get()), nullptr);
  EXPECT_FALSE(none->chunked());
  EXPECT_NE(dynamic_cast<QvNodeNone*>(qvData<CoreDouble>(true).copySince(0).get()), nullptr);
}

TEST(QvDataDouble, CopiesOfTheContainer) {
  auto node = nodeWithChunks({{100, 200}, {300}});
  node->setName(kPath);
  node->setEquisampled(true);
  node->setTimeBase(1e-6);
  node->appendData(*timedValues(kPath, {{400, 4.0}}));

  auto empty = std::dynamic_pointer_cast<qvData<CoreDouble>>(node->makeEmptyCopy());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->chunks(), 0u);
  EXPECT_TRUE(empty->equisampled());
  EXPECT_TRUE(empty->timestamped());
  EXPECT_DOUBLE_EQ(empty->timeBase(), 1e-6);
  EXPECT_TRUE(empty->name().empty());
  EXPECT_TRUE(std::isnan(empty->lastSample().value));

  auto last = std::dynamic_pointer_cast<qvData<CoreDouble>>(node->makeLastChunkCopy());
  ASSERT_EQ(last->chunks(), 1u);
  EXPECT_EQ(timestampsOf(last->lastChunk().samples), (Timestamps{300, 400}));
  EXPECT_NE(last->lastChunkHeader(), node->lastChunkHeader());
  EXPECT_EQ(std::dynamic_pointer_cast<qvData<CoreDouble>>(qvData<CoreDouble>(true).makeLastChunkCopy())->chunks(),
            0u);
}

TEST(QvDataDouble, LastChunkOperationsNeedAChunk) {
  qvData<CoreDouble> node(true);
  const std::vector<std::function<void()>> operations = {
      [&] { node.lastTimestamp(); },
      [&] { node.lastMinDelta(); },
      [&] { node.lastChunkHeader(); },
      [&] { node.setLastChunkHeader(std::make_shared<ChunkHeader>()); },
      [&] { node.setLastContinuousTime(ContinuousTime{}); },
      [&] { node.stampLastSample(5); },
      [&] { node.setLastTimestamp(5); },
      [&] { node.clearLastBuffer(); },
      [&] { node.shiftBuffer(); },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(messageOf(operation), "Accessing last data chunk on empty data.");
  }
}

TEST(QvDataDouble, ChunkHeaderIndexIsChecked) {
  auto node = nodeWithChunks({{1}, {2}});
  EXPECT_EQ(node->chunkHeader(1), node->lastChunkHeader());
  EXPECT_EQ(messageOf([&] { node->chunkHeader(2); }), "Chunk index 2 is out of range: the node has 2 chunks.");
}

TEST(QvDataDouble, HeaderAndRecordSetters) {
  auto node = nodeWithChunks({{100, 200}});
  auto header = std::make_shared<ChunkHeader>(7, "shared");
  node->setLastChunkHeader(header);
  EXPECT_EQ(node->lastChunkHeader(), header);
  EXPECT_THROW(node->setLastChunkHeader(nullptr), QVAPIException);
  EXPECT_EQ(node->lastChunkHeader(), header);

  node->stampLastSample(900);
  EXPECT_EQ(node->lastChunk().samples.back().timestamp, 900u);
  EXPECT_EQ(header->changed_timestamp, 900u);
  EXPECT_EQ(node->lastTimestamp(), 900u);
  node->setLastTimestamp(950);
  EXPECT_EQ(node->lastTimestamp(), 950u);
  EXPECT_EQ(node->lastChunk().samples.back().timestamp, 900u);

  auto empty = doubleNode();
  empty->stampLastSample(5);
  EXPECT_EQ(empty->lastTimestamp(), 5u);
  EXPECT_EQ(empty->lastChunkHeader()->changed_timestamp, 5u);
}

TEST(QvDataDouble, LossSwitchesOnEveryChunk) {
  auto node = nodeWithChunks({{1}, {2}, {3}});
  node->setThrowOnLoss(true);
  node->setDetectLoss(true);
  node->setFillHoles(true);
  for (const auto& chunk : node->chunkList()) {
    EXPECT_TRUE(chunk->continuousTime.throw_on_loss);
    EXPECT_TRUE(chunk->continuousTime.detect_loss);
    EXPECT_TRUE(chunk->continuousTime.fill_holes);
  }
  node->setDetectLoss(false);
  EXPECT_FALSE(node->chunkList().front()->continuousTime.detect_loss);
}

TEST(QvDataDouble, LastValueFallsBackToTheLastSample) {
  auto node = doubleNode();
  node->appendData(*timedValues(kPath, {{100, 3.0}}));
  node->growBy(1);
  EXPECT_EQ(node->lastValue(), 3.0);
  uint64_t ts = 5;
  EXPECT_TRUE(node->alignToTimestamp(ts));
  EXPECT_EQ(ts, 5u);
}

TEST(QvDataDouble, ConstructedFromAChunk) {
  qvDataChunk<CoreDouble> chunk;
  chunk.samples.emplace_back(1, 1.0);
  chunk.header->history_name = "x";
  qvData<CoreDouble> node(false, chunk);
  ASSERT_EQ(node.chunks(), 1u);
  EXPECT_FALSE(node.timestamped());
  EXPECT_NE(node.lastChunkHeader(), chunk.header);
  EXPECT_EQ(node.lastChunkHeader()->history_name, "x");
}

// The equisampled append on a container with detection and filling switched on.
class EquisampledAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    node = doubleNode();
    node->setEquisampled(true);
    node->setDetectLoss(true);
    node->setFillHoles(true);
  }
  void append(const Timestamps& timestamps) { node->appendData(*timedDoubles(kPath, timestamps)); }
  const ContinuousTime& record() { return node->lastChunk().continuousTime; }

  std::shared_ptr<qvData<CoreDouble>> node;
};

TEST_F(EquisampledAppend, EvenStream) {
  append({100, 200, 300});
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{100, 200, 300}));
  EXPECT_EQ(record().min_delta, 100u);
  EXPECT_FALSE(record().data_loss || record().block_loss || record().pending_mismatch);
  EXPECT_EQ(record().last_timestamp, 300u);
}

TEST_F(EquisampledAppend, FillsHoles) {
  append({100, 200, 300});
  append({600, 700});
  const auto& samples = node->lastChunk().samples;
  EXPECT_EQ(timestampsOf(samples), (Timestamps{100, 200, 300, 400, 500, 600, 700}));
  EXPECT_TRUE(std::isnan(samples[3].value));
  EXPECT_TRUE(std::isnan(samples[4].value));
  EXPECT_EQ(samples[5].value, 1.0);
  EXPECT_EQ(samples[6].value, 2.0);
  EXPECT_TRUE(record().data_loss);
  EXPECT_TRUE(record().block_loss);
  EXPECT_EQ(record().last_timestamp, 700u);
  EXPECT_EQ(node->lastSample().timestamp, 700u);
}

TEST_F(EquisampledAppend, HolesInsideAnEventLeaveTheSamplesBeforeIt) {
  append({100, 200, 300});
  append({400, 700, 800});
  const auto& samples = node->lastChunk().samples;
  EXPECT_EQ(timestampsOf(samples), (Timestamps{100, 200, 300, 400, 500, 600, 700, 800}));
  const double nan = std::nan("");
  const std::vector<double> values{1.0, 2.0, 3.0, 1.0, nan, nan, 2.0, 3.0};
  for (size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) {
      EXPECT_TRUE(std::isnan(samples[i].value)) << "sample " << i;
    } else {
      EXPECT_EQ(samples[i].value, values[i]) << "sample " << i;
    }
  }
  EXPECT_TRUE(record().data_loss);
  EXPECT_EQ(record().last_timestamp, 800u);
  EXPECT_EQ(node->lastSample().timestamp, 800u);
}

TEST_F(EquisampledAppend, ThrowsAfterAppending) {
  node->setThrowOnLoss(true);
  append({100, 200, 300});
  try {
    append({600, 700});
    FAIL();
  } catch (const ApiSampleLossException& e) {
    EXPECT_NE(std::string(e.what()).find("Sample loss in '" + kPath + "' detected."), std::string::npos);
    EXPECT_EQ(e.code(), 0x8021);
  }
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{100, 200, 300, 400, 500, 600, 700}));
  EXPECT_EQ(record().last_timestamp, 700u);
  // The flag stays: every later event raises again.
  EXPECT_THROW(append({800}), ApiSampleLossException);
  EXPECT_EQ(node->lastChunk().samples.back().timestamp, 800u);
}

TEST_F(EquisampledAppend, BadGapDropsTheRestOfTheEvent) {
  append({100, 200, 300});
  append({600, 700});
  append({750, 850});
  EXPECT_TRUE(record().invalid_delta);
  EXPECT_EQ(node->lastChunk().samples.size(), 7u);
  EXPECT_EQ(record().last_timestamp, 700u);
}

TEST_F(EquisampledAppend, BadGapInsideAnEventKeepsWhatCameBefore) {
  append({100, 200, 300});
  append({600, 700, 750, 850});  // loss at the boundary; 700 -> 750 is half a step
  EXPECT_TRUE(record().invalid_delta);
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{100, 200, 300, 400, 500, 600, 700}));
  EXPECT_EQ(record().last_timestamp, 700u);
  EXPECT_EQ(node->lastSample().timestamp, 700u);
}

TEST_F(EquisampledAppend, WithoutSwitchesAppendsAsItIs) {
  node->setDetectLoss(false);
  node->setFillHoles(false);
  node->setThrowOnLoss(true);
  append({100, 200, 300});
  append({600, 700});
  append({750, 850});
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{100, 200, 300, 600, 700, 750, 850}));
  EXPECT_EQ(record().last_timestamp, 850u);
  EXPECT_FALSE(record().data_loss);
}

TEST_F(EquisampledAppend, NewChunkContinuesTheStream) {
  append({100, 200, 300});
  append({500});  // held back as a pending mismatch
  ASSERT_TRUE(record().pending_mismatch);
  node->growBy(1);
  ASSERT_EQ(node->chunks(), 2u);
  EXPECT_EQ(record().min_delta, 0u);
  append({600, 700});
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{600, 700}));
  EXPECT_EQ(record().min_delta, 100u);
  EXPECT_TRUE(record().data_loss);  // the pending step carried over and is now resolved
  EXPECT_FALSE(record().pending_mismatch);
  EXPECT_EQ(record().last_timestamp, 700u);
}

TEST_F(EquisampledAppend, FoundFlagsStartClearInANewChunk) {
  append({100, 200, 300});
  append({600, 700});
  node->growBy(1);
  append({800, 900});
  EXPECT_FALSE(record().data_loss);
  EXPECT_EQ(record().min_delta, 100u);
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{800, 900}));
}

TEST_F(EquisampledAppend, EmptyEventChangesNothing) {
  append({100, 200, 300});
  const ContinuousTime before = record();
  append({});
  EXPECT_EQ(record(), before);
  EXPECT_EQ(node->lastChunk().samples.size(), 3u);
}

TEST_F(EquisampledAppend, PlainValuesBypassIt) {
  auto plain = doubleNode(false);
  plain->setEquisampled(true);
  plain->setDetectLoss(true);
  plain->appendData(*plainDoubles(kPath, {1.0, 2.0}));
  EXPECT_EQ(plain->lastChunk().samples.size(), 2u);
  EXPECT_EQ(plain->lastChunk().continuousTime.min_delta, 0u);
}

TEST_F(EquisampledAppend, NeedsAChunk) {
  node->removeEmptyChunks();
  ASSERT_EQ(node->chunks(), 0u);
  EXPECT_EQ(messageOf([&] { append({100}); }), "Accessing last data chunk on empty data.");
}

}  // namespace
}  // namespace quvane

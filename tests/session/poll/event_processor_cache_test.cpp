#include "quvane/poll/event_processor_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "poll_test_support.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/poll/vector_deserializers.hpp"
#include "scripted_poll_session.hpp"

namespace quvane::test {
namespace {

/// Tells which kind of value a NodeData holds.
class KindProbe final : public NodeDataVisitor {
 public:
  void visit(const QVEvent&) override { kind = "event"; }
  void visit(std::vector<CoreDemodSample>& v) override {
    kind = "demod samples";
    size = v.size();
  }
  void visit(std::vector<CoreVectorData>& v) override {
    kind = "vector";
    size = v.size();
  }
  void visit(std::vector<FenvikDemodulatorVectorData>& v) override {
    kind = "demod vectors";
    size = v.size();
  }

  std::string kind = "none";
  size_t size = 0;
};

std::string kindOf(NodeData* value) {
  if (value == nullptr) {
    return "nothing";
  }
  KindProbe probe;
  value->accept(probe);
  return probe.kind;
}

class EventProcessorCacheTest : public ::testing::Test {
 protected:
  ScriptedPollSession session;
  QvEventProcessorCache cache{session, session.buffer()};
};

TEST_F(EventProcessorCacheTest, AnEmptyPollGivesNothing) {
  session.addEmptyPoll();
  EXPECT_EQ(cache.pollOnce(5), nullptr);
  EXPECT_EQ(session.pollTimeouts(), std::vector<int64_t>{5});
}

TEST_F(EventProcessorCacheTest, OrdinaryEventsPassAsTheyAreUnderTheirLowerCasePath) {
  session.addEvent(*plainDoubles("/DEV1/Sigouts/0/On", {1.0}));
  auto value = cache.pollOnce(0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(kindOf(value.get()), "event");
  EXPECT_EQ(value->getPath(), "/dev1/sigouts/0/on");
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(EventProcessorCacheTest, AnEventWithCountZeroHoldsNoValue) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE, "/dev1/x");
  session.addEvent(*event);
  EXPECT_EQ(cache.pollOnce(0), nullptr);
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(EventProcessorCacheTest, ATimeOutOfZeroPollsOnce) {
  EXPECT_EQ(cache.pollNodeData(0), nullptr);
  EXPECT_EQ(session.pollTimeouts(), std::vector<int64_t>{0});
}

TEST_F(EventProcessorCacheTest, EmptyPollsAreRepeatedWithTheTimeLeft) {
  session.addEmptyPoll();
  session.addEmptyPoll();
  session.addEvent(*plainDoubles("/dev1/x", {1.0}));
  auto value = cache.pollNodeData(60000);
  EXPECT_EQ(kindOf(value.get()), "event");
  const auto& timeouts = session.pollTimeouts();
  ASSERT_EQ(timeouts.size(), 3u);
  EXPECT_EQ(timeouts[0], 60000);
  EXPECT_LE(timeouts[1], 60000);
  EXPECT_LE(timeouts[2], timeouts[1]);
}

TEST_F(EventProcessorCacheTest, NothingArrivingEndsAtTheDeadline) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cache.pollNodeData(30), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_GT(session.pollTimeouts().size(), 1u);
}

TEST_F(EventProcessorCacheTest, AThreeBlockVectorIsHandedOnWhenItsLastBlockArrives) {
  session.addEvent(*vectorBlock("/dev1/awgs/0/waves/0", 900, 0, 9, 0, {1, 2, 3}));
  session.addEvent(*vectorBlock("/dev1/awgs/0/waves/0", 900, 1, 9, 3, {4, 5, 6}));
  session.addEvent(*vectorBlock("/dev1/awgs/0/waves/0", 900, 2, 9, 6, {7, 8, 9}));
  EXPECT_EQ(cache.pollOnce(0), nullptr);
  EXPECT_EQ(cache.pollOnce(0), nullptr);
  auto value = cache.pollOnce(0);
  ASSERT_NE(value, nullptr);
  KindProbe probe;
  value->accept(probe);
  EXPECT_EQ(probe.kind, "vector");
  EXPECT_EQ(probe.size, 1u);
  EXPECT_EQ(value->getPath(), "/dev1/awgs/0/waves/0");
}

TEST_F(EventProcessorCacheTest, APathKeepsTheDecoderOfItsFirstEvent) {
  session.addEvent(*plainDoubles("/dev1/awgs/0/waves/0", {1.0}));
  session.addEvent(*vectorBlock("/dev1/awgs/0/waves/0", 900, 0, 3, 0, {1, 2, 3}));
  EXPECT_EQ(kindOf(cache.pollOnce(0).get()), "event");
  // The block is not assembled: the path's decoder passes events on.
  EXPECT_EQ(kindOf(cache.pollOnce(0).get()), "event");
}

/// A Fenvik demodulator vector of two samples in one block.
std::unique_ptr<QVEvent> demodVector(const std::string& path) {
  auto event = makeEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, path);
  event->count = 1;
  uint8_t header[48] = {};
  const uint64_t start = 1000;
  const uint32_t dt = 2;
  const double scaling = 0.5;
  std::memcpy(header, &start, 8);
  std::memcpy(header + 8, &dt, 4);
  std::memcpy(header + 32, &scaling, 8);
  const int64_t samples[4] = {2, -2, 4, -4};
  QVVectorBlockHeader block{};
  block.timestamp = 1000;
  block.totalElements = 5;  // 48 header bytes and 2 samples of 16 bytes
  block.blockElements = 5;
  block.elementType = 8;  // complex double
  block.extraHeaderInfo = (1u << 16) | 12;
  std::memcpy(event->data, &block, sizeof(block));
  std::memcpy(event->data + sizeof(block), header, sizeof(header));
  std::memcpy(event->data + sizeof(block) + sizeof(header), samples, sizeof(samples));
  return event;
}

TEST_F(EventProcessorCacheTest, TheModeDecidesWhatDemodulatorVectorsBecomeAfterAReset) {
  session.setTimeBase("/dev1/", 1.0 / 1048576);
  session.setMaxDemodRate("/dev1/", 262144);
  session.addEvent(*demodVector("/dev1/demods/0/sample.vector"));
  EXPECT_EQ(kindOf(cache.pollOnce(0).get()), "demod vectors");
  cache.reset(QvEventProcessorCacheReset(true));
  EXPECT_TRUE(cache.mode());
  EXPECT_EQ(cache.size(), 0u);
  session.addEvent(*demodVector("/dev1/demods/0/sample.vector"));
  auto value = cache.pollOnce(0);
  KindProbe probe;
  ASSERT_NE(value, nullptr);
  value->accept(probe);
  EXPECT_EQ(probe.kind, "demod samples");
  EXPECT_EQ(probe.size, 2u);
}

TEST_F(EventProcessorCacheTest, ClearingKeepsTheModeAndRemovingNamesPaths) {
  cache.reset(QvEventProcessorCacheReset(true));
  session.addEvent(*plainDoubles("/dev1/a", {1.0}));
  session.addEvent(*plainDoubles("/dev1/b", {1.0}));
  cache.pollOnce(0);
  cache.pollOnce(0);
  ASSERT_EQ(cache.size(), 2u);
  cache.removePaths({"/dev1/none"});
  EXPECT_EQ(cache.size(), 2u);
  cache.removePaths({"/dev1/a"});
  EXPECT_EQ(cache.size(), 1u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(cache.mode());
}

TEST(MakeNodeDataDeserializerTest, OrdinaryTypesPassEventsThrough) {
  ScriptedPollSession session;
  for (const uint32_t type : {1u, 3u, 8u, 35u, 50u, 68u}) {
    auto decoder = makeNodeDataDeserializer("/dev1/x", type, false, session);
    EXPECT_NE(dynamic_cast<detail::QvEventIdentityProcessor*>(decoder.get()), nullptr) << type;
  }
  EXPECT_NE(
      dynamic_cast<detail::CoreVectorDeserializer*>(makeNodeDataDeserializer("/x", 67, false, session).get()),
      nullptr);
  EXPECT_NE(dynamic_cast<detail::FenvikDeserializer<FenvikWaveformVectorData>*>(
                makeNodeDataDeserializer("/x", 69, false, session).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<detail::FenvikDeserializer<FenvikResultLoggerVectorData>*>(
                makeNodeDataDeserializer("/x", 70, false, session).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<detail::FenvikDeserializer<FenvikScopeVectorData>*>(
                makeNodeDataDeserializer("/x", 71, false, session).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<detail::FenvikDeserializer<FenvikDemodulatorVectorData>*>(
                makeNodeDataDeserializer("/x", 72, false, session).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<detail::FenvikDemodSampleDeserializer*>(
                makeNodeDataDeserializer("/x", 72, true, session).get()),
            nullptr);
}

}  // namespace
}  // namespace quvane::test

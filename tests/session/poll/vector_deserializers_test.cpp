#include "quvane/poll/vector_deserializers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/test/vector_test_support.hpp"

namespace quvane {
namespace {

using test::appendBytes;
using test::Block;
using test::infoWord;
using test::vectorEvent;
using test::kUint8;
using test::kUint32;
using Bytes = std::vector<uint8_t>;

/// Answers the reads of the decoders and records them.
class FakeSession final : public PollSession {
 public:
  void execute(ClientCommand&) override {}
  double getTimeBase(const NodePath& path) override {
    reads.push_back("timebase " + path.string());
    return 1.0 / 60e6;
  }
  double getMaxDemodRate(const NodePath& path) override {
    reads.push_back("rate " + path.string());
    return 14.0625e6;  // 4 ticks per interval
  }
  void pollEvent(QVEvent& event, std::chrono::milliseconds) override { event.count = 0; }
  std::string getString(const NodePath& path) override {
    reads.push_back("string " + path.string());
    return path.string().ends_with("/devtype") ? deviceType : "";
  }

  std::string deviceType = "FENVIKLI";
  std::vector<std::string> reads;
};

/// Takes the records of any holder.
template <typename T>
class Records final : public NodeDataVisitor {
 public:
  void visit(std::vector<T>& records) override { taken = std::move(records); }
  std::vector<T> taken;
};

template <typename T>
std::vector<T> recordsOf(NodeData& data) {
  Records<T> visitor;
  data.accept(visitor);
  return visitor.taken;
}

Bytes demodRecordBytes(uint64_t start, uint32_t dt, double scaling, const std::vector<int64_t>& parts) {
  return test::demodVectorBytes(start, dt, scaling, parts);
}

FenvikDemodulatorVectorData demodRecord(uint64_t start, uint32_t dt, double scaling,
                                        const std::vector<int64_t>& parts) {
  FenvikDemodulatorVectorData record;
  const auto event = vectorEvent(
      QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, "/dev1/d",
      test::wholeVector(start, kUint8, 1, demodRecordBytes(start, dt, scaling, parts), infoWord(12, 1, 0)));
  EXPECT_TRUE(record.addTransferBlock(readVectorBlockRecord(*event, 0)));
  return record;
}

TEST(ToDemodSamples, SamplesFollowEachOtherWithTheirRecordsTiming) {
  const auto first = demodRecord(1000, 4, 0.5, {2, -4, 6, 8, 10, 12});
  const auto second = demodRecord(5000, 10, 2.0, {1, 1});
  const auto samples = toDemodSamples({first, second});
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].timestamp, 1000u);
  EXPECT_EQ(samples[1].timestamp, 1004u);
  EXPECT_EQ(samples[2].timestamp, 1008u);
  EXPECT_EQ(samples[0].x, 1.0);
  EXPECT_EQ(samples[0].y, -2.0);
  EXPECT_EQ(samples[2].y, 6.0);
  EXPECT_TRUE(std::isnan(samples[0].frequency));
  EXPECT_TRUE(std::isnan(samples[0].phase));
  EXPECT_TRUE(std::isnan(samples[0].auxin0));
  EXPECT_EQ(samples[0].bits, 0u);
  EXPECT_EQ(samples[3].timestamp, 5000u);
  EXPECT_EQ(samples[3].x, 2.0);
}

std::vector<Block> threeBlocks(uint64_t ts = 700) {
  const Bytes bytes{1, 2, 3, 4, 5, 6};
  return test::splitTransfer(bytes, kUint8, 1, 2, ts, 11);
}

TEST(CoreVectorDeserializer, HandsOnTheVectorWithItsLastBlock) {
  detail::CoreVectorDeserializer decoder("/dev1/vec");
  const auto blocks = threeBlocks();
  EXPECT_EQ(decoder.process(*vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/DEV1/VEC", blocks[0])), nullptr);
  EXPECT_EQ(decoder.process(*vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/DEV1/VEC", blocks[1])), nullptr);
  auto value = decoder.process(*vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/DEV1/VEC", blocks[2]));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->getPath(), "/dev1/vec");
  const auto records = recordsOf<CoreVectorData>(*value);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(*records[0].getData(), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(records[0].timestamp(), 700u);
  // The next vector fills new bytes; the one handed out stays.
  auto next = decoder.process(
      *vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec", test::wholeVector(800, kUint8, 1, {9})));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(*records[0].getData(), (Bytes{1, 2, 3, 4, 5, 6}));
}

Bytes scopeBytes(uint32_t headerflags, double centerfreq, const std::vector<int32_t>& values) {
  Bytes all;
  appendBytes<uint64_t>(all, 1);
  appendBytes<uint32_t>(all, 2);
  appendBytes<uint32_t>(all, headerflags);
  appendBytes<double>(all, 0.5);
  appendBytes<double>(all, centerfreq);
  all.resize(48, 0);
  for (int32_t v : values) {
    appendBytes(all, v);
  }
  return all;
}

TEST(FenvikDeserializer, ScopeVectorIsScaledAfterItsLastBlock) {
  FakeSession session;
  detail::FenvikDeserializer<FenvikScopeVectorData> decoder("/dev1234/scopes/0/wave", session);
  const auto blocks =
      test::splitTransfer(scopeBytes(0, 0.0, {2, 4}), kUint32, 4, 8, 900, 2, infoWord(12, 1, 0));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(
      decoder.process(*vectorEvent(QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1234/scopes/0/wave", blocks[0])),
      nullptr);
  auto value =
      decoder.process(*vectorEvent(QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1234/scopes/0/wave", blocks[1]));
  ASSERT_NE(value, nullptr);
  const auto records = recordsOf<FenvikScopeVectorData>(*value);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  double values[2];
  ASSERT_EQ(records[0].getData()->size(), sizeof(values));
  std::memcpy(values, records[0].getData()->data(), sizeof(values));
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], 2.0);
  // Real samples need no device type.
  EXPECT_TRUE(session.reads.empty());
}

TEST(FenvikDeserializer, ScopeAsksTheDeviceTypeForPairsWithoutCentreFrequency) {
  FakeSession session;
  detail::FenvikDeserializer<FenvikScopeVectorData> decoder("/dev1234/scopes/0/wave", session);
  auto value = decoder.process(*vectorEvent(
      QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1234/scopes/0/wave",
      test::wholeVector(900, kUint32, 4, scopeBytes(1u << 16, 0.0, {2, 7, 4, 7}), infoWord(12, 1, 0))));
  ASSERT_NE(value, nullptr);
  const auto records = recordsOf<FenvikScopeVectorData>(*value);
  EXPECT_EQ(records[0].elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(records[0].elementCount(), 2u);
  ASSERT_FALSE(session.reads.empty());
  EXPECT_EQ(session.reads[0], "string /dev1234/features/devtype");
}

TEST(FenvikDeserializer, DemodulatorIntervalIsConvertedToTicks) {
  FakeSession session;
  detail::FenvikDeserializer<FenvikDemodulatorVectorData> decoder("/dev1234/demods/0/sample", session);
  auto value = decoder.process(*vectorEvent(
      QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, "/dev1234/demods/0/sample",
      test::wholeVector(50, kUint8, 1, demodRecordBytes(50, 3, 1.0, {1, 2}), infoWord(12, 1, 0))));
  ASSERT_NE(value, nullptr);
  const auto records = recordsOf<FenvikDemodulatorVectorData>(*value);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].extraHeader().dt, 12u);
  EXPECT_TRUE(records[0].dtInTicks());
  EXPECT_EQ(session.reads,
            (std::vector<std::string>{"timebase /dev1234/demods/0/sample", "rate /dev1234/demods/0/sample"}));
}

TEST(FenvikDeserializer, WaveformIsDecoded) {
  FakeSession session;
  detail::FenvikDeserializer<FenvikWaveformVectorData> decoder("/dev1/awgs/0/waveform/waves/0", session);
  Bytes raw;
  for (uint32_t v : {131071u, 0u}) {
    appendBytes(raw, v);
  }
  auto value =
      decoder.process(*vectorEvent(QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR, "/dev1/awgs/0/waveform/waves/0",
                                   test::wholeVector(5, kUint32, 4, raw)));
  ASSERT_NE(value, nullptr);
  const auto records = recordsOf<FenvikWaveformVectorData>(*value);
  EXPECT_EQ(records[0].elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_EQ(records[0].elementCount(), 1u);
}

TEST(FenvikDeserializer, NewerHeaderDropsTheVectorAndTheNextStartsAfresh) {
  FakeSession session;
  detail::FenvikDeserializer<FenvikResultLoggerVectorData> decoder("/dev1/qas/0/result", session);
  EXPECT_THROW(
      decoder.process(*vectorEvent(QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR, "/dev1/qas/0/result",
                                   test::wholeVector(5, kUint8, 1, Bytes(32, 0), infoWord(8, 0, 1)))),
      QVVersionException);
  auto value =
      decoder.process(*vectorEvent(QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR, "/dev1/qas/0/result",
                                   test::wholeVector(6, kUint8, 1, Bytes(40, 0), infoWord(8, 1, 0))));
  ASSERT_NE(value, nullptr);
  const auto records = recordsOf<FenvikResultLoggerVectorData>(*value);
  EXPECT_TRUE(records[0].extraHeaderParsed());
  EXPECT_EQ(records[0].getData()->size(), 8u);
}

TEST(FenvikDemodSampleDeserializer, GivesDemodulatorSamples) {
  FakeSession session;
  detail::FenvikDemodSampleDeserializer decoder("/dev1234/demods/0/sample", session);
  const auto blocks = test::splitTransfer(demodRecordBytes(1000, 1, 0.5, {2, 4, 6, 8}), kUint8, 1, 60, 1000,
                                          4, infoWord(12, 1, 0));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(decoder.process(
                *vectorEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, "/dev1234/demods/0/sample", blocks[0])),
            nullptr);
  auto value = decoder.process(
      *vectorEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, "/dev1234/demods/0/sample", blocks[1]));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->getPath(), "/dev1234/demods/0/sample");
  const auto samples = recordsOf<CoreDemodSample>(*value);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, 1000u);
  EXPECT_EQ(samples[1].timestamp, 1004u);  // dt 1 interval = 4 ticks
  EXPECT_EQ(samples[1].x, 3.0);
  EXPECT_EQ(samples[1].y, 4.0);
}

TEST(NodePostProcessor, DecodesScopeAndDemodulatorNodes) {
  FakeSession session;
  session.deviceType = "FENVIKQA2";
  NodePostProcessor post(session);

  qvData<FenvikDemodulatorVectorData> demods(true);
  demods.setName("/dev1234/demods/0/sample");
  demods.growBy(1);
  demods.lastChunk().samples.push_back(demodRecord(1, 3, 1.0, {}));
  demods.growBy(1);
  demods.lastChunk().samples.push_back(demodRecord(2, 5, 1.0, {}));
  post.process(demods);
  EXPECT_EQ(demods.chunkList().front()->samples[0].extraHeader().dt, 12u);
  EXPECT_EQ(demods.chunkList().back()->samples[0].extraHeader().dt, 20u);

  qvData<FenvikScopeVectorData> scopes(true);
  scopes.setName("/dev1234/scopes/0/wave");
  scopes.growBy(1);
  FenvikScopeVectorData scope;
  const auto event =
      vectorEvent(QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1234/scopes/0/wave",
                  test::wholeVector(9, kUint32, 4, scopeBytes(1u << 16, 0.0, {2, 4}), infoWord(12, 1, 0)));
  ASSERT_TRUE(scope.addTransferBlock(readVectorBlockRecord(*event, 0)));
  scopes.lastChunk().samples.push_back(scope);
  session.reads.clear();
  post.process(scopes);
  // Not a lock-in: the pairs stay complex.
  EXPECT_EQ(scopes.lastChunk().samples[0].elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_EQ(session.reads.front(), "string /dev1234/features/devtype");

  // Other containers are left alone.
  qvData<CoreVectorData> plain(true);
  post.process(plain);
}

TEST(MissingSampleHandler, DemodulatorVectorsAreCheckedForGaps) {
  detail::MissingSampleHandler handler;
  const std::string path = "/dev1/demods/0/sample";
  auto check = [&](uint64_t start) {
    detail::NodeDataHolder<FenvikDemodulatorVectorData> value(
        path, {demodRecord(start, 10, 1.0, std::vector<int64_t>(10, 1))});
    return *handler.process(value, kPollFlagDetectLoss);
  };
  EXPECT_FALSE(check(1000).data_loss);
  const ContinuousTime second = check(1050);
  EXPECT_FALSE(second.data_loss);
  EXPECT_EQ(second.min_delta, 10u);
  EXPECT_EQ(second.last_timestamp, 1050u);
  const ContinuousTime third = check(1110);
  EXPECT_TRUE(third.data_loss);
  EXPECT_TRUE(third.block_loss);
}

TEST(MissingSampleHandler, FillIsIgnoredForDemodulatorVectors) {
  test::LogCapture log;
  detail::MissingSampleHandler handler;
  detail::NodeDataHolder<FenvikDemodulatorVectorData> value("/dev1/demods/0/sample",
                                                            {demodRecord(1000, 10, 1.0, {1, 1})});
  EXPECT_FALSE(handler.process(value, kPollFlagFillHoles)->fill_holes);
  EXPECT_NE(log.text().find("'fill' poll flag for potentially missing sample data ignored"),
            std::string::npos);
}

TEST(MissingSampleHandler, OtherVectorsSetTheLastTimestamp) {
  detail::MissingSampleHandler handler;
  CoreVectorData first;
  first.setTimestamp(10);
  CoreVectorData last;
  last.setTimestamp(30);
  detail::NodeDataHolder<CoreVectorData> value("/dev1/vec", {first, last});
  EXPECT_EQ(handler.process(value, 0)->last_timestamp, 30u);
  FenvikScopeVectorData scope;
  scope.setTimestamp(40);
  detail::NodeDataHolder<FenvikScopeVectorData> scopes("/dev1/scope", {scope});
  EXPECT_EQ(handler.process(scopes, 0)->last_timestamp, 40u);
}

}  // namespace
}  // namespace quvane

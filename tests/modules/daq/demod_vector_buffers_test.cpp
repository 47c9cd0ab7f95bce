#include "quvane/module_daq/demod_vector_buffers.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/test/vector_test_support.hpp"

namespace quvane::detail {
namespace {

using test::kUint8;

constexpr uint64_t kTicksPerInterval = 4;

/// Answers the interval conversion: 4 ticks (4.27 truncated) per interval at the fastest demodulator rate.
class FakeSession final : public PollSession {
 public:
  void execute(ClientCommand&) override {}
  double getTimeBase(const NodePath& path) override {
    paths.push_back(path.string());
    return 1.0 / 60e6;
  }
  double getMaxDemodRate(const NodePath&) override { return rate; }
  void pollEvent(QVEvent& event, std::chrono::milliseconds) override { event.count = 0; }
  std::string getString(const NodePath&) override { return ""; }

  double rate = 14.0625e6;
  std::vector<std::string> paths;
};

/// Parts (in-phase i, quadrature −2i − 1) for sample i.
std::vector<int64_t> rampParts(uint64_t count) {
  std::vector<int64_t> parts;
  parts.reserve(2 * count);
  for (uint64_t i = 0; i < count; ++i) {
    parts.push_back(static_cast<int64_t>(i));
    parts.push_back(-2 * static_cast<int64_t>(i) - 1);
  }
  return parts;
}

/// One event per block of the vector's transfer, blocks of at most `perBlock` bytes.
std::vector<std::unique_ptr<QVEvent>> vectorEvents(const std::string& path, uint64_t start, uint32_t dt,
                                                   double scaling, uint64_t count, size_t perBlock,
                                                   uint32_t sequence = 1) {
  std::vector<std::unique_ptr<QVEvent>> events;
  const auto bytes = test::demodVectorBytes(start, dt, scaling, rampParts(count));
  for (const auto& block : test::splitTransfer(bytes, kUint8, 1, perBlock, start, sequence, test::infoWord(12, 1, 0))) {
    events.push_back(test::vectorEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, path, block));
  }
  return events;
}

QVDemodSample sampleOf(const QVEvent& event, size_t j) { return readEventRecord<QVDemodSample>(event, j); }

/// The event holds `count` samples of the ramp from sample `first` on.
void expectRamp(const QVEvent& event, uint64_t first, uint64_t count, uint64_t start, uint64_t dtTicks,
                double scaling) {
  ASSERT_EQ(event.valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
  ASSERT_EQ(event.count, count);
  for (uint64_t j = 0; j < count; j += (j + 1 == count ? 1 : 997)) {
    const uint64_t i = first + j;
    const QVDemodSample s = sampleOf(event, j);
    EXPECT_EQ(s.timestamp, start + i * dtTicks) << i;
    EXPECT_EQ(s.x, static_cast<double>(i) * scaling) << i;
    EXPECT_EQ(s.y, static_cast<double>(-2 * static_cast<int64_t>(i) - 1) * scaling) << i;
    EXPECT_TRUE(std::isnan(s.frequency) && std::isnan(s.phase) && std::isnan(s.auxIn0) && std::isnan(s.auxIn1));
    EXPECT_EQ(s.dioBits, 0u);
    EXPECT_EQ(s.trigger, 0u);
  }
}

TEST(DemodVectorBuffers, VectorsBecomeEventsOfAtMost65536Samples) {
  struct Case {
    uint64_t samples;
    size_t perBlock;
    std::vector<uint64_t> eventSizes;
  };
  const Case cases[] = {
      {100000, 1000000, {65536, 34464}},  // blocks spread over two events
      {65536, 4000000, {65536}},
      {131073, 700000, {65536, 65536, 1}},
      {3, 20, {3}},
      {0, 100, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    FakeSession session;
    DemodVectorBuffers buffers(session);
    auto event = std::make_unique<QVEvent>();
    const auto events = vectorEvents("/DEV1/DEMODS/0/SAMPLE", 5000, 3, 0.5, c.samples, c.perBlock);
    for (size_t k = 0; k < events.size(); ++k) {
      buffers.addEvent(*events[k]);
      if (k + 1 < events.size()) {
        EXPECT_FALSE(buffers.nextEvent(*event)) << "vector incomplete after block " << k;
      }
    }
    uint64_t first = 0;
    for (uint64_t size : c.eventSizes) {
      ASSERT_TRUE(buffers.nextEvent(*event));
      expectRamp(*event, first, size, 5000, 3 * kTicksPerInterval, 0.5);
      EXPECT_EQ(getEventPathLower(*event), "/dev1/demods/0/sample");
      first += size;
    }
    event->valueType = 99;
    EXPECT_FALSE(buffers.nextEvent(*event));
    EXPECT_EQ(event->valueType, 99u);
    EXPECT_EQ(session.paths, std::vector<std::string>{"/dev1/demods/0/sample"});
  }
}

TEST(DemodVectorBuffers, PartialVectorEventIsDiscardedAndOtherEventsAreNot) {
  FakeSession session;
  DemodVectorBuffers buffers(session);
  const auto events = vectorEvents("/DEV1/DEMODS/0/SAMPLE", 100, 1, 1.0, 50, 400);
  ASSERT_GT(events.size(), 1u);
  QVEvent& partial = *events[0];
  buffers.addEvent(partial);
  EXPECT_FALSE(buffers.nextEvent(partial));
  EXPECT_EQ(partial.valueType, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  EXPECT_TRUE(DemodVectorBuffers::discardVectorEvent(partial));
  EXPECT_EQ(partial.valueType, 0u);
  EXPECT_EQ(partial.count, 0u);
  EXPECT_EQ(getEventPath(partial), "");

  auto samples = std::make_unique<QVEvent>();
  samples->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  samples->count = 1;
  setEventPath(*samples, "/dev1/demods/1/sample");
  buffers.addEvent(*samples);  // other types pass untouched
  EXPECT_FALSE(DemodVectorBuffers::discardVectorEvent(*samples));
  EXPECT_EQ(samples->count, 1u);
  EXPECT_FALSE(buffers.nextEvent(*samples));
}

TEST(DemodVectorBuffers, PathsKeepTheirOwnBuffersAndAreRemovedIgnoringCase) {
  FakeSession session;
  DemodVectorBuffers buffers(session);
  const auto lower = vectorEvents("/dev1/demods/0/sample", 1000, 1, 1.0, 10, 1000);
  const auto upper = vectorEvents("/DEV1/demods/0/sample", 2000, 2, 2.0, 20, 1000);
  const auto other = vectorEvents("/dev2/demods/1/sample", 3000, 1, 1.0, 30, 1000);
  buffers.addEvent(*lower[0]);
  buffers.addEvent(*upper[0]);
  buffers.addEvent(*other[0]);
  EXPECT_EQ(buffers.size(), 3u);

  std::map<std::string, uint64_t> counts;
  auto event = std::make_unique<QVEvent>();
  while (buffers.nextEvent(*event)) {
    counts[getEventPath(*event)] += event->count;
  }
  // Both spellings of the first path hold their own vector.
  EXPECT_EQ(counts, (std::map<std::string, uint64_t>{{"/DEV1/DEMODS/0/SAMPLE", 30}, {"/DEV2/DEMODS/1/SAMPLE", 30}}));

  buffers.remove("/Dev1/Demods/0/Sample");
  EXPECT_EQ(buffers.size(), 1u);
  buffers.remove("/dev1/demods/0/sample/");
  EXPECT_EQ(buffers.size(), 1u);
  buffers.clear();
  EXPECT_EQ(buffers.size(), 0u);
}

TEST(DemodVectorBuffers, FailedTransfersAndConversionsHandOutNothing) {
  FakeSession session;
  DemodVectorBuffers buffers(session);
  auto event = std::make_unique<QVEvent>();

  test::Block failed = test::wholeVector(10, kUint8, 1, test::demodVectorBytes(10, 1, 1.0, rampParts(4)),
                                         test::infoWord(12, 1, 0));
  failed.flags = CoreVectorData::kTransferFailed;
  buffers.addEvent(*test::vectorEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, "/dev1/demods/0/sample", failed));
  EXPECT_FALSE(buffers.nextEvent(*event));

  session.rate = 0.0;  // no tick count per interval
  const auto unconvertible = vectorEvents("/dev1/demods/0/sample", 20, 1, 1.0, 4, 1000, 2);
  EXPECT_THROW(buffers.addEvent(*unconvertible[0]), QVException);
  EXPECT_FALSE(buffers.nextEvent(*event));

  session.rate = 14.0625e6;
  const auto good = vectorEvents("/dev1/demods/0/sample", 30, 1, 1.0, 4, 1000, 3);
  buffers.addEvent(*good[0]);
  ASSERT_TRUE(buffers.nextEvent(*event));
  expectRamp(*event, 0, 4, 30, kTicksPerInterval, 1.0);
  EXPECT_FALSE(buffers.nextEvent(*event));
}

TEST(DemodVectorBuffers, VectorsOfOnePathComeOutInOrder) {
  FakeSession session;
  DemodVectorBuffers buffers(session);
  for (uint32_t k = 0; k < 3; ++k) {
    for (const auto& e : vectorEvents("/dev1/demods/0/sample", 1000 * (k + 1), 1, 1.0, 5, 1000, k + 1)) {
      buffers.addEvent(*e);
    }
  }
  auto event = std::make_unique<QVEvent>();
  for (uint64_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(buffers.nextEvent(*event));
    expectRamp(*event, 0, 5, 1000 * (k + 1), kTicksPerInterval, 1.0);
  }
  EXPECT_FALSE(buffers.nextEvent(*event));
}

}  // namespace
}  // namespace quvane::detail

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "scalar_event_builders.hpp"
#include "scalar_test_support.hpp"

namespace quvane {
namespace {

using namespace test;

const std::string kDemodPath = "/dev1/demods/0/sample";
const std::string kAuxPath = "/dev1/auxins/0/sample";
const std::string kDioPath = "/dev1/dios/0/input";

template <typename T>
std::vector<uint64_t> timestampsOf(const std::vector<T>& samples) {
  std::vector<uint64_t> out;
  for (const auto& s : samples) {
    out.push_back(s.timestamp);
  }
  return out;
}

CoreDemodSample demod(uint64_t t, double x, uint32_t bits = 0) {
  CoreDemodSample s;
  s.timestamp = t;
  s.x = s.y = s.frequency = s.phase = s.auxin0 = s.auxin1 = x;
  s.bits = bits;
  s.trigger = bits + 100;
  return s;
}

CoreAuxInSample aux(uint64_t t, double ch0, double ch1) {
  CoreAuxInSample s;
  s.timestamp = t;
  s.ch0 = ch0;
  s.ch1 = ch1;
  return s;
}

CoreDioSample dio(uint64_t t, uint32_t bits) {
  CoreDioSample s;
  s.timestamp = t;
  s.bits = bits;
  return s;
}

// --- demodulator samples ---

TEST(QvDataDemod, RecordsAreCopiedFieldByField) {
  auto node = freshNode<CoreDemodSample>();
  node->appendData(demodEvent(kDemodPath, {{10, 1, 2, 3, 4, 5, 6, 7, 8}}));
  const CoreDemodSample& s = node->lastChunk().samples.at(0);
  EXPECT_EQ(s.timestamp, 10u);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 2);
  EXPECT_EQ(s.frequency, 3);
  EXPECT_EQ(s.phase, 4);
  EXPECT_EQ(s.bits, 5u);
  EXPECT_EQ(s.trigger, 6u);
  EXPECT_EQ(s.auxin0, 7);
  EXPECT_EQ(s.auxin1, 8);
  EXPECT_EQ(node->lastTimestamp(), 10u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataDemod, FillsHolesWithoutTheEquisampledFlag) {
  auto node = freshNode<CoreDemodSample>();
  ASSERT_FALSE(node->equisampled());
  node->setLastContinuousTime(fillingAfterLoss());
  node->appendData(demodEvent(kDemodPath, {{90, 1}}));
  node->appendData(demodEvent(kDemodPath, {{100, 1}, {130, 1}}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(timestampsOf(samples), (std::vector<uint64_t>{90, 100, 110, 120, 130}));
  for (const auto& hole : {samples[2], samples[3]}) {
    EXPECT_TRUE(std::isnan(hole.x) && std::isnan(hole.y) && std::isnan(hole.frequency));
    EXPECT_TRUE(std::isnan(hole.phase) && std::isnan(hole.auxin0) && std::isnan(hole.auxin1));
    EXPECT_EQ(hole.bits, 0u);
    EXPECT_EQ(hole.trigger, 0u);
  }
}

TEST(QvDataDemod, SampleLossIsReportedAfterAppending) {
  auto node = freshNode<CoreDemodSample>();
  ContinuousTime record = fillingAfterLoss();
  record.throw_on_loss = true;
  node->setLastContinuousTime(record);
  try {
    node->appendData(demodEvent(kDemodPath, {{100, 1}}));
    FAIL() << "no sample loss reported";
  } catch (const ApiSampleLossException& e) {
    EXPECT_NE(std::string(e.what()).find("Sample loss in '/dev1/demods/0/sample' detected."),
              std::string::npos);
  }
  EXPECT_EQ(node->lastChunk().samples.size(), 1u);
}

struct AlignCase {
  const char* name;
  bool fillHoles;
  uint64_t minDelta;
  bool invalidDelta;
  uint64_t timestamp;
  bool expected;
  uint64_t expectedTimestamp;
  std::vector<uint64_t> remaining;
};

class DemodAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(DemodAlignment, TrimsTheLastChunk) {
  const AlignCase& c = GetParam();
  auto node = sourceWith<CoreDemodSample>({demod(1000, 1), demod(1100, 2), demod(1200, 3)}, c.minDelta);
  ContinuousTime record = node->lastChunk().continuousTime;
  record.fill_holes = c.fillHoles;
  record.invalid_delta = c.invalidDelta;
  node->setLastContinuousTime(record);
  const size_t capacity = node->lastChunk().samples.capacity();
  uint64_t ts = c.timestamp;
  EXPECT_EQ(node->alignToTimestamp(ts), c.expected);
  EXPECT_EQ(ts, c.expectedTimestamp);
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), c.remaining);
  EXPECT_EQ(node->lastChunk().samples.capacity(), capacity);
  EXPECT_EQ(node->lastTimestamp(), 1200u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemodAlignment,
    ::testing::Values(
        AlignCase{"BeforeFirstSample", false, 0, false, 900, false, 1000, {1000, 1100, 1200}},
        AlignCase{"AtFirstSample", false, 0, false, 1000, true, 1000, {1000, 1100, 1200}},
        AlignCase{"ScanFindsNextSample", false, 0, false, 1150, true, 1200, {1200}},
        AlignCase{"DivisionRoundsDown", true, 100, false, 1150, true, 1100, {1100, 1200}},
        AlignCase{"DivisionToLastSample", true, 100, false, 1250, true, 1200, {1200}},
        AlignCase{"ScanFindsNothing", false, 0, false, 1250, false, 1250, {1000, 1100, 1200}},
        AlignCase{"DivisionPastTheEnd", true, 100, false, 1300, false, 1300, {1000, 1100, 1200}},
        AlignCase{"InvalidDeltaScans", true, 100, true, 1150, true, 1200, {1200}},
        AlignCase{"DivisionWithinFirstStep", true, 100, false, 1050, true, 1000, {1000, 1100, 1200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QvDataDemod, AlignmentOfAnEmptyChunkFails) {
  auto node = freshNode<CoreDemodSample>();
  uint64_t ts = 77;
  EXPECT_FALSE(node->alignToTimestamp(ts));
  EXPECT_EQ(ts, 77u);
}

TEST(QvDataDemod, AlignmentWithoutChunksThrows) {
  qvData<CoreDemodSample> node(true);
  uint64_t ts = 0;
  EXPECT_EQ(messageOf([&] { node.alignToTimestamp(ts); }), "Accessing last data chunk on empty data.");
}

TEST(QvDataDemod, LinearCellInterpolatesDoublesAndKeepsThePreviousBits) {
  auto source = sourceWith<CoreDemodSample>({demod(1000, 1, 5), demod(1100, 3, 6)});
  GridRow<CoreDemodSample> row;
  row.run(*source, 1050, 100, 1, kLinear, false);
  const CoreDemodSample& cell = row.cells()[0];
  EXPECT_EQ(cell.timestamp, 1050u);
  EXPECT_EQ(cell.x, 2);
  EXPECT_EQ(cell.auxin1, 2);
  EXPECT_EQ(cell.bits, 5u);
  EXPECT_EQ(cell.trigger, 105u);
}

TEST(QvDataDemod, LinearPhaseIsNotUnwrapped) {
  CoreDemodSample a = demod(1000, 0);
  CoreDemodSample b = demod(1100, 0);
  a.phase = 3.1;
  b.phase = -3.1;
  GridRow<CoreDemodSample> row;
  row.run(*sourceWith<CoreDemodSample>({a, b}), 1050, 100, 1, kLinear, false);
  EXPECT_EQ(row.cells()[0].phase, 0.0);
}

TEST(QvDataDemod, NearestCellTakesTheWholeNearerSample) {
  auto source = sourceWith<CoreDemodSample>({demod(1000, 1, 5), demod(1100, 3, 6)});
  for (const auto& [gridTime, x, bits] : {std::tuple{1050ull, 1.0, 5u}, std::tuple{1051ull, 3.0, 6u}}) {
    GridRow<CoreDemodSample> row;
    row.run(*source, gridTime, 100, 1, kNearest, false);
    EXPECT_EQ(row.cells()[0].timestamp, gridTime);
    EXPECT_EQ(row.cells()[0].x, x);
    EXPECT_EQ(row.cells()[0].bits, bits);
  }
}

TEST(QvDataDemod, AveragedPassesMeanTheDoublesAndKeepTheFirstBits) {
  GridRow<CoreDemodSample> row;
  row.run(*sourceWith<CoreDemodSample>({demod(1000, 1, 5), demod(1100, 1, 5)}), 1050, 100, 1, kNearest, true);
  row.run(*sourceWith<CoreDemodSample>({demod(1000, 4, 9), demod(1100, 4, 9)}), 1060, 100, 1, kNearest, true);
  const CoreDemodSample& cell = row.cells()[0];
  EXPECT_EQ(cell.x, 2.5);
  EXPECT_EQ(cell.phase, 2.5);
  EXPECT_EQ(cell.bits, 5u);
  EXPECT_EQ(cell.trigger, 105u);
  EXPECT_EQ(cell.timestamp, 1050u);
  EXPECT_EQ(row.state.cellCounts[0], 2u);
}

TEST(QvDataDemod, WindowCellMeansTheDoublesAndTakesTheFirstBits) {
  auto source = sourceWith<CoreDemodSample>({demod(935, 9, 1), demod(955, 9, 1), demod(975, 9, 1),
                                             demod(995, 2, 7), demod(1015, 4, 8), demod(1100, 9, 1)});
  GridRow<CoreDemodSample> row;
  row.run(*source, 1000, 100, 1, kLinear, false);
  EXPECT_EQ(row.cells()[0].timestamp, 1000u);
  EXPECT_EQ(row.cells()[0].x, 3);
  EXPECT_EQ(row.cells()[0].bits, 7u);
}

TEST(QvDataDemod, AppendSamplesTakesDecodedSamples) {
  auto node = freshNode<CoreDemodSample>();
  node->appendSamples({demod(5, 1), demod(6, 2)});
  EXPECT_EQ(node->lastChunk().samples.size(), 2u);
  EXPECT_EQ(node->lastTimestamp(), 6u);
  EXPECT_EQ(node->lastSample().x, 2);
}

TEST(QvDataDemod, AppendSamplesOfNothingOnlyLogs) {
  auto node = freshNode<CoreDemodSample>();
  node->setName(kDemodPath);
  LogCapture log;
  node->appendSamples({});
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_NE(log.text().find("Received empty data for path /dev1/demods/0/sample"), std::string::npos);
}

// Many records are appended as one block each, with pages asked for ahead of them: every sample
// arrives once and in order, whether the buffer grows on the way or has room for all of them.
TEST(QvDataDemod, LargeRecordBlocksArriveWholeAndInOrder) {
  struct Case {
    const char* name;
    size_t perBlock, blocks, reserved;
  };
  const Case cases[] = {
      {"growing", 16384, 3, 0},
      {"room for all", 16384, 3, 3 * 16384},
      {"room beyond what is asked for ahead", 600, 5, 200000},
      {"blocks across the windows pages are asked for in", 1638, 100, 200000},
      {"blocks kept in the caches", 100, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = freshNode<CoreDemodSample>();
    if (c.reserved != 0) node->reserveLastChunk(c.reserved, c.reserved);
    uint64_t t = 0;
    for (size_t b = 0; b < c.blocks; ++b) {
      std::vector<QVDemodSample> records(c.perBlock);
      for (auto& r : records) {
        ++t;
        r = QVDemodSample{t, 1.0 * t, 2.0 * t, 3.0 * t, 4.0 * t, static_cast<uint32_t>(t), 7, 5.0 * t, -1.0 * t};
      }
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(records.data()),
                                           records.size() * sizeof(QVDemodSample));
      ASSERT_TRUE(node->appendRecordsAsReceived(kDemodPath, bytes));
    }
    const auto& samples = node->lastChunk().samples;
    ASSERT_EQ(samples.size(), c.perBlock * c.blocks);
    for (size_t i = 0; i < samples.size(); ++i) {
      const uint64_t expected = i + 1;
      const CoreDemodSample& s = samples[i];
      if (s.timestamp != expected || s.x != 1.0 * expected || s.phase != 4.0 * expected || s.bits != expected ||
          s.trigger != 7 || s.auxin1 != -1.0 * expected) {
        ADD_FAILURE() << "sample " << i << " differs";
        break;
      }
    }
    EXPECT_EQ(node->lastSample().timestamp, t);
  }
}

// --- auxiliary-input samples ---

TEST(QvDataAuxIn, RecordsAreCopiedWhole) {
  auto node = freshNode<CoreAuxInSample>();
  node->appendData(auxInEvent(kAuxPath, {{1, 0.5, -0.5}, {2, 1.5, -1.5}, {3, 2.5, -2.5}}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].timestamp, 3u);
  EXPECT_EQ(samples[2].ch0, 2.5);
  EXPECT_EQ(samples[2].ch1, -2.5);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataAuxIn, AlignmentChangesNothingEvenWithoutChunks) {
  qvData<CoreAuxInSample> node(true);
  uint64_t ts = 123;
  EXPECT_TRUE(node.alignToTimestamp(ts));
  EXPECT_EQ(ts, 123u);
}

TEST(QvDataAuxIn, FillsHolesWithNaN) {
  auto node = freshNode<CoreAuxInSample>();
  node->setLastContinuousTime(fillingAfterLoss());
  node->appendData(auxInEvent(kAuxPath, {{90, 1, 1}}));
  node->appendData(auxInEvent(kAuxPath, {{100, 1, 1}, {120, 1, 1}}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(timestampsOf(samples), (std::vector<uint64_t>{90, 100, 110, 120}));
  EXPECT_TRUE(std::isnan(samples[2].ch0) && std::isnan(samples[2].ch1));
}

TEST(QvDataAuxIn, CellsInterpolateOrTakeTheNearerSample) {
  auto source = sourceWith<CoreAuxInSample>({aux(1000, 1, 10), aux(1100, 3, 30)});
  struct Case {
    uint64_t gridTime;
    int mode;
    double ch0, ch1;
  };
  for (const Case& c :
       {Case{1050, kLinear, 2, 20}, Case{1050, kNearest, 1, 10}, Case{1051, kNearest, 3, 30}}) {
    GridRow<CoreAuxInSample> row;
    row.run(*source, c.gridTime, 100, 1, c.mode, false);
    EXPECT_EQ(row.cells()[0].timestamp, c.gridTime);
    EXPECT_EQ(row.cells()[0].ch0, c.ch0);
    EXPECT_EQ(row.cells()[0].ch1, c.ch1);
  }
}

// --- DIO samples ---

TEST(QvDataDio, EmptyEventOnlyNamesTheNode) {
  auto node = freshNode<CoreDioSample>();
  node->setLastTimestamp(40);
  node->appendData(dioEvent("/DEV1/DIOS/0/INPUT", {}));
  EXPECT_EQ(node->name(), kDioPath);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->lastTimestamp(), 40u);
}

TEST(QvDataDio, AnyValueTypeIsReadAsDioRecordsAndTheReservedWordIsDropped) {
  auto node = freshNode<CoreDioSample>();
  node->appendData(dioEvent(kDioPath, {{10, 0x5, 0xFFFFFFFF}, {20, 0x6, 0xFFFFFFFF}}, QV_VALUE_TYPE_DOUBLE));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].bits, 0x5u);
  EXPECT_EQ(samples[1].timestamp, 20u);
  EXPECT_EQ(node->lastSample().bits, 0x6u);
  EXPECT_EQ(node->lastTimestamp(), 20u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataDio, FillsHolesWithZeroBitsWithoutTheEquisampledFlag) {
  auto node = freshNode<CoreDioSample>();
  node->setLastContinuousTime(fillingAfterLoss());
  node->appendData(dioEvent(kDioPath, {{90, 1}}));
  node->appendData(dioEvent(kDioPath, {{100, 2}, {130, 3}}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(timestampsOf(samples), (std::vector<uint64_t>{90, 100, 110, 120, 130}));
  EXPECT_EQ(samples[2].bits, 0u);
  EXPECT_EQ(samples[3].bits, 0u);
  EXPECT_EQ(samples[4].bits, 3u);
}

TEST(QvDataDio, CellsTakeTheLatestSampleAtOrBeforeThemInEitherMode) {
  auto source = sourceWith<CoreDioSample>({dio(0, 1), dio(20, 2), dio(40, 3), dio(60, 4)});
  const std::vector<uint64_t> expectedTimes{0, 0, 20, 20, 40, 40};
  const std::vector<uint32_t> expectedBits{1, 1, 2, 2, 3, 3};
  for (int mode : {kNearest, kLinear}) {
    GridRow<CoreDioSample> row;
    row.run(*source, 5, 10, 6, mode, false);
    EXPECT_EQ(timestampsOf(row.cells()), expectedTimes);
    for (size_t i = 0; i < expectedBits.size(); ++i) {
      EXPECT_EQ(row.cells()[i].bits, expectedBits[i]);
      EXPECT_EQ(row.state.cellCounts[i], 1u);
    }
  }
}

TEST(QvDataDio, UnwrittenCellsKeepTheDefaultSample) {
  auto source = sourceWith<CoreDioSample>({dio(100, 7), dio(110, 8)});
  GridRow<CoreDioSample> row;
  row.run(*source, 0, 10, 3, kNearest, false);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(row.cells()[i].timestamp, 0u);
    EXPECT_EQ(row.cells()[i].bits, 0u);
    EXPECT_EQ(row.state.cellCounts[i], 0u);
  }
}

TEST(QvDataDio, WindowCellHoldsTheFirstSampleOfTheWindow) {
  auto source = sourceWith<CoreDioSample>(
      {dio(935, 1), dio(955, 1), dio(975, 1), dio(995, 7), dio(1015, 8), dio(1100, 1)});
  GridRow<CoreDioSample> row;
  row.run(*source, 1000, 100, 1, kNearest, false);
  EXPECT_EQ(row.cells()[0].timestamp, 995u);
  EXPECT_EQ(row.cells()[0].bits, 7u);
  EXPECT_EQ(row.state.cellCounts[0], 1u);
}

TEST(QvDataDio, AveragedPassesKeepTheFirstPassWord) {
  GridRow<CoreDioSample> row;
  row.run(*sourceWith<CoreDioSample>({dio(100, 3), dio(200, 3)}), 150, 100, 1, kNearest, true);
  row.run(*sourceWith<CoreDioSample>({dio(110, 9), dio(200, 9)}), 150, 100, 1, kNearest, true);
  EXPECT_EQ(row.cells()[0].timestamp, 100u);
  EXPECT_EQ(row.cells()[0].bits, 3u);
  EXPECT_EQ(row.state.cellCounts[0], 2u);
}

}  // namespace
}  // namespace quvane

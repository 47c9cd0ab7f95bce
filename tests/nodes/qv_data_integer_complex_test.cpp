#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "scalar_event_builders.hpp"
#include "scalar_test_support.hpp"

namespace quvane {
namespace {

using namespace test;

const std::string kPath = "/dev1/pids/0/value";

std::vector<uint64_t> timestampsOf(const std::vector<CoreInteger>& samples) {
  std::vector<uint64_t> out;
  for (const auto& s : samples) {
    out.push_back(s.timestamp);
  }
  return out;
}

TEST(QvDataInteger, PlainValuesGetTimestampZeroAndKeepTheChunkTime) {
  auto node = freshNode<CoreInteger>(false);
  node->setLastTimestamp(33);
  node->appendData(integerEvent("/DEV1/Pids/0/Value", {5, -7}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timestamp, 0u);
  EXPECT_EQ(samples[0].value, 5);
  EXPECT_EQ(samples[1].timestamp, 0u);
  EXPECT_EQ(samples[1].value, -7);
  EXPECT_EQ(node->lastSample().value, -7);
  EXPECT_EQ(node->lastValue(), -7.0);
  EXPECT_EQ(node->lastTimestamp(), 33u);
  EXPECT_EQ(node->name(), kPath);
}

TEST(QvDataInteger, TimedPairsSetTheChunkTimeWithoutOrderingCheck) {
  auto node = freshNode<CoreInteger>();
  node->setLastTimestamp(500);
  node->appendData(timedIntegerEvent(kPath, {{300, 1}, {200, 2}}));
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (std::vector<uint64_t>{300, 200}));
  EXPECT_EQ(node->lastTimestamp(), 200u);
  EXPECT_EQ(node->lastSample().timestamp, 200u);
  EXPECT_EQ(node->lastValue(), 2.0);
}

TEST(QvDataInteger, EmptyTimedEventOnlyNamesTheNode) {
  auto node = freshNode<CoreInteger>();
  node->appendData(timedIntegerEvent(kPath, {}));
  EXPECT_EQ(node->name(), kPath);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->lastSample().value, 0);
}

TEST(QvDataInteger, LastValueOfANewContainerIsZeroAndSurvivesClearing) {
  auto node = makeEmptyNode(QV_VALUE_TYPE_INTEGER_DATA_TS, 6);
  EXPECT_EQ(node->lastValue(), 0.0);
  node->appendData(timedIntegerEvent(kPath, {{10, 4}, {20, 9}}));
  node->clearLastBuffer();
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->lastValue(), 9.0);
}

TEST(QvDataInteger, LastValueLosesOnlyTheLowBitsOfLargeValues) {
  auto node = freshNode<CoreInteger>();
  node->appendData(timedIntegerEvent(kPath, {{1, (int64_t{1} << 53) + 1}}));
  EXPECT_EQ(node->lastValue(), 9007199254740992.0);
}

TEST(QvDataInteger, PlainValuesOnAnEquisampledNodeBypassTheLossDetection) {
  auto node = freshNode<CoreInteger>(false);
  node->setEquisampled(true);
  node->setLastContinuousTime(fillingAfterLoss());
  node->appendData(integerEvent(kPath, {1, 2, 3}));
  EXPECT_EQ(node->lastChunk().samples.size(), 3u);
}

TEST(QvDataInteger, EquisampledAppendFillsHolesWithZero) {
  auto node = freshNode<CoreInteger>();
  node->setEquisampled(true);
  node->setLastContinuousTime(fillingAfterLoss());
  node->appendData(timedIntegerEvent(kPath, {{90, 1}}));
  node->appendData(timedIntegerEvent(kPath, {{100, 2}, {130, 3}}));
  const auto& samples = node->lastChunk().samples;
  EXPECT_EQ(timestampsOf(samples), (std::vector<uint64_t>{90, 100, 110, 120, 130}));
  EXPECT_EQ(samples[2].value, 0);
  EXPECT_EQ(samples[3].value, 0);
  EXPECT_EQ(samples[4].value, 3);
}

TEST(QvDataInteger, AppendWithoutChunkThrowsBeforeAppending) {
  qvData<CoreInteger> node(true);
  EXPECT_EQ(messageOf([&] {
              node.appendData(timedIntegerEvent(kPath, {{1, 1}}));
            }),
            "Accessing last data chunk on empty data.");
  EXPECT_EQ(node.lastSample().timestamp, 0u);
}

TEST(QvDataInteger, CountBeyondTheDataAreaIsRefusedBeforeAppending) {
  auto node = freshNode<CoreInteger>();
  auto event = timedIntegerEvent(kPath, {{1, 1}});
  event.count(QV_EVENT_DATA_SIZE / 16 + 1);
  EXPECT_THROW(node->appendData(event), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
}

struct IntegerCell {
  const char* name;
  CoreInteger previous;
  CoreInteger next;
  uint64_t gridTime;
  int mode;
  int64_t expected;
};

class IntegerResampling : public ::testing::TestWithParam<IntegerCell> {};

TEST_P(IntegerResampling, OneCellBetweenTwoSamples) {
  const IntegerCell& c = GetParam();
  auto source = sourceWith<CoreInteger>({c.previous, c.next});
  GridRow<CoreInteger> row;
  row.run(*source, c.gridTime, 100, 1, c.mode, false);
  ASSERT_EQ(row.cells().size(), 1u);
  EXPECT_EQ(row.cells()[0].value, c.expected);
  EXPECT_EQ(row.cells()[0].timestamp, c.gridTime);
  EXPECT_EQ(row.state.cellCounts[0], 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, IntegerResampling,
    ::testing::Values(IntegerCell{"LinearRoundsUp", {100, 10}, {200, 13}, 150, kLinear, 12},
                      IntegerCell{"LinearRoundsAwayFromZero", {100, 13}, {200, 10}, 150, kLinear, 11},
                      IntegerCell{"NearestAtHalfTakesPrevious", {100, 10}, {201, 20}, 150, kNearest, 10},
                      IntegerCell{"NearestPastHalfTakesNext", {100, 10}, {201, 20}, 151, kNearest, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// Samples denser than the grid: the cell at 1000 is a window cell (four samples walked, the fourth
// within half a step before it), joined by 995 and 1015.
std::vector<CoreInteger> denseIntegers() {
  return {{935, 100}, {955, 100}, {975, 100}, {995, 3}, {1015, 6}, {1100, 100}};
}

TEST(QvDataInteger, WindowCellHoldsTheRoundedMeanOfTheWindow) {
  auto source = sourceWith(denseIntegers());
  GridRow<CoreInteger> row;
  row.run(*source, 1000, 100, 1, kLinear, false);
  EXPECT_EQ(row.cells()[0].timestamp, 1000u);
  EXPECT_EQ(row.cells()[0].value, 5);  // (3 + 6) / 2 = 4.5
  EXPECT_EQ(row.state.cellCounts[0], 1u);
}

TEST(QvDataInteger, AveragedPassesGiveTheRoundedMean) {
  GridRow<CoreInteger> row;
  row.run(*sourceWith<CoreInteger>({{100, 10}, {200, 10}}), 150, 100, 1, kNearest, true);
  row.run(*sourceWith<CoreInteger>({{100, 13}, {200, 13}}), 150, 100, 1, kNearest, true);
  EXPECT_EQ(row.cells()[0].value, 12);  // 11.5
  EXPECT_EQ(row.cells()[0].timestamp, 150u);
  EXPECT_EQ(row.state.cellCounts[0], 2u);
  EXPECT_EQ(row.state.maxCellCount, 2u);
}

TEST(QvDataInteger, FirstAveragedPassWritesTheWholeSample) {
  GridRow<CoreInteger> row;
  row.run(*sourceWith<CoreInteger>({{100, 7}, {200, 7}}), 150, 100, 1, kNearest, true);
  EXPECT_EQ(row.cells()[0].value, 7);
  EXPECT_EQ(row.cells()[0].timestamp, 150u);
}

TEST(QvDataComplex, AppendsRecordsAndTracksTheNewest) {
  auto node = freshNode<CoreComplex>();
  node->appendData(complexEvent(kPath, {{100, 1.5, -2.0}, {110, 0.0, 1.0}}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].value, std::complex<double>(1.5, -2.0));
  EXPECT_EQ(node->lastSample().timestamp, 110u);
  EXPECT_EQ(node->lastSample().value, std::complex<double>(0.0, 1.0));
  EXPECT_EQ(node->lastTimestamp(), 110u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataComplex, EveryValueTypeIsReadAsComplexRecords) {
  auto node = freshNode<CoreComplex>();
  node->appendData(complexEvent(kPath, {{7, 2.0, 3.0}}, QV_VALUE_TYPE_DOUBLE));
  ASSERT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_EQ(node->lastChunk().samples[0].timestamp, 7u);
  EXPECT_EQ(node->lastChunk().samples[0].value, std::complex<double>(2.0, 3.0));
}

TEST(QvDataComplex, EmptyEventOnlyNamesTheNode) {
  auto node = freshNode<CoreComplex>();
  node->appendData(complexEvent("/Dev1/PIDS/0/value", {}));
  EXPECT_EQ(node->name(), kPath);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataComplex, NewContainerHoldsNaNPlusZeroI) {
  auto node = makeEmptyNode(QV_VALUE_TYPE_COMPLEX_DATA, 6);
  auto* complex = dynamic_cast<qvData<CoreComplex>*>(node.get());
  ASSERT_NE(complex, nullptr);
  EXPECT_EQ(complex->lastSample().timestamp, 0u);
  EXPECT_TRUE(std::isnan(complex->lastSample().value.real()));
  EXPECT_EQ(complex->lastSample().value.imag(), 0.0);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataComplex, EquisampledAppendFillsHolesWithNaNPlusZeroI) {
  auto node = freshNode<CoreComplex>();
  node->setEquisampled(true);
  node->setLastContinuousTime(fillingAfterLoss());
  node->appendData(complexEvent(kPath, {{90, 1, 1}}));
  node->appendData(complexEvent(kPath, {{100, 2, 2}, {130, 3, 3}}));
  const auto& samples = node->lastChunk().samples;
  ASSERT_EQ(samples.size(), 5u);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(samples[i].timestamp, 90u + 10 * i);
    EXPECT_TRUE(std::isnan(samples[i].value.real()));
    EXPECT_EQ(samples[i].value.imag(), 0.0);
  }
}

TEST(QvDataComplex, CellTakesThePreviousSampleInEitherMode) {
  auto source = sourceWith<CoreComplex>({{100, {1, 1}}, {200, {3, 3}}});
  for (int mode : {kNearest, kLinear}) {
    GridRow<CoreComplex> row;
    row.run(*source, 150, 100, 1, mode, false);
    EXPECT_EQ(row.cells()[0].timestamp, 100u);
    EXPECT_EQ(row.cells()[0].value, std::complex<double>(1, 1));
  }
}

TEST(QvDataComplex, WindowCellHoldsTheMeanOfTheWindow) {
  auto source = sourceWith<CoreComplex>(
      {{935, {9, 9}}, {955, {9, 9}}, {975, {9, 9}}, {995, {1, 2}}, {1015, {3, 4}}, {1100, {9, 9}}});
  GridRow<CoreComplex> row;
  row.run(*source, 1000, 100, 1, kNearest, false);
  EXPECT_EQ(row.cells()[0].timestamp, 1000u);
  EXPECT_EQ(row.cells()[0].value, std::complex<double>(2, 3));
  EXPECT_EQ(row.state.cellCounts[0], 1u);
}

TEST(QvDataComplex, AveragedPassesCombineBothParts) {
  GridRow<CoreComplex> row;
  row.run(*sourceWith<CoreComplex>({{100, {1, 1}}, {200, {1, 1}}}), 150, 100, 1, kNearest, true);
  row.run(*sourceWith<CoreComplex>({{100, {3, 5}}, {200, {3, 5}}}), 150, 100, 1, kNearest, true);
  EXPECT_EQ(row.cells()[0].value, std::complex<double>(2, 3));
  EXPECT_EQ(row.cells()[0].timestamp, 100u);
  EXPECT_EQ(row.state.cellCounts[0], 2u);
}

}  // namespace
}  // namespace quvane

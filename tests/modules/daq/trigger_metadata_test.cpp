#include "quvane/module_daq/trigger_metadata.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace quvane::detail {
namespace {

TEST(NodeTrigMetaData, NewRowHoldsZeroTimestampsAndNaNValues) {
  NodeTrigMetaData row(2, 4);
  EXPECT_EQ(row.timestamps(), std::vector<uint64_t>(4, 0));
  ASSERT_EQ(row.values().size(), 2u);
  for (const auto& column : row.values()) {
    ASSERT_EQ(column.size(), 4u);
    for (double v : column) EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_TRUE(row.onGrid());
  EXPECT_FALSE(row.preview());
  EXPECT_EQ(row.sampleCount(), 0u);
}

TEST(NodeTrigMetaData, OnGridIsAndedAndSignalsAreAddedOnce) {
  NodeTrigMetaData row(1, 1);
  row.setOnGrid(false);
  row.setOnGrid(true);
  EXPECT_FALSE(row.onGrid());

  row.addSignal("xiy.fft.abs", 10, 0, 1, SignalFftMetaData::kComplex, 1e-9, 0.01, 1e5, 1, 4);
  row.addSignal("xiy.fft.abs", 99, 3, 3, SignalFftMetaData::kReal, 2e-9, 0.5, 7.0, 0, 1);
  ASSERT_EQ(row.signals().size(), 1u);
  const auto& signal = row.signals().at("xiy.fft.abs");
  EXPECT_EQ(signal.sampleSpacing(), 10u);
  EXPECT_EQ(signal.secondSourceIndex(), 1u);
  EXPECT_TRUE(signal.isComplex());
  EXPECT_FALSE(signal.isFrequency());
  EXPECT_EQ(signal.timeBase(), 1e-9);
  EXPECT_EQ(signal.filterTimeConstant(), 0.01);
  EXPECT_EQ(signal.frequency(), 1e5);
  EXPECT_EQ(signal.windowType(), 1);
  EXPECT_EQ(signal.filterOrder(), 4u);
  EXPECT_EQ(signal.fftLength(), 0u);
  EXPECT_EQ(signal.binCount(), 0u);
  EXPECT_EQ(signal.decimation(), 1u);
  EXPECT_EQ(signal.scale(), 1.0);
  EXPECT_EQ(signal.enbw(), 1.0);
  EXPECT_TRUE(signal.spectrum().empty());
}

}  // namespace
}  // namespace quvane::detail

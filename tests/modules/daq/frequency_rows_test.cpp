#include "quvane/module_daq/frequency_rows.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/module_fft/filter_transfer_function.hpp"

namespace quvane::detail {
namespace {

using Kind = SignalFftMetaData;
using Bins = std::vector<std::complex<double>>;

constexpr int32_t kReal = 1;
constexpr int32_t kImag = 2;
constexpr int32_t kAbs = 3;
constexpr int32_t kPhase = 4;
constexpr int32_t kFilter = 5;

// 4 ticks per column of 0.25 s: a transform of L points has bins 1 / L Hz apart.
constexpr uint64_t kSpacing = 4;
constexpr double kTimeBase = 0.25;

struct Spectrum {
  int32_t kind = Kind::kReal;
  Bins bins;
  uint64_t decimation = 1;
  double scale = 0.5;
  double timeConstant = 0.01;
  uint64_t order = 3;
  int32_t window = 1;
  double frequency = 1e5;
};

SignalFftMetaData makeFft(const Spectrum& s) {
  SignalFftMetaData fft(kTimeBase, kSpacing, 0, 1, s.kind, s.window, s.timeConstant, s.order, s.frequency);
  const uint64_t length = s.kind == Kind::kComplex ? s.bins.size() : 2 * (s.bins.size() - 1);
  fft.setFftLength(length);
  fft.setBinCount(s.kind == Kind::kComplex ? length * s.decimation - 1 : length * s.decimation / 2 + 1);
  fft.setDecimation(s.decimation);
  fft.setScale(s.scale);
  fft.setEnbw(1.5);
  fft.spectrum() = s.bins;
  return fft;
}

/// Distinct bins: bin i = (i + 1) − j·(2i + 1).
Bins ramp(size_t n) {
  Bins bins;
  for (size_t i = 0; i < n; ++i) {
    bins.emplace_back(static_cast<double>(i) + 1, -2.0 * static_cast<double>(i) - 1);
  }
  return bins;
}

/// |1 / (1 + j·2π·f·τ)^order|, the cascade's amplitude response.
double filterResponse(double f, double timeConstant, uint64_t order) {
  return std::pow(1.0 / std::sqrt(1.0 + std::pow(2 * std::numbers::pi * f * timeConstant, 2)), static_cast<double>(order));
}

std::vector<uint64_t> columnsOf(const FrequencyRow& row) {
  std::vector<uint64_t> columns;
  for (const auto& cell : row.cells) columns.push_back(cell.column);
  return columns;
}

TEST(FrequencyRows, TwoSidedSpectrumPutsNegativeFrequenciesFirst) {
  const Bins bins = ramp(8);
  const auto fft = makeFft({Kind::kComplex, bins});
  TransferFunctionRepo repo;
  const auto row = frequencyRow(fft, kAbs, repo, false, 7);
  const double df = 1.0 / 8;
  EXPECT_EQ(columnsOf(row), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  const size_t source[] = {5, 6, 7, 0, 1, 2, 3};
  for (size_t c = 0; c < 7; ++c) {
    EXPECT_DOUBLE_EQ(row.cells[c].value, std::abs(bins[source[c]]) * 0.5) << c;
  }
  EXPECT_EQ(row.header.colDelta, df);
  EXPECT_EQ(row.header.colOffset, -3 * df);
  EXPECT_EQ(row.header.center, 1e5);
  EXPECT_EQ(row.header.nenbw, 1.5);
  EXPECT_EQ(repo.storedCount(), 0u);  // only the filter selector consults the responses
}

TEST(FrequencyRows, ComponentsOfTheScaledBin) {
  const Bins bins{{3.0, -4.0}, {0, 0}};
  struct Case {
    int32_t selector;
    double value;
  };
  for (const auto& c : {Case{kReal, 1.5}, Case{kImag, -2.0}, Case{kAbs, 2.5}, Case{kPhase, std::atan2(-4.0, 3.0)}}) {
    SCOPED_TRACE(c.selector);
    const auto fft = makeFft({Kind::kReal, bins});
    TransferFunctionRepo repo;
    const auto row = frequencyRow(fft, c.selector, repo, false, 2);
    ASSERT_EQ(row.cells.size(), 2u);
    EXPECT_EQ(row.cells[0].value, c.value);
  }
  const auto fft = makeFft({Kind::kReal, bins});
  TransferFunctionRepo repo;
  EXPECT_TRUE(std::isnan(frequencyRow(fft, 0, repo, false, 2).cells[0].value));
}

TEST(FrequencyRows, OneSidedSpectraAreDoubledOrWeightedByFrequency) {
  const Bins bins = ramp(5);  // L = 8, df = 1/8 Hz
  const double df = 1.0 / 8;
  for (int32_t kind : {Kind::kReal, Kind::kPhase, Kind::kFrequency}) {
    SCOPED_TRACE(kind);
    const auto fft = makeFft({kind, bins});
    TransferFunctionRepo repo;
    const auto row = frequencyRow(fft, kReal, repo, false, 5);
    EXPECT_EQ(columnsOf(row), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    for (size_t i = 0; i < 5; ++i) {
      const double weight = kind == Kind::kFrequency ? 2.0 * static_cast<double>(i) * df : (i == 0 ? 1.0 : 2.0);
      EXPECT_DOUBLE_EQ(row.cells[i].value, bins[i].real() * 0.5 * weight) << i;
    }
    EXPECT_EQ(row.header.colOffset, 0.0);
    EXPECT_EQ(row.header.colDelta, df);
  }
}

TEST(FrequencyRows, DecimatedPreviewSpreadsBinsOverTheFullGrid) {
  // A preview of 4 points on a grid made for 8: every other column is written.
  const Bins twoSided = ramp(4);
  const auto complexRow = [&] {
    TransferFunctionRepo repo;
    return frequencyRow(makeFft({Kind::kComplex, twoSided, 2}), kReal, repo, false, 7);
  }();
  EXPECT_EQ(columnsOf(complexRow), (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(complexRow.cells[0].value, twoSided[3].real() * 0.5);
  EXPECT_EQ(complexRow.cells[1].value, twoSided[0].real() * 0.5);
  const double df = 1.0 / 4;  // bins of the 4-point transform
  EXPECT_EQ(complexRow.header.colDelta, df / 2);
  EXPECT_EQ(complexRow.header.colOffset, (1.0 - 4.0) * df / 2);

  TransferFunctionRepo repo;
  const auto realRow = frequencyRow(makeFft({Kind::kReal, ramp(3), 2}), kReal, repo, false, 5);
  EXPECT_EQ(columnsOf(realRow), (std::vector<uint64_t>{0, 2, 4}));
}

TEST(FrequencyRows, FilterResponseFollowsTheClosedFormAndIsMirrored) {
  const double tau = 0.5;
  const uint64_t order = 3;
  TransferFunctionRepo repo;
  const auto twoSided = frequencyRow(makeFft({Kind::kComplex, ramp(8), 1, 0.5, tau, order}), kFilter, repo, false, 7);
  const double df = 1.0 / 8;
  const int offsets[] = {3, 2, 1, 0, 1, 2, 3};  // |frequency| / df of columns 0 to 6
  ASSERT_EQ(twoSided.cells.size(), 7u);
  for (size_t c = 0; c < 7; ++c) {
    EXPECT_NEAR(twoSided.cells[c].value, filterResponse(offsets[c] * df, tau, order), 1e-12) << c;
  }

  const auto oneSided = frequencyRow(makeFft({Kind::kReal, ramp(5), 1, 0.5, tau, order}), kFilter, repo, false, 5);
  ASSERT_EQ(oneSided.cells.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(oneSided.cells[i].value, filterResponse(static_cast<double>(i) * df, tau, order), 1e-12) << i;
  }

  // Without a time constant the filter is unknown: no response, no bandwidth, no window bits.
  const auto unknown =
      frequencyRow(makeFft({Kind::kReal, ramp(5), 1, 0.5, std::nan(""), order, 2}), kFilter, repo, false, 5);
  ASSERT_EQ(unknown.cells.size(), 5u);
  for (const auto& cell : unknown.cells) EXPECT_TRUE(std::isnan(cell.value));
  EXPECT_TRUE(std::isnan(unknown.header.bandwidth));
  EXPECT_EQ(unknown.header.moduleFlags, 0u);
}

TEST(FrequencyRows, ANewBinWidthDiscardsTheStoredResponsesOnce) {
  TransferFunctionRepo repo;
  const auto row = [&repo](size_t bins, double tau) {
    return frequencyRow(makeFft({Kind::kReal, ramp(bins), 1, 0.5, tau}), kFilter, repo, false, bins);
  };
  row(5, 0.1);
  row(5, 0.2);
  EXPECT_EQ(repo.storedCount(), 2u);
  row(9, 0.1);  // 16 points: another bin width
  EXPECT_EQ(repo.storedCount(), 1u);
  row(9, 0.2);
  row(9, 0.1);
  EXPECT_EQ(repo.storedCount(), 2u);
}

TEST(FrequencyRows, HeaderWithAbsoluteAxisBandwidthAndWindow) {
  struct Case {
    int32_t kind;
    bool absolute;
    double offset;
  };
  const double df = 1.0 / 8;
  for (const auto& c : {Case{Kind::kComplex, false, -3 * df}, Case{Kind::kComplex, true, 1e5 - 3 * df},
                        Case{Kind::kReal, false, 0.0}, Case{Kind::kReal, true, 1e5}}) {
    SCOPED_TRACE(::testing::Message() << c.kind << " " << c.absolute);
    TransferFunctionRepo repo;
    const auto row = frequencyRow(makeFft({c.kind, ramp(c.kind == Kind::kComplex ? 8 : 5)}), kAbs, repo,
                                  c.absolute, 7);
    EXPECT_EQ(row.header.colOffset, c.offset);
    EXPECT_EQ(row.header.center, 1e5);
  }
  // Noise-equivalent-power bandwidth of n first-order stages: 1 / (4τ) for one, 1 / (8τ) for two.
  for (const auto& [order, bandwidth] : {std::pair<uint64_t, double>{1, 25.0}, {2, 12.5}}) {
    TransferFunctionRepo repo;
    const auto row = frequencyRow(makeFft({Kind::kReal, ramp(5), 1, 0.5, 0.01, order, 18}), kAbs, repo, false, 5);
    EXPECT_NEAR(row.header.bandwidth, bandwidth, bandwidth * 1e-6) << order;
    EXPECT_EQ(row.header.moduleFlags, 2u);  // 18 & 3
  }
}

TEST(FrequencyRows, WithoutSpectrumNothingIsWritten) {
  const auto header = missingFrequencyRowHeader(false, 1e5);
  EXPECT_EQ(header.colDelta, 0.0);
  EXPECT_EQ(header.colOffset, 0.0);
  EXPECT_EQ(header.center, 0.0);
  EXPECT_TRUE(std::isnan(header.bandwidth));
  EXPECT_TRUE(std::isnan(header.nenbw));
  EXPECT_EQ(header.moduleFlags, 0u);
  EXPECT_EQ(missingFrequencyRowHeader(true, 1e5).colOffset, 1e5);

  // A signal the worker skipped keeps its bin count but has no bins.
  SignalFftMetaData skipped(kTimeBase, kSpacing, 0, 1, Kind::kComplex, 1, 0.01, 3, 1e5);
  skipped.setFftLength(8);
  skipped.setBinCount(7);
  TransferFunctionRepo repo;
  EXPECT_TRUE(frequencyRow(skipped, kAbs, repo, false, 7).cells.empty());
  EXPECT_TRUE(frequencyRow(skipped, kFilter, repo, false, 7).cells.empty());
}

TEST(FrequencyRows, CellsOutsideTheGridAreLeftOut) {
  TransferFunctionRepo repo;
  EXPECT_EQ(columnsOf(frequencyRow(makeFft({Kind::kComplex, ramp(8)}), kAbs, repo, false, 4)),
            (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(columnsOf(frequencyRow(makeFft({Kind::kReal, ramp(5)}), kAbs, repo, false, 3)),
            (std::vector<uint64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quvane::detail

#pragma once

// The grid rule of sample types whose values are copied, never interpolated or averaged.

#include <cstdint>

namespace quvane::detail {

/// Grid rule of sample types whose values are neither interpolated nor averaged (bit words, texts,
/// tree changes, replies, waves): a cell receives a whole source sample with its own timestamp.
/// Between two samples that is the earlier one; in a window cell, where the source is denser than
/// the grid, the first sample that joins the window; when passes are averaged, the cell keeps
/// what the first pass wrote.
template <typename T>
struct WholeSampleGridRule {
  static T interpolate(const T& previous, const T& /*next*/, uint64_t /*gridTime*/, int /*mode*/) {
    return previous;
  }
  static void addToMean(T& mean, const T& sample, uint64_t joined) {
    if (joined == 0) {
      mean = sample;
    }
  }
  static T meanSample(const T& mean, uint64_t /*gridTime*/) { return mean; }
  static void storeCell(T& cell, const T& value, uint32_t count, bool average) {
    if (!average || count == 0) {
      cell = value;
    }
  }
};

}  // namespace quvane::detail

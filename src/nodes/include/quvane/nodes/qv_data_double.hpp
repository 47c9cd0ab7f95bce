#pragma once

// The container of double samples.

#include <cmath>
#include <cstdint>
#include <vector>

#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Double samples: events of type 1 (values without timestamps) and of every other type (pairs
/// of a timestamp and a value); holes and new grid cells hold NaN.
template <>
struct SampleTraits<CoreDouble> {
  static uint64_t timestamp(const CoreDouble& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreDouble& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreDouble defaultSample() noexcept { return CoreDouble(0, std::nan("")); }
  static double value(const CoreDouble& s) noexcept { return s.value; }

  static bool usesEquisampledAppend(const qvData<CoreDouble>& node, const QVEvent& event) noexcept {
    return node.equisampled() && event.valueType != QV_VALUE_TYPE_DOUBLE;
  }
  static bool eventCarriesTimestamps(const QVEvent& event) noexcept {
    return event.valueType != QV_VALUE_TYPE_DOUBLE;
  }
  static void decodeEvent(const QVEvent& event, std::vector<CoreDouble>& out);

  static CoreDouble interpolate(const CoreDouble& previous, const CoreDouble& next, uint64_t gridTime, int mode);
  static void addToMean(CoreDouble& mean, const CoreDouble& sample, uint64_t joined) noexcept;
  static CoreDouble meanSample(const CoreDouble& mean, uint64_t gridTime) noexcept {
    return CoreDouble(gridTime, mean.value);
  }
  static void storeCell(CoreDouble& cell, const CoreDouble& value, uint32_t count, bool average) noexcept;
};

extern template class qvData<CoreDouble>;

}  // namespace quvane

#pragma once

// Containers of the remaining fixed-size device samples: impedance, counter and trigger samples.

#include <cstdint>
#include <vector>

#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Impedance samples: always appended through the loss-detecting path. The eight doubles are
/// interpolated and averaged; flags and trigger bits come together from one sample.
template <>
struct SampleTraits<CoreImpedanceSample> {
  static uint64_t timestamp(const CoreImpedanceSample& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreImpedanceSample& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreImpedanceSample defaultSample() noexcept { return CoreImpedanceSample(); }

  static bool usesEquisampledAppend(const qvData<CoreImpedanceSample>&, const QVEvent&) noexcept {
    return true;
  }
  static void decodeEvent(const QVEvent& event, std::vector<CoreImpedanceSample>& out);

  static CoreImpedanceSample interpolate(const CoreImpedanceSample& previous, const CoreImpedanceSample& next,
                                         uint64_t gridTime, int mode) noexcept;
  static void addToMean(CoreImpedanceSample& mean, const CoreImpedanceSample& sample,
                        uint64_t joined) noexcept;
  static CoreImpedanceSample meanSample(const CoreImpedanceSample& mean, uint64_t gridTime) noexcept {
    CoreImpedanceSample cell = mean;
    cell.timestamp = gridTime;
    return cell;
  }
  static void storeCell(CoreImpedanceSample& cell, const CoreImpedanceSample& value, uint32_t count,
                        bool average) noexcept;
};

/// Counter samples: always appended through the loss-detecting path; copied whole onto grids.
template <>
struct SampleTraits<CoreCounterSample> : detail::WholeSampleGridRule<CoreCounterSample> {
  static uint64_t timestamp(const CoreCounterSample& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreCounterSample& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreCounterSample defaultSample() noexcept { return CoreCounterSample(); }

  static bool usesEquisampledAppend(const qvData<CoreCounterSample>&, const QVEvent&) noexcept {
    return true;
  }
  static void decodeEvent(const QVEvent& event, std::vector<CoreCounterSample>& out);
};

/// Trigger samples: loss-checked when the node is equisampled; copied whole onto grids.
template <>
struct SampleTraits<CoreTriggerSample> : detail::WholeSampleGridRule<CoreTriggerSample> {
  static uint64_t timestamp(const CoreTriggerSample& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreTriggerSample& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreTriggerSample defaultSample() noexcept { return CoreTriggerSample(); }

  static bool usesEquisampledAppend(const qvData<CoreTriggerSample>& node, const QVEvent&) noexcept {
    return node.equisampled();
  }
  static void decodeEvent(const QVEvent& event, std::vector<CoreTriggerSample>& out);
};

extern template class qvData<CoreImpedanceSample>;
extern template class qvData<CoreCounterSample>;
extern template class qvData<CoreTriggerSample>;

}  // namespace quvane

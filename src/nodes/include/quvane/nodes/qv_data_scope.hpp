#pragma once

// Container of scope shots: events of types 4, 35 and 36, one wave per event.

#include <cstdint>
#include <vector>

#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/scope_wave.hpp"

namespace quvane {

/// Waves are copied whole and never interpolated or averaged; they are never loss-checked.
template <>
struct SampleTraits<CoreScopeWave> : detail::WholeSampleGridRule<CoreScopeWave> {
  static uint64_t timestamp(const CoreScopeWave& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreScopeWave& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreScopeWave defaultSample() { return CoreScopeWave(); }

  /// The wave of the event's first record, with the default time base; a value type other than
  /// 4, 35 and 36 throws "Attempt to append non-scope event to scope data".
  static void decodeEvent(const QVEvent& event, std::vector<CoreScopeWave>& out);
  /// As `decodeEvent`, with the node's time base; the last sample is not kept.
  static void appendEvent(qvData<CoreScopeWave>& node, const QVEvent& event);
};

/// Stamps the last wave's `timestamp`, `startTimestamp` and `triggertimestamp` and the chunk's
/// `last_timestamp`; the chunk header stays as it is.
template <>
void qvData<CoreScopeWave>::stampLastSample(uint64_t timestamp);

extern template class qvData<CoreScopeWave>;

}  // namespace quvane

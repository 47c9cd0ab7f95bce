#pragma once

// Container of PWA waves: events of type 8, one wave per event.

#include <cstdint>
#include <vector>

#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/pwa_wave.hpp"
#include "quvane/nodes/qv_data.hpp"

namespace quvane {

/// Waves are copied whole and never interpolated or averaged; they are never loss-checked.
template <>
struct SampleTraits<CorePwaWave> : detail::WholeSampleGridRule<CorePwaWave> {
  static uint64_t timestamp(const CorePwaWave& s) noexcept { return s.timestamp; }
  static void setTimestamp(CorePwaWave& s, uint64_t t) noexcept { s.timestamp = t; }
  static CorePwaWave defaultSample() { return CorePwaWave(); }

  /// The wave of the event's first record; an event without records gives none.
  static void decodeEvent(const QVEvent& event, std::vector<CorePwaWave>& out);
  static void appendEvent(qvData<CorePwaWave>& node, const QVEvent& event);
};

extern template class qvData<CorePwaWave>;

}  // namespace quvane

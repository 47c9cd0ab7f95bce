#pragma once

// Container of node-tree changes: events of type 16 (entries without timestamps) and 48.

#include <cstdint>
#include <vector>

#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Tree changes are never loss-checked: an untimed event advances the chunk's `last_timestamp`
/// by one, a timed one to its newest entry.
template <>
struct SampleTraits<CoreTreeChange> : detail::WholeSampleGridRule<CoreTreeChange> {
  static uint64_t timestamp(const CoreTreeChange& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreTreeChange& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreTreeChange defaultSample() { return CoreTreeChange(); }

  /// Type 16 is read as untimed records, every other type as timed ones. A bad record rejects the
  /// whole event.
  static void decodeEvent(const QVEvent& event, std::vector<CoreTreeChange>& out);
  static void appendEvent(qvData<CoreTreeChange>& node, const QVEvent& event);
};

extern template class qvData<CoreTreeChange>;

}  // namespace quvane

#pragma once

#include <cstddef>

#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::detail {

/// Appends every record of an event whose records carry their own time; the chunk's
/// `last_timestamp` follows the newest, warning when it goes back. Loss switches play no part.
template <typename T>
void appendTimedRecords(qvData<T>& node, const QVEvent& event) {
  if (event.count == 0) return;
  auto& chunk = node.lastChunk();
  const size_t before = chunk.samples.size();
  SampleTraits<T>::decodeEvent(event, chunk.samples);
  if (chunk.samples.size() != before) {
    chunk.continuousTime.advanceLastTimestamp(chunk.samples.back().timestamp);
    node.setLastSample(chunk.samples.back());
  }
}

}  // namespace quvane::detail

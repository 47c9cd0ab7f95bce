#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/event_readers.hpp"

namespace quvane::detail {

/// The mean of `count` values held in `mean` with `value` joined, kept in floating point.
template <typename T>
T joinedMean(const T& mean, const T& value, double count) {
  return value * (1.0 / (count + 1.0)) + count * (1.0 / (count + 1.0)) * mean;
}

/// Appends the event's `count` records of type Record, each turned into a Sample, to `out`. The
/// count is checked against the data area before anything is allocated or appended.
template <typename Record, typename Sample>
void decodeRecords(const QVEvent& event, std::vector<Sample>& out) {
  const size_t count = checkedRecordCount(event, sizeof(Record));
  reserveForAppend(out, count);
  for (size_t i = 0; i < count; ++i) {
    Record record;
    std::memcpy(&record, event.data + i * sizeof(Record), sizeof(Record));
    out.emplace_back(record);
  }
}

}  // namespace quvane::detail

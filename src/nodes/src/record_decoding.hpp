#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_records.hpp"

namespace quvane::detail {

/// The mean of `count` values held in `mean` with `value` joined, kept in floating point.
template <typename T>
T joinedMean(const T& mean, const T& value, double count) {
  return value * (1.0 / (count + 1.0)) + count * (1.0 / (count + 1.0)) * mean;
}

/// Whether a Sample is its Record byte for byte, so that records are appended as one block.
template <typename Record, typename Sample>
inline constexpr bool kSameLayout = false;

template <>
inline constexpr bool kSameLayout<QVDemodSample, CoreDemodSample> =
    sizeof(QVDemodSample) == sizeof(CoreDemodSample) && offsetof(QVDemodSample, x) == offsetof(CoreDemodSample, x) &&
    offsetof(QVDemodSample, y) == offsetof(CoreDemodSample, y) &&
    offsetof(QVDemodSample, frequency) == offsetof(CoreDemodSample, frequency) &&
    offsetof(QVDemodSample, phase) == offsetof(CoreDemodSample, phase) &&
    offsetof(QVDemodSample, dioBits) == offsetof(CoreDemodSample, bits) &&
    offsetof(QVDemodSample, trigger) == offsetof(CoreDemodSample, trigger) &&
    offsetof(QVDemodSample, auxIn0) == offsetof(CoreDemodSample, auxin0) &&
    offsetof(QVDemodSample, auxIn1) == offsetof(CoreDemodSample, auxin1);
static_assert(kSameLayout<QVDemodSample, CoreDemodSample>, "demodulator samples are appended as blocks");

/// Appends the event's `count` records of type Record, each turned into a Sample, to `out`. The
/// count is checked against the data area before anything is allocated or appended.
template <typename Record, typename Sample>
void decodeRecords(const QVEvent& event, std::vector<Sample>& out) {
  const size_t count = checkedRecordCount(event, sizeof(Record));
  reserveForAppend(out, count);
  if constexpr (kSameLayout<Record, Sample>) {
    static_assert(std::is_trivially_copyable_v<Sample> && offsetof(QVEvent, data) % alignof(Sample) == 0);
    // The received bytes are the samples: one copy from the event into the container.
    const auto* first = reinterpret_cast<const Sample*>(event.data);
    out.insert(out.end(), first, first + count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      Record record;
      std::memcpy(&record, event.data + i * sizeof(Record), sizeof(Record));
      out.emplace_back(record);
    }
  }
}

}  // namespace quvane::detail

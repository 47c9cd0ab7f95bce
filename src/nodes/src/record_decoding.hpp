#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#include "quvane/foundation/memory_pages.hpp"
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


/// Brings in the pages of an append of `bytes` at byte `offset` of `buffer` (`capacity` bytes) and
/// of the window after it; whether they are in memory. Past the first window, only an append that
/// enters a new window asks the system: each question is a system call, several microseconds on a
/// virtual machine, as long as the copy of a frame of a tenth of a MiB, and a poll of many paths
/// appends such frames. In the first window the buffer may be fresh from a move or a reservation.
inline bool claimForAppend(void* buffer, size_t offset, size_t bytes, size_t capacity) noexcept {
  if (offset >= kClaimAheadBytes && claimWindowOf(offset) == claimWindowOf(offset + bytes)) {
    return claimsBringPages();
  }
  return claimAhead(buffer, offset, offset + bytes, capacity);
}


/// Grows `out` by `count` samples constructed for overwrite, which the caller writes next.
template <typename Sample>
void growForOverwrite(std::vector<Sample>& out, size_t count) {
  // Inserted from a fixed run of tags, a block at a time: the samples' constructions do nothing.
  static constexpr ForOverwrite kTags[1024] = {};
  while (count > 0) {
    const size_t n = std::min<size_t>(count, std::size(kTags));
    out.insert(out.end(), std::begin(kTags), std::begin(kTags) + n);
    count -= n;
  }
}

/// Appends `count` records of type Record, laid out one after another from `data`, each turned
/// into a Sample, to `out`.
template <typename Record, typename Sample>
void appendRecordBlock(const uint8_t* data, size_t count, std::vector<Sample>& out) {
  reserveForAppend(out, count);
  if constexpr (kSameLayout<Record, Sample>) {
    static_assert(std::is_trivially_copyable_v<Sample>);
    // The received bytes are the samples: one block copy into the container.
    const size_t bytes = count * sizeof(Sample);
    const size_t before = out.size();
    growForOverwrite(out, count);
    // Only appends large enough to go past the caches bring their pages in ahead.
    const bool inMemory = bytes >= kCopyPastCachesBytes &&
                          claimForAppend(out.data(), before * sizeof(Sample), bytes, out.capacity() * sizeof(Sample));
    if (bytes != 0) copyPastCaches(out.data() + before, data, bytes, inMemory);
  } else {
    for (size_t i = 0; i < count; ++i) {
      Record record;
      std::memcpy(&record, data + i * sizeof(Record), sizeof(Record));
      out.emplace_back(record);
    }
  }
}

/// Appends the event's `count` records of type Record, each turned into a Sample, to `out`. The
/// count is checked against the data area before anything is allocated or appended.
template <typename Record, typename Sample>
void decodeRecords(const QVEvent& event, std::vector<Sample>& out) {
  appendRecordBlock<Record>(event.data, checkedRecordCount(event, sizeof(Record)), out);
}

}  // namespace quvane::detail

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// From this size on a block append writes past the caches: a poll's samples are far more than
/// the caches hold, and writing through them first reads every line of the destination from
/// memory and drives out the received data the next appends read. Smaller appends, as of many
/// slow paths, stay in the caches for whoever reads them next.
inline constexpr size_t kStreamingAppendBytes = 32u << 10;

/// What a large append asks for in one request beyond its own samples, within the buffer's
/// capacity: the next appends then find their pages in memory, while what the poll may not fill
/// stays a few MiB.
inline constexpr size_t kClaimAheadBytes = 4u << 20;

/// Copies `bytes` to `to`, past the caches where the machine can, the destination is 16-byte
/// aligned and its memory is in place (buffers fill from the front: its last page tells); else as
/// memcpy. A page written for the first time is cleared by the system, which leaves it in the
/// caches; stores past the caches then cost more than ordinary ones (about half as much again),
/// while into memory written before they cost a third. The source may lie anywhere, as records
/// do in a received frame.
inline void copyPastCaches(void* to, const void* from, size_t bytes) noexcept {
#if defined(__SSE2__)
  if (bytes % 64 == 0 && reinterpret_cast<uintptr_t>(to) % 16 == 0 &&
      pageInMemory(static_cast<const uint8_t*>(to) + bytes - 1)) {
    auto* out = static_cast<__m128i*>(to);
    const auto* in = static_cast<const __m128i*>(from);
    for (size_t i = 0; i < bytes / 16; i += 4) {
      const __m128i a = _mm_loadu_si128(in + i);
      const __m128i b = _mm_loadu_si128(in + i + 1);
      const __m128i c = _mm_loadu_si128(in + i + 2);
      const __m128i d = _mm_loadu_si128(in + i + 3);
      _mm_stream_si128(out + i, a);
      _mm_stream_si128(out + i + 1, b);
      _mm_stream_si128(out + i + 2, c);
      _mm_stream_si128(out + i + 3, d);
    }
    // Streaming stores are not ordered with later ones: whoever gets the node next sees them all.
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(to, from, bytes);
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
    if (bytes >= kStreamingAppendBytes) {
      const size_t room = (out.capacity() - before) * sizeof(Sample);
      claimPages(out.data() + before, std::min(room, std::max(bytes, kClaimAheadBytes)));
      copyPastCaches(out.data() + before, data, bytes);
    } else if (bytes != 0) {
      std::memcpy(static_cast<void*>(out.data() + before), data, bytes);
    }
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

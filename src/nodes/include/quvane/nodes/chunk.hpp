#pragma once

// Chunks of node data: their headers, their API form and the reuse of their sample buffers.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/memory_pages.hpp"
#include "quvane/nodes/api_chunk_header.h"
#include "quvane/nodes/continuous_time.hpp"

namespace quvane {

/// What describes a chunk beyond its samples: times, status, a module's history entry and the
/// grid its samples lie on. Shared by pointer, so two chunks may hold the same header.
struct ChunkHeader {
  /// Status bits of `flags`.
  static constexpr uint32_t kFinished = 1u << 0;
  static constexpr uint32_t kValid = 1u << 3;
  /// Bits of `history_status`.
  static constexpr uint32_t kHistorySelected = 1u << 0;
  static constexpr uint32_t kHistoryColorChosen = 1u << 1;
  static constexpr uint32_t kHistoryNameChosen = 1u << 2;

  ChunkHeader() = default;
  /// A module's header: created and changed at `timestamp`, with the flags 0x38.
  ChunkHeader(uint64_t timestamp, std::string&& name);

  void setFlag(uint32_t mask, bool on) noexcept { flags = on ? (flags | mask) : (flags & ~mask); }
  bool isFinished() const noexcept { return (flags & kFinished) != 0; }
  bool isValid() const noexcept { return (flags & kValid) != 0; }
  /// Stores `value` in the bit field `mask`; the other bits of `module_flags` are cleared.
  void setModuleFlags(uint32_t mask, uint32_t value) noexcept;

  uint64_t system_time = 0;
  uint64_t created_timestamp = 0;
  uint64_t changed_timestamp = 0;
  uint32_t flags = 0;
  uint32_t module_flags = 0;
  uint64_t chunk_size_bytes = 0;
  std::string history_name;
  uint32_t history_status = 0;
  uint32_t history_group_ndex = 0;
  uint32_t history_color = 0;
  uint32_t history_active_row = 0;
  uint64_t sw_trigger_number = 0;
  uint32_t grid_rows = 0;
  uint32_t grid_columns = 0;
  uint32_t grid_reserved = 0;
  uint32_t grid_mode = 0;
  uint32_t grid_operation = 0;
  uint32_t grid_direction = 0;
  uint32_t grid_repetitions = 0;
  double grid_col_delta = 0.0;
  double grid_col_offset = 0.0;
  double grid_row_delta = 0.0;
  double grid_row_offset = 0.0;
  double grid_bandwidth = 0.0;
  double grid_center = 0.0;
  double grid_nenbw = 0.0;
};

/// Zeroes all 184 bytes.
void clearApiChunkHeader(ApiChunkHeader& out);
/// Copies every field; the reserved words are left alone, so clear the record first.
void toApiChunkHeader(ApiChunkHeader& out, const std::shared_ptr<ChunkHeader>& in);

namespace detail {
/// Sample buffers of at least this size are kept for reuse when dropped: first writes to fresh
/// memory cost a page fault per 4 KiB, many times the cost of the writes themselves, and every
/// poll would otherwise fill its samples into fresh memory (the C library maps blocks from about
/// this size on afresh and gives them back when freed).
inline constexpr std::size_t kSpareBufferMinBytes = 64u << 10;
/// Large appends bring in the pages of a sample buffer this many bytes at a time, one window ahead
/// of the samples, within the buffer's capacity: the next appends then find their pages in
/// memory, while what the poll may not fill stays a few MiB.
inline constexpr std::size_t kClaimAheadBytes = 4u << 20;
/// From this size on, a sample buffer that runs full moves once into a reservation of
/// reserveAheadBytes, whose pages are claimed only as samples fill them, instead of into one twice
/// its size: each doubling copied all the samples into fresh memory, and one such copy of a poll's
/// gigabyte held up the poll for seconds and briefly held its data two or three times over.
inline constexpr std::size_t kReserveAheadFromBytes = 32u << 20;

/// The claim window that holds byte `end` - 1, and 0 for `end` 0.
inline constexpr std::size_t claimWindowOf(std::size_t end) noexcept {
  return end == 0 ? 0 : (end - 1) / kClaimAheadBytes;
}

/// Brings in the pages of `buffer` (`capacity` bytes) from byte `from` through the window after
/// the one that holds byte `to` - 1; whether they are in memory.
inline bool claimAhead(void* buffer, std::size_t from, std::size_t to, std::size_t capacity) noexcept {
  const std::size_t window = claimWindowOf(to);
  const std::size_t end = std::min(capacity, (window + 2) * kClaimAheadBytes);
  return end > from && claimPages(static_cast<std::uint8_t*>(buffer) + from, end - from);
}
/// The most that a reservation made ahead of the samples takes, half the machine's memory: pages
/// are only claimed as samples fill them, but the system may refuse to promise more.
std::size_t maxReservedSampleBytes() noexcept;
/// Hands over a dropped buffer of `bytes` from `data` (`vector` points to a heap-made std::vector
/// of `type`, which `destroy` deletes); the pool keeps a few for a short time.
void keepSpareBuffer(const std::type_info& type, const void* data, std::size_t bytes, void* vector,
                     void (*destroy)(void*) noexcept) noexcept;
/// The smallest kept buffer of `type` with at least `minBytes`; the caller owns it.
void* takeSpareBuffer(const std::type_info& type, std::size_t minBytes);
/// Frees the kept buffers of `type` with fewer than `minBytes`.
void dropSpareBuffersBelow(const std::type_info& type, std::size_t minBytes) noexcept;

/// Offers a dropped buffer to the pool; called from destructors, so it never throws: without room
/// to keep it, the buffer is freed as it would be anyway.
template <typename T>
void keepSpare(std::vector<T>&& samples) noexcept {
  if constexpr (std::is_trivially_copyable_v<T>) {
    const std::size_t bytes = samples.capacity() * sizeof(T);
    if (bytes < kSpareBufferMinBytes) return;
    auto* kept = new (std::nothrow) std::vector<T>(std::move(samples));
    if (kept == nullptr) return;
    keepSpareBuffer(typeid(std::vector<T>), kept->data(), bytes, kept,
                    [](void* vector) noexcept { delete static_cast<std::vector<T>*>(vector); });
  }
}
}  // namespace detail

/// `samples.reserve(capacity)`; a large buffer is a kept one when one holds at least `minimum`
/// samples, or else fresh memory that asks for huge pages from 32 MiB on. Where each first touch
/// of a 4 KiB page costs microseconds (as on virtual machines that shadow the page tables), a
/// long poll fills ordinary pages at a few hundred MB/s, and huge pages several times faster.
template <typename T>
void reserveSamples(std::vector<T>& samples, std::size_t capacity, std::size_t minimum) {
  minimum = std::min(minimum, capacity);
  if (minimum <= samples.capacity()) return;
  if constexpr (std::is_trivially_copyable_v<T>) {
    if (capacity * sizeof(T) >= detail::kSpareBufferMinBytes) {
      std::unique_ptr<std::vector<T>> taken(
          static_cast<std::vector<T>*>(detail::takeSpareBuffer(typeid(std::vector<T>), minimum * sizeof(T))));
      if (!taken) {
        // A path that outgrew every kept buffer fills fresh memory: kept beside it, the smaller
        // ones would add their pages to the poll's peak, and it will not take them again.
        if (capacity * sizeof(T) >= detail::kReserveAheadFromBytes) {
          detail::dropSpareBuffersBelow(typeid(std::vector<T>), minimum * sizeof(T));
        }
        taken = std::make_unique<std::vector<T>>();
        taken->reserve(capacity);
        detail::preferHugePages(taken->data(), capacity * sizeof(T));
      }
      // Appends past the first window take their window's pages as claimed: a moved buffer's are.
      const std::size_t held = samples.size() * sizeof(T);
      if (held >= detail::kClaimAheadBytes) {
        detail::claimAhead(taken->data(), 0, held, taken->capacity() * sizeof(T));
      } else {
        detail::claimPages(taken->data(), held);
      }
      taken->assign(samples.begin(), samples.end());
      std::swap(samples, *taken);
      // An outgrown buffer that was filled goes back to the system, not to the pool: kept, a poll
      // that grows would hold two or three times its data. One left nearly empty, taken for a
      // path's first samples before its poll's room was known, is kept for the next path.
      if (taken->size() <= taken->capacity() / 4) detail::keepSpare(std::move(*taken));
      return;
    }
  }
  samples.reserve(capacity);
}

template <typename T>
void reserveSamples(std::vector<T>& samples, std::size_t capacity) {
  reserveSamples(samples, capacity, capacity);
}

/// One contiguous piece of a node's history: the continuity record, the samples (oldest first)
/// and the header.
template <typename T>
struct qvDataChunk {
  qvDataChunk() : header(std::make_shared<ChunkHeader>()) {}
  /// Copies never share the header: the copy gets a header of its own with the same fields.
  qvDataChunk(const qvDataChunk& other)
      : continuousTime(other.continuousTime),
        samples(other.samples),
        header(other.header ? std::make_shared<ChunkHeader>(*other.header) : std::make_shared<ChunkHeader>()) {}
  qvDataChunk& operator=(const qvDataChunk& other) {
    if (this != &other) {
      continuousTime = other.continuousTime;
      samples = other.samples;
      header = other.header ? std::make_shared<ChunkHeader>(*other.header) : std::make_shared<ChunkHeader>();
    }
    return *this;
  }
  qvDataChunk(qvDataChunk&&) noexcept = default;
  ~qvDataChunk() { detail::keepSpare(std::move(samples)); }
  qvDataChunk& operator=(qvDataChunk&&) noexcept = default;

  /// No samples (capacity kept), a zero record and a new header of its own.
  void clear() {
    samples.clear();
    continuousTime = ContinuousTime{};
    header = std::make_shared<ChunkHeader>();
  }

  ContinuousTime continuousTime;
  std::vector<T> samples;
  std::shared_ptr<ChunkHeader> header;
};

namespace detail {
/// The bytes of the reservation that a buffer past kReserveAheadFromBytes moves into:
/// maxReservedSampleBytes, less under the address sanitizer, which writes the shadow of the whole
/// reservation when it is freed.
std::size_t reserveAheadBytes() noexcept;
}  // namespace detail

/// Makes room for `extra` more samples without giving up the geometric growth of the buffer (an exact
/// reserve on every append would copy the whole buffer each time); see kReserveAheadFromBytes.
template <typename T>
void reserveForAppend(std::vector<T>& samples, size_t extra) {
  const size_t needed = samples.size() + extra;
  if (needed <= samples.capacity()) return;
  const size_t grown = std::max(needed, 2 * samples.capacity());
  if constexpr (std::is_trivially_copyable_v<T>) {
    const size_t ahead = detail::reserveAheadBytes() / sizeof(T);
    if (grown * sizeof(T) >= detail::kReserveAheadFromBytes && ahead > grown) {
      try {
        reserveSamples(samples, ahead, grown);
        return;
      } catch (const std::bad_alloc&) {
        // The system would not promise that much: the buffer grows as before.
      }
    }
  }
  reserveSamples(samples, grown);
}

/// Gives memory back only when the sample buffer holds more than twice the `n` samples it is
/// expected to need, and never below 21 samples.
template <typename T>
void shrinkSampleBuffer(qvDataChunk<T>& chunk, size_t n) {
  const size_t capacity = chunk.samples.capacity();
  if (n > 20 && capacity > 2 * n) {
    QV_LOG(debug) << "Buffer shrinking from " << capacity << " to " << n;
    if (chunk.samples.empty()) {
      // Offered to the pool rather than given back: a recycling owner whose periods vary asks
      // for a buffer this large again soon, and a kept one costs no page faults.
      detail::keepSpare(std::move(chunk.samples));
      chunk.samples = std::vector<T>();
    } else {
      chunk.samples.shrink_to_fit();
    }
    chunk.samples.reserve(n);
  }
}

}  // namespace quvane

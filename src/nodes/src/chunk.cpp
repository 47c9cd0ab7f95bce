#include "quvane/nodes/chunk.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <typeinfo>
#include <vector>
#include <cstring>

#include <unistd.h>

#include "quvane/foundation/sanitizers.hpp"
#include "quvane/foundation/time.hpp"

namespace quvane {

ChunkHeader::ChunkHeader(uint64_t timestamp, std::string&& name)
    : system_time(systemTimeSeconds()),
      created_timestamp(timestamp),
      changed_timestamp(timestamp),
      history_name(std::move(name)) {
  flags |= 0x38;
}

void ChunkHeader::setModuleFlags(uint32_t mask, uint32_t value) noexcept {
  if (mask == 0) {
    return;
  }
  const int shift = std::countr_zero(mask);
  module_flags = (value << shift) & mask;
}

void clearApiChunkHeader(ApiChunkHeader& out) { std::memset(&out, 0, sizeof(out)); }

void toApiChunkHeader(ApiChunkHeader& out, const std::shared_ptr<ChunkHeader>& in) {
  if (!in) {
    return;  // no header: the record stays as the caller cleared it
  }
  const ChunkHeader& h = *in;
  out.system_time = h.system_time;
  out.created_timestamp = h.created_timestamp;
  out.changed_timestamp = h.changed_timestamp;
  out.flags = h.flags;
  out.module_flags = h.module_flags;
  out.history_status = h.history_status;
  out.chunk_size_bytes = h.chunk_size_bytes;
  out.sw_trigger_number = h.sw_trigger_number;
  const size_t length = std::min(h.history_name.size(), sizeof(out.history_name) - 1);
  std::memset(out.history_name, 0, sizeof(out.history_name));
  std::memcpy(out.history_name, h.history_name.data(), length);
  out.history_group_ndex = h.history_group_ndex;
  out.history_color = h.history_color;
  out.history_active_row = h.history_active_row;
  out.grid_rows = h.grid_rows;
  out.grid_columns = h.grid_columns;
  out.grid_mode = h.grid_mode;
  out.grid_operation = h.grid_operation;
  out.grid_direction = h.grid_direction;
  out.grid_repetitions = h.grid_repetitions;
  out.grid_col_delta = h.grid_col_delta;
  out.grid_col_offset = h.grid_col_offset;
  out.grid_row_delta = h.grid_row_delta;
  out.grid_row_offset = h.grid_row_offset;
  out.grid_bandwidth = h.grid_bandwidth;
  out.grid_center = h.grid_center;
  out.grid_nenbw = h.grid_nenbw;
}

}  // namespace quvane

namespace quvane::detail {
namespace {

struct SpareBuffer {
  const std::type_info* type;
  std::size_t bytes;
  /// The memory it holds: a reservation made ahead of a long poll is mostly address space that no
  /// page backs.
  std::size_t held;
  void* vector;
  void (*destroy)(void*) noexcept;
  std::chrono::steady_clock::time_point kept;
};

// Enough for the buffers of many paths from one poll to the next; older ones are given back, so
// that memory a program no longer polls into does not stay with it for long.
constexpr std::size_t kMaxSpareBuffers = 4096;
constexpr auto kMaxSpareAge = std::chrono::seconds(5);

struct SparePool {
  std::mutex mutex;
  /// Oldest first.
  std::vector<SpareBuffer> buffers;
  /// What the buffers hold (SpareBuffer::held).
  std::size_t bytes = 0;

  /// Takes out the buffers past their age, to be destroyed outside the lock.
  void expire(std::chrono::steady_clock::time_point now, std::vector<SpareBuffer>& dropped) {
    if (buffers.empty() || now - buffers.front().kept < kMaxSpareAge) return;
    std::erase_if(buffers, [&](const SpareBuffer& b) {
      if (now - b.kept < kMaxSpareAge) return false;
      dropped.push_back(b);
      bytes -= b.held;
      return true;
    });
  }

  /// Takes out the oldest buffers while there are too many or they hold too much.
  void trim(std::vector<SpareBuffer>& dropped) {
    // As much memory as one reservation may take: the buffer of a long poll is kept for the next one.
    const std::size_t maxBytes = maxReservedSampleBytes();
    size_t count = 0;
    while (count < buffers.size() && (buffers.size() - count > kMaxSpareBuffers || bytes > maxBytes)) {
      dropped.push_back(buffers[count]);
      bytes -= buffers[count].held;
      ++count;
    }
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(count));
  }
};

SparePool& sparePool() {
  // Never destroyed: chunks may be dropped during static destruction.
  static auto* pool = new SparePool();
  return *pool;
}

void destroyAll(const std::vector<SpareBuffer>& buffers) noexcept {
  for (const auto& b : buffers) b.destroy(b.vector);
}


}  // namespace

std::size_t maxReservedSampleBytes() noexcept {
  static const std::size_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(size) / 2
                                 : std::size_t{1} << 30;
  }();
  return bytes;
}

std::size_t reserveAheadBytes() noexcept {
#if defined(QUVANE_ADDRESS_SANITIZER)
  return std::min<std::size_t>(maxReservedSampleBytes(), std::size_t{1} << 30);
#else
  return maxReservedSampleBytes();
#endif
}

void keepSpareBuffer(const std::type_info& type, const void* data, std::size_t bytes, void* vector,
                     void (*destroy)(void*) noexcept) noexcept {
  std::vector<SpareBuffer> dropped;
  const std::size_t held = residentBytes(data, bytes);
  bool pooled = false;
  try {
    SparePool& pool = sparePool();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(pool.mutex);
    pool.expire(now, dropped);
    pool.buffers.push_back({&type, bytes, held, vector, destroy, now});
    pooled = true;
    pool.bytes += held;
    pool.trim(dropped);
  } catch (...) {
    // Once in the pool, the buffer is the pool's to free.
    if (!pooled) destroy(vector);
  }
  destroyAll(dropped);
}

void dropSpareBuffersBelow(const std::type_info& type, std::size_t minBytes) noexcept {
  std::vector<SpareBuffer> dropped;
  try {
    SparePool& pool = sparePool();
    std::lock_guard lock(pool.mutex);
    // Made room for first, so that the pool's list is never left half changed.
    dropped.reserve(pool.buffers.size());
    std::erase_if(pool.buffers, [&](const SpareBuffer& b) {
      if (*b.type != type || b.bytes >= minBytes) return false;
      dropped.push_back(b);
      pool.bytes -= b.held;
      return true;
    });
  } catch (...) {
    // The buffers stay kept: the pool gives them back in time.
  }
  destroyAll(dropped);
}

void* takeSpareBuffer(const std::type_info& type, std::size_t minBytes) {
  std::vector<SpareBuffer> dropped;
  void* taken = nullptr;
  {
    SparePool& pool = sparePool();
    std::lock_guard lock(pool.mutex);
    pool.expire(std::chrono::steady_clock::now(), dropped);
    auto best = pool.buffers.end();
    for (auto it = pool.buffers.begin(); it != pool.buffers.end(); ++it) {
      // The smallest that fits: the large ones stay for the paths that need them.
      if (*it->type == type && it->bytes >= minBytes && (best == pool.buffers.end() || it->bytes < best->bytes)) best = it;
    }
    if (best != pool.buffers.end()) {
      taken = best->vector;
      pool.bytes -= best->held;
      pool.buffers.erase(best);
    }
  }
  destroyAll(dropped);
  return taken;
}

}  // namespace quvane::detail

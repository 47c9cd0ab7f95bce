#include "quvane/nodes/chunk.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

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

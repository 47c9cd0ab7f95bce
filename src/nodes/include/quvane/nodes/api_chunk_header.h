/* The chunk header as the C API hands it to C programs: 184 bytes, native alignment. */
#ifndef QUVANE_NODES_API_CHUNK_HEADER_H
#define QUVANE_NODES_API_CHUNK_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define API_CHUNK_HEADER_NAME_SIZE 32

typedef struct ApiChunkHeader {
  uint64_t system_time;
  uint64_t created_timestamp;
  uint64_t changed_timestamp;
  uint32_t flags;
  uint32_t module_flags;
  uint32_t history_status;
  uint32_t reserved0;
  uint64_t chunk_size_bytes;
  uint64_t sw_trigger_number;
  /* At most 31 characters, NUL-terminated and NUL-padded. */
  char history_name[API_CHUNK_HEADER_NAME_SIZE];
  uint32_t history_group_ndex;
  uint32_t history_color;
  uint32_t history_active_row;
  uint32_t grid_rows;
  uint32_t grid_columns;
  uint32_t grid_mode;
  uint32_t grid_operation;
  uint32_t grid_direction;
  uint32_t grid_repetitions;
  uint32_t reserved1;
  double grid_col_delta;
  double grid_col_offset;
  double grid_row_delta;
  double grid_row_offset;
  double grid_bandwidth;
  double grid_center;
  double grid_nenbw;
} ApiChunkHeader;

#ifdef __cplusplus
}
static_assert(sizeof(ApiChunkHeader) == 184, "ApiChunkHeader layout is shared with C programs");
#endif

#endif

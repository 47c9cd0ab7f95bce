#pragma once

// Writing one row of a trigger record into a grid chunk: where the row lands (repetition restart,
// waterfall shift) and how each cell combines its repeated values (last, mean, deviation, power).

#include <cstdint>
#include <vector>

#include "quvane/module_daq/grid_accumulator.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {
class DataAcquisitionModuleSigInfo;
}

namespace quvane::detail {

class NodeTrigMetaData;

struct GridShape {
  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t repetitions = 1;
};

/// Prepares grid row `row` for a write and returns the chunk row to write to (0 with waterfall).
uint64_t prepareGridRow(bool waterfall, bool writeAll, uint64_t row, const GridShape& shape,
                        qvDataChunk<CoreDouble>& chunk, GridAccumulator& acc, const NodeTrigMetaData& nodeRow);

/// Adds `value` of source column `column` to its cell; true when the cell completed its repetitions.
bool setGridCell(uint64_t outRow, int32_t direction, uint64_t column, const GridShape& shape,
                 qvDataChunk<CoreDouble>& chunk, GridAccumulator& acc, double value, const NodeTrigMetaData& nodeRow,
                 const DataAcquisitionModuleSigInfo& sig, uint64_t row, bool writeAll);

/// setGridCell for source columns 0 .. columns - 1 of `values` (NaN past its end); true when a cell
/// completed its repetitions.
bool setGridRow(uint64_t outRow, int32_t direction, const GridShape& shape, qvDataChunk<CoreDouble>& chunk,
                GridAccumulator& acc, const std::vector<double>& values, const NodeTrigMetaData& nodeRow,
                const DataAcquisitionModuleSigInfo& sig, uint64_t row, bool writeAll);

/// Resizes the ring of per-period newest timestamps to `length`. Shrinking keeps the newest
/// snapshots, oldest first, and restarts `index` (the slot of the oldest) at 0; growing adds
/// entries of 1 at the end and keeps `index`.
void resizeTimestampRing(std::vector<uint64_t>& ring, uint64_t& index, size_t length);

}  // namespace quvane::detail

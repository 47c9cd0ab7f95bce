#include "quvane/module_daq/grid_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quvane/foundation/logging.hpp"
#include "quvane/module_daq/signal_selection.hpp"
#include "quvane/module_daq/trigger_metadata.hpp"

namespace quvane::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void emptyChunkRow(qvDataChunk<CoreDouble>& chunk, uint64_t row, uint64_t columns) {
  const uint64_t begin = row * columns;
  for (uint64_t i = begin; i < begin + columns && i < chunk.samples.size(); ++i) {
    chunk.samples[i].timestamp = 0;
    chunk.samples[i].value = kNaN;
  }
}

}  // namespace

uint64_t prepareGridRow(bool waterfall, bool writeAll, uint64_t row, const GridShape& shape,
                        qvDataChunk<CoreDouble>& chunk, GridAccumulator& acc, const NodeTrigMetaData& nodeRow) {
  const uint64_t first = row * shape.columns;
  if (first < acc.statistics().size() && acc.statistics()[first].count() == shape.repetitions) {
    for (uint64_t i = first; i < first + shape.columns && i < acc.statistics().size(); ++i) {
      acc.statistics()[i].reset();
      acc.timestamps()[i] = 0;
    }
    if (!waterfall) {
      emptyChunkRow(chunk, row, shape.columns);
    }
  }
  if (!waterfall) {
    return row;
  }
  const bool completes = first < acc.statistics().size() && acc.statistics()[first].count() + 1 == shape.repetitions;
  if (shape.rows >= 2 && !nodeRow.preview() && !writeAll && completes) {
    const uint64_t cells = (shape.rows - 1) * shape.columns;
    if (chunk.samples.size() >= cells + shape.columns) {
      std::move_backward(chunk.samples.begin(), chunk.samples.begin() + static_cast<std::ptrdiff_t>(cells),
                         chunk.samples.begin() + static_cast<std::ptrdiff_t>(cells + shape.columns));
    }
    emptyChunkRow(chunk, 0, shape.columns);
  }
  return 0;
}

namespace {

[[gnu::noinline, gnu::cold]] void logOutOfBounds() {
  QV_LOG(error) << "Access out of bounds in data acquisition. This should never happen.";
}

// Kept in this file with the row loop below, so that a row's cells are written without a call each.
inline bool placeCell(uint64_t outRow, int32_t direction, uint64_t column, const GridShape& shape,
                      qvDataChunk<CoreDouble>& chunk, GridAccumulator& acc, double value,
                      const NodeTrigMetaData& nodeRow, const DataAcquisitionModuleSigInfo& sig, uint64_t row,
                      bool writeAll) {
  const uint64_t reversed = shape.columns - 1 - column;
  uint64_t target = column;
  if (direction == 1 || (direction == 2 && outRow % 2 == 1)) {
    target = reversed;
  }
  const uint64_t cell = row * shape.columns + target;
  const uint64_t out = outRow * shape.columns + target;
  if (cell >= acc.statistics().size() || out >= chunk.samples.size()) {
    logOutOfBounds();
    return false;
  }
  RunningStatistics& stats = acc.statistics()[cell];
  bool complete = false;
  double v = value;
  if (!std::isnan(value)) {
    acc.timestamps()[cell] = column < nodeRow.timestamps().size() ? nodeRow.timestamps()[column] : 0;
    v = sig.isPwr ? value * value : value;
    stats.add(v);
    complete = !nodeRow.preview() && stats.count() >= shape.repetitions;
  }
  CoreDouble& sample = chunk.samples[out];
  sample.timestamp = acc.timestamps()[cell];
  if (complete || writeAll) {
    sample.value = sig.isAvg ? stats.mean() : sig.isStd ? stats.standardDeviation() : v;
  }
  if (nodeRow.preview()) {
    stats.reset();
  }
  return complete;
}

}  // namespace

bool setGridCell(uint64_t outRow, int32_t direction, uint64_t column, const GridShape& shape,
                 qvDataChunk<CoreDouble>& chunk, GridAccumulator& acc, double value, const NodeTrigMetaData& nodeRow,
                 const DataAcquisitionModuleSigInfo& sig, uint64_t row, bool writeAll) {
  return placeCell(outRow, direction, column, shape, chunk, acc, value, nodeRow, sig, row, writeAll);
}

bool setGridRow(uint64_t outRow, int32_t direction, const GridShape& shape, qvDataChunk<CoreDouble>& chunk,
                GridAccumulator& acc, const std::vector<double>& values, const NodeTrigMetaData& nodeRow,
                const DataAcquisitionModuleSigInfo& sig, uint64_t row, bool writeAll) {
  bool done = false;
  for (uint64_t i = 0; i < acc.columns(); ++i) {
    const double v = i < values.size() ? values[i] : std::numeric_limits<double>::quiet_NaN();
    done = placeCell(outRow, direction, i, shape, chunk, acc, v, nodeRow, sig, row, writeAll) || done;
  }
  return done;
}

void resizeTimestampRing(std::vector<uint64_t>& ring, uint64_t& index, size_t length) {
  if (length >= ring.size()) {
    ring.resize(length, 1);
    return;
  }
  const auto i = static_cast<std::ptrdiff_t>(std::min<uint64_t>(index, ring.size()));
  const auto l = static_cast<std::ptrdiff_t>(length);
  std::vector<uint64_t> kept;
  kept.reserve(length);
  if (i <= l) {
    kept.insert(kept.end(), ring.end() - (l - i), ring.end());
    kept.insert(kept.end(), ring.begin(), ring.begin() + i);
  } else {
    kept.insert(kept.end(), ring.begin() + (i - l), ring.begin() + i);
  }
  ring = std::move(kept);
  index = 0;
}

}  // namespace quvane::detail

#include "quvane/module_daq/grid_memory.hpp"

#include <algorithm>
#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"

namespace quvane::daq {
namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t product(uint64_t a, uint64_t b) { return a != 0 && b > kSaturated / a ? kSaturated : a * b; }

uint64_t sum(uint64_t a, uint64_t b) { return b > kSaturated - a ? kSaturated : a + b; }

GridLoad atLeastOne(GridLoad load) { return {std::max<uint64_t>(load.signals, 1), std::max<uint64_t>(load.nodes, 1)}; }

}  // namespace

uint64_t gridMemoryBytes(uint64_t rows, uint64_t columns, GridLoad load) {
  load = atLeastOne(load);
  const uint64_t cells = product(product(rows, columns), load.signals);
  return sum(product(cells, kGridCellBytes), product(product(columns, load.nodes), kNodeColumnBytes));
}

uint64_t gridsWithinMemory(uint64_t rows, uint64_t columns, GridLoad load) {
  const uint64_t first = gridMemoryBytes(rows, columns, load);
  if (first >= kMaxGridMemoryBytes) return 1;
  const uint64_t more = product(product(product(rows, columns), atLeastOne(load).signals), kHistoryCellBytes);
  return more == 0 ? kSaturated : 1 + (kMaxGridMemoryBytes - first) / more;
}

uint64_t rowsWithinMemory(uint64_t columns, GridLoad load) {
  load = atLeastOne(load);
  const uint64_t row = product(product(columns, sum(load.nodes, load.signals)), sizeof(double));
  return std::max<uint64_t>(5, row == 0 ? kSaturated : kMaxGridMemoryBytes / 8 / row);
}

void refuseOversizedGrids(uint64_t rows, uint64_t columns, GridLoad load) {
  const uint64_t bytes = gridMemoryBytes(rows, columns, load);
  if (bytes <= kMaxGridMemoryBytes) return;
  const uint64_t signals = atLeastOne(load).signals;
  QV_THROW(QVAPIException("A grid of " + std::to_string(rows) + " rows (grid/rows) and " + std::to_string(columns) +
                              " columns (grid/cols) for " + std::to_string(signals) +
                              (signals == 1 ? " signal" : " signals") + " takes " + std::to_string(bytes) +
                              " bytes, more than the " + std::to_string(kMaxGridMemoryBytes) +
                              " bytes the module's grids may take.",
                          QV_ERROR_INVALID_ARGUMENT));
}

}  // namespace quvane::daq

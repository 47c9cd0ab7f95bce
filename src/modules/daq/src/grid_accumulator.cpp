#include "quvane/module_daq/grid_accumulator.hpp"

#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {
namespace {

uint64_t cellCountOf(uint64_t rows, uint64_t columns) {
  // A product that wraps would give a small grid that later row writes overrun.
  if (columns != 0 && rows > UINT64_MAX / columns) {
    throw QVException("Grid of " + std::to_string(rows) + " rows and " + std::to_string(columns) +
                      " columns is too large.");
  }
  return rows * columns;
}

}  // namespace

GridAccumulator::GridAccumulator(uint64_t rows, uint64_t columns)
    : rows_(rows), columns_(columns), cellCount_(cellCountOf(rows, columns)), values_(cellCount_, 0.0) {}

void GridAccumulator::reset() {
  values_.assign(cellCount_, 0.0);
  statistics_.assign(cellCount_, RunningStatistics());
  timestamps_.assign(cellCount_, 0);
}

GridAccumulator& getGridAccumulator(GridStore& store, const std::string& path, uint64_t rows, uint64_t columns,
                                    bool reset) {
  auto [it, created] = store.try_emplace(path, rows, columns);
  if (reset) {
    it->second.reset();
  }
  return it->second;
}

void clearGridAccumulators(GridStore& store) { store.clear(); }

}  // namespace quvane::detail

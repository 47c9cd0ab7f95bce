#pragma once

// Per node path, the grid of latest values and of running statistics per cell with which the row
// assembly combines repeated grids (average, standard deviation or replace).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quvane/foundation/statistics.hpp"

namespace quvane::detail {

class GridAccumulator {
 public:
  /// The shape is fixed here: values hold rows × columns zeros, statistics start empty.
  GridAccumulator(uint64_t rows, uint64_t columns);

  uint64_t rows() const noexcept { return rows_; }
  uint64_t columns() const noexcept { return columns_; }
  uint64_t cellCount() const noexcept { return cellCount_; }
  std::vector<double>& values() noexcept { return values_; }
  std::vector<RunningStatistics>& statistics() noexcept { return statistics_; }
  /// Timestamp of each cell's latest sample, 0 until written; kept apart from the double values
  /// because device ticks exceed a double's 53 exact bits.
  std::vector<uint64_t>& timestamps() noexcept { return timestamps_; }
  /// A new accumulator holds no statistics until its first reset.
  bool isReset() const noexcept { return statistics_.size() == cellCount_; }

  /// Zero values and fresh statistics for every cell of the shape fixed at creation.
  void reset();

 private:
  uint64_t rows_;
  uint64_t columns_;
  uint64_t cellCount_;
  std::vector<double> values_;
  std::vector<RunningStatistics> statistics_;
  std::vector<uint64_t> timestamps_;
};

using GridStore = std::map<std::string, GridAccumulator>;

/// The path's accumulator, created with (rows, columns) when the path is new; `reset` refills an
/// existing one without changing its shape (a new shape needs a cleared store).
GridAccumulator& getGridAccumulator(GridStore& store, const std::string& path, uint64_t rows, uint64_t columns,
                                    bool reset);
void clearGridAccumulators(GridStore& store);

}  // namespace quvane::detail

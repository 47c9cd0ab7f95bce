#pragma once

// Resampling of node data onto a grid: the grid's state and its modes.

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "quvane/foundation/time.hpp"
#include "quvane/nodes/chunk.hpp"

namespace quvane {

/// Accumulation state of one grid, owned by the calling module and kept between calls.
struct ResampleGrid {
  /// How many values have been combined into each cell.
  std::vector<uint32_t> cellCounts;
  /// One word per row, for the module's own use.
  std::vector<uint64_t> rowValues;
  /// The largest entry of `cellCounts`.
  uint32_t maxCellCount = 0;
};

/// Interpolation mode of the grid: linear; every other value means nearest neighbour.
inline constexpr int kGridModeLinear = 2;
/// Grid operation: replace cell values; every other value averages into them.
inline constexpr int kGridOperationReplace = 0;
/// Scan directions: all rows reversed, or odd rows reversed.
inline constexpr int kGridDirectionReverse = 1;
inline constexpr int kGridDirectionBidirectional = 2;

namespace detail {

/// First sample of [first, last) that does not lie before `boundary`; samples are in time order.
template <typename Traits, typename It>
It firstNotBefore(It first, It last, uint64_t boundary) {
  return std::partition_point(
      first, last, [boundary](const auto& s) { return timestampDelta(Traits::timestamp(s), boundary) > 0; });
}

/// First sample of [first, last) that lies after `timestamp`.
template <typename Traits, typename It>
It firstAfter(It first, It last, uint64_t timestamp) {
  return std::partition_point(
      first, last, [timestamp](const auto& s) { return timestampDelta(timestamp, Traits::timestamp(s)) <= 0; });
}

/// Writes one grid row from the chunks of a source container. The sample type's own rules
/// (`Traits::interpolate`, `addToMean`, `meanSample`, `storeCell`) decide what a cell receives.
template <typename T, typename Traits>
class GridResampler {
 public:
  using ChunkList = std::list<std::shared_ptr<qvDataChunk<T>>>;

  GridResampler(std::vector<T>& cells, ResampleGrid& grid, uint64_t start, uint64_t delta, size_t columns,
                int mode, int operation, size_t row, int direction)
      : cells_(cells),
        grid_(grid),
        start_(start),
        delta_(delta),
        columns_(columns),
        mode_(mode),
        average_(operation != kGridOperationReplace),
        row_(row),
        reversed_(direction == kGridDirectionReverse || (direction == kGridDirectionBidirectional && row % 2 == 1)),
        mean_(Traits::defaultSample()) {}

  /// The source lies on the grid: each sample goes to the next column at or after it.
  void assignDirect(const ChunkList& source) {
    const uint64_t end = start_ + columns_ * delta_;
    size_t k = 0;
    for (const auto& chunk : source) {
      const auto& samples = chunk->samples;
      const auto first = firstNotBefore<Traits>(samples.begin(), samples.end(), start_);
      const auto last = firstNotBefore<Traits>(first, samples.end(), end);
      for (auto it = first; it != last; ++it) {
        const uint64_t timestamp = Traits::timestamp(*it);
        while (k < columns_ && start_ + k * delta_ < timestamp) {
          ++k;
        }
        if (k < columns_) {
          store(k, *it);
        }
        ++k;
      }
    }
  }

  /// Interpolates between the neighbours of each column, or averages the samples within half a
  /// step of it where the source is dense; columns next to a gap stay untouched.
  void resample(const ChunkList& source) {
    const uint64_t half = delta_ / 2;
    const uint64_t windowStart = start_ < half ? 0 : start_ - half;
    const uint64_t windowEnd = windowStart + columns_ * delta_;
    for (const auto& chunk : source) {
      if (column_ >= columns_) {
        return;
      }
      const auto& samples = chunk->samples;
      const auto begin = samples.begin();
      const auto end = samples.end();
      auto first = firstNotBefore<Traits>(begin, end, windowStart);
      auto last = firstNotBefore<Traits>(first, end, windowEnd);
      if (first != begin && first != end) {
        --first;
      }
      if (last != begin && last != end) {
        ++last;
      }
      if (first == last) {
        if (samples.empty()) {
          continue;
        }
        if (previous_ == nullptr && last == end) {
          previous_ = &samples.back();
        } else if (previous_ != nullptr && first == begin) {
          // The chunk lies wholly after the window: its first sample is the next one of every
          // remaining column.
          while (column_ < columns_) {
            decide(start_ + column_ * delta_, *begin, last, last);
            finishColumn();
          }
          return;
        }
        continue;
      }
      auto position = first;
      while (column_ < columns_) {
        const uint64_t gridTime = start_ + column_ * delta_;
        size_t walked = 0;
        while (position != last && Traits::timestamp(*position) <= gridTime) {
          if (walked >= 3 && gridTime - Traits::timestamp(*position) <= half) {
            addToMean(*position);
          }
          previous_ = &*position;
          ++position;
          ++walked;
        }
        if (position == last) {
          break;  // the column is decided in the next chunk
        }
        decide(gridTime, *position, position, last);
        finishColumn();
      }
    }
  }

 private:
  size_t cellIndex(size_t column) const {
    return row_ * columns_ + (reversed_ ? columns_ - 1 - column : column);
  }

  void store(size_t column, const T& value) {
    const size_t x = cellIndex(column);
    uint32_t& count = grid_.cellCounts[x];
    Traits::storeCell(cells_[x], value, count, average_);
    ++count;
    grid_.maxCellCount = std::max(grid_.maxCellCount, count);
  }

  void addToMean(const T& sample) {
    if (meanCount_ == 0) {
      mean_ = Traits::defaultSample();
    }
    Traits::addToMean(mean_, sample, meanCount_);
    ++meanCount_;
  }

  // One column with its next sample; [after, last) are the samples from the next one on.
  template <typename It>
  void decide(uint64_t gridTime, const T& next, It after, It last) {
    if (previous_ == nullptr || Traits::timestamp(*previous_) > gridTime) {
      return;
    }
    const uint64_t gap = Traits::timestamp(next) - Traits::timestamp(*previous_);
    // gap >= 2 * smallest, without overflowing.
    const bool hole = hasSmallestGap_ && gap / 2 >= smallestGap_;
    smallestGap_ = hasSmallestGap_ ? std::min(smallestGap_, gap) : gap;
    hasSmallestGap_ = true;
    if (hole) {
      return;
    }
    if (meanCount_ > 0) {
      const uint64_t half = delta_ / 2;
      for (auto it = after; it != last && Traits::timestamp(*it) - gridTime < half; ++it) {
        addToMean(*it);
      }
      store(column_, Traits::meanSample(mean_, gridTime));
    } else {
      store(column_, Traits::interpolate(*previous_, next, gridTime, mode_));
    }
  }

  void finishColumn() {
    ++column_;
    meanCount_ = 0;
  }

  std::vector<T>& cells_;
  ResampleGrid& grid_;
  uint64_t start_;
  uint64_t delta_;
  size_t columns_;
  int mode_;
  bool average_;
  size_t row_;
  bool reversed_;

  size_t column_ = 0;
  const T* previous_ = nullptr;
  bool hasSmallestGap_ = false;
  uint64_t smallestGap_ = 0;
  T mean_;
  uint64_t meanCount_ = 0;
};

}  // namespace detail

}  // namespace quvane

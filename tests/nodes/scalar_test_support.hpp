#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/resample.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane::test {

/// A container as `makeEmptyNode` leaves it: one empty chunk.
template <typename T>
std::shared_ptr<qvData<T>> freshNode(bool timestamped = true) {
  auto node = std::make_shared<qvData<T>>(timestamped);
  node->resize(1);
  return node;
}

/// A chunk's loss detection that has learned steps of 10 ticks, seen loss, and fills holes.
inline ContinuousTime fillingAfterLoss() {
  ContinuousTime record;
  record.fill_holes = true;
  record.data_loss = true;
  record.min_delta = 10;
  return record;
}

/// A source of one chunk holding `samples`, its `last_timestamp` at the newest and its step learned
/// as `minDelta`.
template <typename T>
std::shared_ptr<qvData<T>> sourceWith(std::vector<T> samples, uint64_t minDelta = 0) {
  auto node = freshNode<T>();
  auto& chunk = node->lastChunk();
  chunk.samples = std::move(samples);
  if (!chunk.samples.empty()) {
    chunk.continuousTime.last_timestamp = SampleTraits<T>::timestamp(chunk.samples.back());
  }
  chunk.continuousTime.min_delta = minDelta;
  return node;
}

/// One grid row of `columns` cells, resampled from a source by the grid operation of the
/// containers; kept across calls so that passes can be averaged.
template <typename T>
struct GridRow {
  qvData<T> grid{true};
  ResampleGrid state;

  bool run(const qvData<T>& source, uint64_t start, uint64_t step, size_t columns, int mode, bool average,
           bool newChunk = false) {
    return grid.makeDataChunkResampled(&source, state, start, step, 0, columns, mode, average ? 1 : 0,
                                       newChunk, 0, 1, 0);
  }
  const std::vector<T>& cells() { return grid.lastChunk().samples; }
};

inline constexpr int kNearest = 1;
inline constexpr int kLinear = 2;

}  // namespace quvane::test

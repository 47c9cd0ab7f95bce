#pragma once

// One exponential averager over an output vector: weight 0 or 1 passes values through, a weight
// w >= 2 averages with alpha = 2 / (w + 1); a NaN input leaves a stored average as it is.

#include <cstddef>
#include <cstdint>

#include "quvane/nodes/scope_wave.hpp"

namespace quvane {

class ScopeAverager {
 public:
  /// Once per shot or record: a new weight drops the stored average.
  void configure(int64_t weight);
  /// Frees and reserves exactly `length` elements on a restart or another length.
  void size(size_t length, bool restart);
  /// The value to output for element i given the new value x.
  float update(size_t i, float x);

  bool enabled() const noexcept { return enabled_; }
  float alpha() const noexcept { return alpha_; }
  size_t stored() const noexcept { return data_.size(); }

 private:
  int64_t weight_ = 0;
  bool enabled_ = false;
  float alpha_ = 1.0f;
  CoreScopeWave::AlignedVector<float> data_;
};

}  // namespace quvane

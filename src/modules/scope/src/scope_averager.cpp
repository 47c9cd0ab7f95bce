#include "quvane/module_scope/scope_averager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quvane/foundation/logging.hpp"

namespace quvane {

void ScopeAverager::configure(int64_t weight) {
  if (weight == weight_) return;
  weight_ = weight;
  alpha_ = 2.0f / (static_cast<float>(std::max<int64_t>(weight, 1)) + 1.0f);
  enabled_ = weight > 1;
  data_.clear();
}

void ScopeAverager::size(size_t length, bool restart) {
  if (!restart && data_.capacity() == length) return;
  CoreScopeWave::AlignedVector<float>().swap(data_);
  data_.reserve(length);
}

float ScopeAverager::update(size_t i, float x) {
  if (!enabled_) return x;
  if (data_.size() < i) {
    QV_LOG(warning) << "Averager: data continuity violation, filling missing data with NaNs";
    data_.resize(i, std::numeric_limits<float>::quiet_NaN());
  }
  if (data_.size() == i) {
    data_.push_back(x);
  } else if (!std::isnan(x)) {
    float& stored = data_[i];
    stored = std::isnan(stored) ? x : stored * (1.0f - alpha_) + x * alpha_;
  }
  return data_[i];
}

}  // namespace quvane

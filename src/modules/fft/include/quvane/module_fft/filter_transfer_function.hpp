#pragma once

// The amplitude response of a demodulator low-pass filter (order-many cascaded first-order stages
// of one time constant) at equally spaced frequencies, recomputed only when a parameter changes,
// and the per-module store of such responses for the current bin spacing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace quvane {

class FilterTransferFunction {
 public:
  FilterTransferFunction() = default;

  /// Recomputes the response when any of the four differs (IEEE comparison: a NaN time constant or
  /// spacing always recomputes). Point i lies at frequency i · binSpacing.
  void update(uint64_t order, uint64_t count, double timeConstant, double binSpacing);
  /// No bounds check.
  double at(uint64_t i) const { return values_[i]; }
  const std::vector<double>& values() const noexcept { return values_; }

 private:
  double timeConstant_ = 0.0;
  uint64_t order_ = 1;
  double binSpacing_ = 1.0;
  uint64_t count_ = 1;
  std::vector<double> values_;
};

namespace detail {

class TransferFunctionRepo {
 public:
  TransferFunctionRepo();

  /// The response for (timeConstant, order, count) at binSpacing, computed when needed. A spacing
  /// different from the stored one (NaN at first) discards every stored response. A NaN time
  /// constant (filter unknown) gives the fallback, which holds no values.
  const FilterTransferFunction& response(double binSpacing, double timeConstant, uint64_t order, uint64_t count);
  const FilterTransferFunction& fallback() const noexcept { return fallback_; }
  std::size_t storedCount() const noexcept { return responses_.size(); }

 private:
  using Key = std::tuple<double, uint64_t, uint64_t>;
  double binSpacing_;
  std::map<Key, FilterTransferFunction> responses_;
  FilterTransferFunction fallback_;
};

}  // namespace detail
}  // namespace quvane

#include "quvane/module_fft/filter_transfer_function.hpp"

#include <cmath>
#include <complex>
#include <limits>

namespace quvane {

void FilterTransferFunction::update(uint64_t order, uint64_t count, double timeConstant, double binSpacing) {
  if (timeConstant == timeConstant_ && order == order_ && binSpacing == binSpacing_ && count == count_) {
    return;
  }
  timeConstant_ = timeConstant;
  order_ = order;
  binSpacing_ = binSpacing;
  count_ = count;
  values_.resize(count);
  constexpr double kTwoPi = 6.283185307179586;
  const double tauTwoPi = timeConstant * kTwoPi;
  // The exponent in double, so that no order wraps around as a 32-bit integer would.
  const std::complex<double> exponent(-static_cast<double>(order), 0.0);
  for (uint64_t i = 0; i < count; ++i) {
    const double omega = std::abs(static_cast<double>(i) * binSpacing) * tauTwoPi;
    const std::complex<double> logTerm(std::log(std::hypot(1.0, omega)), std::atan2(omega, 1.0));
    const std::complex<double> power = std::exp(exponent * logTerm);
    values_[i] = std::hypot(power.real(), power.imag());
  }
}

namespace detail {

TransferFunctionRepo::TransferFunctionRepo() : binSpacing_(std::numeric_limits<double>::quiet_NaN()) {}

const FilterTransferFunction& TransferFunctionRepo::response(double binSpacing, double timeConstant, uint64_t order,
                                                             uint64_t count) {
  if (std::isnan(timeConstant)) {
    return fallback_;
  }
  if (binSpacing != binSpacing_) {
    responses_.clear();
    binSpacing_ = binSpacing;
  }
  FilterTransferFunction& stored = responses_[Key(timeConstant, order, count)];
  stored.update(order, count, timeConstant, binSpacing);
  return stored;
}

}  // namespace detail
}  // namespace quvane

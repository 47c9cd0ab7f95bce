#pragma once

// Piecewise cubic Hermite interpolation of a complex function of a real variable, with node
// derivatives chosen by the shape-preserving PCHIP rules applied to complex values. Calibration
// traces keep one interpolator per interpolated quantity.
//
// The owner keeps the abscissae and values and passes the same ones to every call: the
// coefficients are computed once, on first use.

#include <complex>
#include <cstddef>
#include <vector>

namespace quvane {

template <typename X, typename Y>
class InterpolatorComplexBase {
 public:
  virtual ~InterpolatorComplexBase() = default;
  /// The value at xq on the segment between x[k - 1] and x[k] (1 <= k <= x.size() - 1).
  virtual Y interpolate(const std::vector<X>& x, const std::vector<Y>& y, size_t k, X xq) = 0;
};

template <typename X, typename Y>
class InterpolatorComplexPchip : public InterpolatorComplexBase<X, Y> {
 public:
  /// Computes the coefficients first when there are none yet. QVAPIException for data of fewer
  /// than two points, sizes that differ, or k outside 1 ... size - 1.
  Y interpolate(const std::vector<X>& x, const std::vector<Y>& y, size_t k, X xq) override;

  /// Fills the coefficients from the data; nothing for fewer than two points. QVAPIException
  /// when x and y differ in size or x is not strictly ascending.
  void computeCoefficients(const std::vector<X>& x, const std::vector<Y>& y);

  /// Per segment: the cubic and the quadratic coefficient; per node: the derivative.
  const std::vector<Y>& cubic() const noexcept { return c3_; }
  const std::vector<Y>& quadratic() const noexcept { return c2_; }
  const std::vector<Y>& derivatives() const noexcept { return d_; }

 private:
  std::vector<Y> c3_;
  std::vector<Y> c2_;
  std::vector<Y> d_;
};

// The one instance, compiled with the library.
extern template class InterpolatorComplexPchip<double, std::complex<double>>;

}  // namespace quvane

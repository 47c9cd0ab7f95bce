#include "quvane/module_support/complex_pchip.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <string>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

namespace {

using Complex = std::complex<double>;

bool isZero(const Complex& z) { return z.real() == 0.0 && z.imag() == 0.0; }

Complex direction(const Complex& z) {
  const double magnitude = std::hypot(z.real(), z.imag());
  if (magnitude > std::numeric_limits<double>::epsilon()) {
    return z / magnitude;
  }
  return {};
}

bool sameDirection(const Complex& a, const Complex& b) {
  const Complex da = direction(a);
  const Complex db = direction(b);
  return da.real() == db.real() && da.imag() == db.imag();
}

Complex endSlope(double h1, double h2, const Complex& delta1, const Complex& delta2) {
  const Complex e = ((2.0 * h1 + h2) * delta1 - h1 * delta2) / (h1 + h2);
  if (!sameDirection(e, delta1)) {
    return {};
  }
  const Complex limit = 3.0 * delta1;
  if (!sameDirection(delta1, delta2) && std::abs(e) > std::abs(limit)) {
    return limit;
  }
  return e;
}

void checkData(size_t xSize, size_t ySize) {
  if (xSize != ySize) {
    QV_THROW(QVAPIException("Interpolation data of " + std::to_string(xSize) + " abscissae and " +
                            std::to_string(ySize) + " values."));
  }
}

}  // namespace

template <typename X, typename Y>
void InterpolatorComplexPchip<X, Y>::computeCoefficients(const std::vector<X>& x, const std::vector<Y>& y) {
  checkData(x.size(), y.size());
  const size_t n = x.size();
  if (n < 2) {
    return;
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    // Also refuses NaN abscissae: a zero or negative step would divide by zero or fold the curve.
    if (!(x[i + 1] > x[i])) {
      QV_THROW(QVAPIException("Interpolation abscissae are not strictly ascending at index " +
                              std::to_string(i + 1) + "."));
    }
  }
  c3_.resize(n - 1);
  c2_.resize(n - 1);
  d_.resize(n);

  std::vector<X> h(n - 1);
  std::vector<Y> delta(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    h[i] = x[i + 1] - x[i];
    delta[i] = (y[i + 1] - y[i]) / h[i];
  }

  if (n >= 3) {
    for (size_t i = 0; i + 2 < n; ++i) {
      if (isZero(delta[i]) || isZero(delta[i + 1])) {
        continue;
      }
      const X w1 = 2.0 * h[i + 1] + h[i];
      const X w2 = 2.0 * h[i] + h[i + 1];
      const Y denominator = w1 / delta[i] + w2 / delta[i + 1];
      // Opposite slopes can cancel in the harmonic mean; a flat node keeps the curve finite.
      d_[i + 1] = isZero(denominator) ? Y{} : (w1 + w2) / denominator;
    }
    d_[0] = endSlope(h[0], h[1], delta[0], delta[1]);
    d_[n - 1] = endSlope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
  }

  for (size_t i = 0; i + 1 < n; ++i) {
    c2_[i] = (3.0 * delta[i] - 2.0 * d_[i] - d_[i + 1]) / h[i];
    c3_[i] = (d_[i] - 2.0 * delta[i] + d_[i + 1]) / (h[i] * h[i]);
  }
}

template <typename X, typename Y>
Y InterpolatorComplexPchip<X, Y>::interpolate(const std::vector<X>& x, const std::vector<Y>& y, size_t k, X xq) {
  checkData(x.size(), y.size());
  if (x.size() < 2 || k < 1 || k >= x.size()) {
    QV_THROW(QVAPIException("Interpolation segment " + std::to_string(k) + " outside 1 to " +
                            std::to_string(x.size() < 2 ? 0 : x.size() - 1) + "."));
  }
  if (c3_.empty()) {
    computeCoefficients(x, y);
  }
  // Coefficients made from other data may have fewer segments.
  if (k > c3_.size()) {
    QV_THROW(QVAPIException("Interpolation segment " + std::to_string(k) + " outside the " +
                            std::to_string(c3_.size()) + " segments of the coefficients."));
  }
  const size_t s = k - 1;
  const X t = xq - x[s];
  return y[s] + (d_[s] + (c2_[s] + c3_[s] * t) * t) * t;
}

template class InterpolatorComplexPchip<double, Complex>;

}  // namespace quvane

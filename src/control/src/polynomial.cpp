#include "quvane/control/polynomial.hpp"

#include <algorithm>

#include "quvane/foundation/text.hpp"

namespace quvane::control {

namespace {

template <typename T>
std::vector<T> multiply(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() + b.size() < 2) {
    return {};
  }
  const size_t length = a.size() + b.size() - 1;
  std::vector<T> r(length, T(0.0));
  if (a.empty() || b.empty()) {
    return r;
  }
  for (size_t k = 0; k < length; ++k) {
    const size_t first = k + 1 > b.size() ? k + 1 - b.size() : 0;
    const size_t last = std::min(k, a.size() - 1);
    for (size_t i = first; i <= last; ++i) {
      r[k] += a[i] * b[k - i];
    }
  }
  return r;
}

template <typename T>
void equalise(std::vector<T>& a, std::vector<T>& b) {
  const size_t length = std::max(a.size(), b.size());
  a.resize(length, T(0.0));
  b.resize(length, T(0.0));
}

template <typename T>
std::vector<T> combine(std::vector<T> a, std::vector<T> b, double alpha, double beta) {
  equalise(a, b);
  std::vector<T> r(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    r[i] = beta * b[i] + alpha * a[i];
  }
  return r;
}

}  // namespace

RealPoly polyMult(const RealPoly& a, const RealPoly& b) { return multiply(a, b); }
ComplexPoly polyMult(const ComplexPoly& a, const ComplexPoly& b) { return multiply(a, b); }

void eqPolySize(RealPoly& a, RealPoly& b) { equalise(a, b); }
void eqPolySize(ComplexPoly& a, ComplexPoly& b) { equalise(a, b); }

RealPoly polyCombine(RealPoly a, RealPoly b, double alpha, double beta) {
  return combine(std::move(a), std::move(b), alpha, beta);
}
ComplexPoly polyCombine(ComplexPoly a, ComplexPoly b, double alpha, double beta) {
  return combine(std::move(a), std::move(b), alpha, beta);
}

std::vector<std::complex<double>> roots(const RealPoly& c) {
  auto first = std::find_if(c.begin(), c.end(), [](double v) { return !floatEqual(v, 0.0); });
  if (c.end() - first < 2) {
    return {};
  }
  const RealPoly trimmed(first, c.end());
  int degree = static_cast<int>(trimmed.size()) - 1;
  // An over-long polynomial is refused by the root finder itself, which logs it.
  std::vector<double> re(static_cast<size_t>(degree), 0.0);
  std::vector<double> im(static_cast<size_t>(degree), 0.0);
  findRealPolyRoots(trimmed.data(), degree, re.data(), im.data());
  std::vector<std::complex<double>> result;
  for (int i = 0; i < degree; ++i) {
    result.emplace_back(re[static_cast<size_t>(i)], im[static_cast<size_t>(i)]);
  }
  return result;
}

}  // namespace quvane::control

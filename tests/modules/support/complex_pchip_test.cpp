#include "quvane/module_support/complex_pchip.hpp"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "references.hpp"

namespace quvane {
namespace {

using Complex = std::complex<double>;
using Pchip = InterpolatorComplexPchip<double, Complex>;

std::vector<Complex> real(std::initializer_list<double> values) {
  std::vector<Complex> out;
  for (double v : values) {
    out.emplace_back(v, 0.0);
  }
  return out;
}

TEST(ComplexPchip, TwoPointsMakeASmoothStep) {
  const std::vector<double> x = {1.0, 3.0};
  const std::vector<Complex> y = {{1.0, -1.0}, {5.0, 3.0}};
  const Complex delta = (y[1] - y[0]) / 2.0;
  Pchip pchip;
  for (const double t : {0.0, 0.3, 1.0, 1.7, 2.0}) {
    const Complex expected = y[0] + 3.0 * delta * t * t / 2.0 - 2.0 * delta * t * t * t / 4.0;
    const Complex got = pchip.interpolate(x, y, 1, x[0] + t);
    EXPECT_NEAR(got.real(), expected.real(), 1e-14) << t;
    EXPECT_NEAR(got.imag(), expected.imag(), 1e-14) << t;
  }
  EXPECT_EQ(pchip.derivatives(), std::vector<Complex>(2));
}

TEST(ComplexPchip, NodeDerivatives) {
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<Complex> y;
    std::vector<Complex> derivatives;
  };
  const Case cases[] = {
      {"a straight line", {0, 1, 2, 3}, real({0, 1, 2, 3}), real({1, 1, 1, 1})},
      // Slopes 1 and -2 with equal steps: (3 + 3) / (3 / 1 + 3 / -2) = 4.
      {"opposite slopes", {0, 1, 2}, real({0, 1, -1}), real({2.5, 4, -3.5})},
      {"a flat side", {0, 1, 2, 3}, real({0, 1, 1, 2}), real({1.5, 0, 0, 1.5})},
      // Slopes 1 and -1 cancel in the harmonic mean: the node is flat instead of infinite.
      {"cancelling slopes", {0, 1, 2}, real({0, 1, 0}), real({2, 0, -2})},
      // The end formula gives 4.5 against slopes 1 and -6: limited to 3 times the first slope.
      {"a limited end", {0, 1, 2}, real({0, 1, -5}), real({3, 2.4, -9.5})},
      // Complex data: the end derivative is 0 unless e has exactly the direction of the slope.
      {"complex ends", {0, 1, 2}, {{0, 0}, {1, 1}, {1, 3}}, {{0, 0}, {0.8, 1.6}, {0, 0}}},
  };
  for (const Case& c : cases) {
    Pchip pchip;
    pchip.computeCoefficients(c.x, c.y);
    ASSERT_EQ(pchip.derivatives().size(), c.derivatives.size()) << c.what;
    for (size_t i = 0; i < c.derivatives.size(); ++i) {
      EXPECT_NEAR(pchip.derivatives()[i].real(), c.derivatives[i].real(), 1e-14) << c.what << " " << i;
      EXPECT_NEAR(pchip.derivatives()[i].imag(), c.derivatives[i].imag(), 1e-14) << c.what << " " << i;
    }
  }
}

TEST(ComplexPchip, AStraightLineIsInterpolatedExactly) {
  const std::vector<double> x = {0, 1, 2, 3};
  const auto y = real({0, 1, 2, 3});
  Pchip pchip;
  for (size_t k = 1; k < x.size(); ++k) {
    for (const double t : {0.0, 0.25, 0.5, 1.0}) {
      EXPECT_NEAR(pchip.interpolate(x, y, k, x[k - 1] + t).real(), x[k - 1] + t, 1e-15);
    }
  }
}

Complex parseComplex(std::istream& in) {
  std::string re;
  std::string im;
  in >> re >> im;
  return {std::strtod(re.c_str(), nullptr), std::strtod(im.c_str(), nullptr)};
}

double parseDouble(std::istream& in) {
  std::string text;
  in >> text;
  return std::strtod(text.c_str(), nullptr);
}

TEST(ComplexPchip, MatchesTheHermiteFormOfAnIndependentReference) {
  auto in = test::openReference("pchip.txt");
  std::vector<double> x;
  std::vector<Complex> y;
  std::unique_ptr<Pchip> pchip;
  double scale = 1.0;
  size_t sets = 0;
  size_t queries = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "data") {
      size_t n = 0;
      fields >> n;
      x.clear();
      y.clear();
      scale = 0.0;
      for (size_t i = 0; i < n; ++i) {
        x.push_back(parseDouble(fields));
        y.push_back(parseComplex(fields));
        scale = std::max(scale, std::abs(y.back()));
      }
      pchip = std::make_unique<Pchip>();
      ++sets;
      continue;
    }
    ASSERT_EQ(kind, "query") << line;
    size_t k = 0;
    fields >> k;
    const double xq = parseDouble(fields);
    const Complex expected = parseComplex(fields);
    const Complex got = pchip->interpolate(x, y, k, xq);
    EXPECT_LE(std::abs(got - expected), 1e-12 * scale) << "set " << sets << " segment " << k << " at " << xq;
    ++queries;
  }
  EXPECT_GE(sets, 9u);
  EXPECT_GE(queries, 200u);
}

TEST(ComplexPchip, CoefficientsAreKeptAcrossCalls) {
  const std::vector<double> x = {0, 1, 2};
  Pchip pchip;
  const Complex first = pchip.interpolate(x, real({0, 1, 2}), 1, 0.5);
  // Other data with the same abscissae: the first data's coefficients stay in use.
  const Complex second = pchip.interpolate(x, real({0, 1, 2}), 2, 1.5);
  const Complex mixed = pchip.interpolate(x, real({10, 11, 12}), 1, 0.5);
  EXPECT_NEAR(first.real(), 0.5, 1e-15);
  EXPECT_NEAR(second.real(), 1.5, 1e-15);
  EXPECT_NEAR(mixed.real(), 10.5, 1e-15);
}

TEST(ComplexPchip, RefusesWhatItCannotInterpolate) {
  struct Case {
    const char* what;
    std::vector<double> x;
    std::vector<Complex> y;
    size_t k;
  };
  const Case cases[] = {
      {"one point", {0}, real({1}), 1},
      {"no point", {}, {}, 1},
      {"sizes differ", {0, 1, 2}, real({0, 1}), 1},
      {"segment 0", {0, 1, 2}, real({0, 1, 2}), 0},
      {"segment past the end", {0, 1, 2}, real({0, 1, 2}), 3},
      {"equal abscissae", {0, 1, 1}, real({0, 1, 2}), 1},
      {"descending abscissae", {0, 2, 1}, real({0, 1, 2}), 1},
      {"NaN abscissa", {0, NAN, 2}, real({0, 1, 2}), 1},
  };
  for (const Case& c : cases) {
    Pchip pchip;
    EXPECT_THROW(pchip.interpolate(c.x, c.y, c.k, 0.5), QVAPIException) << c.what;
  }
}

}  // namespace
}  // namespace quvane

#include "quvane/module_support/demodulator_filter.hpp"

#include <cmath>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane {
namespace {

using test::kNaN;

constexpr double kPi = 3.141592653589793;

// Fraction of a unit step that n cascaded first-order stages still lack after t time constants:
// e^-t * sum_{k<n} t^k / k!.
double remaining(unsigned n, double t) {
  double term = 1.0;
  double sum = 0.0;
  for (unsigned k = 0; k < n; ++k) {
    sum += term;
    term *= t / (k + 1);
  }
  return std::exp(-t) * sum;
}

double settlingClosedForm(unsigned n, double g) {
  double lo = 0.0;
  double hi = 200.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (remaining(n, mid) > std::exp(-g) ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(DemodulatorFilter, FactorTablesMatchTheirClosedForms) {
  // NEP factor: pi * (2n-2)! / (2^(2n-1) * ((n-1)!)^2); the table shortens orders 5 to 8.
  for (unsigned n = 1; n <= 8; ++n) {
    const DemodulatorFilter filter(n);
    EXPECT_NEAR(filter.bandwidth3dBFactor(), std::sqrt(std::pow(2.0, 1.0 / n) - 1.0), 1e-14) << n;
    const double nep = kPi * std::tgamma(2.0 * n - 1) / (std::pow(2.0, 2.0 * n - 1) * std::pow(std::tgamma(n), 2));
    EXPECT_NEAR(filter.nepFactor(), nep, n <= 4 ? 1e-14 : 1e-5) << n;
  }
}

TEST(DemodulatorFilter, SettlingTableMatchesTheStepResponseAtEveryGridPoint) {
  const double grid[] = {0.5, 1, 2, 4, 8, 16, 20, 30};
  for (unsigned n = 1; n <= 8; ++n) {
    const DemodulatorFilter filter(n);
    for (const double g : grid) {
      const double expected = settlingClosedForm(n, g);
      // The table keeps three to four significant digits; its last column is coarser (0.4 %).
      const double tolerance = (g < 30 ? 6e-4 : 4e-3) * expected;
      EXPECT_NEAR(filter.settlingTimeFactor(std::exp(-g)), expected, tolerance) << n << " " << g;
    }
  }
}

TEST(DemodulatorFilter, Conversions) {
  struct Case {
    uint64_t order;
    double (DemodulatorFilter::*conversion)(double) const;
    double argument;
    double expected;
  };
  const Case cases[] = {
      {1, &DemodulatorFilter::timeConstantToBandwidth3dB, 1 / (2 * kPi), 1.0},
      {1, &DemodulatorFilter::bandwidth3dBToTimeConstant, 1 / (2 * kPi), 1.0},
      {1, &DemodulatorFilter::timeConstantToNepBandwidth, 1.0, 0.25},
      {1, &DemodulatorFilter::nepBandwidthToTimeConstant, 0.25, 1.0},
      {4, &DemodulatorFilter::timeConstantToBandwidth3dB, 1e-3, 0.434979442046082 / (2e-3 * kPi)},
      {4, &DemodulatorFilter::timeConstantToNepBandwidth, 1e-3, 0.490873852123405 / (2e-3 * kPi)},
      {8, &DemodulatorFilter::bandwidth3dBToNepBandwidth, 100.0, 100.0 * 0.329039104803442 / 0.300845030979835},
      {0, &DemodulatorFilter::bandwidth3dBToNepBandwidth, 123.5, 123.5},
      {0, &DemodulatorFilter::timeConstantToBandwidth3dB, 1.0, 1 / (2 * kPi)},
      // Arguments at or below 1e-15 are taken as 1e-15.
      {2, &DemodulatorFilter::bandwidth3dBToTimeConstant, 0.0, 0.643594252905583 / (2e-15 * kPi)},
      {2, &DemodulatorFilter::timeConstantToNepBandwidth, -5.0, 0.785398163397448 / (2e-15 * kPi)},
      // The ratio conversion has no lower bound.
      {2, &DemodulatorFilter::bandwidth3dBToNepBandwidth, -2.0, -2.0 * 0.785398163397448 / 0.643594252905583},
  };
  for (const Case& c : cases) {
    const DemodulatorFilter filter(c.order);
    EXPECT_DOUBLE_EQ((filter.*c.conversion)(c.argument), c.expected) << c.order << " " << c.argument;
  }
  EXPECT_TRUE(std::isnan(DemodulatorFilter(3).timeConstantToBandwidth3dB(kNaN)));
}

TEST(DemodulatorFilter, SettlingTimeFactor) {
  struct Case {
    uint64_t order;
    double inaccuracy;
    double expected;
  };
  const Case cases[] = {
      {4, std::exp(-4.0), 9.208},
      {4, std::exp(-3.0), 7.6975},
      {2, std::exp(-25.0), 28.345},  // halfway between 23.19 and 33.5
      {4, 1.0, 3.182},
      {8, 0.7, 6.948},
      {4, 0.0, 39.31},
      {4, -1.0, 39.31},
      {4, std::exp(-31.0), 39.31},
      {4, kNaN, 39.31},
      {1, 0.01, -std::log(0.01)},
      {0, 1e-20, 30.0},
      {0, 0.9, 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(DemodulatorFilter(c.order).settlingTimeFactor(c.inaccuracy), c.expected, 1e-12)
        << c.order << " " << c.inaccuracy;
  }
}

TEST(DemodulatorFilter, OrdersAboveEightAreRefused) {
  const DemodulatorFilter filter(9);
  const auto refused = [](auto call) {
    try {
      call();
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), "Illegal order for demodulator.");
      EXPECT_EQ(e.code(), 0x8000);
      return true;
    }
    return false;
  };
  EXPECT_TRUE(refused([&] { filter.timeConstantToBandwidth3dB(1.0); }));
  EXPECT_TRUE(refused([&] { filter.nepBandwidthToTimeConstant(1.0); }));
  EXPECT_TRUE(refused([&] { filter.bandwidth3dBToNepBandwidth(1.0); }));
  EXPECT_TRUE(refused([&] { filter.settlingTimeFactor(0.1); }));
  EXPECT_TRUE(refused([&] { DemodulatorFilter::getFactor(100, DemodulatorFilter::nepTable()); }));
  try {
    DemodulatorFilter::getFactor(9, DemodulatorFilter::bandwidth3dBTable());
    ADD_FAILURE() << "order 9 accepted";
  } catch (const QVAPIException& e) {
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    ASSERT_TRUE(function && file);
    EXPECT_STREQ(*function, "getFactor");
    EXPECT_NE(std::string(*file).find("demodulator_filter"), std::string::npos);
  }
}

TEST(DemodulatorFilter, IsAtLeastThousandfold) {
  struct Case {
    double a;
    double b;
    bool expected;
  };
  const Case cases[] = {
      {1e-7, 0.0, true},       {0.5, 499.75, false}, {0.5, 500.0, true},   {1.0, 999.999, false},
      {1.0, 1000.0, true},     {2e-7, 1e-4, false},  {2e-7, 2e-4, true},   {1.0, -5000.0, false},
      {1.0, kNaN, false},      {kNaN, 1e6, false},   {-1.0, 1e6, true},    {1.0, INFINITY, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAtLeastThousandfold(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace quvane

// The PLL loop model on its own: its functions against closed forms written here in powers of
// z^-1, the crossing scan's fixed results, and the failures of the filter conversion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_pll_advisor/pll_calculation.hpp"
#include "quvane/module_pll_advisor/pll_loop_model.hpp"

namespace quvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr double kPi = 3.141592653589793;

std::complex<double> zAt(double f, double rate) { return std::polar(1.0, 2.0 * kPi * f / rate); }

TEST(PllLoopModel, PolyMultiplyConvolves) {
  EXPECT_THAT(polyMultiply({1.0, 2.0}, {3.0, 4.0, 5.0}), ElementsAre(3.0, 10.0, 13.0, 10.0));
  EXPECT_THAT(polyMultiply({2.0}, {0.5, -1.0}), ElementsAre(1.0, -2.0));
}

TEST(PllLoopModel, NormalisePadsAndDropsCommonZeros) {
  struct Case {
    std::vector<double> num, den, wantNum, wantDen;
  };
  const std::vector<Case> cases = {
      {{1.0}, {1.0, -0.5}, {0.0, 1.0}, {1.0, -0.5}},
      {{0.0, 2.0, 0.0}, {0.0, 1.0, 0.0}, {2.0}, {1.0}},
      {{0.0, 0.0, 3.0, 0.0}, {1.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 3.0}, {1.0, 0.0, 0.0}},
      // A zero at the end of only one polynomial stays.
      {{1.0, 0.0}, {1.0, -1.0}, {1.0, 0.0}, {1.0, -1.0}},
  };
  for (const Case& c : cases) {
    PllTransferFn fn{c.num, c.den, 1.0};
    fn.normalise();
    EXPECT_THAT(fn.numerator, ElementsAreArray(c.wantNum));
    EXPECT_THAT(fn.denominator, ElementsAreArray(c.wantDen));
  }
}

TEST(PllLoopModel, DelayLengthFollowsTheRateExponent) {
  const std::vector<std::pair<int64_t, size_t>> cases = {{0, 27}, {1, 15}, {2, 9}, {3, 6}, {7, 3}};
  for (const auto& [e, samples] : cases) {
    const PllLoopModel model = buildPllLoopModel(1, e, 1.0, 0.0, 0.0, 1000.0);
    EXPECT_DOUBLE_EQ(model.rate, 14062500.0 / std::pow(2.0, static_cast<double>(e)));
    ASSERT_EQ(model.delay.numerator.size(), samples + 1) << "e " << e;
    EXPECT_EQ(model.delay.numerator.back(), 1.0);
    EXPECT_EQ(model.delay.denominator.front(), 1.0);
    // z^-D on the unit circle.
    const double f = 1234.5;
    const std::complex<double> want = std::pow(zAt(f, model.rate), -static_cast<int>(samples));
    EXPECT_NEAR(std::abs(model.delay.valueAt(f) - want), 0.0, 1e-12);
  }
}

TEST(PllLoopModel, ControllerFollowsWhichGainsAreZero) {
  const int64_t e = 3;
  const double scale = 8.0;
  const double kp = 2.0;
  struct Case {
    double ki, kd;
    std::vector<double> num, den;
  };
  const double ki = 0.5;
  const double kd = 16.0;
  const std::vector<Case> cases = {
      {0.0, 0.0, {kp}, {1.0}},
      {0.0, kd, {kp + kd / scale, -kd / scale}, {1.0, 0.0}},
      {ki, 0.0, {ki * scale + kp, -kp}, {1.0, -1.0}},
      {ki, kd, {ki * scale + kp + kd / scale, -kp - 2.0 * kd / scale, kd / scale}, {1.0, -1.0, 0.0}},
  };
  for (const Case& c : cases) {
    const PllLoopModel model = buildPllLoopModel(2, e, kp, c.ki, c.kd, 500.0);
    EXPECT_THAT(model.controller.numerator, ElementsAreArray(c.num));
    EXPECT_THAT(model.controller.denominator, ElementsAreArray(c.den));
    // The parallel form kp + ki' / (1 - z^-1) + kd' (1 - z^-1).
    const double f = 777.0;
    const std::complex<double> zi = 1.0 / zAt(f, model.rate);
    const std::complex<double> want = kp + c.ki * scale / (1.0 - zi) + c.kd / scale * (1.0 - zi);
    EXPECT_LT(std::abs(model.controller.valueAt(f) - want), 1e-12 * std::abs(want));
  }
}

TEST(PllLoopModel, FilterSectionFromTheDemodulatorTimeConstant) {
  for (int64_t order : {0, 1, 4, 8}) {
    const double bw = 3000.0;
    const PllLoopModel model = buildPllLoopModel(order, 2, 1.0, 0.0, 0.0, bw);
    const double k = order == 0 ? 1.0 : std::sqrt(std::pow(2.0, 1.0 / static_cast<double>(order)) - 1.0);
    const double alpha = std::exp(-1.0 / (k / (2.0 * kPi * bw) * model.rate));
    EXPECT_NEAR(model.filterSection.denominator[1], -alpha, 1e-15);
    EXPECT_NEAR(model.filterSection.numerator[0], 1.0 - alpha, 1e-15);
    // The cascade expanded: (1 - a)^n z^n / (z - a)^n with binomial coefficients.
    ASSERT_EQ(model.filterCascade.numerator.size(), static_cast<size_t>(order) + 1);
    ASSERT_EQ(model.filterCascade.denominator.size(), static_cast<size_t>(order) + 1);
    double binomial = 1.0;
    for (int64_t k = 0; k <= order; ++k) {
      const double want = binomial * std::pow(-alpha, static_cast<double>(k));
      EXPECT_NEAR(model.filterCascade.denominator[static_cast<size_t>(k)], want, 1e-12 * std::abs(want));
      EXPECT_EQ(model.filterCascade.numerator[static_cast<size_t>(k)] == 0.0, k > 0);
      binomial = binomial * static_cast<double>(order - k) / static_cast<double>(k + 1);
    }
    EXPECT_NEAR(model.filterCascade.numerator[0], std::pow(1.0 - alpha, static_cast<double>(order)), 1e-15);
  }
}

TEST(PllLoopModel, OpenAndClosedLoopPolynomials) {
  const PllLoopModel model = buildPllLoopModel(2, 5, 40.0, 0.001, 0.0, 800.0);
  ASSERT_EQ(model.openLoop.numerator.size(), model.openLoop.denominator.size());
  ASSERT_EQ(model.closedLoop.numerator, model.openLoop.numerator);
  for (size_t i = 0; i < model.closedLoop.denominator.size(); ++i) {
    EXPECT_EQ(model.closedLoop.denominator[i], model.openLoop.denominator[i] + model.openLoop.numerator[i]);
  }
  // Near z = -1 the expanded polynomials are well conditioned: the product of the parts. (Near
  // z = 1 they are not, which is why responses are evaluated factor by factor.)
  for (double f : {150000.0, 200000.0, 219000.0}) {
    const std::complex<double> l = model.oscillator.valueAt(f) * model.delay.valueAt(f) *
                                   model.filterCascade.valueAt(f) * model.controller.valueAt(f);
    EXPECT_LT(std::abs(model.openLoop.valueAt(f) - l), 1e-9 * std::abs(l)) << f;
    EXPECT_LT(std::abs(model.closedLoop.valueAt(f) - l / (1.0 + l)), 1e-9 * std::abs(l / (1.0 + l))) << f;
  }
}

TEST(PllLoopModel, ValueAtKeepsInfinitiesAndZeros) {
  // The oscillator has its pole at z = 1: infinite at 0 Hz, not NaN.
  const PllLoopModel model = buildPllLoopModel(1, 0, 1.0, 0.0, 0.0, 1000.0);
  const std::complex<double> atZero = model.oscillator.valueAt(0.0);
  EXPECT_TRUE(std::isinf(std::abs(atZero)));
  // A zero numerator gives 0; the trailing zeros of a polynomial are powers of z.
  EXPECT_EQ((PllTransferFn{{0.0, 0.0}, {1.0, 0.5}, 1e-3}).valueAt(10.0), std::complex<double>(0.0, 0.0));
  const PllTransferFn shifted{{2.0, 0.0, 0.0}, {1.0, 0.0, 0.0, -0.25}, 1e-3};
  const std::complex<double> z = zAt(70.0, 1e3);
  const std::complex<double> want = 2.0 * z * z / (z * z * z - 0.25);
  EXPECT_LT(std::abs(shifted.valueAt(70.0) - want), 1e-14);
}

TEST(PllLoopModel, GridsAndConversions) {
  EXPECT_THAT(pllLinearGrid(5, 1.0, 3.0), ElementsAre(1.0, 1.5, 2.0, 2.5, 3.0));
  const std::vector<double> log = pllLogGrid(3, -1.0, 1.0);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_DOUBLE_EQ(log[0], 0.1);
  EXPECT_DOUBLE_EQ(log[1], 1.0);
  EXPECT_DOUBLE_EQ(log[2], 10.0);
  const std::vector<std::complex<double>> values = {{0.0, 1.0}, {-1.0, 0.0}, {0.1, 0.0}};
  EXPECT_THAT(phaseDegrees(values), ElementsAre(90.0, 180.0, 0.0));
  const std::vector<double> db = magnitudeDb(values);
  EXPECT_DOUBLE_EQ(db[0], 0.0);
  EXPECT_DOUBLE_EQ(db[2], -20.0);
}

TEST(PllLoopModel, CrossingScanFindsTheFirstFallBelowTheThreshold) {
  // A one-pole low-pass at a slow rate: |H| = 1 / sqrt(2) at fc, closed form in z.
  const double rate = 1e6;
  const double a = 0.99;
  const PllTransferFn fn{{1.0 - a, 0.0}, {1.0, -a}, 1.0 / rate};
  const double threshold = 0.7079457843841379;
  // |H|^2 = (1-a)^2 / (1 - 2a cos w + a^2) = x^2  ->  cos w.
  const double cosW = (1.0 + a * a - (1.0 - a) * (1.0 - a) / (threshold * threshold)) / (2.0 * a);
  const double fc = std::acos(cosW) * rate / (2.0 * kPi);
  const double found = fn.crossing(threshold);
  EXPECT_GT(found, fc);
  EXPECT_LT(found - fc, 1.2e-4);
}

TEST(PllLoopModel, CrossingScanEdges) {
  // Never below the threshold: the scan runs out at 1 MHz and refines past it.
  const PllTransferFn one{{1.0}, {1.0}, 1e-6};
  EXPECT_DOUBLE_EQ(one.crossing(0.5), 1000001.1111099999);
  // Below the threshold at once: the lowest frequency.
  EXPECT_EQ(one.crossing(2.0), 1e-4);
}

TEST(PllLoopModel, ProportionalLoopIsAnIntegrator) {
  // kp only: the oscillator makes the loop an integrator, 2 kp / (rate (z - 1)) at low frequencies:
  // bandwidth near kp / pi, and the closed loop stays below 1, so the margin is taken at 1e-4 Hz.
  PllWorkingValues v;
  v.order = 1;
  v.kp = 90.0;
  v.demodBw = 20000.0;
  v.rateExponent = 0;
  calculatePllResponse(v);
  EXPECT_NEAR(v.pllBw, 90.0 / kPi, 0.1);
  EXPECT_NEAR(v.phaseMarginDeg, 90.0, 0.01);
  EXPECT_EQ(v.pmFreq, 1e-4);
  EXPECT_TRUE(v.isStable);
}

TEST(PllLoopModel, ResponseOnTheBodeGridAndStability) {
  PllWorkingValues v;
  v.order = 3;
  v.rateExponent = 2;
  v.kp = 16000.0;
  v.ki = 0.1;
  v.demodBw = 20000.0;
  calculatePllResponse(v);
  ASSERT_EQ(v.bodeGrid.size(), 250u);
  ASSERT_EQ(v.bodeX.size(), 250u);
  ASSERT_EQ(v.bodeY.size(), 250u);
  EXPECT_NEAR(v.bodeGrid.front(), 0.1, 1e-15);
  EXPECT_NEAR(v.bodeGrid.back(), 200000.0, 1e-8);
  EXPECT_EQ(v.isStable, v.phaseMarginDeg >= 60.0);
  // The margin is the phase of L at the crossing, shifted by 180 degrees into (-180, 180].
  EXPECT_GT(v.phaseMarginDeg, -180.0);
  EXPECT_LE(v.phaseMarginDeg, 180.0);
  // Loop with one more order: less margin.
  PllWorkingValues narrower = v;
  narrower.order = 8;
  calculatePllResponse(narrower);
  EXPECT_LT(narrower.phaseMarginDeg, v.phaseMarginDeg);
}

TEST(PllLoopModel, IllegalFilterOrdersChangeNothing) {
  for (long long order : {9LL, -1LL}) {
    PllWorkingValues v;
    v.order = order;
    v.pllBw = 123.0;
    try {
      calculatePllResponse(v);
      ADD_FAILURE() << "order " << order << " accepted";
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Illegal order for demodulator.");
    }
    EXPECT_EQ(v.pllBw, 123.0);
    EXPECT_TRUE(v.bodeGrid.empty());
  }
  // Order 0 has no filter.
  PllWorkingValues v;
  v.order = 0;
  EXPECT_NO_THROW(calculatePllResponse(v));
  EXPECT_EQ(v.bodeGrid.size(), 250u);
}

TEST(PllLoopModel, UnitConversionsRoundTrip) {
  EXPECT_EQ(pllKpFromP(1.0), -180.0);
  EXPECT_EQ(pllPFromKp(-180.0), 1.0);
  EXPECT_DOUBLE_EQ(pllKiFromI(1.0), -180.0 / 14062500.0);
  EXPECT_DOUBLE_EQ(pllIFromKi(-180.0 / 14062500.0), 1.0);
  EXPECT_DOUBLE_EQ(pllKdFromD(1.0), -180.0 * 14062500.0);
  EXPECT_DOUBLE_EQ(pllDFromKd(-2531250000.0), 1.0);
  struct Case {
    double rate;
    int64_t e;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{0.0, 0}, Case{-5.0, 0}, Case{nan, 0}, Case{14062500.0, 0}, Case{7031250.0, 1},
                        Case{100000.0, 7}, Case{1.0, 7}, Case{1e9, 0}, Case{3515625.0, 2}}) {
    EXPECT_EQ(pllRateExponentOf(c.rate), c.e) << c.rate;
  }
}

}  // namespace
}  // namespace quvane::test

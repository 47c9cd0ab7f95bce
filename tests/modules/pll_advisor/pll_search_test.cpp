// The coefficient search: the demodulator bandwidth and loop rate it chooses, its fallbacks, and
// what its coefficients achieve when the response calculation checks them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quvane/module_pll_advisor/pll_calculation.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

struct DemodCase {
  long long order;
  double target;
  double demodBw;
  int64_t e;
};

TEST(PllSearch, DemodulatorBandwidthAndRateFromTheTable) {
  const double row2Order4 = 1.02 * (2.402676e-05 * 1e8 + 1.883812 * 10000.0 + 54.45345);
  const double lastOrder1 = 1.02 * (0.005325029 * 65439.58 * 65439.58 - 600.3738 * 65439.58 + 17290350.0);
  const std::vector<DemodCase> cases = {
      {1, 100.0, 1.02 * 1.421575 * 100.0, 7},
      {4, 10000.0, row2Order4, 2},
      // Above the last row: the last row at its upper end.
      {1, 100000.0, lastOrder1, 0},
      // Exactly at a row's upper end: that row.
      {2, 559.5925, 1.02 * 1.629959 * 559.5925, 6},
      {8, 40.0, 1.02 * (0.007969232 * 1600.0 + 1.6297 * 40.0 + 13.08514), 7},
      {2, 600.0, 1.02 * (-0.001046815 * 360000.0 + 3.108542 * 600.0 - 485.6322), 6},
      // A non-positive fit in the first row falls back to 10.
      {3, 0.0, 10.2, 7},
      {5, -10.0, 10.2, 7},
  };
  for (const DemodCase& c : cases) {
    PllWorkingValues v;
    v.order = c.order;
    v.targetBw = c.target;
    v.kd = 5.0;
    searchPllCoefficients(v);
    EXPECT_NEAR(v.demodBw, c.demodBw, 1e-9 * c.demodBw) << c.order << " " << c.target;
    EXPECT_EQ(v.rateExponent, c.e) << c.order << " " << c.target;
    EXPECT_EQ(v.rate, 14062500.0 / std::pow(2.0, static_cast<double>(c.e)));
    EXPECT_EQ(v.kd, 0.0);
  }
  EXPECT_NEAR(row2Order4, 21721.15, 0.01);
}

TEST(PllSearch, NoUsablePhaseCrossingKeepsTheCoefficients) {
  // A target of 0 makes the coarse grid NaN: straight to the rate, kp and ki untouched.
  LogCapture log;
  PllWorkingValues v;
  v.order = 2;
  v.targetBw = 0.0;
  v.kp = 3.0;
  v.ki = 4.0;
  searchPllCoefficients(v);
  EXPECT_EQ(v.kp, 3.0);
  EXPECT_EQ(v.ki, 4.0);
  EXPECT_DOUBLE_EQ(v.demodBw, 10.2);
  EXPECT_EQ(v.rateExponent, 7);
  EXPECT_FALSE(log.contains("Kp search"));
  EXPECT_FALSE(log.contains("End of loops"));
}

TEST(PllSearch, IllegalOrdersContinueAsOrderOne) {
  for (long long order : {0LL, 9LL}) {
    LogCapture log;
    PllWorkingValues v;
    v.order = order;
    v.targetBw = 1000.0;
    searchPllCoefficients(v);
    EXPECT_TRUE(log.hasLine("warning", "Illegal demodulator order " + std::to_string(order) + ".")) << log.text();
    EXPECT_EQ(v.order, 1);
    PllWorkingValues asOne;
    asOne.order = 1;
    asOne.targetBw = 1000.0;
    searchPllCoefficients(asOne);
    EXPECT_EQ(v.demodBw, asOne.demodBw);
    // The stricter margin target of an illegal order (68.8 against 65.3 - 0.15) moves the gains.
    EXPECT_TRUE(v.kp != asOne.kp || v.ki != asOne.ki);
    EXPECT_TRUE(log.contains("Kp search: "));
  }
}

TEST(PllSearch, ProposedCoefficientsMeetTheTarget) {
  for (long long order = 1; order <= 8; ++order) {
    for (double target : {30.0, 100.0, 1000.0, 10000.0, 50000.0}) {
      PllWorkingValues v;
      v.order = order;
      v.targetBw = target;
      v.ki = 0.0;
      searchPllCoefficients(v);
      EXPECT_GT(v.kp, 0.0);
      EXPECT_GT(v.ki, 0.0);
      EXPECT_LT(pllPFromKp(v.kp), 0.0);
      EXPECT_LT(pllIFromKi(v.ki), 0.0);
      calculatePllResponse(v);
      // A few per cent above the target, with a margin near the search's target.
      EXPECT_GE(v.pllBw, target) << order << " " << target;
      EXPECT_LE(v.pllBw, 1.08 * target) << order << " " << target;
      EXPECT_TRUE(v.isStable) << order << " " << target << " pm " << v.phaseMarginDeg;
    }
  }
  PllWorkingValues v;
  v.order = 4;
  v.targetBw = 10000.0;
  searchPllCoefficients(v);
  calculatePllResponse(v);
  EXPECT_NEAR(v.pllBw / 10000.0, 1.02, 0.005);
}

TEST(PllSearch, LogsItsSteps) {
  LogCapture log;
  PllWorkingValues v;
  v.order = 4;
  v.targetBw = 10000.0;
  searchPllCoefficients(v);
  for (const char* text : {"[debug] Kp search: ", "[debug] Start Ki loop 0, Kp ", "[debug] End of loops, Kp "}) {
    EXPECT_TRUE(log.contains(text)) << text << "\n" << log.text();
  }
}

}  // namespace
}  // namespace quvane::test

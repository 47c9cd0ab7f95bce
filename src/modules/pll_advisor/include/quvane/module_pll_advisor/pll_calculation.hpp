#pragma once

// The PLL advisor's two calculations on its loop model: the coefficient search, which proposes
// the demodulator bandwidth, the loop rate and the P and I coefficients for a target bandwidth,
// and the response calculation, which gives the closed-loop response on the Bode grid, the
// closed-loop bandwidth and the phase margin of given coefficients. They read and write the
// working values below and nothing else; the module runs them on its thread.

#include <cstdint>
#include <vector>

namespace quvane {

struct PllWorkingValues {
  double targetBw = 10000.0;
  long long order = 1;
  double pmLimit = 60.0;
  double demodBw = 20000.0;
  /// Controller coefficients in loop units (see `buildPllLoopModel`).
  double kp = 1.0;
  double ki = 0.0;
  double kd = 0.0;
  double rate = 0.0;
  int64_t rateExponent = 0;
  double pllBw = 0.0;
  double phaseMarginDeg = 0.0;
  double pmFreq = 0.0;
  bool isStable = false;
  std::vector<double> bodeGrid;
  std::vector<double> bodeX;
  std::vector<double> bodeY;
};

/// One row of the demodulator bandwidth table: the quadratic a2 t^2 + a1 t + a0 applies to target
/// bandwidths t up to `upperTarget`.
struct PllDemodBandwidthRow {
  double upperTarget;
  double bandwidthAtUpper;
  double a2;
  double a1;
  double a0;
};

/// The rows of a filter order; orders outside 1 to 8 get the rows of order 1.
const std::vector<PllDemodBandwidthRow>& pllDemodBandwidthRows(int64_t order);

/// Loop units of the user's coefficients and back.
double pllKpFromP(double p);
double pllKiFromI(double i);
double pllKdFromD(double d);
double pllPFromKp(double kp);
double pllIFromKi(double ki);
double pllDFromKd(double kd);
/// The exponent e of the loop rate 14062500 / 2^e nearest to `rate`, limited to 0 to 7; 0 for a
/// rate of 0 or below and for NaN.
int64_t pllRateExponentOf(double rate);

/// Proposes demodBw, rateExponent, rate, kp and ki (kd = 0) for targetBw and order. An order
/// outside 1 to 8 is logged and replaced by 1.
void searchPllCoefficients(PllWorkingValues& values);
/// The closed-loop response of the coefficients on 250 points from 0.1 Hz to 200 kHz, pllBw,
/// phaseMarginDeg, pmFreq and isStable. Throws "Illegal order for demodulator." for an order
/// outside 0 to 8 and then changes nothing.
void calculatePllResponse(PllWorkingValues& values);

}  // namespace quvane
